#include "host/browser_driver.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "core/paths.h"
#include "core/render_mode.h"
#include "host/x11_windows.h"
#include "platform/guard.h"

extern char** environ;

namespace twk::host {
namespace {

using Clock = std::chrono::steady_clock;

// The file an app window opens with: a blank page of our title, owner-only.
// Its path names the window (the browser reports the page by it and names
// the window's class after it); the page itself is then loaded over the
// DevTools pipe, so the window's secret is neither in a command line nor in
// a file. (A file page forwarding to the server would be refused as a
// request from another site.)
Result<std::filesystem::path> write_launch_file(const std::filesystem::path& path) {
  core::create_private_dir(path.parent_path());
  const std::string text = "<!doctype html><meta charset=\"utf-8\"><title>Tarnwick AI</title>\n";
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::string("cannot write the launch file: ") + std::generic_category().message(errno));
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!ok) return fail("cannot write the launch file");
  return path;
}

// A pipe end away from the descriptors the browser gets (3 and 4), so that
// the child's dup2 of one never overwrites another.
int high_fd(int fd) {
  if (fd < 0) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return moved;
}

// Starts the program in its own process group (quitting or a crash can end
// everything it started), its output in `log`; with `pipe`, the DevTools
// pipe on descriptors 3 and 4.
Result<BrowserProcess> spawn_browser(const std::vector<std::string>& argv, const std::filesystem::path& log,
                                     bool pipe) {
  int commands[2] = {-1, -1};
  int messages[2] = {-1, -1};
  if (pipe) {
    if (::pipe2(commands, O_CLOEXEC) != 0) return fail("cannot make the DevTools pipe");
    if (::pipe2(messages, O_CLOEXEC) != 0) {
      ::close(commands[0]);
      ::close(commands[1]);
      return fail("cannot make the DevTools pipe");
    }
    for (int* fd : {&commands[0], &commands[1], &messages[0], &messages[1]}) *fd = high_fd(*fd);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The browser's own output (never our standard output, which carries the
  // test harness's lines).
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (pipe) {
    posix_spawn_file_actions_adddup2(&actions, commands[0], 3);
    posix_spawn_file_actions_adddup2(&actions, messages[1], 4);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;  // SIGPIPE back to its default action: the program ignores it
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (pipe) {
    ::close(commands[0]);
    ::close(messages[1]);
  }
  if (rc != 0) {
    if (pipe) {
      ::close(commands[1]);
      ::close(messages[0]);
    }
    return fail("could not start " + argv[0] + ": " + std::generic_category().message(rc));
  }
  return BrowserProcess{pid, commands[1], messages[0]};
}

int wait_for_exit(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

std::string describe_status(int status) {
  if (status < 0) return "unknown status";
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "exit code " + std::to_string(WEXITSTATUS(status));
}

// No window is active (1 would be another program's window).
constexpr NativeId kNoActiveWindow = 0;

double dip(double device, double scale) { return scale > 0 ? device / scale : device; }

}  // namespace

struct BrowserDriver::Win {
  std::string label;
  std::string url;  // carries the secret: never logged
  WindowState want;
  bool page_open = false;  // a page was asked for or is on screen
  bool closing = false;    // we closed its page ourselves
  std::string target;
  std::optional<std::int64_t> window_id;
  NativeId native = 0;
  bool placed = false;  // the browser has our bounds: screen reports count from now on
  // The model gave it the focus once. Before that, the window manager's
  // focus of a window the browser just mapped (a pop-up built hidden or
  // built not to take the focus) is not a person's doing and is ignored.
  bool focus_given = false;
  PhysicalPosition position;
  PhysicalSize size;
  std::optional<NativeFlags> flags;
  std::optional<Clock::time_point> show_started;
};

struct BrowserDriver::Browser {
  int pid = -1;
  std::uint64_t generation = 0;
  std::unique_ptr<DevToolsPipe> pipe;
  bool ended = false;
};

BrowserDriver::BrowserDriver(Options options, platform::EventLoop& loop) : options_(std::move(options)), loop_(loop) {
  core::create_private_dir(options_.profile_dir);
  if (!options_.reap) options_.reap = wait_for_exit;
  const std::filesystem::path log = options_.profile_dir / "browser.log";
  if (!options_.hand_over) {
    options_.hand_over = [log](const std::vector<std::string>& argv) -> Result<int> {
      auto started = spawn_browser(argv, log, false);
      if (!started) return fail(started.error());
      return started->pid;
    };
  }
  if (!options_.launch) {
    options_.launch = [log](const std::vector<std::string>& argv) { return spawn_browser(argv, log, true); };
  }
  if (options_.use_native) {
    native_ = options_.native;
    if (!native_) {
      std::string why;
      native_ = open_x11_windows(&why);
      if (!native_) note_no_native(why);
    }
    if (native_) native_->set_listener(this);
  }
}

BrowserDriver::~BrowserDriver() {
  // Ending the browser waits for and reaps it; a failure there is logged
  // and must not end the program from a destructor.
  platform::guarded_noexcept("browser shutdown", [this] { shutdown(); });
  if (native_) native_->set_listener(nullptr);
}

void BrowserDriver::attach(WindowModel& model) { model_ = &model; }

void BrowserDriver::post(std::function<void(WindowModel&)> fn) {
  loop_.post([this, fn = std::move(fn)] {
    if (model_ != nullptr) fn(*model_);
  });
}

void BrowserDriver::note_no_native(const std::string& why) {
  {
    std::lock_guard g(m_);
    if (native_noted_) return;
    native_noted_ = true;
  }
  core::write_log_line("[window] " + why +
                       ": hiding a window closes its page, and always-on-top, skip-taskbar, decorations and the "
                       "focus are not set");
}

std::filesystem::path BrowserDriver::launch_file(const std::string& label) const {
  return options_.profile_dir / "launch" / (label + ".html");
}

// The browser names an app window's class instance after its address: the
// launch file's path without its first "/", every "/" made "_".
std::string BrowserDriver::instance_of(const std::string& label) const {
  std::string s = launch_file(label).string();
  if (!s.empty() && s.front() == '/') s.erase(0, 1);
  for (char& c : s) {
    if (c == '/') c = '_';
  }
  return s;
}

void BrowserDriver::built(const WindowState& window, const std::string& url) {
  {
    std::lock_guard g(m_);
    auto w = std::make_unique<Win>();
    w->label = window.label;
    w->url = url;
    w->want = window;
    windows_[window.label] = std::move(w);
  }
  open(window.label);
}

void BrowserDriver::shown(const WindowState& window) {
  NativeId id = 0;
  bool open_page = false;
  {
    std::lock_guard g(m_);
    auto it = windows_.find(window.label);
    if (it == windows_.end() || quitting_) return;
    Win& w = *it->second;
    w.want = window;
    if (!w.page_open) {
      open_page = true;
    } else if (w.native != 0 && native_ && native_->available()) {
      id = w.native;
      w.show_started = Clock::now();
    }
  }
  if (open_page) {
    open(window.label);
  } else if (id != 0) {
    native_->show(id, window.focus_on_show);
  }
}

void BrowserDriver::hidden(const WindowState& window) {
  NativeId id = 0;
  std::string close_target;
  DevToolsPipe* pipe = nullptr;
  {
    std::lock_guard g(m_);
    auto it = windows_.find(window.label);
    if (it == windows_.end()) return;
    Win& w = *it->second;
    w.want = window;
    w.show_started.reset();
    if (!w.page_open) return;
    if (native_ && native_->available()) {
      id = w.native;  // 0 while the window is on its way: it is withdrawn when found
    } else if (!w.target.empty() && browser_ && browser_->pipe) {
      // Nothing can hide it: its page closes, and opens again at the next show.
      w.closing = true;
      w.page_open = false;
      close_target = std::exchange(w.target, {});
      w.window_id.reset();
      w.native = 0;
      w.placed = false;
      pipe = browser_->pipe.get();
    }
  }
  if (id != 0) native_->hide(id);
  if (pipe != nullptr) {
    Json p = Json::object();
    p["targetId"] = close_target;
    pipe->send("Target.closeTarget", std::move(p));
  }
}

void BrowserDriver::focused(const WindowState& window) {
  NativeId id = 0;
  {
    std::lock_guard g(m_);
    auto it = windows_.find(window.label);
    if (it == windows_.end()) return;
    it->second->want = window;
    it->second->focus_given = true;
    id = it->second->native;
  }
  if (id != 0 && native_ && native_->available()) native_->activate(id);
}

void BrowserDriver::changed(const WindowState& window) {
  bool place_it = false;
  NativeId id = 0;
  NativeFlags flags{window.always_on_top, window.skip_taskbar, window.decorations};
  bool flags_changed = false;
  bool title_changed = false;
  {
    std::lock_guard g(m_);
    auto it = windows_.find(window.label);
    if (it == windows_.end()) return;
    Win& w = *it->second;
    const WindowState before = w.want;
    w.want = window;
    place_it = w.window_id && (window.outer_position != w.position || window.inner_size != w.size ||
                               window.minimized != before.minimized || window.maximized != before.maximized);
    id = w.native;
    flags_changed = id != 0 && (!w.flags || !(*w.flags == flags));
    if (flags_changed) w.flags = flags;
    title_changed = id != 0 && window.title != before.title;
  }
  if (place_it) place(window.label);
  if (native_ && native_->available()) {
    if (flags_changed) native_->set_flags(id, flags);
    if (title_changed) native_->set_title(id, window.title);
  }
}

void BrowserDriver::destroyed(const std::string& label, platform::WindowHandle) {
  std::string target;
  DevToolsPipe* pipe = nullptr;
  {
    std::lock_guard g(m_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    target = it->second->target;
    windows_.erase(it);
    if (browser_) pipe = browser_->pipe.get();
  }
  if (native_) native_->unwatch(instance_of(label));
  if (!target.empty() && pipe != nullptr) {
    Json p = Json::object();
    p["targetId"] = target;
    pipe->send("Target.closeTarget", std::move(p));
  }
  // A page still on its way is closed when the browser reports it: its
  // launch file no longer belongs to a window.
  std::error_code ec;
  std::filesystem::remove(launch_file(label), ec);
}

void BrowserDriver::open(const std::string& label) {
  bool running = false;
  {
    std::lock_guard g(m_);
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second->page_open || quitting_) return;
    it->second->page_open = true;
    it->second->closing = false;
    it->second->placed = false;
    running = browser_ != nullptr && !browser_->ended;
  }
  auto launch = write_launch_file(launch_file(label));
  if (!launch) {
    core::write_log_line("[window] " + label + " could not open: " + launch.error());
    std::lock_guard g(m_);
    if (auto it = windows_.find(label); it != windows_.end()) it->second->page_open = false;
    return;
  }
  if (native_ && native_->available()) native_->watch(instance_of(label));
  const std::string app = "--app=file://" + launch->string();
  bool ok = false;
  if (running) {
    // The running browser takes the window over its profile's singleton.
    std::vector<std::string> argv = {options_.chromium, "--user-data-dir=" + options_.profile_dir.string(),
                                     "--no-first-run", "--no-default-browser-check"};
    if (::geteuid() == 0) {
      argv.push_back("--no-sandbox");
      argv.push_back("--test-type");
    }
    argv.push_back(app);
    auto handed = options_.hand_over(argv);
    ok = static_cast<bool>(handed);
    if (!ok) {
      core::write_log_line("[window] " + label + " could not open: " + handed.error());
    } else {
      track_hand_over(*handed);
    }
  } else {
    ok = start_browser(launch->string());
  }
  if (!ok) {
    std::lock_guard g(m_);
    if (auto it = windows_.find(label); it != windows_.end()) it->second->page_open = false;
    return;
  }
  core::write_log_line("[window] " + label + " opened in the browser");
}

// A second launch that finds no browser (it crashed meanwhile) starts one of
// its own, which nobody steers: until it ends, it is ended with everything
// it started when the browser ends or a new one starts.
void BrowserDriver::track_hand_over(int pid) {
  {
    std::lock_guard g(m_);
    hand_overs_.insert(pid);
  }
  Reap reap = options_.reap;
  std::thread([this, pid, reap] {
    (void)reap(pid);
    std::lock_guard g(m_);
    hand_overs_.erase(pid);
    ended_cv_.notify_all();
  }).detach();
}

void BrowserDriver::end_hand_overs() {
  std::unique_lock g(m_);
  for (int pid : hand_overs_) ::kill(-pid, SIGKILL);
  ended_cv_.wait_for(g, std::chrono::milliseconds(2000), [this] { return hand_overs_.empty(); });
}

bool BrowserDriver::start_browser(const std::string& launch_file_path) {
  end_hand_overs();
  std::vector<std::string> argv = {options_.chromium, "--remote-debugging-pipe",
                                   "--user-data-dir=" + options_.profile_dir.string(), "--no-first-run",
                                   "--no-default-browser-check", "--disable-background-networking",
                                   "--disable-component-update", "--disable-sync",
                                   // It outlives its last window: a window closed on screen
                                   // must not take the browser with it, nor leave the next
                                   // hand-over to start a browser nobody steers.
                                   "--keep-alive-for-test"};
  // Chromium refuses to run as root with its sandbox; the test type keeps
  // the warning bar about the missing sandbox out of the windows.
  if (::geteuid() == 0) {
    argv.push_back("--no-sandbox");
    argv.push_back("--test-type");
  }
  // The rendering mode start-up chose, as the web view's variable holds it.
  for (std::string& s : core::chromium_render_switches(core::ProcessEnvironment().get(core::kBrowserArgsVariable))) {
    argv.push_back(std::move(s));
  }
  argv.push_back("--app=file://" + launch_file_path);
  auto started = options_.launch(argv);
  if (!started) {
    core::write_log_line("[window] could not start the browser: " + started.error());
    return false;
  }
  std::uint64_t generation = 0;
  {
    std::lock_guard g(m_);
    generation = ++generation_;
  }
  auto pipe = std::make_unique<DevToolsPipe>(
      started->to_browser, started->from_browser,
      [this, generation](const std::string& method, const Json& params) { on_event(generation, method, params); },
      [] {});
  DevToolsPipe* commands = pipe.get();
  {
    std::lock_guard g(m_);
    auto b = std::make_unique<Browser>();
    b->pid = started->pid;
    b->generation = generation;
    b->pipe = std::move(pipe);
    browser_ = std::move(b);
  }
  // Also reports the targets that exist already (the first window).
  Json discover = Json::object();
  discover["discover"] = true;
  commands->send("Target.setDiscoverTargets", std::move(discover));
  core::write_log_line("[window] browser started (pid " + std::to_string(started->pid) + ")");
  const int pid = started->pid;
  Reap reap = options_.reap;
  std::thread([this, pid, generation, reap] { on_browser_ended(generation, reap(pid)); }).detach();
  return true;
}

void BrowserDriver::on_browser_ended(std::uint64_t generation, int status) {
  std::unique_ptr<DevToolsPipe> pipe;
  std::vector<std::string> gone;
  bool quitting = false;
  std::unique_lock g(m_);
  if (browser_ && browser_->generation == generation) {
    browser_->ended = true;
    pipe = std::move(browser_->pipe);
    quitting = quitting_;
    if (!quitting) browser_.reset();
    for (auto& [label, w] : windows_) {
      if (!w->page_open) continue;
      w->page_open = false;
      w->target.clear();
      w->window_id.reset();
      w->native = 0;
      w->placed = false;
      if (!w->closing) gone.push_back(label);
    }
  }
  // The pipe's reader may be the one waiting for this lock: it is closed
  // (joined) by shutdown() or the destructor, never here.
  if (pipe) retired_.push_back(std::move(pipe));
  for (int pid : hand_overs_) ::kill(-pid, SIGKILL);
  if (!quitting) {
    core::write_log_line("[window] the browser ended unexpectedly (" + describe_status(status) + "); " +
                         std::to_string(gone.size()) + " window(s) gone from the screen");
    // The next window that opens starts it again.
    for (const std::string& label : gone) post([label](WindowModel& m) { (void)m.screen_closed(label); });
  }
  ended_cv_.notify_all();
}

void BrowserDriver::on_event(std::uint64_t generation, const std::string& method, const Json& params) {
  if (method == "Target.targetCreated") {
    const Json info = params.value("targetInfo", Json::object());
    if (get_string(info, "type").value_or("") != "page") return;
    const std::string url = get_string(info, "url").value_or("");
    const std::string target = get_string(info, "targetId").value_or("");
    const std::string dir = "file://" + (options_.profile_dir / "launch").string() + "/";
    constexpr std::string_view kHtml = ".html";
    if (url.size() < dir.size() + kHtml.size() || url.rfind(dir, 0) != 0 ||
        url.compare(url.size() - kHtml.size(), kHtml.size(), kHtml) != 0) {
      return;
    }
    const std::string label = url.substr(dir.size(), url.size() - dir.size() - kHtml.size());
    DevToolsPipe* pipe = nullptr;
    bool ours = false;
    {
      std::lock_guard g(m_);
      if (!browser_ || browser_->generation != generation || !browser_->pipe) return;
      pipe = browser_->pipe.get();
      auto it = windows_.find(label);
      if (it != windows_.end() && it->second->page_open && it->second->target.empty() && !quitting_) {
        it->second->target = target;
        ours = true;
      }
    }
    Json p = Json::object();
    p["targetId"] = target;
    if (!ours) {
      // A window that was closed or rebuilt while its page was on its way.
      pipe->send("Target.closeTarget", std::move(p));
      return;
    }
    navigate(pipe, label, target);
    pipe->send("Browser.getWindowForTarget", std::move(p), [this, label, target](Result<Json> r) {
      if (!r) return;
      const auto id = r->value("windowId", std::int64_t{-1});
      {
        std::lock_guard g(m_);
        auto it = windows_.find(label);
        if (it == windows_.end() || it->second->target != target) return;
        it->second->window_id = id;
      }
      place(label);
    });
    return;
  }
  if (method == "Target.targetDestroyed") {
    const std::string target = get_string(params, "targetId").value_or("");
    std::string label;
    {
      std::lock_guard g(m_);
      if (quitting_) return;
      for (auto& [l, w] : windows_) {
        if (w->target != target) continue;
        w->target.clear();
        w->window_id.reset();
        w->native = 0;
        w->placed = false;
        w->page_open = false;
        if (!std::exchange(w->closing, false)) label = l;
        break;
      }
    }
    // Closed on screen (the window manager's close button, Alt+F4): the
    // model decides whether the window is kept (hidden) or destroyed.
    if (!label.empty()) post([label](WindowModel& m) { (void)m.screen_closed(label); });
    return;
  }
  if (method == "Inspector.targetCrashed" || method == "Target.targetCrashed") {
    core::write_log_line("[window] a window's page crashed");
  }
}

// Loads the window's page into its target: attach, navigate, detach.
void BrowserDriver::navigate(DevToolsPipe* pipe, const std::string& label, const std::string& target) {
  Json attach = Json::object();
  attach["targetId"] = target;
  attach["flatten"] = true;
  pipe->send("Target.attachToTarget", std::move(attach), [this, pipe, label, target](Result<Json> r) {
    if (!r) {
      core::write_log_line("[window] " + label + " could not load its page: " + r.error());
      return;
    }
    const std::string session = get_string(*r, "sessionId").value_or("");
    std::string url;
    {
      std::lock_guard g(m_);
      auto it = windows_.find(label);
      if (it == windows_.end() || it->second->target != target || !browser_ || browser_->pipe.get() != pipe) return;
      url = it->second->url;
    }
    Json nav = Json::object();
    nav["url"] = url;
    pipe->send(
        "Page.navigate", std::move(nav),
        [pipe, label, session](const Result<Json>& done) {
          if (!done) core::write_log_line("[window] " + label + " could not load its page: " + done.error());
          Json detach = Json::object();
          detach["sessionId"] = session;
          pipe->send("Target.detachFromTarget", std::move(detach));
        },
        session);
  });
}

// Puts the window where the model has it. Bounds are the window's own
// rectangle (its frame, if any, lies around it) in device-independent
// pixels.
void BrowserDriver::place(const std::string& label) {
  Json bounds = Json::object();
  std::string state = "normal";
  DevToolsPipe* pipe = nullptr;
  std::int64_t window_id = 0;
  {
    std::lock_guard g(m_);
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second->window_id || !browser_ || !browser_->pipe) return;
    Win& w = *it->second;
    const double s = w.want.scale_factor;
    bounds["left"] = std::lround(dip(w.want.outer_position.x, s));
    bounds["top"] = std::lround(dip(w.want.outer_position.y, s));
    bounds["width"] = std::lround(dip(w.want.inner_size.width, s));
    bounds["height"] = std::lround(dip(w.want.inner_size.height, s));
    bounds["windowState"] = "normal";
    if (w.want.maximized) state = "maximized";
    if (w.want.minimized) state = "minimized";
    w.position = w.want.outer_position;
    w.size = w.want.inner_size;
    window_id = *w.window_id;
    pipe = browser_->pipe.get();
  }
  Json p = Json::object();
  p["windowId"] = window_id;
  p["bounds"] = std::move(bounds);
  pipe->send("Browser.setWindowBounds", std::move(p), [this, label](const Result<Json>&) {
    std::lock_guard g(m_);
    if (auto it = windows_.find(label); it != windows_.end()) it->second->placed = true;
  });
  if (state != "normal") {
    Json s = Json::object();
    s["windowId"] = window_id;
    s["bounds"] = Json::object({{"windowState", state}});
    pipe->send("Browser.setWindowBounds", std::move(s));
  }
}

void BrowserDriver::apply_native(Win& w) {
  // Called with m_ held; the native calls only queue work.
  const NativeFlags flags{w.want.always_on_top, w.want.skip_taskbar, w.want.decorations};
  w.flags = flags;
  native_->set_flags(w.native, flags);
  if (!w.want.visible) {
    native_->hide(w.native);
  } else if (w.want.focus_on_show) {
    native_->activate(w.native);
  }
}

void BrowserDriver::native_found(const std::string& instance, NativeId id) {
  std::lock_guard g(m_);
  for (auto& [label, w] : windows_) {
    if (!w->page_open || instance_of(label) != instance) continue;
    w->native = id;
    apply_native(*w);
    return;
  }
}

void BrowserDriver::native_active(NativeId id) {
  std::string active;
  std::vector<std::string> ours;
  {
    std::lock_guard g(m_);
    for (auto& [label, w] : windows_) {
      if (w->native == 0) continue;
      if (w->native == id) {
        if (!w->focus_given) return;
        active = label;
      }
      ours.push_back(label);
    }
  }
  if (!active.empty()) {
    post([active](WindowModel& m) { (void)m.screen_focus(active, true); });
    return;
  }
  // No active window at all is what withdrawing the focused window leaves
  // for a moment: only another program's window takes the focus away.
  if (id == kNoActiveWindow) return;
  post([ours](WindowModel& m) {
    for (const std::string& label : ours) (void)m.screen_focus(label, false);
  });
}

void BrowserDriver::native_geometry(NativeId id, std::int32_t x, std::int32_t y, std::uint32_t width,
                                    std::uint32_t height) {
  std::string label;
  {
    std::lock_guard g(m_);
    for (auto& [l, w] : windows_) {
      if (w->native != id) continue;
      // Until the browser has our bounds, the window is where it opened.
      if (!w->placed) return;
      w->position = {x, y};
      w->size = {width, height};
      label = l;
      break;
    }
  }
  if (label.empty()) return;
  post([label, x, y, width, height](WindowModel& m) {
    (void)m.screen_geometry(label, PhysicalPosition{x, y}, PhysicalSize{width, height}, 0);
  });
}

void BrowserDriver::native_mapped(NativeId id, bool mapped) {
  if (!mapped) return;
  std::string label;
  double ms = 0;
  {
    std::lock_guard g(m_);
    for (auto& [l, w] : windows_) {
      if (w->native != id || !w->show_started) continue;
      ms = std::chrono::duration<double, std::milli>(Clock::now() - *w->show_started).count();
      w->show_started.reset();
      show_latency_ms_ = ms;
      label = l;
      break;
    }
  }
  if (!label.empty()) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", ms);
    core::write_log_line("[window] " + label + " on screen " + buf + " ms after show");
  }
}

void BrowserDriver::native_gone(NativeId id) {
  std::lock_guard g(m_);
  for (auto& [_, w] : windows_) {
    if (w->native == id) w->native = 0;
  }
}

void BrowserDriver::native_lost() {
  note_no_native("the X11 display went away");
  std::lock_guard g(m_);
  for (auto& [_, w] : windows_) w->native = 0;
}

void BrowserDriver::shutdown() {
  DevToolsPipe* pipe = nullptr;
  int pid = -1;
  {
    std::lock_guard g(m_);
    if (quitting_) return;
    quitting_ = true;
    if (browser_ && !browser_->ended) {
      pid = browser_->pid;
      pipe = browser_->pipe.get();
    }
  }
  if (pid > 0) {
    // Closing the browser closes every window; a browser that does not
    // answer or does not end is killed with everything it started.
    if (pipe != nullptr) (void)pipe->call("Browser.close", Json::object(), std::chrono::milliseconds(1000));
    auto ended = [this] { return !browser_ || browser_->ended; };
    std::unique_lock g(m_);
    if (!ended_cv_.wait_for(g, options_.quit_wait, ended)) {
      core::write_log_line("[window] the browser did not close; ending it");
      ::kill(-pid, SIGTERM);
      ::kill(pid, SIGTERM);
      if (!ended_cv_.wait_for(g, std::chrono::milliseconds(1000), ended)) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        ended_cv_.wait_for(g, std::chrono::milliseconds(2000), ended);
      }
    }
  }
  end_hand_overs();
  std::unique_ptr<Browser> browser;
  std::vector<std::unique_ptr<DevToolsPipe>> retired;
  std::vector<std::string> labels;
  {
    std::lock_guard g(m_);
    browser = std::move(browser_);
    retired.swap(retired_);
    for (auto& [label, _] : windows_) labels.push_back(label);
  }
  // Closing a pipe joins its reader, which may wait for m_: outside the lock.
  if (browser && browser->pipe) browser->pipe->close();
  for (auto& p : retired) p->close();
  std::error_code ec;
  for (const std::string& label : labels) std::filesystem::remove(launch_file(label), ec);
  if (pid > 0) core::write_log_line("[window] browser closed");
}

std::optional<NativeId> BrowserDriver::native_window(const std::string& label) const {
  std::lock_guard g(m_);
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second->native == 0) return std::nullopt;
  return it->second->native;
}

std::optional<int> BrowserDriver::browser_pid() const {
  std::lock_guard g(m_);
  if (!browser_ || browser_->ended) return std::nullopt;
  return browser_->pid;
}

std::optional<double> BrowserDriver::last_show_latency_ms() const {
  std::lock_guard g(m_);
  return show_latency_ms_;
}

}  // namespace twk::host
