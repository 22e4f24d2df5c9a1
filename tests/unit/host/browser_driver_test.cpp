#include "host/browser_driver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "host/browser_driver_parts.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/threads.h"
#include "support/data_dir.h"
#include "support/recording_pages.h"
#include "support/wait.h"

namespace twk::host {
namespace {

using namespace std::chrono_literals;

// Process ids above the kernel's limit: a kill of one reaches nobody.
constexpr int kFakeBrowserPid = 2000000001;
constexpr int kFakeHandOverPid = 2000000100;

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

bool has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// The driver, the browser's pipe and the window system run on threads of
// their own: every wait is for a state, bounded by real time.
template <class F>
bool eventually(F&& f) {
  return testing::wait_for(std::forward<F>(f));
}

// The fake browser's window of target "Tn": window 100 + n.
int window_of_target(const std::string& target) { return 100 + std::stoi(target.substr(1)); }

// A browser on the far end of the pipe: answers the commands the driver
// sends, reports each opened app window as a page target, and ends when
// told (or when asked to close). Its implicit constructor counts as one that
// may throw for the exception check (the Json member's constructor asserts
// its invariant); a fixture that cannot be made ends the test anyway.
class FakeBrowser {  // NOLINT(bugprone-exception-escape)
 public:
  ~FakeBrowser() { end(); }

  Result<BrowserProcess> launch(const std::vector<std::string>& argv) {
    int to_browser[2];
    int from_browser[2];
    if (::pipe2(to_browser, O_CLOEXEC) != 0 || ::pipe2(from_browser, O_CLOEXEC) != 0) return fail("no pipe");
    commands_ = to_browser[0];
    messages_ = from_browser[1];
    {
      std::lock_guard g(m_);
      launches_.push_back(argv);
      pending_.push_back(app_url(argv));
    }
    reader_ = std::thread([this] { read_loop(); });
    return BrowserProcess{kFakeBrowserPid, to_browser[1], from_browser[0]};
  }

  Result<int> hand_over(const std::vector<std::string>& argv) {
    std::lock_guard g(m_);
    hand_overs_.push_back(argv);
    if (discovering_) {
      create_target(app_url(argv));
    } else {
      pending_.push_back(app_url(argv));  // reported when discovery starts
    }
    return kFakeHandOverPid + static_cast<int>(hand_overs_.size());
  }

  int reap(int pid) {
    if (pid != kFakeBrowserPid) return 0;
    std::unique_lock g(m_);
    cv_.wait(g, [this] { return ended_; });
    return 9;  // killed
  }

  // Every caller returns once it has ended.
  void end() {
    std::call_once(end_once_, [this] {
      {
        std::lock_guard g(m_);
        ended_ = true;
        if (messages_ >= 0) ::close(messages_);
        messages_ = -1;
        cv_.notify_all();
      }
      if (reader_.joinable()) reader_.join();
      if (commands_ >= 0) ::close(commands_);
      commands_ = -1;
    });
  }

  // Reports the target's page closed, as when the window manager closes it.
  void close_target(const std::string& target) {
    std::lock_guard g(m_);
    send(R"({"method":"Target.targetDestroyed","params":{"targetId":")" + target + "\"}}");
  }

  // What a page answers when asked whether it has the focus: "keys" or
  // "away" (set_page_focused), or "focused" (its field not yet).
  void set_page_focused(bool focused) { set_page_state(focused ? "keys" : "away"); }
  void set_page_state(std::string state) {
    std::lock_guard g(m_);
    page_state_ = std::move(state);
  }

  // While held, the answers to these methods wait (each as it would have
  // been when asked); let go, they go in the order asked.
  void hold_answers(std::set<std::string> methods) {
    std::lock_guard g(m_);
    held_methods_ = std::move(methods);
    if (!held_methods_.empty()) return;
    for (const std::string& answer : std::exchange(held_answers_, {})) send(answer);
  }

  // The next `n` bounds given are answered and dropped: the browser keeps
  // `kept` (the size it mapped a window at).
  void drop_bounds(int n, Json kept) {
    std::lock_guard g(m_);
    keeps_bounds_ = n;
    bounds_ = std::move(kept);
  }
  // Questions that wait for the page's document to be parsed stay
  // unanswered while held; let go, the held ones are answered.
  void hold_parsed(bool hold) {
    std::lock_guard g(m_);
    hold_parsed_ = hold;
    if (hold) return;
    for (const std::string& id : std::exchange(held_, {})) send(R"({"id":)" + id + R"(,"result":{}})");
  }

  // While held, the answer to Target.setDiscoverTargets waits (the targets
  // are reported): the browser has not yet answered over its pipe.
  void hold_discovery(bool hold) {
    std::lock_guard g(m_);
    hold_discovery_ = hold;
    if (hold || held_discovery_.empty()) return;
    send(R"({"id":)" + std::exchange(held_discovery_, {}) + R"(,"result":{}})");
  }

  // While held, navigations stay unanswered, as a page still loading. A
  // session let go takes its held navigations with it (the browser never
  // answers them); let go, the others are answered.
  void hold_navigations(bool hold) {
    std::lock_guard g(m_);
    hold_navigations_ = hold;
    if (hold) return;
    for (const auto& [id, _] : std::exchange(held_navigations_, {})) send(R"({"id":)" + id + R"(,"result":{}})");
  }

  // "Method {params}" of every command, in order.
  std::vector<std::string> commands() const {
    std::lock_guard g(m_);
    return commands_seen_;
  }
  std::vector<std::vector<std::string>> launches() const {
    std::lock_guard g(m_);
    return launches_;
  }
  std::vector<std::vector<std::string>> hand_overs() const {
    std::lock_guard g(m_);
    return hand_overs_;
  }

 private:
  static std::string app_url(const std::vector<std::string>& argv) {
    for (const std::string& a : argv) {
      if (a.rfind("--app=", 0) == 0) return a.substr(6);
    }
    return {};
  }

  // With m_ held.
  void send(const std::string& json) {
    if (messages_ < 0) return;
    const std::string framed = json + std::string(1, '\0');
    (void)!::write(messages_, framed.data(), framed.size());
  }
  void create_target(const std::string& url) {
    const std::string id = "T" + std::to_string(++targets_);
    send(R"({"method":"Target.targetCreated","params":{"targetInfo":{"targetId":")" + id +
         R"(","type":"page","url":")" + url + "\"}}}");
  }

  void read_loop() {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      pollfd p{commands_, POLLIN, 0};
      if (::poll(&p, 1, 20) == 0) {
        std::lock_guard g(m_);
        if (ended_) return;  // a dead browser reads nothing more
        continue;
      }
      const ssize_t n = ::read(commands_, chunk, sizeof chunk);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
      for (std::size_t end; (end = buffer.find('\0')) != std::string::npos;) {
        Json c = parse_json(buffer.substr(0, end)).value_or(Json::object());
        buffer.erase(0, end + 1);
        answer(c);
      }
    }
  }

  void answer(const Json& c) {
    const std::string method = c.value("method", "");
    const std::string id = dump_compact(c["id"]);
    bool close = false;
    {
      std::lock_guard g(m_);
      commands_seen_.push_back(method + " " + dump_compact(c.value("params", Json::object())) +
                               (c.contains("sessionId") ? " @" + c["sessionId"].get<std::string>() : ""));
      if (hold_parsed_ && method == "Runtime.evaluate" &&
          c["params"].value("expression", "").find("DOMContentLoaded") != std::string::npos) {
        held_.push_back(id);
        return;
      }
      if (hold_navigations_ && method == "Page.navigate") {
        held_navigations_.emplace_back(id, c.value("sessionId", ""));
        return;
      }
      if (method == "Target.detachFromTarget") {
        const std::string session = c["params"].value("sessionId", "");
        std::erase_if(held_navigations_, [&](const auto& held) { return held.second == session; });
        send(R"({"method":"Target.detachedFromTarget","params":{"sessionId":")" + session + "\"}}");
      }
      if (hold_discovery_ && method == "Target.setDiscoverTargets") {
        held_discovery_ = id;
        discovering_ = true;
        for (const std::string& url : pending_) create_target(url);
        pending_.clear();
        return;
      }
      Json result = Json::object();
      // A target's own window, whenever it is asked.
      if (method == "Browser.getWindowForTarget") {
        result["windowId"] = window_of_target(c["params"].value("targetId", "T0"));
      }
      // Bounds are followed once a case drops some (elsewhere the browser
      // says nothing of its windows' bounds).
      if (method == "Browser.setWindowBounds" && bounds_.is_object()) {
        if (keeps_bounds_ == 0) {
          bounds_ = c["params"]["bounds"];
        } else {
          --keeps_bounds_;  // answered, and dropped
        }
      }
      if (method == "Browser.getWindowBounds" && bounds_.is_object()) result["bounds"] = bounds_;
      if (method == "Runtime.evaluate" && c["params"].value("expression", "") == kPageFocusState) {
        result["result"] = Json{{"type", "string"}, {"value", page_state_}};
      }
      if (method == "Target.attachToTarget") {
        // One session per attach, as the browser gives: "S-T1", then "S-T1#2".
        const std::string target = c["params"].value("targetId", "");
        const int n = ++attaches_[target];
        result["sessionId"] = "S-" + target + (n > 1 ? "#" + std::to_string(n) : "");
      }
      const std::string answer = R"({"id":)" + id + R"(,"result":)" + dump_compact(result) + "}";
      if (held_methods_.count(method) != 0) {
        held_answers_.push_back(answer);
      } else {
        send(answer);
      }
      if (method == "Target.setDiscoverTargets") {
        discovering_ = true;
        for (const std::string& url : pending_) create_target(url);
        pending_.clear();
      }
      close = method == "Browser.close";
    }
    if (close) {
      std::thread([this] { end(); }).detach();
    }
  }

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::once_flag end_once_;
  int commands_ = -1;
  int messages_ = -1;
  bool ended_ = false;
  bool discovering_ = false;
  std::string page_state_ = "keys";
  bool hold_parsed_ = false;
  int keeps_bounds_ = 0;
  std::set<std::string> held_methods_;
  std::vector<std::string> held_answers_;
  Json bounds_;  // the window's bounds as the browser has them (null: not followed)
  std::vector<std::string> held_;
  bool hold_discovery_ = false;
  std::string held_discovery_;
  bool hold_navigations_ = false;
  std::vector<std::pair<std::string, std::string>> held_navigations_;  // id, session
  int targets_ = 0;
  std::map<std::string, int> attaches_;
  std::vector<std::string> pending_;
  std::vector<std::string> commands_seen_;
  std::vector<std::vector<std::string>> launches_;
  std::vector<std::vector<std::string>> hand_overs_;
  std::thread reader_;
};

// The desktop's windows, recorded; the test plays the window system
// through the listener.
class FakeNative final : public NativeWindows {
 public:
  bool available() const override { return true; }
  void set_listener(NativeListener* listener) override { listener_ = listener; }
  void watch(const std::string& instance, const std::string& title) override {
    record("watch " + instance);
    titles_[instance] = title;
  }
  void watch_hidden(const std::string& instance, const std::string& title) override {
    record("watch hidden " + instance);
    titles_[instance] = title;
  }
  void watch_unfocused(const std::string& instance, const std::string& title) override {
    record("watch unfocused " + instance);
    titles_[instance] = title;
  }
  void place_at_map(const std::string& instance, NativeRect r, NativeColour background, NativeFlags f) override {
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%06x", background);
    record("place " + instance + " " + std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) +
           "x" + std::to_string(r.height) + " " + colour + (f.always_on_top ? " above" : "") +
           (f.skip_taskbar ? " skip" : "") + (f.decorations ? " decorated" : ""));
  }
  void place_hidden(NativeId id, NativeRect r, NativeColour) override {
    record("place " + std::to_string(id) + " " + std::to_string(r.x) + "," + std::to_string(r.y) + " " +
           std::to_string(r.width) + "x" + std::to_string(r.height));
  }
  void unwatch(const std::string& instance) override { record("unwatch " + instance); }
  void show(NativeId id, bool activate) override {
    record("show " + std::to_string(id) + (activate ? " activate" : ""));
  }
  void hide(NativeId id) override { record("hide " + std::to_string(id)); }
  void activate(NativeId id) override { record("activate " + std::to_string(id)); }
  void return_focus() override { record("return focus"); }
  void set_flags(NativeId id, NativeFlags f) override {
    record("flags " + std::to_string(id) + (f.always_on_top ? " above" : "") + (f.skip_taskbar ? " skip" : "") +
           (f.decorations ? " decorated" : ""));
  }
  void set_title(NativeId id, const std::string& title) override {
    record("title " + std::to_string(id) + " " + title);
  }

  std::string title_of(const std::string& instance) {
    std::lock_guard g(m_);
    return titles_[instance];
  }
  std::vector<std::string> take() {
    std::lock_guard g(m_);
    return std::exchange(calls_, {});
  }
  NativeListener* listener_ = nullptr;

 private:
  void record(std::string line) {
    std::lock_guard g(m_);
    calls_.push_back(std::move(line));
  }
  std::mutex m_;
  std::vector<std::string> calls_;
  std::map<std::string, std::string> titles_;
};

class BrowserDriverTest : public ::testing::Test {
 protected:
  explicit BrowserDriverTest(bool with_native = true, bool keep_spare = false,
                             std::optional<std::filesystem::path> microphone = std::nullopt)
      : spawner_(platform::real_clock()), loop_(platform::real_clock()), profile_(data_.data_dir() / "webview") {
    spawner_.spawn("event-loop", [this] { loop_.run(); });
    BrowserDriver::Options o;
    o.chromium = "/usr/bin/chromium";
    o.profile_dir = profile_;
    o.launch = [this](const std::vector<std::string>& argv) { return browser_.launch(argv); };
    o.hand_over = [this](const std::vector<std::string>& argv) { return browser_.hand_over(argv); };
    o.reap = [this](int pid) { return browser_.reap(pid); };
    o.use_native = with_native;
    if (with_native) o.native = native_;
    o.quit_wait = 2000ms;
    o.on_display_lost = [this] { ++display_lost_; };
    o.keep_spare_window = keep_spare;
    o.spare_delay = 1ms;
    o.opening_bound = 2000ms;
    o.page_focus_every = 5ms;
    o.fake_microphone = std::move(microphone);
    driver_ = std::make_unique<BrowserDriver>(std::move(o), loop_);
    model_ = std::make_unique<WindowModel>(loop_, pages_, *driver_);
    model_->on_window_event([](const WindowEvent& e, CloseRequest* close) {
      if (close != nullptr && e.label == "main") close->prevent();
    });
  }
  ~BrowserDriverTest() override {
    driver_->shutdown();
    browser_.end();
    loop_.quit(0);
    spawner_.wait_all_ended();
  }

  static WindowRecipe recipe(const std::string& label, bool visible) {
    WindowRecipe r;
    r.label = label;
    r.page = label + ".html";
    r.inner_size = {400, 300};
    r.position = PhysicalPosition{50, 60};
    r.decorations = false;
    r.visible = visible;
    return r;
  }
  std::string instance(const std::string& label) const {
    std::string s = (profile_ / "launch" / (label + ".html")).string().substr(1);
    std::replace(s.begin(), s.end(), '/', '_');
    return s;
  }
  bool commanded(const std::string& line) const { return has(browser_.commands(), line); }
  // The address a window's page is loaded at: the model's, without its
  // secret.
  std::string address(const std::string& label) const {
    const std::string url = model_->page_url(label).value();
    return url.substr(0, url.find('#'));
  }
  // The target a page was loaded into ("T2"), empty before it was.
  std::string target_of(const std::string& label) const {
    const std::string head = "Page.navigate {\"url\":\"" + address(label) + "\"} @S-";
    for (const std::string& c : browser_.commands()) {
      if (c.rfind(head, 0) == 0) return c.substr(head.size(), c.find('#', head.size()) - head.size());
    }
    return {};
  }
  // The browser's window of a page, 0 before it was loaded. Windows built
  // together may get their targets in any order, as their launches race.
  int window_of(const std::string& label) const {
    const std::string target = target_of(label);
    return target.empty() ? 0 : window_of_target(target);
  }
  // Where the command is in the order sent (the number of commands when it
  // is not there).
  std::size_t position(const std::string& line) const {
    const auto c = browser_.commands();
    return static_cast<std::size_t>(std::find(c.begin(), c.end(), line) - c.begin());
  }
  // Whether the browser was given bounds for window `window_id`.
  bool placed(int window_id) const {
    const std::string id = "\"windowId\":" + std::to_string(window_id) + "}";
    for (const std::string& c : browser_.commands()) {
      if (c.rfind("Browser.setWindowBounds ", 0) == 0 && c.ends_with(id)) return true;
    }
    return false;
  }
  std::size_t count(const std::string& method) const {
    std::size_t n = 0;
    for (const std::string& c : browser_.commands()) n += c.rfind(method + " ", 0) == 0 ? 1 : 0;
    return n;
  }

  testing::DataDirScope data_;
  platform::ThreadSpawner spawner_;
  platform::EventLoop loop_;
  testing::RecordingPages pages_;
  std::filesystem::path profile_;
  FakeBrowser browser_;
  std::shared_ptr<FakeNative> native_ = std::make_shared<FakeNative>();
  std::atomic<int> display_lost_{0};
  std::unique_ptr<BrowserDriver> driver_;
  std::unique_ptr<WindowModel> model_;
};

TEST_F(BrowserDriverTest, OneBrowserOnThePipeOpensEveryWindowAndLoadsItsPageOverThePipe) {
  ASSERT_TRUE(model_->build(recipe("main", false)));
  const std::string url = model_->page_url("main").value();
  ASSERT_EQ(browser_.launches().size(), 1u);
  const auto argv = browser_.launches().front();
  const auto launch = profile_ / "launch" / "main.html";
  EXPECT_TRUE(has(argv, "--remote-debugging-pipe"));
  EXPECT_TRUE(has(argv, "--user-data-dir=" + profile_.string()));
  EXPECT_TRUE(has(argv, "--app=file://" + launch.string()));
  EXPECT_TRUE(has(argv, "--disable-background-networking"));
  EXPECT_TRUE(has(argv, "--autoplay-policy=no-user-gesture-required")) << "sounds play without a gesture";
  EXPECT_TRUE(has(argv, "--disable-features=Translate,BackForwardCache,AutofillServerCommunication"))
      << "no translation bar over the pages; no page kept alive after it is left; no form-prediction "
         "look-ups every few seconds while a page with fields is open";
  EXPECT_EQ(has(argv, "--no-sandbox"), ::geteuid() == 0);
  for (const std::string& a : argv) {
    EXPECT_EQ(a.find("remote-debugging-port"), std::string::npos) << "no port is opened";
    EXPECT_NE(a.rfind("--use-fake", 0), 0u) << "the microphone is the real one unless a test asks: " << a;
    EXPECT_EQ(a.find("secret"), std::string::npos) << "the secret never travels in a command line: " << a;
  }
  EXPECT_EQ(mode_of(profile_), 0700u);
  EXPECT_EQ(mode_of(launch), 0600u);
  EXPECT_EQ(testing::read_all(launch).find("secret"), std::string::npos) << "nor in a file";
  EXPECT_NE(testing::read_all(launch).find("<html translate=\"no\">"), std::string::npos);

  // The page is loaded into the reported target, and the window placed
  // where the model has it.
  const std::string navigate = "Page.navigate {\"url\":\"" + address("main") + "\"} @S-T1";
  ASSERT_TRUE(eventually([&] { return commanded(navigate); }));
  EXPECT_TRUE(commanded(R"(Target.attachToTarget {"flatten":true,"targetId":"T1"})"));
  // The secret is in no address the browser loads (it names a window after
  // the address of a page still loading, and keeps addresses in its
  // history): a script the browser runs first in each new document of the
  // page puts it where the page looks, for the pages' origin only, sent
  // before the page is loaded, in the page's session, which stays.
  const std::string secret = url.substr(url.find("#twk=") + 5);
  ASSERT_FALSE(secret.empty());
  std::string script;
  for (const std::string& c : browser_.commands()) {
    if (c.rfind("Page.navigate ", 0) == 0) {
      EXPECT_EQ(c.find(secret), std::string::npos) << c;
    }
    if (c.rfind("Page.addScriptToEvaluateOnNewDocument ", 0) == 0 && c.find(secret) != std::string::npos) script = c;
  }
  ASSERT_FALSE(script.empty());
  const std::string origin = url.substr(0, url.find('/', url.find("://") + 3));
  EXPECT_NE(script.find(R"(sessionStorage.setItem('twk-bridge-secret', \")" + secret + "\\\")"), std::string::npos)
      << script;
  EXPECT_NE(script.find(R"(location.origin === \")" + origin + "\\\")"), std::string::npos) << script;
  EXPECT_EQ(script.substr(script.size() - 6), " @S-T1");
  EXPECT_LT(position(script), position(navigate));
  EXPECT_TRUE(commanded(R"(Page.enable {} @S-T1)"));
  EXPECT_FALSE(commanded(R"(Target.detachFromTarget {"sessionId":"S-T1"})"));
  // Built hidden, it stays off the screen: the browser is given its bounds
  // (which make it restore a window) once it is shown.
  ASSERT_TRUE(eventually([&] { return commanded(R"(Browser.getWindowForTarget {"targetId":"T1"})"); }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(count("Browser.setWindowBounds"), 0u);
  ASSERT_TRUE(model_->show("main"));
  ASSERT_TRUE(eventually([&] {
    return commanded(
        R"(Browser.setWindowBounds {"bounds":{"height":300,"left":50,"top":60,"width":400,"windowState":"normal"},"windowId":101})");
  }));

  // A second window goes to the running browser through a second launch.
  ASSERT_TRUE(model_->build(recipe("palette", true)));
  ASSERT_EQ(browser_.hand_overs().size(), 1u);
  const auto second = browser_.hand_overs().front();
  EXPECT_TRUE(has(second, "--app=file://" + (profile_ / "launch" / "palette.html").string()));
  EXPECT_FALSE(has(second, "--remote-debugging-pipe"));
  ASSERT_TRUE(eventually([&] { return commanded(R"(Target.attachToTarget {"flatten":true,"targetId":"T2"})"); }));

  // Destroyed: its page closes and its launch file goes.
  ASSERT_TRUE(model_->destroy("palette"));
  ASSERT_TRUE(eventually([&] { return commanded(R"(Target.closeTarget {"targetId":"T2"})"); }));
  EXPECT_FALSE(std::filesystem::exists(profile_ / "launch" / "palette.html"));
  EXPECT_EQ(browser_.launches().size(), 1u) << "one browser for all windows";

  // Quitting closes the browser.
  driver_->shutdown();
  EXPECT_TRUE(commanded("Browser.close {}"));
  EXPECT_EQ(driver_->browser_pid(), std::nullopt);
}

// The secret leaves the address whole; what else the fragment says stays.
TEST(PageSecretTest, TheSecretIsTakenOutOfTheAddress) {
  const struct {
    const char* url;
    const char* address;
    const char* secret;
  } cases[] = {
      {"http://127.0.0.1:9/main.html#twk=ab12", "http://127.0.0.1:9/main.html", "ab12"},
      {"http://127.0.0.1:9/p.html#mode=x&twk=ab12&y=1", "http://127.0.0.1:9/p.html#mode=x&y=1", "ab12"},
      {"http://127.0.0.1:9/p.html#mode=x", "http://127.0.0.1:9/p.html#mode=x", ""},
      {"http://127.0.0.1:9/p.html?twk=q", "http://127.0.0.1:9/p.html?twk=q", ""},
      {"http://127.0.0.1:9/p.html#", "http://127.0.0.1:9/p.html", ""},
  };
  for (const auto& c : cases) {
    const PageAddress a = split_page_secret(c.url);
    EXPECT_EQ(a.url, c.address) << c.url;
    EXPECT_EQ(a.secret, c.secret) << c.url;
  }
}

// A new window shows the pages' theme from its first map until its page
// paints: the display paints it with the colour before the map, and the
// launch file the browser paints first has it too (the browser's own are
// light). A page tells the theme; the next start remembers it.
TEST_F(BrowserDriverTest, ANewWindowShowsThePagesThemeUntilItsPagePaints) {
  const auto opened_in = [&](const std::string& label, Rgba window_background, const std::string& colour) {
    SCOPED_TRACE(label);
    native_->take();
    WindowRecipe r = recipe(label, true);
    r.window_background = r.page_background = window_background;
    ASSERT_TRUE(model_->build(r));
    EXPECT_NE(testing::read_all(profile_ / "launch" / (label + ".html")).find(":root{background:" + colour + "}"),
              std::string::npos);
    const auto calls = native_->take();
    EXPECT_TRUE(has(calls, "place " + instance(label) + " 50,60 400x300 " + colour)) << ::testing::PrintToString(calls);
  };
  const Rgba dialog{27, 28, 32, 255};
  // Nothing told yet: dark, the pages' base look.
  opened_in("main", Rgba{255, 255, 255, 255}, "#1b1c20");
  opened_in("palette", dialog, "#1b1c20");

  ASSERT_TRUE(model_->set_page_theme(PageTheme::kLight));
  opened_in("clipboard", dialog, "#eff0f4");
  EXPECT_EQ(testing::read_all(profile_ / "page-theme"), "light\n");

  // A move before the window is on the display keeps the colour.
  native_->take();
  ASSERT_TRUE(model_->set_position("clipboard", PhysicalPosition{70, 80}));
  ASSERT_TRUE(
      eventually([&] { return has(native_->take(), "place " + instance("clipboard") + " 70,80 400x300 #eff0f4"); }));

  ASSERT_TRUE(model_->set_page_theme(PageTheme::kDark));
  opened_in("actions", Rgba{26, 27, 31, 237}, "#1a1b1f");

  // A pop-up's hints go with its place, before its first map: the window
  // manager frames it by what it reads as it takes it.
  native_->take();
  WindowRecipe typing = recipe("typing", true);
  typing.always_on_top = true;
  typing.skip_taskbar = true;
  ASSERT_TRUE(model_->build(typing));
  EXPECT_TRUE(has(native_->take(), "place " + instance("typing") + " 50,60 400x300 #1b1c20 above skip"));
  EXPECT_EQ(testing::read_all(profile_ / "page-theme"), "dark\n");
}

TEST_F(BrowserDriverTest, AMicrophoneResetAsksThePageOriginAgain) {
  ASSERT_TRUE(model_->build(recipe("voice", false)));
  const std::string url = model_->page_url("voice").value();
  const std::string origin = url.substr(0, url.find('/', url.find("://") + 3));
  ASSERT_NE(url.find("://"), std::string::npos) << "an address with its origin";
  ASSERT_TRUE(eventually([&] { return commanded("Page.navigate {\"url\":\"" + address("voice") + "\"} @S-T1"); }));
  ASSERT_TRUE(model_->reset_microphone("voice"));
  ASSERT_TRUE(eventually([&] {
    return commanded(R"(Browser.setPermission {"origin":")" + origin +
                     R"(","permission":{"name":"microphone"},"setting":"prompt"})");
  }));
  EXPECT_FALSE(model_->reset_microphone("nobody").ok());
}

// A road test's recording plays as the microphone; its path is one whole
// argument, spaces and all, and the browser's question is answered yes.
class BrowserDriverFakeMicrophoneTest : public BrowserDriverTest {
 protected:
  BrowserDriverFakeMicrophoneTest() : BrowserDriverTest(true, false, "/tmp/a take; rm -rf x.wav") {}
};

TEST_F(BrowserDriverFakeMicrophoneTest, TheBrowserHearsTheRecordingAsItsMicrophone) {
  ASSERT_TRUE(model_->build(recipe("voice", false)));
  ASSERT_EQ(browser_.launches().size(), 1u);
  const auto argv = browser_.launches().front();
  EXPECT_TRUE(has(argv, "--use-fake-device-for-media-stream"));
  EXPECT_TRUE(has(argv, "--use-fake-ui-for-media-stream"));
  EXPECT_TRUE(has(argv, "--use-file-for-fake-audio-capture=/tmp/a take; rm -rf x.wav"));
  EXPECT_EQ(argv.back().rfind("--app=", 0), 0u) << "the window's page stays the last argument";
}

TEST_F(BrowserDriverTest, HidingWithdrawsShowingMapsAndFlagsBecomeHints) {
  ASSERT_TRUE(model_->build(recipe("main", false)));
  ASSERT_TRUE(eventually([&] { return commanded("Browser.getWindowForTarget {\"targetId\":\"T1\"}"); }));
  // Built hidden: the browser's map of it must not put it on the screen
  // (it starts iconic) nor take the focus.
  EXPECT_EQ(native_->take(), (std::vector<std::string>{"place " + instance("main") + " 50,60 400x300 #1b1c20",
                                                       "watch hidden " + instance("main")}));
  // Named from its creation on: a window without a title of its own carries
  // the product's name, never the browser's name for its launch file.
  EXPECT_EQ(native_->title_of(instance("main")), "Tarnwick AI");
  ASSERT_NE(native_->listener_, nullptr);
  // The browser maps its new window; built hidden, it is withdrawn at once.
  native_->listener_->native_found(instance("main"), 7);
  EXPECT_EQ(native_->take(), (std::vector<std::string>{"flags 7", "hide 7"}));
  EXPECT_EQ(driver_->native_window("main"), 7u);

  ASSERT_TRUE(model_->show("main"));
  ASSERT_TRUE(model_->hide("main"));
  ASSERT_TRUE(model_->set_always_on_top("main", true));
  ASSERT_TRUE(model_->set_skip_taskbar("main", true));
  ASSERT_TRUE(model_->set_decorations("main", true));
  EXPECT_EQ(native_->take(),
            (std::vector<std::string>{"place 7 50,60 400x300", "show 7 activate", "activate 7", "hide 7",
                                      "flags 7 above", "flags 7 above skip", "flags 7 above skip decorated"}));
  // Window states go to the browser; a restore puts the model's bounds back.
  ASSERT_TRUE(model_->maximize("main"));
  ASSERT_TRUE(eventually(
      [&] { return commanded(R"(Browser.setWindowBounds {"bounds":{"windowState":"maximized"},"windowId":101})"); }));
  ASSERT_TRUE(model_->unmaximize("main"));
  ASSERT_TRUE(model_->minimize("main"));
  ASSERT_TRUE(eventually(
      [&] { return commanded(R"(Browser.setWindowBounds {"bounds":{"windowState":"minimized"},"windowId":101})"); }));
}

// The desktop learns which real window is which of ours (so the foreground
// window is known as ours), and a lost display ends the program.
TEST_F(BrowserDriverTest, FoundWindowsAreBoundToTheirHandlesAndALostDisplayEndsTheProgram) {
  std::mutex m;
  std::vector<std::pair<platform::WindowHandle, NativeId>> bound;
  driver_->set_native_binder([&](platform::WindowHandle handle, NativeId native) {
    std::lock_guard g(m);
    bound.emplace_back(handle, native);
  });
  ASSERT_TRUE(model_->build(recipe("main", false)));
  ASSERT_TRUE(eventually([&] { return commanded("Browser.getWindowForTarget {\"targetId\":\"T1\"}"); }));
  const platform::WindowHandle handle = model_->state("main")->handle;
  ASSERT_NE(handle, platform::kNoWindow);
  native_->listener_->native_found(instance("main"), 7);
  native_->listener_->native_gone(7);
  native_->listener_->native_gone(9);  // not ours: nothing
  {
    std::lock_guard g(m);
    EXPECT_EQ(bound, (std::vector<std::pair<platform::WindowHandle, NativeId>>{{handle, 7}, {handle, 0}}));
  }
  native_->listener_->native_lost();
  EXPECT_EQ(display_lost_.load(), 1);
}

TEST_F(BrowserDriverTest, WhatHappensOnScreenReachesTheModel) {
  ASSERT_TRUE(model_->build(recipe("main", true)));
  ASSERT_TRUE(model_->build(recipe("voice", false)));
  ASSERT_TRUE(eventually([&] { return commanded(R"(Target.attachToTarget {"flatten":true,"targetId":"T2"})"); }));
  // The one shown is placed (the browser answered its bounds); the hidden one
  // gets its bounds only once it is shown.
  ASSERT_TRUE(eventually([&] { return driver_->placements("main") > 0 && count("Browser.setWindowBounds") == 1; }));
  native_->listener_->native_found(instance("main"), 7);
  native_->listener_->native_found(instance("voice"), 8);

  // The window manager focuses the hidden window the browser just mapped:
  // nobody asked for it, and the model keeps its focus.
  native_->listener_->native_active(8);
  // A move on screen.
  native_->listener_->native_geometry(7, 300, 200, 400, 300);
  ASSERT_TRUE(eventually([&] { return model_->outer_position("main").value() == PhysicalPosition{300, 200}; }));
  EXPECT_TRUE(model_->is_focused("main").value());
  // Another program's window takes the focus; then an empty active window
  // (what a withdrawal leaves) changes nothing.
  native_->listener_->native_active(1);
  ASSERT_TRUE(eventually([&] { return !model_->is_focused("main").value(); }));
  native_->listener_->native_active(7);
  ASSERT_TRUE(eventually([&] { return model_->is_focused("main").value(); }));
  native_->listener_->native_active(0);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(model_->is_focused("main").value());

  // The window manager closes both: main is kept (hidden), voice is gone.
  browser_.close_target("T1");
  browser_.close_target("T2");
  ASSERT_TRUE(eventually([&] { return !model_->exists("voice"); }));
  EXPECT_TRUE(model_->exists("main"));
  EXPECT_FALSE(model_->is_visible("main").value());
  // Its next show opens the page again, in the same browser.
  ASSERT_TRUE(model_->show("main"));
  EXPECT_EQ(browser_.hand_overs().size(), 2u);
}

// A window opened in the browser reports the size it opened at on its way
// to ours; that report may come after the browser answered our bounds, and
// it is no resize of the person's. Once the window is seen where we put it,
// a person's resize counts at once.
TEST_F(BrowserDriverTest, AReportOlderThanOurBoundsIsNoResize) {
  std::mutex m;
  std::vector<PhysicalSize> resized;
  model_->on_window_event([&](const WindowEvent& e, CloseRequest* close) {
    if (close != nullptr) close->prevent();
    std::lock_guard g(m);
    if (e.kind == WindowEventKind::kResized) resized.push_back(e.size);
  });
  ASSERT_TRUE(model_->build(recipe("main", true)));
  ASSERT_TRUE(eventually([&] { return driver_->placements("main") > 0; }));
  native_->listener_->native_found(instance("main"), 7);
  native_->listener_->native_geometry(7, 240, 0, 960, 900);  // as the browser opened it
  native_->listener_->native_geometry(7, 50, 60, 400, 300);  // ours
  native_->listener_->native_geometry(7, 50, 60, 500, 320);  // the person's resize
  ASSERT_TRUE(eventually([&] { return model_->inner_size("main").value() == PhysicalSize{500, 320}; }));
  std::lock_guard g(m);
  EXPECT_EQ(resized, (std::vector<PhysicalSize>{PhysicalSize{500, 320}}));
}

// Bounds the browser answers and then drops (given while the window was on
// its way to the screen) are given again once the placement settled, twice
// at most: a size the browser keeps after that is the window manager's.
TEST_F(BrowserDriverTest, BoundsTheBrowserDroppedAreGivenAgain) {
  const Json mapped_at = Json{{"left", 0}, {"top", 0}, {"width", 640}, {"height", 600}, {"windowState", "normal"}};
  browser_.drop_bounds(1, mapped_at);
  ASSERT_TRUE(model_->build(recipe("main", true)));
  ASSERT_TRUE(eventually([&] { return count("Browser.setWindowBounds") == 2; }));
  ASSERT_TRUE(eventually([&] { return count("Browser.getWindowBounds") == 2; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(count("Browser.setWindowBounds"), 2u) << "the browser has them now";

  // A browser that keeps its own size: placed twice more, then left.
  browser_.drop_bounds(100, mapped_at);
  ASSERT_TRUE(model_->set_size("main", LogicalSize{420, 310}));
  ASSERT_TRUE(eventually([&] { return count("Browser.getWindowBounds") == 5; }));
  EXPECT_EQ(count("Browser.setWindowBounds"), 5u);
  std::this_thread::sleep_for(kBoundsSettleBound + 200ms);
  EXPECT_EQ(count("Browser.setWindowBounds"), 5u);
}

// The browser's answer about its bounds, asked as a placement settled,
// that comes after newer bounds went (the window resized meanwhile) is
// about the older ones: it neither places the window again nor counts as
// one of its tries. The newer bounds settle on their own answer.
TEST_F(BrowserDriverTest, AnAnswerAboutOlderBoundsPlacesNothing) {
  browser_.drop_bounds(0, Json{{"left", 50}, {"top", 60}, {"width", 400}, {"height", 300}, {"windowState", "normal"}});
  ASSERT_TRUE(model_->build(recipe("main", true)));
  ASSERT_TRUE(eventually([&] { return driver_->placements("main") == 1; }));
  browser_.hold_answers({"Browser.getWindowBounds", "Browser.setWindowBounds"});
  ASSERT_TRUE(eventually([&] { return count("Browser.getWindowBounds") == 1; }));  // asked, its answer held
  ASSERT_TRUE(model_->set_size("main", LogicalSize{420, 310}));
  ASSERT_TRUE(eventually([&] { return count("Browser.setWindowBounds") == 2; }));
  browser_.hold_answers({});  // 400x300 for the question, then the new bounds' answer
  ASSERT_TRUE(eventually([&] { return count("Browser.getWindowBounds") == 2; }));
  EXPECT_EQ(count("Browser.setWindowBounds"), 2u) << "placed again on an answer about older bounds";
}

// A window shown from off the screen (the host moved it there behind the
// browser's back) that the browser moves back to a place it knew, at our
// size, is placed again, and the screen's report of that place is not taken
// for the person's move: the model keeps its place. The screen may report
// it at our place first (where the host put it before its map) and at the
// browser's only after: that first report settles nothing.
struct MovedBack {
  const char* name;
  std::vector<PhysicalPosition> reports;  // the screen's, after our bounds
};
void PrintTo(const MovedBack& row, std::ostream* out) { *out << row.name; }
class BrowserDriverMovedBackTest : public BrowserDriverTest, public ::testing::WithParamInterface<MovedBack> {};

TEST_P(BrowserDriverMovedBackTest, AWindowShownFromOffTheScreenThatTheBrowserMovedBackIsPlacedAgain) {
  ASSERT_TRUE(model_->build(recipe("actions", false)));
  ASSERT_TRUE(eventually([&] { return commanded("Browser.getWindowForTarget {\"targetId\":\"T1\"}"); }));
  native_->listener_->native_found(instance("actions"), 7);
  ASSERT_TRUE(eventually([&] { return driver_->native_window("actions") == 7u; }));
  EXPECT_EQ(count("Browser.setWindowBounds"), 0u) << "no bounds while it is off the screen";
  browser_.drop_bounds(1, Json{{"left", 0}, {"top", 0}, {"width", 400}, {"height", 300}, {"windowState", "normal"}});
  ASSERT_TRUE(model_->show("actions"));
  ASSERT_TRUE(eventually([&] { return driver_->placements("actions") > 0; }));
  for (const PhysicalPosition& at : GetParam().reports) native_->listener_->native_geometry(7, at.x, at.y, 400, 300);
  ASSERT_TRUE(eventually([&] { return count("Browser.getWindowBounds") == 2; }));
  EXPECT_EQ(count("Browser.setWindowBounds"), 2u);
  EXPECT_EQ(model_->outer_position("actions").value(), (PhysicalPosition{50, 60}));
}

INSTANTIATE_TEST_SUITE_P(Reports, BrowserDriverMovedBackTest,
                         ::testing::Values(MovedBack{"AtOnce", {{0, 0}}},
                                           MovedBack{"AfterAReportAtItsPlace", {{50, 60}, {0, 0}}}),
                         [](const auto& row) { return std::string(row.param.name); });

// A window shown again at the place it has: our bounds change nothing, so
// no report follows them. A person's move in the moment after is theirs,
// not an older report, and is neither held nor put back.
TEST_F(BrowserDriverTest, AMoveRightAfterAShowAtTheSamePlaceIsThePersons) {
  const Json ours = Json{{"left", 50}, {"top", 60}, {"width", 400}, {"height", 300}, {"windowState", "normal"}};
  browser_.drop_bounds(0, ours);  // the browser keeps what it is given
  // Every bounds given so far answered, and more than `sent` given.
  const auto answered_after = [&](std::size_t sent) {
    return eventually([&] {
      const std::size_t n = count("Browser.setWindowBounds");
      return n > sent && driver_->placements("main") == n;
    });
  };
  ASSERT_TRUE(model_->build(recipe("main", true)));
  ASSERT_TRUE(answered_after(0));
  native_->listener_->native_found(instance("main"), 7);
  native_->listener_->native_geometry(7, 50, 60, 400, 300);
  const std::size_t before_first_map = count("Browser.setWindowBounds");
  native_->listener_->native_mapped(7, true);
  ASSERT_TRUE(answered_after(before_first_map));

  ASSERT_TRUE(model_->hide("main"));
  native_->listener_->native_mapped(7, false);
  ASSERT_TRUE(model_->show("main"));
  native_->listener_->native_geometry(7, 50, 60, 400, 300);
  const std::size_t before_map = count("Browser.setWindowBounds");
  native_->listener_->native_mapped(7, true);
  ASSERT_TRUE(answered_after(before_map));

  // The person moves and sizes it; the browser follows the screen.
  browser_.drop_bounds(0,
                       Json{{"left", 300}, {"top", 200}, {"width", 700}, {"height", 560}, {"windowState", "normal"}});
  native_->listener_->native_geometry(7, 300, 200, 700, 560);
  EXPECT_TRUE(eventually([&] {
    return model_->outer_position("main").value() == PhysicalPosition{300, 200} &&
           model_->inner_size("main").value() == PhysicalSize{700, 560};
  }));
}

// A window opened again for the same page comes up at the size the browser
// remembers from the last one, and bounds the browser took while a window
// was on its way to the screen may be undone by its map: the model's
// bounds go once more when it is first on the screen and when a show of
// ours maps it, and only then.
TEST_F(BrowserDriverTest, TheBoundsGoAgainWhenAWindowIsFirstOnTheScreen) {
  ASSERT_TRUE(model_->build(recipe("actions", true)));
  ASSERT_TRUE(eventually([&] { return count("Browser.setWindowBounds") == 1; }));
  native_->listener_->native_found(instance("actions"), 7);
  native_->listener_->native_mapped(7, true);
  ASSERT_TRUE(eventually([&] { return count("Browser.setWindowBounds") == 2; }));
  native_->listener_->native_mapped(7, false);
  native_->listener_->native_mapped(7, true);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(count("Browser.setWindowBounds"), 2u) << "a later map keeps what the person made of it";

  // Hidden and shown again (put at its place on the display first): the
  // browser is given the bounds once it is mapped.
  ASSERT_TRUE(model_->hide("actions"));
  native_->listener_->native_mapped(7, false);
  ASSERT_TRUE(model_->show("actions"));
  native_->listener_->native_mapped(7, true);
  ASSERT_TRUE(eventually([&] { return count("Browser.setWindowBounds") == 3; }));
}

// The browser activates every window it maps. Every window is built hidden
// and marked before its window comes, so that the window manager does not
// focus it at its map (a window shown with the focus is activated when it
// is found). A pop-up that must leave the focus where it is and is focused
// all the same hands the focus back to the other program's window at once;
// a window the model shows focused keeps it.
TEST_F(BrowserDriverTest, APopUpTheBrowserFocusesUnaskedGivesTheFocusBack) {
  ASSERT_TRUE(model_->build(recipe("main", true)));
  WindowRecipe typing = recipe("typing", true);
  typing.focused = false;
  ASSERT_TRUE(model_->build(std::move(typing)));
  ASSERT_TRUE(model_->build(recipe("clipboard", false)));
  // The two shown get their bounds (the window's id and its show may come
  // in either order, and each may place it).
  ASSERT_TRUE(eventually([&] { return placed(window_of("main")) && placed(window_of("typing")); }));
  // Built hidden and shown at once by the model: marked for a map without
  // the focus, or to start iconic while it stays hidden.
  const auto watched = native_->take();
  EXPECT_TRUE(has(watched, "watch " + instance("main")));
  EXPECT_TRUE(has(watched, "watch unfocused " + instance("typing")));
  EXPECT_TRUE(has(watched, "watch hidden " + instance("clipboard")));
  EXPECT_FALSE(has(watched, "watch unfocused " + instance("clipboard")));
  native_->listener_->native_found(instance("main"), 7);
  native_->listener_->native_found(instance("typing"), 8);
  native_->listener_->native_found(instance("clipboard"), 9);
  (void)native_->take();

  native_->listener_->native_active(8);  // shown without the focus
  EXPECT_EQ(native_->take(), std::vector<std::string>{"return focus"});
  native_->listener_->native_active(1);
  native_->listener_->native_active(9);  // built hidden
  EXPECT_EQ(native_->take(), std::vector<std::string>{"return focus"});
  native_->listener_->native_active(7);  // shown to be focused: it stays
  EXPECT_EQ(native_->take(), std::vector<std::string>{});
  // Keys a person typed meanwhile went to the pop-up: the log says so.
  EXPECT_NE(data_.log().find("[window] typing took the focus unasked: given back"), std::string::npos) << data_.log();
  EXPECT_NE(data_.log().find("[window] clipboard took the focus unasked: given back"), std::string::npos)
      << data_.log();
  EXPECT_EQ(data_.log().find("[window] main took the focus unasked"), std::string::npos) << data_.log();

  // Once the model gives a pop-up the focus (the quick actions after their
  // capture), the focus is its own.
  ASSERT_TRUE(model_->set_focus("typing"));
  ASSERT_TRUE(eventually([&] { return has(native_->take(), "activate 8"); }));
  native_->listener_->native_active(8);
  ASSERT_TRUE(eventually([&] { return model_->is_focused("typing").value(); }));
  EXPECT_EQ(native_->take(), std::vector<std::string>{});
}

// The quick actions ask for the focus once their capture is over, which may
// be before their window is on the display: the focus then comes with the
// window, or the person's keys would stay in the other program. A focus
// given to a window that is put away before it comes is dropped.
TEST_F(BrowserDriverTest, AFocusGivenBeforeTheWindowIsOnTheDisplayComesWithIt) {
  WindowRecipe actions = recipe("actions", true);
  actions.focused = false;
  ASSERT_TRUE(model_->build(std::move(actions)));
  ASSERT_TRUE(model_->set_focus("actions"));
  ASSERT_TRUE(eventually([&] { return placed(101); }));
  (void)native_->take();
  native_->listener_->native_found(instance("actions"), 7);
  EXPECT_TRUE(eventually([&] { return has(native_->take(), "activate 7"); }));

  WindowRecipe typing = recipe("typing", true);
  typing.focused = false;
  ASSERT_TRUE(model_->build(std::move(typing)));
  ASSERT_TRUE(model_->set_focus("typing"));
  ASSERT_TRUE(model_->hide("typing"));
  ASSERT_TRUE(eventually([&] { return placed(102); }));
  native_->listener_->native_found(instance("typing"), 8);
  ASSERT_TRUE(eventually([&] { return has(native_->take(), "hide 8"); }));
  ASSERT_TRUE(model_->show("typing"));
  ASSERT_TRUE(eventually([&] {
    const auto calls = native_->take();
    EXPECT_FALSE(has(calls, "activate 8")) << "put away before it came: shown as built";
    return has(calls, "show 8");
  }));
}

TEST_F(BrowserDriverTest, ABrowserThatEndsTakesItsWindowsAndTheNextWindowStartsAnother) {
  ASSERT_TRUE(model_->build(recipe("main", true)));
  ASSERT_TRUE(model_->build(recipe("typing", true)));
  ASSERT_TRUE(eventually([&] { return commanded(R"(Target.attachToTarget {"flatten":true,"targetId":"T2"})"); }));
  browser_.end();
  ASSERT_TRUE(eventually([&] { return !model_->exists("typing"); }));
  EXPECT_FALSE(model_->is_visible("main").value());
  EXPECT_NE(data_.log().find("[window] the browser ended unexpectedly (signal 9); 2 window(s) gone from the screen"),
            std::string::npos)
      << data_.log();
}

class BrowserDriverWithoutDisplayTest : public BrowserDriverTest {
 protected:
  BrowserDriverWithoutDisplayTest() : BrowserDriverTest(false) {}
};

TEST_F(BrowserDriverWithoutDisplayTest, HidingClosesThePageAndShowingOpensItAgain) {
  ASSERT_TRUE(model_->build(recipe("main", true)));
  ASSERT_TRUE(eventually([&] { return commanded("Browser.getWindowForTarget {\"targetId\":\"T1\"}"); }));
  ASSERT_TRUE(model_->hide("main"));
  ASSERT_TRUE(eventually([&] { return commanded(R"(Target.closeTarget {"targetId":"T1"})"); }));
  // Our own close is no close request from the screen.
  browser_.close_target("T1");
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(model_->exists("main"));
  ASSERT_TRUE(model_->show("main"));
  EXPECT_EQ(browser_.hand_overs().size(), 1u);
  ASSERT_TRUE(eventually([&] { return commanded(R"(Target.attachToTarget {"flatten":true,"targetId":"T2"})"); }));
}

// A window kept ready: a new window needs no second launch of the browser.
class BrowserDriverSpareTest : public BrowserDriverTest {
 protected:
  BrowserDriverSpareTest() : BrowserDriverTest(true, true) {}

  // The main window built hidden, and the ready window its launch is
  // followed by, found on the display as window 20.
  void ready_window_found() {
    ASSERT_TRUE(model_->build(recipe("main", false)));
    ready_window_made(1, 20);
  }
  // The n-th ready window's launch (the n-th second launch, target n + 1
  // after the main window's), found on the display as `id`.
  void ready_window_made(int n, NativeId id) {
    ASSERT_TRUE(eventually([&] { return browser_.hand_overs().size() == static_cast<std::size_t>(n); }));
    ASSERT_TRUE(eventually(
        [&] { return commanded("Browser.getWindowForTarget {\"targetId\":\"T" + std::to_string(n + 1) + "\"}"); }));
    native_->listener_->native_found(instance(".ready-" + std::to_string(n)), id);
    ASSERT_TRUE(eventually([&] { return driver_->spare_ready(); }));
  }

  // Whether `label` had a launch of its own (not a ready window).
  bool own_launch(const std::string& label) const {
    const std::string app = "--app=file://" + (profile_ / "launch" / (label + ".html")).string();
    const auto all = browser_.hand_overs();
    return std::any_of(all.begin(), all.end(), [&](const auto& argv) { return has(argv, app); });
  }

  std::string origin(const std::string& label) const {
    const std::string url = model_->page_url(label).value();
    return url.substr(0, url.find('/', url.find("://") + 3));
  }
  // Whether the driver asked, in `session`, whether the page is parsed.
  bool page_parsed_asked(const std::string& session) const {
    const auto c = browser_.commands();
    return std::any_of(c.begin(), c.end(), [&](const std::string& line) {
      return line.rfind("Runtime.evaluate ", 0) == 0 && line.find("DOMContentLoaded") != std::string::npos &&
             line.ends_with(" @" + session);
    });
  }
  // Lines of the native calls that mention the window.
  std::vector<std::string> calls_on(NativeId id) {
    std::vector<std::string> out;
    const std::string n = " " + std::to_string(id);
    for (std::string& c : native_->take()) {
      if (c.find(n) != std::string::npos) out.push_back(std::move(c));
    }
    return out;
  }
};

TEST_F(BrowserDriverSpareTest, AWindowBuiltTakesTheReadyWindowAndAnotherIsMadeReady) {
  ASSERT_TRUE(model_->build(recipe("main", false)));
  const std::string blank = "Page.navigate {\"url\":\"" + origin("main") + "/__twk/blank?bg=1b1c20\"}";
  // The first window opened: the ready window follows by a second launch,
  // under a name no window has, kept off the screen from its creation, on
  // an empty page of the pages' origin.
  ASSERT_TRUE(eventually([&] { return browser_.hand_overs().size() == 1u; }));
  const std::string ready = ".ready-1";
  EXPECT_TRUE(has(browser_.hand_overs()[0], "--app=file://" + (profile_ / "launch" / (ready + ".html")).string()));
  ASSERT_TRUE(eventually([&] { return commanded(blank + " @S-T2"); }));
  ASSERT_TRUE(eventually([&] { return commanded(R"(Browser.getWindowForTarget {"targetId":"T2"})"); }));
  EXPECT_FALSE(driver_->spare_ready()) << "not before it is found on the display";
  EXPECT_TRUE(has(native_->take(), "watch hidden " + instance(ready)));
  native_->listener_->native_found(instance(ready), 20);
  EXPECT_EQ(calls_on(20), (std::vector<std::string>{"flags 20 skip", "hide 20"}));
  ASSERT_TRUE(eventually([&] { return driver_->spare_ready(); }));

  // A pop-up built visible: no launch of its own; its page goes into the
  // ready window, which is placed, named, given its hints and shown.
  WindowRecipe popup = recipe("palette", true);
  popup.always_on_top = true;
  ASSERT_TRUE(model_->build(popup));
  ASSERT_TRUE(eventually([&] { return commanded("Page.navigate {\"url\":\"" + address("palette") + "\"} @S-T2#2"); }));
  // The empty page's session is let go for the pop-up's own.
  EXPECT_TRUE(commanded(R"(Target.detachFromTarget {"sessionId":"S-T2"})"));
  EXPECT_EQ(driver_->native_window("palette"), 20u);
  EXPECT_FALSE(driver_->spare_ready());
  // The browser's bounds once it is shown (the main window, built hidden,
  // has none yet): given sooner, they make the browser restore (map) a
  // window it takes for minimised.
  ASSERT_TRUE(eventually([&] { return count("Browser.setWindowBounds") == 1; }));
  // Named before its page loads: the ready window's name is never left on
  // the pop-up. Moved to its place while still off the screen (it would
  // show first at the last window's place). Shown once its page is parsed.
  std::vector<std::string> calls;
  ASSERT_TRUE(eventually([&] {
    for (std::string& c : calls_on(20)) calls.push_back(std::move(c));
    return has(calls, "activate 20");
  }));
  // (Placed once more by the model's show when the page was parsed before
  // it: the same place, before the map all the same.)
  if (std::count(calls.begin(), calls.end(), "place 20 50,60 400x300") == 2) {
    calls.erase(std::find(calls.rbegin(), calls.rend(), "place 20 50,60 400x300").base() - 1);
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"title 20 Tarnwick AI", "place 20 50,60 400x300", "flags 20 above",
                                             "show 20 activate", "activate 20"}));

  // Taken: the next one is made ready by another second launch, once the
  // pop-up's page takes the keys. Not while it opens: making a window ready
  // starts a browser process, which on a busy machine held back the page a
  // person was waiting to type into by seconds.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(browser_.hand_overs().size(), 1u) << "not while the pop-up opens";
  native_->listener_->native_active(20);
  ASSERT_TRUE(eventually([&] { return browser_.hand_overs().size() == 2u; }));
  EXPECT_TRUE(has(browser_.hand_overs()[1], "--app=file://" + (profile_ / "launch" / ".ready-2.html").string()));
  ASSERT_TRUE(eventually([&] { return commanded(blank + " @S-T3"); }));
}

// The model builds a pop-up hidden and shows it right after; on a busy
// machine its page, in a warm ready window, can be parsed before the show
// comes. It is still opening then: the next window is made ready only once
// it took the keys.
TEST_F(BrowserDriverSpareTest, APopUpParsedBeforeItsShowStillHoldsBackTheNextReadyWindow) {
  ASSERT_NO_FATAL_FAILURE(ready_window_found());
  ASSERT_TRUE(model_->build(recipe("palette", false)));
  // Its page is parsed (the fake browser answers at once) while it is hidden.
  ASSERT_TRUE(eventually([&] { return page_parsed_asked("S-T2#2"); }));
  // Nothing tells when the answer is handled, and a launch that does not
  // come can only be shown by waiting: the ready window's making is tried
  // again every millisecond, so a launch would come well within this.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(browser_.hand_overs().size(), 1u) << "not while the pop-up opens";

  ASSERT_TRUE(model_->show("palette"));
  ASSERT_TRUE(eventually([&] { return has(native_->take(), "show 20 activate"); }));
  EXPECT_EQ(browser_.hand_overs().size(), 1u) << "not while the pop-up opens";
  native_->listener_->native_active(20);
  ASSERT_TRUE(eventually([&] { return browser_.hand_overs().size() == 2u; }));
}

// A window taken from the ready window comes on the screen once its new
// page's document is parsed, not while the empty page it replaces is still
// there (keys typed then are lost with that page), at the latest after a
// bound; put away before that, it stays off.
TEST_F(BrowserDriverSpareTest, ATakenWindowShowsOnceItsPageIsParsed) {
  ASSERT_NO_FATAL_FAILURE(ready_window_found());
  (void)native_->take();
  browser_.hold_parsed(true);
  ASSERT_TRUE(model_->build(recipe("palette", true)));
  ASSERT_TRUE(eventually([&] { return page_parsed_asked("S-T2#2"); }));
  // Asked after the navigation, in the new page's session.
  EXPECT_LT(position("Page.navigate {\"url\":\"" + address("palette") + "\"} @S-T2#2"), browser_.commands().size());
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(calls_on(20), (std::vector<std::string>{"title 20 Tarnwick AI", "place 20 50,60 400x300", "flags 20"}))
      << "not on screen yet";
  // Moved while its page loads (a pop-up put at the pointer): it is moved
  // off the screen, and comes on it at its new place.
  ASSERT_TRUE(model_->set_position("palette", PhysicalPosition{70, 80}));
  std::vector<std::string> moved;
  ASSERT_TRUE(eventually([&] {
    for (std::string& c : calls_on(20)) moved.push_back(std::move(c));
    return !moved.empty();
  }));
  EXPECT_EQ(moved, (std::vector<std::string>{"place 20 70,80 400x300"}));
  browser_.hold_parsed(false);
  ASSERT_TRUE(eventually([&] { return has(native_->take(), "show 20 activate"); }));

  // Destroyed and kept ready again; taken by a window that is hidden before
  // its page is parsed: it never shows, not even at the bound.
  browser_.hold_parsed(true);
  ASSERT_TRUE(model_->destroy("palette"));
  ASSERT_TRUE(eventually([&] { return driver_->spare_ready(); }));
  ASSERT_TRUE(model_->build(recipe("actions", true)));
  ASSERT_TRUE(eventually([&] { return target_of("actions") == "T2"; }));
  ASSERT_TRUE(model_->hide("actions"));
  browser_.hold_parsed(false);
  std::this_thread::sleep_for(kTakenShowBound + 100ms);
  for (const std::string& c : calls_on(20)) EXPECT_EQ(c.rfind("show", 0), std::string::npos) << c;

  // A page whose document never says it is parsed: shown at the bound.
  browser_.hold_parsed(true);
  ASSERT_TRUE(model_->destroy("actions"));
  ASSERT_TRUE(eventually([&] { return driver_->spare_ready(); }));
  const auto built = std::chrono::steady_clock::now();
  ASSERT_TRUE(model_->build(recipe("clipboard", true)));
  ASSERT_TRUE(eventually([&] { return has(native_->take(), "show 20 activate"); }));
  EXPECT_GE(std::chrono::steady_clock::now() - built, kTakenShowBound);
  browser_.hold_parsed(false);
}

// The browser answers our bounds before the display has them: a window
// taken from the ready window is reported at the browser's default size
// first. Those reports wait (a page asking its size then was given the
// ready window's, and grew to it); the first at our size counts, and so does
// everything after it. A size the window manager keeps instead counts after
// a bound.
TEST_F(BrowserDriverSpareTest, ATakenWindowIsNotReportedAtTheReadyWindowsOldSize) {
  ASSERT_NO_FATAL_FAILURE(ready_window_found());
  const auto taken = [&](const std::string& label) {
    if (!model_->build(recipe(label, true))) return false;
    // Reports of the window's geometry count once the browser has answered
    // its bounds.
    if (!eventually([&] { return driver_->placements(label) > 0; })) return false;
    return driver_->native_window(label) == 20u;
  };
  const auto geometry = [&](const std::string& label) {
    return std::pair{model_->outer_position(label).value(), model_->inner_size(label).value()};
  };
  using G = std::pair<PhysicalPosition, PhysicalSize>;

  ASSERT_TRUE(taken("voice"));
  native_->listener_->native_mapped(20, true);
  native_->listener_->native_geometry(20, 10, 10, 1050, 700);
  // Taken by the window manager as it maps: in its frame before the frame
  // is at its place.
  native_->listener_->native_geometry(20, 0, 0, 400, 300);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(geometry("voice"), (G{{50, 60}, {400, 300}})) << "the ready window's old size, or the screen's corner";
  native_->listener_->native_geometry(20, 52, 61, 400, 300);
  ASSERT_TRUE(eventually([&] { return geometry("voice") == G{{52, 61}, {400, 300}}; }));
  native_->listener_->native_geometry(20, 52, 61, 500, 320);  // the person's resize
  ASSERT_TRUE(eventually([&] { return geometry("voice") == G{{52, 61}, {500, 320}}; }));
  // The browser's rounding of a scaled window's edges is no resize: moved,
  // the window keeps its size.
  native_->listener_->native_geometry(20, 53, 61, 502, 321);
  ASSERT_TRUE(eventually([&] { return geometry("voice").first == PhysicalPosition{53, 61}; }));
  EXPECT_EQ(geometry("voice").second, (PhysicalSize{500, 320}));
  native_->listener_->native_geometry(20, 52, 61, 500, 320);
  std::this_thread::sleep_for(kBoundsSettleBound + 100ms);
  EXPECT_EQ(geometry("voice"), (G{{52, 61}, {500, 320}})) << "nothing held comes back at the bound";

  // Kept ready again and taken: the window manager keeps another size.
  ASSERT_TRUE(model_->destroy("voice"));
  ASSERT_TRUE(eventually([&] { return driver_->spare_ready(); }));
  ASSERT_TRUE(taken("palette"));
  const auto placed = std::chrono::steady_clock::now();
  native_->listener_->native_geometry(20, 40, 40, 380, 290);
  ASSERT_TRUE(eventually([&] { return geometry("palette") == G{{40, 40}, {380, 290}}; }));
  EXPECT_GE(std::chrono::steady_clock::now() - placed, kBoundsSettleBound - 50ms);
}

// The browser takes a window we withdrew for minimised; the focus the window
// manager gives it as it comes back reaches the browser's window but not its
// page. Once the display makes such a window active, the browser is asked
// to focus the page, again while the page says it has no focus and the
// window stays active, once per showing or focus request; a window shown
// without the focus is not brought forward until it is asked for.
TEST_F(BrowserDriverSpareTest, AWindowWeShowWithTheFocusHasItsPageFocusedOnceActive) {
  ASSERT_TRUE(model_->build(recipe("main", false)));
  ASSERT_TRUE(eventually([&] { return browser_.hand_overs().size() == 1u; }));
  ASSERT_TRUE(eventually([&] { return commanded(R"(Browser.getWindowForTarget {"targetId":"T2"})"); }));
  native_->listener_->native_found(instance("main"), 7);
  native_->listener_->native_found(instance(".ready-1"), 20);
  ASSERT_TRUE(eventually([&] { return driver_->spare_ready(); }));
  const auto activations = [&] { return count("Target.activateTarget"); };

  // Taken from the ready window and shown: not before it is active.
  ASSERT_TRUE(model_->build(recipe("palette", true)));
  ASSERT_EQ(driver_->native_window("palette"), 20u);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(activations(), 0u);
  native_->listener_->native_active(20);
  ASSERT_TRUE(eventually([&] { return activations() == 1u; }));
  EXPECT_TRUE(commanded(R"(Target.activateTarget {"targetId":"T2"})"));
  // The page is asked once the browser answered the activation.
  EXPECT_TRUE(eventually([&] {
    return commanded("Runtime.evaluate " +
                     dump_compact(Json{{"expression", kPageFocusState}, {"returnByValue", true}}) + " @S-T2#2");
  }));
  // Active again (the person came back to it): the page kept its focus.
  native_->listener_->native_active(1);
  native_->listener_->native_active(20);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(activations(), 1u);

  // Hidden, then shown again with the focus, the page still out of it at
  // first: asked again until it has it.
  browser_.set_page_focused(false);
  ASSERT_TRUE(model_->hide("palette"));
  native_->listener_->native_active(1);  // the window behind takes the focus
  ASSERT_TRUE(model_->show("palette"));
  native_->listener_->native_active(20);
  ASSERT_TRUE(eventually([&] { return activations() >= 3u; }));
  browser_.set_page_focused(true);
  // Once a question is answered after that, no request follows it.
  const std::size_t questions = count("Runtime.evaluate");
  ASSERT_TRUE(eventually([&] { return count("Runtime.evaluate") > questions; }));
  const std::size_t asked = activations();
  std::this_thread::sleep_for(40ms);
  EXPECT_EQ(activations(), asked) << "no more once the page has the focus";

  // A person switching elsewhere ends the asking.
  browser_.set_page_focused(false);
  ASSERT_TRUE(model_->hide("palette"));
  native_->listener_->native_active(1);  // the window behind takes the focus
  ASSERT_TRUE(model_->show("palette"));
  native_->listener_->native_active(20);
  ASSERT_TRUE(eventually([&] { return activations() > asked; }));
  native_->listener_->native_active(1);
  std::this_thread::sleep_for(30ms);
  std::size_t left = activations();
  std::this_thread::sleep_for(40ms);
  EXPECT_EQ(activations(), left);

  // Another window active for a moment while the page is asked for (the
  // window manager giving the focus to a window that just came), then ours
  // again (an ask of ours that was on its way): the asking is over and does
  // not bring it forward again.
  ASSERT_TRUE(model_->hide("palette"));
  native_->listener_->native_active(1);
  ASSERT_TRUE(model_->show("palette"));
  native_->listener_->native_active(20);
  ASSERT_TRUE(eventually([&] { return activations() > left; }));
  native_->listener_->native_active(1);
  native_->listener_->native_active(20);
  std::this_thread::sleep_for(30ms);
  left = activations();
  std::this_thread::sleep_for(40ms);
  EXPECT_EQ(activations(), left) << "another window was active since the asking began";
  native_->listener_->native_active(1);

  // A page that has the focus and has not yet focused its field (it does
  // that itself) is asked again, and the window is not activated again: each
  // activation is one on the display, which could take the focus back from
  // another program's window as it comes.
  browser_.set_page_state("focused");
  ASSERT_TRUE(model_->hide("palette"));
  ASSERT_TRUE(model_->show("palette"));
  native_->listener_->native_active(20);
  ASSERT_TRUE(eventually([&] { return activations() == left + 1; }));
  const std::size_t asked_focused = count("Runtime.evaluate");
  ASSERT_TRUE(eventually([&] { return count("Runtime.evaluate") >= asked_focused + 3; }));
  EXPECT_EQ(activations(), left + 1) << "the page has the focus: questions only";
  left = activations();
  browser_.set_page_focused(false);
  native_->listener_->native_active(1);

  // Put away while its page is still asked for, the window still the active
  // one for a moment: the asking ends, and nothing brings it forward again
  // (an answer is being pasted into the window behind).
  ASSERT_TRUE(model_->hide("palette"));
  ASSERT_TRUE(model_->show("palette"));
  native_->listener_->native_active(20);
  ASSERT_TRUE(eventually([&] { return activations() > left; }));
  ASSERT_TRUE(model_->hide("palette"));
  std::this_thread::sleep_for(30ms);
  left = activations();
  std::this_thread::sleep_for(40ms);
  EXPECT_EQ(activations(), left) << "a window put away is not brought forward";
  native_->listener_->native_active(1);
  ASSERT_TRUE(model_->show("palette"));
  native_->listener_->native_active(20);
  ASSERT_TRUE(eventually([&] { return activations() > left; }));
  native_->listener_->native_active(1);
  std::this_thread::sleep_for(30ms);
  left = activations();
  browser_.set_page_focused(true);

  // Shown without the focus (the typing indicator's way), then active all
  // the same: the page is not brought forward.
  WindowRecipe typing = recipe("typing", false);
  typing.focused = false;
  ASSERT_TRUE(model_->build(std::move(typing)));
  ASSERT_TRUE(eventually([&] { return !target_of("typing").empty(); }));
  native_->listener_->native_found(instance("typing"), 8);
  ASSERT_TRUE(model_->show("typing"));
  ASSERT_TRUE(eventually([&] { return has(native_->take(), "show 8"); }));
  native_->listener_->native_active(8);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(activations(), left);

  // Then focused by its own request (a pop-up built in advance and parked,
  // shown and focused at its opening): its page is focused at once when the
  // window is active already (the window manager gave it the focus as it
  // came), and otherwise once it is.
  ASSERT_TRUE(model_->set_focus("typing"));
  ASSERT_TRUE(eventually([&] { return activations() == left + 1; }));
  EXPECT_TRUE(commanded(R"(Target.activateTarget {"targetId":")" + target_of("typing") + R"("})"));
  native_->listener_->native_active(1);
  ASSERT_TRUE(model_->hide("typing"));
  ASSERT_TRUE(model_->show("typing"));
  ASSERT_TRUE(model_->set_focus("typing"));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(activations(), left + 1) << "not before the window is active";
  native_->listener_->native_active(8);
  ASSERT_TRUE(eventually([&] { return activations() == left + 2; }));
}

// The quick actions take the ready window unfocused while their capture
// runs, and ask for the focus once it is over, which may be while their page
// still loads: once shown and active, their page is focused too, and asked
// whether it takes the keys held for it.
TEST_F(BrowserDriverSpareTest, AWindowFocusedWhileItsPageLoadsHasItsPageFocusedOnceShownAndActive) {
  ASSERT_NO_FATAL_FAILURE(ready_window_found());
  browser_.hold_parsed(true);
  WindowRecipe actions = recipe("actions", true);
  actions.focused = false;
  actions.focused_later = true;
  ASSERT_TRUE(model_->build(std::move(actions)));
  ASSERT_TRUE(eventually([&] { return target_of("actions") == "T2"; }));
  ASSERT_TRUE(model_->set_focus("actions"));
  (void)native_->take();
  browser_.hold_parsed(false);
  ASSERT_TRUE(eventually([&] { return has(native_->take(), "activate 20"); }));
  // Shown again meanwhile (without the focus, as they were built): the page
  // focus asked for stays.
  ASSERT_TRUE(model_->show("actions"));
  ASSERT_TRUE(eventually([&] { return has(native_->take(), "show 20"); }));
  native_->listener_->native_active(20);
  ASSERT_TRUE(eventually([&] { return commanded(R"(Target.activateTarget {"targetId":"T2"})"); }));
  ASSERT_TRUE(eventually([&] {
    return commanded("Runtime.evaluate " +
                     dump_compact(Json{{"expression", kPageFocusState}, {"returnByValue", true}}) + " @S-T2#2");
  }));
}

// The browser may map a window taken from the ready window while its page
// still loads, and the window manager give it the focus then: once its page
// is there and the window shown, its page is asked at once, with no
// activation of the window to come (else the keys held for it were dropped
// with the pop-up in front).
TEST_F(BrowserDriverSpareTest, AWindowActiveBeforeItsPageLoadedHasItsPageFocusedOnceShown) {
  ASSERT_NO_FATAL_FAILURE(ready_window_found());
  browser_.hold_parsed(true);
  ASSERT_TRUE(model_->build(recipe("palette", true)));
  ASSERT_TRUE(eventually([&] { return target_of("palette") == "T2"; }));
  native_->listener_->native_active(20);
  const std::string question =
      "Runtime.evaluate " + dump_compact(Json{{"expression", kPageFocusState}, {"returnByValue", true}}) + " @S-T2#2";
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(commanded(question)) << "not while the ready window's page is in it";
  browser_.hold_parsed(false);
  ASSERT_TRUE(eventually([&] { return commanded(question); }));
  EXPECT_TRUE(commanded(R"(Target.activateTarget {"targetId":"T2"})"));
}

// The keys a person typed right after a pop-up's shortcut go into its page
// once it has the focus; those that came while the page took them follow
// before the keyboard is let go, and those the desktop reads as it lets it
// go follow whenever it has read them (a busy machine's desktop thread may
// take its time). None is lost or put out of order on the way.
TEST_F(BrowserDriverSpareTest, KeysHeldForAPopUpGoIntoItsPageAndTheLastOnesFollowWhenTheDesktopHasThem) {
  std::mutex m;
  std::optional<platform::GlobalHotkeys::HeldKeysThen> ended;
  int takes = 0;
  const auto key = [](char32_t c) { return platform::HeldKey{0, c, 0}; };
  driver_->set_held_keys({[&]() -> std::optional<std::vector<platform::HeldKey>> {
                            std::lock_guard g(m);
                            switch (takes++) {
                              case 0:
                                return std::vector{key(U's'), key(U'h')};
                              case 1:
                                return std::vector{key(U'o')};  // typed while the page took the first
                              default:
                                return std::vector<platform::HeldKey>{};
                            }
                          },
                          [&](platform::GlobalHotkeys::HeldKeysThen then) {
                            std::lock_guard g(m);
                            ended = std::move(then);
                          }});
  const auto typed = [&] {
    std::string out;
    for (const std::string& c : browser_.commands()) {
      if (c.rfind("Input.dispatchKeyEvent ", 0) != 0) continue;
      const auto at = c.find(R"("text":")");
      if (at != std::string::npos) out += c.substr(at + 8, c.find('"', at + 8) - at - 8);
    }
    return out;
  };
  ASSERT_NO_FATAL_FAILURE(ready_window_found());
  ASSERT_TRUE(model_->build(recipe("palette", true)));
  ASSERT_TRUE(eventually([&] { return has(native_->take(), "show 20 activate"); }));
  native_->listener_->native_active(20);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard g(m);
    return ended.has_value();
  }));
  EXPECT_EQ(typed(), "sho") << "the keyboard is let go once no key came since the last look";
  const std::string session = "@S-" + target_of("palette") + "#2";
  for (const std::string& c : browser_.commands()) {
    if (c.rfind("Input.dispatchKeyEvent ", 0) == 0) {
      EXPECT_TRUE(c.ends_with(session)) << c;
    }
  }

  // The desktop's thread answers the end later, with the key it read last.
  std::thread late([&] {
    std::lock_guard g(m);
    (*ended)(std::vector{key(U'r')});
  });
  late.join();
  ASSERT_TRUE(eventually([&] { return typed() == "shor"; })) << typed();
  ASSERT_TRUE(eventually([&] {
    return data_.log().find("[keys] 4 key(s) typed for a pop-up given to its page") != std::string::npos;
  })) << data_.log();
}

// A window that never takes the focus (the typing indicator, a
// notification) takes the ready window too, which the host maps itself,
// marked not to take the focus: a launch of its own is mapped by the browser
// as the active window. Closed, it leaves its window ready for the next.
// With none ready, it has a launch of its own, marked before it maps.
TEST_F(BrowserDriverSpareTest, AWindowThatNeverTakesTheFocusTakesTheReadyWindowAndGivesItBack) {
  ASSERT_NO_FATAL_FAILURE(ready_window_found());
  (void)native_->take();

  WindowRecipe typing = recipe("typing", true);
  typing.focused = false;
  ASSERT_TRUE(model_->build(typing));
  EXPECT_EQ(driver_->native_window("typing"), 20u);
  std::vector<std::string> calls;
  ASSERT_TRUE(eventually([&] {
    for (std::string& c : calls_on(20)) calls.push_back(std::move(c));
    return has(calls, "show 20");
  }));
  EXPECT_FALSE(has(calls, "show 20 activate"));
  EXPECT_FALSE(has(calls, "activate 20"));
  EXPECT_FALSE(own_launch("typing"));

  // A notification while it shows, the next ready window not on the display
  // yet: a launch of its own.
  WindowRecipe notice = recipe("notice", true);
  notice.focused = false;
  ASSERT_TRUE(model_->build(notice));
  ASSERT_TRUE(eventually([&] { return own_launch("notice"); }));
  ASSERT_TRUE(eventually([&] { return has(native_->take(), "watch unfocused " + instance("notice")); }));

  // The typing indicator closed: its window is ready for the next.
  ASSERT_TRUE(model_->destroy("typing"));
  ASSERT_TRUE(eventually([&] { return driver_->spare_ready(); }));
  ASSERT_TRUE(model_->build(typing));
  EXPECT_EQ(driver_->native_window("typing"), 20u);
  EXPECT_FALSE(own_launch("typing"));
}

// Two windows are kept ready, made one at a time: a pop-up that shows while
// another is up (a notification over the next trigger's typing indicator)
// finds one too.
TEST_F(BrowserDriverSpareTest, TwoWindowsAreMadeReadyOneAtATime) {
  ASSERT_TRUE(model_->build(recipe("main", false)));
  ASSERT_TRUE(eventually([&] { return browser_.hand_overs().size() == 1u; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(browser_.hand_overs().size(), 1u) << "the next waits until this one is ready";
  ASSERT_NO_FATAL_FAILURE(ready_window_made(1, 20));
  ASSERT_NO_FATAL_FAILURE(ready_window_made(2, 21));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(browser_.hand_overs().size(), 2u) << "two are enough";

  WindowRecipe typing = recipe("typing", true);
  typing.focused = false;
  ASSERT_TRUE(model_->build(typing));
  WindowRecipe notice = recipe("notice", true);
  notice.focused = false;
  ASSERT_TRUE(model_->build(notice));
  EXPECT_EQ(driver_->native_window("typing"), 20u);
  EXPECT_EQ(driver_->native_window("notice"), 21u);
  ASSERT_NO_FATAL_FAILURE(ready_window_made(3, 22));
}

// The quick actions opened by their shortcut show without the focus while
// their capture runs and take it once it ended: they take the ready window
// all the same (no launch of their own), load their page meanwhile, show
// without the focus and are activated when asked.
TEST_F(BrowserDriverSpareTest, APopUpFocusedAfterItsCaptureTakesTheReadyWindow) {
  ASSERT_NO_FATAL_FAILURE(ready_window_found());
  (void)native_->take();
  WindowRecipe actions = recipe("actions", true);
  actions.focused = false;
  actions.focused_later = true;
  ASSERT_TRUE(model_->build(actions));
  EXPECT_EQ(driver_->native_window("actions"), 20u);
  ASSERT_TRUE(eventually([&] { return commanded("Page.navigate {\"url\":\"" + address("actions") + "\"} @S-T2#2"); }));
  std::vector<std::string> calls;
  ASSERT_TRUE(eventually([&] {
    for (std::string& c : calls_on(20)) calls.push_back(std::move(c));
    return has(calls, "show 20");
  }));
  EXPECT_FALSE(has(calls, "show 20 activate")) << "not before the capture ended";
  EXPECT_FALSE(has(calls, "activate 20"));
  EXPECT_FALSE(has(browser_.hand_overs().back(), "--app=file://" + (profile_ / "launch" / "actions.html").string()));
  ASSERT_TRUE(model_->set_focus("actions"));
  ASSERT_TRUE(eventually([&] { return has(native_->take(), "activate 20"); }));
}

// A window built in advance (the clipboard panel prewarmed) never has a
// launch of its own while hidden: the browser maps every window it opens,
// and on a desktop that cannot cloak one it may show for a moment however
// it is hinted. With no window ready yet it waits for the next one; shown
// before one came, it opens as any window a person asked for.
TEST_F(BrowserDriverSpareTest, AWindowBuiltInAdvanceWaitsForTheReadyWindow) {
  ASSERT_TRUE(model_->build(recipe("main", false)));
  ASSERT_TRUE(eventually([&] { return browser_.hand_overs().size() == 1u; }));
  ASSERT_TRUE(eventually([&] { return commanded(R"(Browser.getWindowForTarget {"targetId":"T2"})"); }));

  WindowRecipe panel = recipe("clipboard", false);
  panel.focused = false;
  panel.focused_later = true;
  panel.built_in_advance = true;
  ASSERT_TRUE(model_->build(panel));
  EXPECT_EQ(driver_->native_window("clipboard"), std::nullopt) << "the ready window is not on the display yet";

  native_->listener_->native_found(instance(".ready-1"), 20);
  ASSERT_TRUE(eventually([&] { return driver_->native_window("clipboard") == std::optional<NativeId>(20); }));
  ASSERT_TRUE(
      eventually([&] { return commanded("Page.navigate {\"url\":\"" + address("clipboard") + "\"} @S-T2#2"); }));
  EXPECT_FALSE(has(native_->take(), "show 20")) << "taken hidden, it stays off the screen";
  ASSERT_TRUE(eventually([&] { return own_launch(".ready-2"); }));
  EXPECT_FALSE(own_launch("clipboard"));

  // Shown before the next ready window came: a launch of its own, asked for.
  WindowRecipe again = panel;
  again.label = "clipboard2";
  again.page = "clipboard2.html";
  ASSERT_TRUE(model_->build(again));
  EXPECT_FALSE(own_launch("clipboard2"));
  ASSERT_TRUE(model_->show("clipboard2"));
  ASSERT_TRUE(eventually([&] { return own_launch("clipboard2"); }));
}

// A second launch before the browser we started holds the profile finds no
// browser and starts one of its own; ours then hands its window to that one
// and ends, and the window a person asked for is gone. Nothing goes to the
// browser by a second launch before it answered over its pipe.
TEST_F(BrowserDriverSpareTest, WindowsOpenedWhileTheBrowserStartsWaitUntilItAnswers) {
  browser_.hold_discovery(true);
  ASSERT_TRUE(model_->build(recipe("main", true)));
  ASSERT_TRUE(eventually([&] { return !target_of("main").empty(); }));
  ASSERT_TRUE(model_->build(recipe("palette", true)));
  ASSERT_TRUE(model_->build(recipe("gone", true)));
  ASSERT_TRUE(model_->destroy("gone"));
  std::this_thread::sleep_for(50ms);  // well past the ready window's delay
  EXPECT_TRUE(browser_.hand_overs().empty());
  EXPECT_EQ(browser_.launches().size(), 1u);

  // Up: the window still wanted goes to it, then the ready window follows.
  browser_.hold_discovery(false);
  ASSERT_TRUE(eventually([&] { return browser_.hand_overs().size() == 2u; }));
  EXPECT_TRUE(has(browser_.hand_overs()[0], "--app=file://" + (profile_ / "launch" / "palette.html").string()));
  EXPECT_TRUE(has(browser_.hand_overs()[1], "--app=file://" + (profile_ / "launch" / ".ready-1.html").string()));
  ASSERT_TRUE(eventually([&] { return !target_of("palette").empty(); }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(browser_.hand_overs().size(), 2u) << "no launch for the window destroyed meanwhile";
}

// A page still loading when its window takes another page (a pop-up closed
// at once and kept ready, the ready window taken) is never answered by the
// browser; its load is over, not cut off when the browser ends later.
TEST_F(BrowserDriverSpareTest, LoadsOvertakenByTheNextPageAreNotFailuresWhenTheBrowserEnds) {
  ASSERT_NO_FATAL_FAILURE(ready_window_found());
  browser_.hold_navigations(true);
  for (int i = 0; i < 5; ++i) {
    const std::string label = "loop-" + std::to_string(i);
    ASSERT_TRUE(model_->build(recipe(label, true)));
    ASSERT_EQ(driver_->native_window(label), 20u);
    ASSERT_TRUE(eventually([&] { return !target_of(label).empty(); }));
    ASSERT_TRUE(model_->destroy(label));
    ASSERT_TRUE(eventually([&] { return driver_->spare_ready(); }));
  }
  // The last ready window's empty page, in the tenth session after its own.
  ASSERT_TRUE(eventually(
      [&] { return commanded("Page.navigate {\"url\":\"" + origin("main") + "/__twk/blank?bg=1b1c20\"} @S-T2#11"); }));
  browser_.hold_navigations(false);
  std::this_thread::sleep_for(20ms);
  browser_.end();
  ASSERT_TRUE(eventually([&] { return data_.log().find("the browser ended unexpectedly") != std::string::npos; }));
  EXPECT_EQ(data_.log().find("could not load its page"), std::string::npos) << data_.log();
}

// A pop-up closed is kept ready beside the window made ready meanwhile, and
// is the next one taken: its renderer has run our pages, where the other
// loads its first page in a new one. Two are kept at most.
TEST_F(BrowserDriverSpareTest, APopUpClosedIsKeptReadyAndTakenBeforeAWindowJustMadeReady) {
  ASSERT_NO_FATAL_FAILURE(ready_window_found());
  ASSERT_TRUE(model_->build(recipe("palette", true)));
  ASSERT_EQ(driver_->native_window("palette"), 20u);
  native_->listener_->native_active(20);  // its page takes the keys: the next one is made ready
  ASSERT_NO_FATAL_FAILURE(ready_window_made(2, 21));

  ASSERT_TRUE(model_->destroy("palette"));
  ASSERT_TRUE(eventually([&] { return has(native_->take(), "hide 20"); }));
  // Its page takes the keys: at its show, as its window is the active one
  // still, or once the window manager made it active.
  const std::size_t asked = count("Target.activateTarget");
  ASSERT_TRUE(model_->build(recipe("actions", true)));
  EXPECT_EQ(driver_->native_window("actions"), 20u) << "the window that ran a page first";
  native_->listener_->native_active(20);
  ASSERT_TRUE(eventually([&] { return count("Target.activateTarget") > asked; }));
  ASSERT_TRUE(model_->build(recipe("voice", true)));
  EXPECT_EQ(driver_->native_window("voice"), 21u);
  native_->listener_->native_active(21);
  // None left: the next one is made.
  ASSERT_NO_FATAL_FAILURE(ready_window_made(3, 22));

  // Two ready (the one made and the quick actions' own): the third closed
  // is closed.
  ASSERT_TRUE(model_->destroy("actions"));
  ASSERT_TRUE(eventually([&] { return has(native_->take(), "hide 20"); }));
  ASSERT_TRUE(model_->destroy("voice"));
  ASSERT_TRUE(eventually([&] { return commanded(R"(Target.closeTarget {"targetId":"T3"})"); }));
  EXPECT_FALSE(commanded(R"(Target.closeTarget {"targetId":"T2"})"));
  EXPECT_EQ(browser_.hand_overs().size(), 3u);
}

// The ready window goes as a pop-up takes it (a page closed itself): the
// pop-up opens in a window of its own, and is not taken for closed.
TEST_F(BrowserDriverSpareTest, APopUpWhoseReadyWindowGoesAsItIsTakenOpensInAWindowOfItsOwn) {
  ASSERT_NO_FATAL_FAILURE(ready_window_found());
  browser_.hold_navigations(true);
  ASSERT_TRUE(model_->build(recipe("palette", true)));
  ASSERT_EQ(driver_->native_window("palette"), 20u);
  const std::size_t launches = browser_.hand_overs().size();
  browser_.close_target("T2");
  // Its own launch. The next ready window's may come first: a window that
  // opens on its own does not hold that one back.
  const std::string own = "--app=file://" + (profile_ / "launch" / "palette.html").string();
  ASSERT_TRUE(eventually([&] {
    const auto handed = browser_.hand_overs();
    return std::any_of(handed.begin() + static_cast<std::ptrdiff_t>(launches), handed.end(),
                       [&](const auto& argv) { return has(argv, own); });
  }));
  EXPECT_TRUE(model_->exists("palette"));
  EXPECT_TRUE(data_.log().find("palette: the ready window it took went away") != std::string::npos);
}

TEST_F(BrowserDriverSpareTest, AWindowDestroyedIsKeptReadyWhenNoneIs) {
  std::mutex m;
  std::vector<std::pair<platform::WindowHandle, NativeId>> bound;
  driver_->set_native_binder([&](platform::WindowHandle handle, NativeId native) {
    std::lock_guard g(m);
    bound.emplace_back(handle, native);
  });
  ASSERT_TRUE(model_->build(recipe("main", true)));
  ASSERT_TRUE(model_->build(recipe("palette", true)));
  const platform::WindowHandle palette = model_->state("palette")->handle;
  // The ready window's own launch is on its way and not found yet.
  ASSERT_TRUE(eventually([&] { return browser_.hand_overs().size() == 2u; }));
  ASSERT_TRUE(eventually([&] { return !target_of("palette").empty(); }));
  const std::string target = target_of("palette");
  ASSERT_TRUE(eventually([&] { return commanded("Browser.getWindowForTarget {\"targetId\":\"" + target + "\"}"); }));
  native_->listener_->native_found(instance("palette"), 8);
  (void)native_->take();

  // Destroyed: withdrawn, not closed, its page left for the empty one, its
  // handle no longer answers for it.
  ASSERT_TRUE(model_->destroy("palette"));
  ASSERT_TRUE(eventually([&] { return driver_->spare_ready(); }));
  ASSERT_TRUE(eventually([&] {
    return commanded("Page.navigate {\"url\":\"" + origin("main") + "/__twk/blank?bg=1b1c20\"} @S-" + target + "#2");
  }));
  // The empty page's script takes the destroyed window's secret out of the
  // page storage it leaves; the page's own session goes.
  bool cleared = false;
  for (const std::string& c : browser_.commands()) {
    cleared = cleared || (c.rfind("Page.addScriptToEvaluateOnNewDocument ", 0) == 0 &&
                          c.find("sessionStorage.removeItem('twk-bridge-secret')") != std::string::npos &&
                          c.find(" @S-" + target + "#2") != std::string::npos);
  }
  EXPECT_TRUE(cleared);
  EXPECT_TRUE(commanded("Target.detachFromTarget {\"sessionId\":\"S-" + target + "\"}"));
  EXPECT_FALSE(commanded("Target.closeTarget {\"targetId\":\"" + target + "\"}"));
  EXPECT_EQ(calls_on(8), std::vector<std::string>{"hide 8"});
  {
    std::lock_guard g(m);
    EXPECT_EQ(bound.back(), (std::pair<platform::WindowHandle, NativeId>{palette, 0}));
  }

  // The next window built, hidden, takes it: no launch, stays withdrawn.
  const std::size_t launches = browser_.hand_overs().size();
  ASSERT_TRUE(model_->build(recipe("actions", false)));
  ASSERT_TRUE(eventually([&] { return target_of("actions") == target; }));
  EXPECT_EQ(driver_->native_window("actions"), 8u);
  EXPECT_EQ(browser_.hand_overs().size(), launches);
  EXPECT_EQ(calls_on(8), (std::vector<std::string>{"title 8 Tarnwick AI", "place 8 50,60 400x300", "flags 8"}));
  // Shown at once when its page was parsed already (placed again first, at
  // the same place), else as it is: the driver hears of the parse on its
  // own thread, so either may come.
  ASSERT_TRUE(model_->show("actions"));
  std::vector<std::string> shown;
  ASSERT_TRUE(eventually([&] {
    for (std::string& c : calls_on(8)) shown.push_back(std::move(c));
    return has(shown, "activate 8");
  })) << ::testing::PrintToString(shown);
  if (!shown.empty() && shown.front() == "place 8 50,60 400x300") shown.erase(shown.begin());
  EXPECT_EQ(shown, (std::vector<std::string>{"show 8 activate", "activate 8"}));
}

// A pop-up with a saved size, opened and closed again and again: the saved
// logical size made device pixels by the model, handed to the browser in its
// whole logical units, shown with each edge rounded outwards, measured and
// saved. The size read back is the size saved, at every scale.
TEST(ReportedSize, ASavedSizeOpenedTwentyTimesStaysTheSameAtEveryScale) {
  const auto shown = [](double x, double width, double scale) {
    return static_cast<std::uint32_t>(std::ceil((x + width) * scale - 1e-9) - std::floor(x * scale + 1e-9));
  };
  for (const double scale : {1.0, 1.25, 1.5, 2.0}) {
    for (const double start : {400.0, 406.0, 406.7, 409.3333333333333, 646.7, 653.3, 977.0}) {
      for (const double left : {0.0, 1.0, 2.0, 3.0, 101.0}) {
        SCOPED_TRACE(::testing::Message() << "scale " << scale << ", saved " << start << ", left " << left);
        double saved = start;
        std::vector<double> sizes;
        for (int i = 0; i < 20; ++i) {
          const auto given = static_cast<std::uint32_t>(std::round(saved * scale));  // the model's device size
          const double units = std::round(given / scale);                            // the browser's bounds
          const double at = left + i;  // the window manager puts it anywhere
          const PhysicalSize on_screen{shown(at, units, scale), shown(at, units, scale)};
          saved = reported_size(on_screen, PhysicalSize{given, given}).width / scale;
          sizes.push_back(saved);
        }
        EXPECT_LE(std::fabs(sizes.front() - start), 1.0 / scale);
        for (double size : sizes) EXPECT_DOUBLE_EQ(size, sizes.front());
      }
    }
  }
  // A size further off than the rounding is the person's: taken as it is.
  EXPECT_EQ(reported_size({500, 320}, {400, 300}), (PhysicalSize{500, 320}));
  EXPECT_EQ(reported_size({403, 300}, {400, 300}), (PhysicalSize{403, 300}));
}

}  // namespace
}  // namespace twk::host
