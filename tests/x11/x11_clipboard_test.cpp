// The X11 clipboard against other clients: xclip as the everyday other
// application, small clients written here for what xclip cannot play (an
// owner that never answers or answers wrongly, a clipboard manager, a client
// that sends forged notices), and tests/x11/apps/trickle_owner.py, an owner
// that sends its text a byte a second.
#include "platform/x11/x11_clipboard.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/desktop_platform.h"
#include "platform/x11/x11_clipboard_formats.h"
#include "x11/support/x11_session.h"

namespace twk::platform::x11 {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using x11test::Child;
using x11test::run;
using x11test::wait_for;

// ---- helpers ----

std::unique_ptr<Clipboard> open_clipboard() {
  auto clip = open_x11_clipboard("");
  EXPECT_TRUE(clip.ok()) << (clip.ok() ? "" : clip.error());
  return clip.ok() ? std::move(clip).value() : nullptr;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "twk-x11clip-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string write(const std::string& name, const std::string& bytes) const {
    const std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  std::string path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// xclip serving `file` as `type` until the case ends. -quiet keeps it in
// the foreground (so it ends with the object) but reports every request on
// its standard error, which is silenced.
std::unique_ptr<Child> xclip_serving(const std::string& type, const std::string& file) {
  return std::make_unique<Child>(
      std::vector<std::string>{"xclip", "-selection", "clipboard", "-t", type, "-quiet", "-i", file}, 2);
}

std::string xclip_read(const std::string& type) {
  return run({"xclip", "-o", "-selection", "clipboard", "-t", type}).out;
}

ClipboardImage test_picture(std::uint32_t width, std::uint32_t height) {
  ClipboardImage image{width, height, {}};
  image.rgba.resize(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < image.rgba.size(); ++i)
    image.rgba[i] = static_cast<std::uint8_t>((i * 7 + i / 4099) & 0xFF);
  for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
  return image;
}

std::string big_text(std::size_t bytes) {
  std::string text;
  text.reserve(bytes);
  for (std::size_t i = 0; text.size() < bytes; ++i) text += "line " + std::to_string(i) + " é ✓\n";
  text.resize(bytes);
  // No character cut in half at the end.
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
  if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
  return text;
}

// The process's peak resident memory (VmHWM), in KiB.
long peak_resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// The failure text of a result, empty when it succeeded.
template <class T>
std::string error_of(const Result<T>& r) {
  return r.ok() ? std::string() : r.error();
}

template <class F>
auto timed(F f) {
  const auto start = SteadyClock::now();
  auto result = f();
  return std::make_pair(std::move(result), SteadyClock::now() - start);
}

// Another X client on its own connection and window, for the fixtures below.
class TestClient {
 public:
  TestClient() {
    c_ = xcb_connect(nullptr, nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    win_ = xcb_generate_id(c_);
    const std::uint32_t values[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, win_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, values);
    xcb_flush(c_);
  }
  ~TestClient() { xcb_disconnect(c_); }
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  xcb_connection_t* c() const { return c_; }
  xcb_window_t win() const { return win_; }

  xcb_atom_t atom(const std::string& name) {
    auto* reply = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    const xcb_atom_t a = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return a;
  }

  std::string atom_name(xcb_atom_t a) {
    auto* reply = xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, a), nullptr);
    std::string name = reply != nullptr ? std::string(xcb_get_atom_name_name(reply),
                                                      static_cast<std::size_t>(xcb_get_atom_name_name_length(reply)))
                                        : std::string();
    std::free(reply);
    return name;
  }

  // Takes `selection` with a real timestamp and answers whether it holds it.
  bool own(const std::string& selection) {
    xcb_change_property(c_, XCB_PROP_MODE_APPEND, win_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(c_);
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    auto ev = next_event(SteadyClock::now() + 2s, [&](xcb_generic_event_t* e) {
      return (e->response_type & 0x7F) == XCB_PROPERTY_NOTIFY &&
             reinterpret_cast<xcb_property_notify_event_t*>(e)->window == win_;
    });
    if (ev) time = reinterpret_cast<xcb_property_notify_event_t*>(ev.get())->time;
    const xcb_atom_t sel = atom(selection);
    xcb_set_selection_owner(c_, win_, sel, time);
    auto* reply = xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, sel), nullptr);
    const bool ok = reply != nullptr && reply->owner == win_;
    std::free(reply);
    return ok;
  }

  using Event = std::unique_ptr<xcb_generic_event_t, decltype(&std::free)>;

  // The next event `match` accepts (others go to `other`), or null at the
  // deadline.
  Event next_event(SteadyClock::time_point deadline, const std::function<bool(xcb_generic_event_t*)>& match,
                   const std::function<void(xcb_generic_event_t*)>& other = {}) {
    xcb_flush(c_);
    for (;;) {
      while (auto* e = xcb_poll_for_event(c_)) {
        Event event(e, &std::free);
        if (match(e)) return event;
        if (other) other(e);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
      if (left <= 0 || xcb_connection_has_error(c_) != 0) return Event(nullptr, &std::free);
      pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 50)));
    }
  }

  void notify(const xcb_selection_request_event_t* req, xcb_atom_t property) {
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = req->time;
    n.requestor = req->requestor;
    n.selection = req->selection;
    n.target = req->target;
    n.property = property;
    xcb_send_event(c_, 0, req->requestor, 0, reinterpret_cast<const char*>(&n));
    xcb_flush(c_);
  }

  // Reads (and deletes) a property of our window, at most `max` bytes.
  std::optional<std::pair<xcb_atom_t, std::string>> take(xcb_atom_t property, std::uint32_t max = 1 << 24) {
    auto* reply = xcb_get_property_reply(
        c_, xcb_get_property(c_, 1, win_, property, XCB_GET_PROPERTY_TYPE_ANY, 0, max / 4), nullptr);
    if (reply == nullptr || reply->type == XCB_ATOM_NONE) {
      std::free(reply);
      return std::nullopt;
    }
    std::string bytes(static_cast<const char*>(xcb_get_property_value(reply)),
                      static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    const xcb_atom_t type = reply->type;
    std::free(reply);
    return std::make_pair(type, std::move(bytes));
  }

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_window_t win_ = XCB_WINDOW_NONE;
};

// An owner of CLIPBOARD that answers each target the way the case says.
class ScriptedOwner {
 public:
  enum class Way {
    kNever,          // takes the request and never answers
    kWrongType,      // answers with an INTEGER where text belongs
    kBytes,          // answers `bytes` as `target`'s own type
    kIncrTruncated,  // starts INCR, sends one chunk, then nothing
    kIncrFlood,      // announces INCR of 1 KB, then sends 4 MB chunks for ever
    kIncrHuge,       // announces INCR of 200 MB
  };
  struct Answer {
    Way way = Way::kNever;
    std::string bytes;
  };

  explicit ScriptedOwner(std::map<std::string, Answer> answers) : answers_(std::move(answers)) {
    owned_ = client_.own("CLIPBOARD");
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedOwner() {
    stop_ = true;
    thread_.join();
  }
  bool owned() const { return owned_; }

 private:
  void serve() {
    xcb_connection_t* c = client_.c();
    const xcb_atom_t incr = client_.atom("INCR");
    // INCR transfers under way: requestor window and property.
    struct Flow {
      xcb_window_t window;
      xcb_atom_t property;
      xcb_atom_t type;
      Way way;
      int chunks_sent = 0;
    };
    std::vector<Flow> flows;
    const std::string chunk(std::size_t{4} * 1024 * 1024, 'x');
    while (!stop_) {
      client_.next_event(
          SteadyClock::now() + 50ms, [](xcb_generic_event_t*) { return false; },
          [&](xcb_generic_event_t* e) {
            const int type = e->response_type & 0x7F;
            if (type == XCB_SELECTION_REQUEST) {
              auto* req = reinterpret_cast<xcb_selection_request_event_t*>(e);
              const std::string target = client_.atom_name(req->target);
              auto it = answers_.find(target);
              if (it == answers_.end() && target == "TARGETS") {
                // Unless told otherwise, it lists what it answers.
                std::vector<xcb_atom_t> list;
                for (const auto& [name, answer] : answers_) list.push_back(client_.atom(name));
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, req->property, XCB_ATOM_ATOM, 32,
                                    static_cast<std::uint32_t>(list.size()), list.data());
                return client_.notify(req, req->property);
              }
              if (it == answers_.end()) return client_.notify(req, XCB_ATOM_NONE);
              const Answer& a = it->second;
              const std::uint32_t events[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
              switch (a.way) {
                case Way::kNever:
                  return;
                case Way::kWrongType: {
                  const std::uint32_t value = 42;
                  xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, req->property, XCB_ATOM_INTEGER, 32, 1,
                                      &value);
                  return client_.notify(req, req->property);
                }
                case Way::kBytes:
                  xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, req->property, req->target, 8,
                                      static_cast<std::uint32_t>(a.bytes.size()), a.bytes.data());
                  return client_.notify(req, req->property);
                case Way::kIncrTruncated:
                case Way::kIncrFlood:
                case Way::kIncrHuge: {
                  const std::uint32_t size = a.way == Way::kIncrHuge ? 200u * 1024 * 1024 : 1024;
                  xcb_change_window_attributes(c, req->requestor, XCB_CW_EVENT_MASK, events);
                  xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, req->property, incr, 32, 1, &size);
                  flows.push_back(Flow{req->requestor, req->property, req->target, a.way});
                  return client_.notify(req, req->property);
                }
              }
            } else if (type == XCB_PROPERTY_NOTIFY) {
              auto* note = reinterpret_cast<xcb_property_notify_event_t*>(e);
              if (note->state != XCB_PROPERTY_DELETE) return;
              for (auto& f : flows) {
                if (f.window != note->window || f.property != note->atom) continue;
                if (f.way == Way::kIncrTruncated && f.chunks_sent > 0) return;
                if (f.way == Way::kIncrHuge) return;
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, f.window, f.property, f.type, 8,
                                    f.way == Way::kIncrTruncated ? 1000u : static_cast<std::uint32_t>(chunk.size()),
                                    chunk.data());
                ++f.chunks_sent;
                xcb_flush(c);
              }
            }
          });
    }
  }

  TestClient client_;
  std::map<std::string, Answer> answers_;
  bool owned_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A clipboard manager as the freedesktop convention has it: it holds
// CLIPBOARD_MANAGER; asked for SAVE_TARGETS it fetches the clipboard's
// TARGETS, then the texts through MULTIPLE, takes CLIPBOARD and serves them.
class TestManager {
 public:
  TestManager() {
    owned_ = client_.own("CLIPBOARD_MANAGER");
    thread_ = std::thread([this] { serve(); });
  }
  ~TestManager() {
    stop_ = true;
    thread_.join();
  }
  bool owned() const { return owned_; }
  int saves() const { return saves_; }
  // The time the last SAVE_TARGETS request carried.
  xcb_timestamp_t save_time() const { return save_time_; }

 private:
  void serve() {
    xcb_connection_t* c = client_.c();
    const xcb_atom_t clipboard = client_.atom("CLIPBOARD");
    const xcb_atom_t manager = client_.atom("CLIPBOARD_MANAGER");
    const xcb_atom_t save_targets = client_.atom("SAVE_TARGETS");
    const xcb_atom_t targets = client_.atom("TARGETS");
    const xcb_atom_t multiple = client_.atom("MULTIPLE");
    const xcb_atom_t atom_pair = client_.atom("ATOM_PAIR");
    const xcb_atom_t wanted[] = {client_.atom("UTF8_STRING"), client_.atom("text/html")};
    const xcb_atom_t props[] = {client_.atom("TWK_MGR_0"), client_.atom("TWK_MGR_1")};
    const xcb_atom_t pairs_prop = client_.atom("TWK_MGR_PAIRS");
    std::map<xcb_atom_t, std::string> kept;
    auto is_notify = [&](xcb_atom_t target) {
      return [target](xcb_generic_event_t* e) {
        return (e->response_type & 0x7F) == XCB_SELECTION_NOTIFY &&
               reinterpret_cast<xcb_selection_notify_event_t*>(e)->target == target;
      };
    };
    while (!stop_) {
      client_.next_event(
          SteadyClock::now() + 50ms, [](xcb_generic_event_t*) { return false; },
          [&](xcb_generic_event_t* e) {
            if ((e->response_type & 0x7F) != XCB_SELECTION_REQUEST) return;
            auto* req = reinterpret_cast<xcb_selection_request_event_t*>(e);
            if (req->selection == manager && req->target == save_targets) {
              save_time_ = req->time;
              xcb_convert_selection(c, client_.win(), clipboard, targets, props[0], req->time);
              if (!client_.next_event(SteadyClock::now() + 2s, is_notify(targets))) return;
              auto offered = client_.take(props[0]);
              if (!offered) return client_.notify(req, XCB_ATOM_NONE);
              std::vector<std::uint32_t> pairs;
              for (int i = 0; i < 2; ++i) {
                for (std::size_t k = 0; k + 4 <= offered->second.size(); k += 4) {
                  std::uint32_t a = 0;
                  std::memcpy(&a, offered->second.data() + k, 4);
                  if (a == wanted[i]) pairs.insert(pairs.end(), {wanted[i], props[i]});
                }
              }
              xcb_change_property(c, XCB_PROP_MODE_REPLACE, client_.win(), pairs_prop, atom_pair, 32,
                                  static_cast<std::uint32_t>(pairs.size()), pairs.data());
              xcb_convert_selection(c, client_.win(), clipboard, multiple, pairs_prop, req->time);
              auto got = client_.next_event(SteadyClock::now() + 2s, is_notify(multiple));
              if (!got || reinterpret_cast<xcb_selection_notify_event_t*>(got.get())->property == XCB_ATOM_NONE) {
                return client_.notify(req, XCB_ATOM_NONE);
              }
              for (int i = 0; i < 2; ++i) {
                if (auto value = client_.take(props[i])) kept[wanted[i]] = value->second;
              }
              if (kept.empty()) return client_.notify(req, XCB_ATOM_NONE);
              client_.own("CLIPBOARD");
              ++saves_;
              return client_.notify(req, req->property);
            }
            if (req->selection == clipboard && req->target == targets) {
              std::vector<xcb_atom_t> list{targets};
              for (auto& [t, v] : kept) list.push_back(t);
              xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, req->property, XCB_ATOM_ATOM, 32,
                                  static_cast<std::uint32_t>(list.size()), list.data());
              return client_.notify(req, req->property);
            }
            auto it = kept.find(req->target);
            if (req->selection != clipboard || it == kept.end()) return client_.notify(req, XCB_ATOM_NONE);
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, req->property, req->target, 8,
                                static_cast<std::uint32_t>(it->second.size()), it->second.data());
            client_.notify(req, req->property);
          });
    }
  }

  TestClient client_;
  bool owned_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> saves_{0};
  std::atomic<xcb_timestamp_t> save_time_{XCB_CURRENT_TIME};
  std::thread thread_;
};

// tests/x11/apps/trickle_owner.py holding CLIPBOARD: every text it is asked
// for comes by INCR, a byte a second. Its requests are logged as lines of
// JSON, {"request": "UTF8_STRING", "time": T, ...}.
class TricklingOwner {
 public:
  explicit TricklingOwner(const TempDir& dir)
      : log_(dir.path("trickle.log")), child_({"python3", x11test::apps_dir() + "/trickle_owner.py", "--log", log_}) {}
  // Once it holds the clipboard.
  bool ready() {
    return wait_for([&] { return x11test::read_file(log_).find("\"ready\"") != std::string::npos; });
  }
  // The times of the requests for `target` so far.
  std::vector<long long> request_times(const std::string& target) {
    std::vector<long long> times;
    std::istringstream lines(x11test::read_file(log_));
    std::string line;
    const std::string wanted = "\"request\": \"" + target + "\"";
    while (std::getline(lines, line)) {
      const auto at = line.find("\"time\": ");
      if (line.find(wanted) != std::string::npos && at != std::string::npos)
        times.push_back(std::atoll(line.c_str() + at + 8));
    }
    return times;
  }
  void stop() { child_.stop(); }

 private:
  std::string log_;
  Child child_;
};

// The reader's answer once it came; a reader still held after `limit`
// fails the case, and `unblock` ends whatever holds it.
std::string read_within(std::future<std::string>& reader, std::chrono::milliseconds limit,
                        const std::function<void()>& unblock) {
  if (reader.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "the read was still held after " << limit.count() << " ms";
    unblock();
  }
  return reader.get();
}

// Runs `f` on a thread of its own and answers its result once it ends; a
// call still held after `limit` fails the case, and `unblock` (which ends
// whatever holds it) is called before waiting for its end.
template <class F>
auto bounded(std::chrono::milliseconds limit, F f, const std::function<void()>& unblock) {
  auto answer = std::async(std::launch::async, std::move(f));
  if (answer.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "a call was still held after " << limit.count() << " ms";
    unblock();
  }
  return answer.get();
}

// ---- cases ----

TEST(X11Clipboard, TextRoundTripsBothWaysWithXclip) {
  auto clip = open_clipboard();
  ASSERT_TRUE(clip);
  TempDir dir;
  const std::vector<std::string> texts = {"plain words", "Grüße, مرحبا ✓ 𝄞", std::string("line\none\n")};
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(clip->write_text(text).ok());
    EXPECT_EQ(xclip_read("UTF8_STRING"), text);
    EXPECT_TRUE(clip->has_format(clip_format::kUnicodeText));
    EXPECT_FALSE(clip->has_format(clip_format::kDib));
    // Our own content reads back without a trip through the server.
    EXPECT_EQ(clip->read_text().value_or(""), text);

    auto xclip = xclip_serving("UTF8_STRING", dir.write("in.txt", text + "!"));
    ASSERT_TRUE(wait_for([&] { return clip->read_text().value_or("") == text + "!"; }));
    // The direct access gives the text as the callers' UTF-16 block.
    ASSERT_TRUE(clip->open());
    auto block = clip->get_data(clip_format::kUnicodeText);
    clip->close();
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(*block, utf16le_block(text + "!"));
  }
  // Latin-1 STRING, for clients that offer nothing else.
  auto xclip = xclip_serving("STRING", dir.write("latin1.txt", "caf\xE9"));
  ASSERT_TRUE(wait_for([&] { return clip->read_text().value_or("") == "café"; }));
}

TEST(X11Clipboard, HtmlRoundTripsBothWaysWithXclip) {
  auto clip = open_clipboard();
  ASSERT_TRUE(clip);
  const std::uint32_t html_format = clip->register_format(kHtmlFormatName);
  EXPECT_EQ(clip->register_format(kHtmlFormatName), html_format);

  ASSERT_TRUE(clip->write_html("<b>bold</b> and <i>more</i>", "bold and more").ok());
  // Other applications read plain HTML and the plain-text alternative.
  EXPECT_EQ(xclip_read("text/html"), "<b>bold</b> and <i>more</i>");
  EXPECT_EQ(xclip_read("UTF8_STRING"), "bold and more");
  const std::string targets = xclip_read("TARGETS");
  for (const char* t : {"TARGETS", "TIMESTAMP", "MULTIPLE", "text/html", "UTF8_STRING"}) {
    EXPECT_NE(targets.find(t), std::string::npos) << t;
  }
  // Our direct access shows the block the callers expect.
  ASSERT_TRUE(clip->open());
  auto own_block = clip->get_data(html_format);
  clip->close();
  ASSERT_TRUE(own_block.has_value());
  EXPECT_EQ(cf_html_fragment(std::string(own_block->begin(), own_block->end())), "<b>bold</b> and <i>more</i>");

  TempDir dir;
  auto xclip = xclip_serving("text/html", dir.write("in.html", "<p>from <a href=\"x\">xclip</a></p>"));
  std::optional<std::vector<std::uint8_t>> block;
  ASSERT_TRUE(wait_for([&] {
    if (!clip->open()) return false;
    block = clip->get_data(html_format);
    clip->close();
    return block &&
           cf_html_fragment(std::string(block->begin(), block->end())) == "<p>from <a href=\"x\">xclip</a></p>";
  }));
  EXPECT_EQ(block->back(), 0);
  EXPECT_TRUE(clip->has_format(html_format));
  // Without the clipboard open there is no direct access.
  EXPECT_FALSE(clip->get_data(html_format).has_value());
  // HTML alone has no text.
  EXPECT_EQ(error_of(clip->read_text()), std::string(kNotInFormat));
  EXPECT_FALSE(clip->has_format(clip_format::kUnicodeText));

  // Rich Text Format comes as text/rtf.
  const std::uint32_t rtf_format = clip->register_format(kRtfFormatName);
  auto rtf = xclip_serving("text/rtf", dir.write("in.rtf", "{\\rtf1 {\\pict x}}"));
  ASSERT_TRUE(wait_for([&] { return clip->has_format(rtf_format) && !clip->has_format(html_format); }));
  ASSERT_TRUE(clip->open());
  auto rtf_block = clip->get_data(rtf_format);
  clip->close();
  ASSERT_TRUE(rtf_block.has_value());
  EXPECT_EQ(std::string(rtf_block->begin(), rtf_block->end() - 1), "{\\rtf1 {\\pict x}}");
}

TEST(X11Clipboard, PngRoundTripsBothWaysWithXclipIncludingLargePicturesThroughIncr) {
  auto clip = open_clipboard();
  ASSERT_TRUE(clip);
  TempDir dir;
  // 64x48 fits one property; 1200x900 of noise is several MB of PNG: INCR.
  for (const auto& image : {test_picture(64, 48), test_picture(1200, 900)}) {
    SCOPED_TRACE(image.width);
    ASSERT_TRUE(clip->write_image(image).ok());
    EXPECT_TRUE(clip->has_format(clip_format::kDib));
    const std::string png = xclip_read("image/png");
    auto decoded = decode_png(png);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_TRUE(*decoded == image);

    auto encoded = encode_png(image);
    ASSERT_TRUE(encoded.ok());
    auto xclip = xclip_serving("image/png", dir.write("in.png", *encoded));
    ASSERT_TRUE(wait_for([&] {
      auto got = clip->read_image();
      return got.ok() && *got == image && error_of(clip->read_text()) == kNotInFormat;
    })) << error_of(clip->read_image())
        << " / " << error_of(clip->read_text());
  }
}

TEST(X11Clipboard, FiveMegabytesOfTextGoThroughIncrBothWays) {
  auto clip = open_clipboard();
  ASSERT_TRUE(clip);
  const std::string text = big_text(5'000'000);
  ASSERT_TRUE(clip->write_text(text).ok());
  const std::string read_by_xclip = xclip_read("UTF8_STRING");
  EXPECT_EQ(read_by_xclip.size(), text.size());
  EXPECT_TRUE(read_by_xclip == text);

  TempDir dir;
  const std::string other = "x" + text;
  auto xclip = xclip_serving("UTF8_STRING", dir.write("big.txt", other));
  std::string got;
  ASSERT_TRUE(wait_for([&] {
    got = clip->read_text().value_or("");
    return got.size() == other.size();
  }));
  EXPECT_TRUE(got == other);
}

TEST(X11Clipboard, AChangeByAnotherClientIsAnnouncedAndCounted) {
  auto clip = open_clipboard();
  ASSERT_TRUE(clip);
  std::atomic<int> notices{0};
  auto watch = clip->watch_changes([&] { ++notices; });
  ASSERT_TRUE(watch);

  ASSERT_TRUE(clip->write_text("ours").ok());
  const std::uint32_t after_ours = clip->sequence_number();
  EXPECT_EQ(notices.load(), 1);

  TempDir dir;
  auto xclip = xclip_serving("UTF8_STRING", dir.write("a.txt", "theirs"));
  ASSERT_TRUE(wait_for([&] { return clip->sequence_number() != after_ours; }));
  EXPECT_GE(notices.load(), 2);
  EXPECT_EQ(clip->read_text().value_or(""), "theirs");
  // The owner leaving is a change too (its content is gone).
  const std::uint32_t with_theirs = clip->sequence_number();
  xclip->stop();
  ASSERT_TRUE(wait_for([&] { return clip->sequence_number() != with_theirs; }));
  EXPECT_EQ(error_of(clip->read_text()), std::string(kNotInFormat));

  // Owners that come and go may reuse one window id (a new client can get a
  // closed one's id range): every change still counts, and the text read is
  // the new owner's.
  for (const char* word : {"first", "second", "third"}) {
    SCOPED_TRACE(word);
    const std::uint32_t before_owner = clip->sequence_number();
    auto owner = std::make_unique<ScriptedOwner>(
        std::map<std::string, ScriptedOwner::Answer>{{"UTF8_STRING", {ScriptedOwner::Way::kBytes, word}}});
    ASSERT_TRUE(owner->owned());
    ASSERT_TRUE(wait_for([&] { return clip->sequence_number() != before_owner; }));
    EXPECT_EQ(clip->read_text().value_or(""), word);
    const std::uint32_t before_leaving = clip->sequence_number();
    owner.reset();
    ASSERT_TRUE(wait_for([&] { return clip->sequence_number() != before_leaving; }));
  }

  // A dropped watch is called no more.
  watch.reset();
  const int before = notices.load();
  ASSERT_TRUE(clip->write_text("again").ok());
  EXPECT_EQ(notices.load(), before);
}

TEST(X11Clipboard, AnOwnerThatNeverAnswersGivesUpInTime) {
  auto clip = open_clipboard();
  ASSERT_TRUE(clip);
  ScriptedOwner stuck({{"UTF8_STRING", {ScriptedOwner::Way::kNever, {}}},
                       {"TARGETS", {ScriptedOwner::Way::kNever, {}}},
                       {"image/png", {ScriptedOwner::Way::kIncrTruncated, {}}}});
  ASSERT_TRUE(stuck.owned());
  auto [text, text_took] = timed([&] { return clip->read_text(); });
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), std::string(kCouldNotRead));
  EXPECT_GE(text_took, 450ms);
  EXPECT_LT(text_took, 1500ms);
  // Present but unreadable: the caller tries again later.
  EXPECT_TRUE(clip->has_format(clip_format::kUnicodeText));
  // A truncated INCR gives up 2 s after its last chunk.
  auto [image, image_took] = timed([&] { return clip->read_image(); });
  ASSERT_FALSE(image.ok());
  EXPECT_EQ(image.error(), std::string(kCouldNotRead));
  EXPECT_GE(image_took, 1900ms);
  EXPECT_LT(image_took, 3500ms);
  // The thread is free again: our own writes work at once.
  ASSERT_TRUE(clip->write_text("mine").ok());
  EXPECT_EQ(clip->read_text().value_or(""), "mine");
}

TEST(X11Clipboard, BadContentIsRefusedWithTheUsualErrors) {
  auto clip = open_clipboard();
  ASSERT_TRUE(clip);
  struct Case {
    const char* name;
    std::map<std::string, ScriptedOwner::Answer> answers;
    bool image;
    std::chrono::milliseconds limit;
  };
  using W = ScriptedOwner::Way;
  const std::vector<Case> cases = {
      {"wrong type", {{"UTF8_STRING", {W::kWrongType, {}}}}, false, 1000ms},
      {"PNG that does not decode", {{"image/png", {W::kBytes, "\x89PNG\r\n\x1a\nnot really"}}}, true, 1000ms},
      {"200 MB announced", {{"UTF8_STRING", {W::kIncrHuge, {}}}}, false, 1000ms},
      {"chunks past 64 MB", {{"UTF8_STRING", {W::kIncrFlood, {}}}}, false, 20000ms},
      {"truncated INCR", {{"UTF8_STRING", {W::kIncrTruncated, {}}}}, false, 3500ms},
  };
  const long peak_before = peak_resident_kb();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedOwner owner(c.answers);
    ASSERT_TRUE(owner.owned());
    auto [error, took] = timed([&]() -> std::string {
      if (c.image) return error_of(clip->read_image());
      return error_of(clip->read_text());
    });
    EXPECT_EQ(error, std::string(kCouldNotRead));
    EXPECT_LT(took, c.limit);
  }
  // The flood stops at the 64 MB limit (with a chunk and a reply of 4 MB in
  // flight), far below the 200 MB it would otherwise take.
  EXPECT_LT(peak_resident_kb() - peak_before, 100 * 1024);
}

TEST(X11Clipboard, AClipboardManagerKeepsOurContentAfterWeAreGone) {
  TestManager manager;
  ASSERT_TRUE(manager.owned());
  auto clip = open_clipboard();
  ASSERT_TRUE(clip);
  ASSERT_TRUE(clip->write_html("<p>kept <b>safe</b></p>", "kept safe").ok());
  auto [done, took] = timed([&] {
    clip.reset();
    return true;
  });
  EXPECT_TRUE(done);
  EXPECT_LT(took, 2500ms);
  EXPECT_EQ(manager.saves(), 1);
  EXPECT_EQ(xclip_read("UTF8_STRING"), "kept safe");
  EXPECT_EQ(xclip_read("text/html"), "<p>kept <b>safe</b></p>");
}

TEST(X11Clipboard, AManagerThatNeverAnswersHoldsTheQuitAtMostTwoSeconds) {
  TestClient stuck_manager;  // takes CLIPBOARD_MANAGER and never reads a request
  ASSERT_TRUE(stuck_manager.own("CLIPBOARD_MANAGER"));
  auto clip = open_clipboard();
  ASSERT_TRUE(clip);
  ASSERT_TRUE(clip->write_text("not saved").ok());
  auto [done, took] = timed([&] {
    clip.reset();
    return true;
  });
  EXPECT_TRUE(done);
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 3000ms);
}

TEST(X11Clipboard, WithoutAManagerQuitIsImmediate) {
  auto clip = open_clipboard();
  ASSERT_TRUE(clip);
  ASSERT_TRUE(clip->write_text("goes with us").ok());
  auto [done, took] = timed([&] {
    clip.reset();
    return true;
  });
  EXPECT_LT(took, 300ms);
  // Nobody owns the clipboard any more.
  EXPECT_NE(run({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}).exit_code, 0);
}

TEST(X11Clipboard, AnOwnerThatTricklesItsTextHoldsNoCallForLong) {
  auto clip = open_clipboard();
  ASSERT_TRUE(clip);
  TempDir dir;
  const std::uint32_t before = clip->sequence_number();
  TricklingOwner owner(dir);
  ASSERT_TRUE(owner.ready());
  ASSERT_TRUE(wait_for([&] { return clip->sequence_number() != before; }));
  const auto stop_owner = [&] { owner.stop(); };

  // A read gives up once the owner falls behind the minimum pace: after
  // about one chunk pause, though a byte comes every second.
  auto [text, took] = bounded(
      20s, [&] { return timed([&] { return clip->read_text(); }); }, stop_owner);
  EXPECT_EQ(error_of(text), std::string(kCouldNotRead));
  EXPECT_GE(took, kIncrChunkLimit - 100ms);
  EXPECT_LT(took, kIncrChunkLimit + 1500ms);
  // Every request named a time of the server's, never CurrentTime.
  const auto times = owner.request_times("UTF8_STRING");
  ASSERT_FALSE(times.empty());
  for (long long t : times) EXPECT_NE(t, XCB_CURRENT_TIME);

  // A write while a read is in progress: the read gives way at once.
  std::future<std::string> reader = std::async(std::launch::async, [&] { return error_of(clip->read_text()); });
  ASSERT_TRUE(wait_for([&] { return owner.request_times("UTF8_STRING").size() > times.size(); }));
  auto [written, write_took] = bounded(
      10s, [&] { return timed([&] { return clip->write_text("ours now"); }); }, stop_owner);
  EXPECT_TRUE(written.ok());
  EXPECT_LT(write_took, 500ms);
  EXPECT_EQ(read_within(reader, 1s, stop_owner), std::string(kCouldNotRead));
  EXPECT_EQ(xclip_read("UTF8_STRING"), "ours now");
  EXPECT_EQ(clip->read_text().value_or(""), "ours now");
}

TEST(X11Clipboard, ForgedNoticesLeaveTheClipboardOurs) {
  auto clip = open_clipboard();
  ASSERT_TRUE(clip);
  TestClient forger;
  const xcb_atom_t clipboard = forger.atom("CLIPBOARD");
  const xcb_atom_t targets = forger.atom("TARGETS");
  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(forger.c(), &xcb_xfixes_id);
  ASSERT_TRUE(xfixes != nullptr && xfixes->present != 0);

  // Any client may send these with SendEvent, to any window.
  struct Case {
    const char* name;
    std::function<std::array<char, 32>(xcb_window_t ours)> event;
  } const cases[] = {
      {"SelectionClear",
       [&](xcb_window_t ours) {
         xcb_selection_clear_event_t e{};
         e.response_type = XCB_SELECTION_CLEAR;
         e.time = 0xFFFFFFF0;  // later than any real ownership
         e.owner = ours;
         e.selection = clipboard;
         std::array<char, 32> bytes{};
         std::memcpy(bytes.data(), &e, sizeof e);
         return bytes;
       }},
      {"an ownership notice naming another owner",
       [&](xcb_window_t ours) {
         xcb_xfixes_selection_notify_event_t e{};
         e.response_type = static_cast<std::uint8_t>(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
         e.subtype = XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER;
         e.window = ours;
         e.owner = forger.win();
         e.selection = clipboard;
         e.timestamp = 0xFFFFFFF0;
         e.selection_timestamp = 0xFFFFFFF0;
         std::array<char, 32> bytes{};
         std::memcpy(bytes.data(), &e, sizeof e);
         return bytes;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(clip->write_text("still ours").ok());
    const std::uint32_t sequence = clip->sequence_number();
    auto* owner_reply =
        xcb_get_selection_owner_reply(forger.c(), xcb_get_selection_owner(forger.c(), clipboard), nullptr);
    ASSERT_NE(owner_reply, nullptr);
    const xcb_window_t ours = owner_reply->owner;
    std::free(owner_reply);
    const auto event = c.event(ours);
    xcb_send_event(forger.c(), 0, ours, XCB_EVENT_MASK_NO_EVENT, event.data());
    // A request sent after the notice reaches our window after it: its
    // answer tells whether the notice was believed.
    const xcb_atom_t property = forger.atom("TWK_FORGER_TARGETS");
    xcb_convert_selection(forger.c(), forger.win(), clipboard, targets, property, XCB_CURRENT_TIME);
    auto answer = forger.next_event(SteadyClock::now() + 5s, [&](xcb_generic_event_t* e) {
      return (e->response_type & 0x7F) == XCB_SELECTION_NOTIFY;
    });
    ASSERT_TRUE(answer);
    EXPECT_EQ(reinterpret_cast<xcb_selection_notify_event_t*>(answer.get())->property, property);
    EXPECT_EQ(xclip_read("UTF8_STRING"), "still ours");
    EXPECT_EQ(clip->read_text().value_or(""), "still ours");
    EXPECT_EQ(clip->sequence_number(), sequence);
  }
}

// The program's end reaches the clipboard through the desktop's: after the
// event loop the whole X11 desktop ends, and a running manager keeps what
// the program had copied, within the desktop's bound.
TEST(X11Clipboard, TheDesktopsEndHandsOurContentToTheManager) {
  TestManager manager;
  ASSERT_TRUE(manager.owned());
  DesktopChoice choice;
  choice.wish = DesktopWish::kX11;
  auto desk = make_desktop_platform(real_clock(), std::move(choice));
  ASSERT_TRUE(desk);
  ASSERT_TRUE(desk->desktop().clipboard.write_text("copied before the quit").ok());
  auto [done, took] = timed([&] {
    desk->end(DesktopEnding::kQuit, SteadyClock::now() + kDesktopEndLimit);
    return true;
  });
  EXPECT_LT(took, kDesktopEndLimit);
  EXPECT_EQ(manager.saves(), 1);
  EXPECT_EQ(xclip_read("UTF8_STRING"), "copied before the quit");
}

TEST(X11Clipboard, TheEndHandsOurContentToTheManagerAndRefusesLaterCalls) {
  TestManager manager;
  ASSERT_TRUE(manager.owned());
  auto clip = open_clipboard();
  ASSERT_TRUE(clip);
  ASSERT_TRUE(clip->write_html("<p>kept <b>safe</b></p>", "kept safe").ok());
  auto [done, took] = timed([&] {
    clip->end(SteadyClock::now() + 3s);
    return true;
  });
  EXPECT_LT(took, 2500ms);
  EXPECT_EQ(manager.saves(), 1);
  EXPECT_NE(manager.save_time(), XCB_CURRENT_TIME);
  EXPECT_EQ(xclip_read("UTF8_STRING"), "kept safe");
  EXPECT_EQ(xclip_read("text/html"), "<p>kept <b>safe</b></p>");
  // Nothing runs after the end; the destructor has nothing left to do.
  auto [text, read_took] = timed([&] { return clip->read_text(); });
  EXPECT_EQ(error_of(text), std::string(kCouldNotRead));
  EXPECT_FALSE(clip->write_text("too late").ok());
  EXPECT_LT(read_took, 50ms);
  auto [gone, destroy_took] = timed([&] {
    clip.reset();
    return true;
  });
  EXPECT_LT(destroy_took, 100ms);
  EXPECT_EQ(manager.saves(), 1);
}

TEST(X11Clipboard, TheEndDuringATricklingReadIsImmediate) {
  TestManager manager;
  ASSERT_TRUE(manager.owned());
  auto clip = open_clipboard();
  ASSERT_TRUE(clip);
  TempDir dir;
  TricklingOwner owner(dir);
  ASSERT_TRUE(owner.ready());
  const auto stop_owner = [&] { owner.stop(); };
  std::future<std::string> reader = std::async(std::launch::async, [&] { return error_of(clip->read_text()); });
  ASSERT_TRUE(wait_for([&] { return !owner.request_times("UTF8_STRING").empty(); }));
  auto [done, took] = bounded(
      10s,
      [&] {
        return timed([&] {
          clip->end(SteadyClock::now() + 3s);
          return true;
        });
      },
      stop_owner);
  EXPECT_LT(took, 500ms);
  EXPECT_EQ(read_within(reader, 1s, stop_owner), std::string(kCouldNotRead));
  // Nothing of ours was on the clipboard.
  EXPECT_EQ(manager.saves(), 0);
}

}  // namespace
}  // namespace twk::platform::x11
