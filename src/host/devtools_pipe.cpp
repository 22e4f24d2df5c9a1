#include "host/devtools_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <vector>

namespace twk::host {
namespace {

constexpr const char* kPipeClosed = "the browser's DevTools pipe is closed";
// A browser message larger than this is not one of ours to read: the
// connection is dropped rather than the memory spent.
constexpr std::size_t kMaxMessage = 64u << 20;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

DevToolsPipe::DevToolsPipe(int to_browser, int from_browser, EventFn on_event, ClosedFn on_closed)
    : to_browser_(to_browser),
      from_browser_(from_browser),
      on_event_(std::move(on_event)),
      on_closed_(std::move(on_closed)) {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  // Writes wait in poll() with a deadline instead of blocking forever.
  const int flags = ::fcntl(to_browser_, F_GETFL);
  if (flags >= 0) ::fcntl(to_browser_, F_SETFL, flags | O_NONBLOCK);
  reader_ = std::thread([this] { read_loop(); });
}

DevToolsPipe::~DevToolsPipe() {
  close();
  close_fd(wake_[0]);
  close_fd(wake_[1]);
}

void DevToolsPipe::close() {
  closing_ = true;
  open_ = false;
  if (wake_[1] >= 0) {
    const char c = 1;
    (void)!::write(wake_[1], &c, 1);
  }
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
  {
    std::lock_guard g(write_m_);
    close_fd(to_browser_);
  }
  close_fd(from_browser_);
  fail_waiting(kPipeClosed);
}

void DevToolsPipe::fail_waiting(const std::string& why) {
  std::map<std::int64_t, Waiting> list;
  {
    std::lock_guard g(m_);
    list.swap(waiting_);
  }
  for (auto& [_, w] : list) {
    if (w.reply) w.reply(fail(why));
  }
}

// The browser never answers a command of a session it let go: answered
// here, it is not kept until the browser ends, when it would fail with the
// others as if that end had cut it off.
void DevToolsPipe::end_session(const std::string& session) {
  if (session.empty()) return;
  std::vector<ReplyFn> ended;
  {
    std::lock_guard g(m_);
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (it->second.session != session) {
        ++it;
        continue;
      }
      ended.push_back(std::move(it->second.reply));
      it = waiting_.erase(it);
    }
  }
  for (ReplyFn& reply : ended) {
    if (reply) reply(fail(kSessionEnded));
  }
}

bool DevToolsPipe::write_all(const std::string& data) {
  std::lock_guard g(write_m_);
  if (to_browser_ < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + kWriteTimeout;
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(to_browser_, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{to_browser_, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
  }
  return true;
}

void DevToolsPipe::send(std::string_view method, Json params, ReplyFn reply, const std::string& session) {
  if (!open_) {
    if (reply) reply(fail(kPipeClosed));
    return;
  }
  std::int64_t id = 0;
  {
    std::lock_guard g(m_);
    id = next_id_++;
    waiting_[id] = Waiting{std::move(reply), session};
  }
  Json message = Json::object();
  message["id"] = id;
  message["method"] = std::string(method);
  message["params"] = params.is_object() ? std::move(params) : Json::object();
  if (!session.empty()) message["sessionId"] = session;
  std::string text = dump_compact(message);
  text.push_back('\0');
  if (write_all(text)) return;
  ReplyFn failed;
  {
    std::lock_guard g(m_);
    auto it = waiting_.find(id);
    if (it != waiting_.end()) {
      failed = std::move(it->second.reply);
      waiting_.erase(it);
    }
  }
  if (failed) failed(fail("could not write to the browser's DevTools pipe"));
}

Result<Json> DevToolsPipe::call(std::string_view method, Json params, std::chrono::milliseconds timeout) {
  auto promise = std::make_shared<std::promise<Result<Json>>>();
  auto future = promise->get_future();
  send(method, std::move(params), [promise](Result<Json> r) { promise->set_value(std::move(r)); });
  if (future.wait_for(timeout) != std::future_status::ready) {
    return fail("the browser did not answer " + std::string(method) + " in time");
  }
  return future.get();
}

void DevToolsPipe::read_loop() {
  std::string buffer;
  char chunk[16384];
  for (;;) {
    pollfd p[2] = {{from_browser_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int n = ::poll(p, wake_[0] >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (closing_) return;
    if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t got = ::read(from_browser_, chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t end; (end = buffer.find('\0', start)) != std::string::npos; start = end + 1) {
      auto message = parse_json(std::string_view(buffer).substr(start, end - start));
      if (!message || !message->is_object()) continue;
      if (auto id = message->find("id"); id != message->end() && id->is_number_integer()) {
        ReplyFn reply;
        {
          std::lock_guard g(m_);
          auto it = waiting_.find(id->get<std::int64_t>());
          if (it == waiting_.end()) continue;
          reply = std::move(it->second.reply);
          waiting_.erase(it);
        }
        if (!reply) continue;
        if (auto error = message->find("error"); error != message->end()) {
          reply(fail(get_string(*error, "message").value_or("the browser refused the command")));
        } else {
          auto result = message->find("result");
          reply(result != message->end() ? *result : Json::object());
        }
        continue;
      }
      const auto method = get_string(*message, "method");
      if (!method) continue;
      auto params = message->find("params");
      const Json& p = params != message->end() ? *params : Json::object();
      if (*method == "Target.detachedFromTarget") end_session(get_string(p, "sessionId").value_or(""));
      if (on_event_) on_event_(*method, p);
    }
    buffer.erase(0, start);
    if (buffer.size() > kMaxMessage) break;
  }
  open_ = false;
  fail_waiting(kPipeClosed);
  if (!closing_ && on_closed_) on_closed_();
}

}  // namespace twk::host
