#include "core/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/utf8.h"
#include "core/log.h"

namespace twk::core {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kLaunchMagic = "TWK1";
// The running instance has read the hand-over; the launch confirms it; the
// running instance has acted on it.
constexpr char kRead = 'R';
constexpr char kConfirm = 'C';
constexpr char kAck = 'K';
// The longest socket path a lock file may name.
constexpr std::size_t kMaxRecordedPath = 4096;
constexpr auto kRetryStep = std::chrono::milliseconds(10);
constexpr std::size_t kHeaderBytes = 4;

// The system's text for an error number (thread safe).
std::string socket_error_text(int code) {
  char buf[256] = {};
  return std::string(::strerror_r(code, buf, sizeof buf));
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool get_u32(std::string_view in, std::size_t& at, std::uint32_t& v) {
  if (in.size() - at < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  at += 4;
  return true;
}

bool get_text(std::string_view in, std::size_t& at, std::string& out) {
  std::uint32_t n = 0;
  if (!get_u32(in, at, n) || in.size() - at < n) return false;
  out.assign(in.substr(at, n));
  at += n;
  return true;
}

std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

bool private_folder_of_mine(const char* dir) {
  if (dir == nullptr || *dir != '/') return false;
  struct stat st {};
  if (::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool fits_sun_path(const fs::path& p) { return p.native().size() < sizeof(sockaddr_un{}.sun_path); }

std::optional<sockaddr_un> address_of(const fs::path& socket) {
  if (!fits_sun_path(socket)) return std::nullopt;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket.c_str(), socket.native().size());
  return addr;
}

bool peer_is_me(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

void set_timeouts(int fd, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool read_exactly(int fd, char* out, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::recv(fd, out, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// One attempt to hand `message` to a listening instance by `deadline`.
// nullopt: nobody listens (yet); otherwise the outcome of the hand-over.
std::optional<Status> try_hand_over(const sockaddr_un& addr, const std::string& message,
                                    SteadyClock::time_point deadline) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("socket: ") + socket_error_text(errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  Status done = {};
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  set_timeouts(fd, std::max(left, std::chrono::milliseconds(1)));
  char read = 0;
  if (!peer_is_me(fd)) {
    done = fail("the instance socket belongs to another user");
  } else if (!send_all(fd, message) || !read_exactly(fd, &read, 1) || read != kRead || SteadyClock::now() >= deadline ||
             !send_all(fd, std::string_view(&kConfirm, 1))) {
    // Not confirmed: the running instance drops what it read.
    done =
        fail("the running instance did not take the hand-over within " + std::to_string(kHandOverWait.count()) + " ms");
  } else {
    // Confirmed: it is acted on even if the acknowledgement is slow.
    char ack = 0;
    (void)read_exactly(fd, &ack, 1);
  }
  ::close(fd);
  return done;
}

// Whether `path` is free for our socket: nothing there, or a socket (one
// left by a crashed instance, its lock being free now).
Status socket_path_free(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid()) return {};
  return fail("the instance socket path " + path.string() + " is taken by something that is not our socket");
}

// The socket path the running instance wrote into the lock file; empty
// while it has written none.
fs::path recorded_socket(int lock_fd) {
  char buf[kMaxRecordedPath];
  const ssize_t n = ::pread(lock_fd, buf, sizeof buf, 0);
  if (n <= 0 || buf[0] != '/') return {};
  return fs::path(std::string(buf, static_cast<std::size_t>(n)));
}

void record_socket(int lock_fd, const fs::path& socket) {
  const std::string& text = socket.native();
  if (::ftruncate(lock_fd, 0) != 0 || text.size() > kMaxRecordedPath ||
      ::pwrite(lock_fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    write_log_line("[window] single-instance: could not record the socket path in the lock file");
  }
}

Result<int> listen_on(const fs::path& socket, const sockaddr_un& addr) {
  // A socket left by a crashed instance: its lock is free, so it is stale.
  (void)::unlink(socket.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("socket: ") + socket_error_text(errno));
  const mode_t old_mask = ::umask(0177);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  ::umask(old_mask);
  if (bound != 0 || ::chmod(socket.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
    const std::string why = socket_error_text(errno);
    ::close(fd);
    return fail("cannot listen on " + socket.string() + ": " + why);
  }
  return fd;
}

// The lock file, or the reason it cannot be ours: a link, a folder or
// another user's file at its path is refused.
Result<int> open_lock(const fs::path& lock) {
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) {
    return fail("cannot open the instance lock " + lock.string() + ": " + socket_error_text(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return fail("the instance lock " + lock.string() + " is not a file of this user");
  }
  return fd;
}

// --- links ---

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding: "+" is a space, "%XX" its byte; a broken escape stays.
std::string form_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

struct LinkParts {
  std::string scheme;  // lower case
  std::string host;
  std::string path;
  std::optional<std::string> query;
};

// An absolute URL split as a browser does for a scheme of its own: leading
// and trailing spaces and controls dropped, tabs and line breaks removed.
std::optional<LinkParts> split_url(std::string_view raw) {
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string url;
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') url.push_back(c);
  }
  const auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  const char first = url[0];
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return std::nullopt;
  LinkParts parts;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(url[i])) return std::nullopt;
    const char c = url[i];
    parts.scheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  std::string_view rest = std::string_view(url).substr(colon + 1);
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    parts.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (const auto port = authority.rfind(':');
        port != std::string_view::npos && authority.find(']') == authority.npos) {
      for (char c : authority.substr(port + 1)) {
        if (c < '0' || c > '9') return std::nullopt;
      }
      authority = authority.substr(0, port);
    }
    parts.host = std::string(authority);
  }
  parts.path = std::string(rest);
  return parts;
}

}  // namespace

std::string encode_launch(const LaunchRequest& request) {
  std::string body(kLaunchMagic);
  put_u32(body, static_cast<std::uint32_t>(request.args.size()));
  for (const std::string& a : request.args) {
    put_u32(body, static_cast<std::uint32_t>(a.size()));
    body += a;
  }
  put_u32(body, static_cast<std::uint32_t>(request.cwd.size()));
  body += request.cwd;
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

Result<LaunchRequest> decode_launch(std::string_view bytes) {
  std::size_t at = 0;
  std::uint32_t size = 0;
  if (!get_u32(bytes, at, size) || size > kMaxLaunchBytes || bytes.size() - at != size) {
    return fail("a hand-over of the wrong size");
  }
  if (bytes.substr(at, kLaunchMagic.size()) != kLaunchMagic) return fail("not a hand-over");
  at += kLaunchMagic.size();
  std::uint32_t count = 0;
  if (!get_u32(bytes, at, count) || count > (bytes.size() - at) / 4) return fail("a broken hand-over");
  LaunchRequest r;
  r.args.resize(count);
  for (std::string& a : r.args) {
    if (!get_text(bytes, at, a)) return fail("a broken hand-over");
  }
  if (!get_text(bytes, at, r.cwd) || at != bytes.size()) return fail("a broken hand-over");
  return r;
}

// The folder as the system names it: absolute, links followed (as far as
// it exists).
fs::path resolved(const fs::path& folder) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  if (ec) p = fs::absolute(folder, ec).lexically_normal();
  return p;
}

fs::path instance_socket_path(const fs::path& data_folder) {
  const fs::path data = resolved(data_folder);
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(data.string())));
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (private_folder_of_mine(runtime)) {
    fs::path p = resolved(runtime) / ("tarnwick-ai-" + std::string(hash) + ".sock");
    if (fits_sun_path(p)) return p;
  }
  return data / "instance.sock";
}

InstancePaths instance_paths(const fs::path& data_folder) {
  return {resolved(data_folder) / "instance.lock", instance_socket_path(data_folder)};
}

InstanceServer::InstanceServer(int lock_fd, int listen_fd, fs::path socket)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_(std::move(socket)) {}

InstanceServer::~InstanceServer() {
  stopping_.store(true);
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listen_fd_);
  (void)::unlink(socket_.c_str());
  ::close(lock_fd_);
}

void InstanceServer::start(Handler handler) {
  if (acceptor_.joinable()) return;
  handler_ = std::move(handler);
  acceptor_ = std::thread([this] { serve(); });
}

void InstanceServer::serve() {
  while (!stopping_.load()) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (stopping_.load()) return;
      std::this_thread::sleep_for(kRetryStep);
      continue;
    }
    serve_one(fd);
    ::close(fd);
  }
}

void InstanceServer::serve_one(int fd) {
  if (!peer_is_me(fd)) {
    write_log_line("[window] single-instance: refused a launch of another user");
    return;
  }
  set_timeouts(fd, kHandOverReadLimit);
  char header[kHeaderBytes];
  if (!read_exactly(fd, header, sizeof header)) return;
  std::size_t at = 0;
  std::uint32_t size = 0;
  (void)get_u32(std::string_view(header, sizeof header), at, size);
  if (size > kMaxLaunchBytes) {
    write_log_line("[window] single-instance: refused a hand-over of " + std::to_string(size) + " bytes");
    return;
  }
  std::string message(header, sizeof header);
  message.resize(sizeof header + size);
  if (!read_exactly(fd, message.data() + sizeof header, size)) return;
  auto launch = decode_launch(message);
  if (!launch) {
    write_log_line("[window] single-instance: " + launch.error());
    return;
  }
  // Acted on only once the launch confirms that it still waits for us.
  char confirm = 0;
  if (!send_all(fd, std::string_view(&kRead, 1)) || !read_exactly(fd, &confirm, 1) || confirm != kConfirm) {
    write_log_line("[window] single-instance: a launch gave up before its hand-over was read; dropped");
    return;
  }
  if (handler_) handler_(std::move(*launch));
  (void)send_all(fd, std::string_view(&kAck, 1));
}

Result<InstanceClaim> claim_single_instance(const InstancePaths& paths, const LaunchRequest& mine) {
  const fs::path& socket = paths.socket;
  const auto addr = address_of(socket);
  if (!addr) return fail("the instance socket path is too long: " + socket.string());
  std::error_code ec;
  fs::create_directories(paths.lock.parent_path(), ec);
  fs::create_directories(socket.parent_path(), ec);
  auto lock = open_lock(paths.lock);
  if (!lock) return fail(lock.error());
  const int lock_fd = *lock;
  const std::string message = encode_launch(mine);
  const auto deadline = SteadyClock::now() + kHandOverWait;
  for (;;) {
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      Result<int> fd = fail("");
      if (Status free = socket_path_free(socket); !free) {
        fd = fail(free.error());
      } else {
        fd = listen_on(socket, *addr);
      }
      if (!fd) {
        ::close(lock_fd);
        return fail(fd.error());
      }
      record_socket(lock_fd, socket);
      InstanceClaim claim;
      claim.server = std::make_unique<InstanceServer>(lock_fd, *fd, socket);
      return claim;
    }
    // Another instance holds the lock: hand over once it listens, where it
    // says it does (its runtime folder may differ from ours).
    fs::path theirs = recorded_socket(lock_fd);
    auto their_addr = theirs.empty() ? std::nullopt : address_of(theirs);
    if (!their_addr) {
      theirs = socket;
      their_addr = addr;
    }
    if (auto handed = try_hand_over(*their_addr, message, deadline)) {
      ::close(lock_fd);
      InstanceClaim claim;
      if (!*handed) claim.hand_over_failed = handed->error();
      return claim;
    }
    if (SteadyClock::now() >= deadline) {
      ::close(lock_fd);
      InstanceClaim claim;
      claim.hand_over_failed = "the running instance does not answer on " + theirs.string();
      return claim;
    }
    std::this_thread::sleep_for(kRetryStep);
  }
}

Result<InstanceClaim> claim_single_instance(const fs::path& socket, const LaunchRequest& mine) {
  return claim_single_instance(InstancePaths{socket.string() + ".lock", socket}, mine);
}

std::optional<std::string> sign_in_link_token(std::string_view argument) {
  auto url = split_url(argument);
  if (!url || url->scheme != kLinkScheme) return std::nullopt;
  const bool sign_in = url->host == "auth" || url->path.starts_with("auth") || url->path.starts_with("/auth");
  if (!sign_in || !url->query) return std::nullopt;
  std::string_view query = *url->query;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    const std::string key = form_decode(pair.substr(0, eq));
    if (key != "token") continue;
    return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

bool sound_link_token(std::string_view token) {
  if (token.empty() || token.size() > kMaxLinkTokenBytes || !utf8::valid(token)) return false;
  std::size_t i = 0;
  while (i < token.size()) {
    const char32_t cp = utf8::decode(token, i);
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return false;
  }
  return true;
}

void on_second_instance(const SecondInstanceDeps& deps, const LaunchRequest& launch) {
  if (deps.links != nullptr) (void)deps.links->hand_launch(launch.args);
  write_log_line(kRelaunchLine);
  if (deps.open_launcher) deps.open_launcher();
  if (launch.args.size() <= 1) return;
  const auto token = sign_in_link_token(launch.args[1]);
  if (!token) return;
  if (!sound_link_token(*token)) {
    write_log_line(std::string(kLinkIgnoredLine) + "invalid token");
    return;
  }
  const bool polling = deps.sign_in_polling && deps.sign_in_polling();
  const bool stored = deps.state.with([&](AppState& s) {
    if (!s.auth_token.empty() && !polling) return false;
    s.auth_token = *token;
    return true;
  });
  if (!stored) {
    write_log_line(std::string(kLinkIgnoredLine) + "signed in");
    return;
  }
  if (deps.send_session_start_once) deps.send_session_start_once();
  if (deps.events != nullptr) {
    OrderedJson payload = OrderedJson::object();
    payload["message"] = "Connected!";
    deps.events->emit("auth-success", payload);
  }
}

}  // namespace twk::core
