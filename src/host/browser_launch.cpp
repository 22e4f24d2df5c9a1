// The browser's process: starting it on a window's launch file, handing
// later windows to it by a second launch, noticing that it ended, and
// ending it when the program quits.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "core/paths.h"
#include "core/render_mode.h"
#include "host/browser_driver.h"
#include "host/browser_driver_parts.h"

extern char** environ;

namespace twk::host {
namespace {

// A pipe end away from the descriptors the browser gets (3 and 4), so that
// the child's dup2 of one never overwrites another.
int high_fd(int fd) {
  if (fd < 0) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return moved;
}

}  // namespace

// The file an app window opens with: a blank page of our title, owner-only,
// in the colour the window shows until its page paints (the browser paints
// this page first, white without a colour of its own). Its path names the
// window (the browser reports the page by it and names the window's class
// after it); the page itself is then loaded over the DevTools pipe, so the
// window's secret is neither in a command line nor in a file. (A file page
// forwarding to the server would be refused as a request from another
// site.)
Result<std::filesystem::path> write_launch_file(const std::filesystem::path& path, Rgba background) {
  core::create_private_dir(path.parent_path());
  const std::string text = std::string("<!doctype html><html translate=\"no\"><meta charset=\"utf-8\"><title>") +
                           kUnnamedWindowTitle + "</title><style>:root{background:" + css_colour(background) +
                           "}</style>\n";
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::string("cannot write the launch file: ") + std::generic_category().message(errno));
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!ok) return fail("cannot write the launch file");
  return path;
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

std::filesystem::path BrowserDriver::launch_file(const std::string& label) const {
  return options_.profile_dir / "launch" / (label + ".html");
}

void BrowserDriver::open(const std::string& label) {
  bool unfocused = false;
  bool hidden = false;
  std::string title;
  NativeRect place;
  Rgba background;
  NativeFlags flags;
  {
    std::lock_guard g(m_);
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second->page_open || quitting_) return;
    title = screen_title(it->second->want);
    it->second->off_screen = !it->second->want.visible;
    place = native_rect(it->second->want);
    background = prepaint(it->second->want);
    flags = {it->second->want.always_on_top, it->second->want.skip_taskbar, it->second->want.decorations};
    unfocused = !it->second->want.focus_on_show;
    hidden = !it->second->want.visible;
    it->second->page_open = true;
    it->second->closing = false;
    it->second->placed = false;
    it->second->mapped_once = false;
  }
  auto launch = write_launch_file(launch_file(label), background);
  if (!launch) {
    core::write_log_line("[window] " + label + " could not open: " + launch.error());
    std::lock_guard g(m_);
    if (auto it = windows_.find(label); it != windows_.end()) it->second->page_open = false;
    return;
  }
  // The browser maps every window it opens as the active one: a window
  // built hidden starts iconic (the window manager keeps it off the screen,
  // its page loads all the same), and a window that is not to take the
  // focus is marked before, so that the keys a person is typing elsewhere
  // never land in it.
  if (native_ && native_->available()) {
    native_->place_at_map(instance_of(label), place, native_colour(background), flags);
    if (hidden) {
      native_->watch_hidden(instance_of(label), title);
    } else if (unfocused) {
      native_->watch_unfocused(instance_of(label), title);
    } else {
      native_->watch(instance_of(label), title);
    }
  }
  bool running = false;
  {
    std::lock_guard g(m_);
    running = browser_ != nullptr && !browser_->ended;
    if (running && !browser_->up) {
      // Handed over once the browser answers (browser_up).
      browser_->waiting.push_back(label);
      return;
    }
  }
  const bool ok = running ? hand_over_window(label, *launch) : start_browser(launch->string());
  if (!ok) {
    std::lock_guard g(m_);
    if (auto it = windows_.find(label); it != windows_.end()) it->second->page_open = false;
    return;
  }
  if (!running) core::write_log_line("[window] " + label + " opened in the browser");
}

bool BrowserDriver::hand_over_window(const std::string& label, const std::filesystem::path& launch) {
  auto handed = options_.hand_over(hand_over_argv(launch));
  if (!handed) {
    core::write_log_line("[window] " + label + " could not open: " + handed.error());
    return false;
  }
  track_hand_over(*handed);
  core::write_log_line("[window] " + label + " opened in the browser");
  return true;
}

void BrowserDriver::browser_up(std::uint64_t generation) {
  std::vector<std::string> labels;
  {
    std::lock_guard g(m_);
    if (!browser_ || browser_->generation != generation || browser_->ended || quitting_) return;
    browser_->up = true;
    for (const std::string& label : std::exchange(browser_->waiting, {})) {
      // Still to open: not destroyed, closed or found meanwhile.
      auto it = windows_.find(label);
      if (it != windows_.end() && it->second->page_open && it->second->target.empty()) labels.push_back(label);
    }
  }
  for (const std::string& label : labels) {
    if (hand_over_window(label, launch_file(label))) continue;
    std::lock_guard g(m_);
    if (auto it = windows_.find(label); it != windows_.end()) it->second->page_open = false;
  }
  // Its first window came before it answered: the ready window follows now.
  schedule_spare(options_.spare_delay);
}

// The running browser takes a window over its profile's singleton.
std::vector<std::string> BrowserDriver::hand_over_argv(const std::filesystem::path& launch) const {
  std::vector<std::string> argv = {options_.chromium, "--user-data-dir=" + options_.profile_dir.string(),
                                   "--no-first-run", "--no-default-browser-check"};
  if (::geteuid() == 0) {
    argv.push_back("--no-sandbox");
    argv.push_back("--test-type");
  }
  argv.push_back("--app=file://" + launch.string());
  return argv;
}

// Opens a ready window by a second launch, one at a time while fewer than
// kReadyWindows are kept and the browser is up (it is never what starts the
// browser). Its launch name starts with a dot, which no window's label does.
void BrowserDriver::make_spare() {
  std::string name;
  Rgba background;
  {
    std::lock_guard g(m_);
    if (any_opening() && !quitting_) {
      schedule_spare(options_.spare_delay);
      return;
    }
    // Not yet any window's: the theme's own colour.
    background = prepaint_colour(Rgba{0, 0, 0, 0}, theme_);
    const bool on_its_way = std::any_of(spares_.begin(), spares_.end(), [](const auto& s) { return !s->ready(); });
    if (!options_.keep_spare_window || quitting_ || on_its_way || spares_.size() >= kReadyWindows || !browser_ ||
        browser_->ended || !browser_->up || origin_.empty() || !native_ || !native_->available()) {
      return;
    }
    name = ".ready-" + std::to_string(++spare_names_);
    auto spare = std::make_unique<Spare>();
    spare->name = name;
    spares_.push_back(std::move(spare));
  }
  auto launch = write_launch_file(launch_file(name), background);
  Result<int> handed = fail(launch ? std::string() : launch.error());
  if (launch) {
    native_->watch_hidden(instance_of(name), kUnnamedWindowTitle);
    handed = options_.hand_over(hand_over_argv(*launch));
  }
  if (!handed) {
    core::write_log_line("[window] the ready window could not open: " + handed.error());
    std::lock_guard g(m_);
    std::erase_if(spares_, [&](const auto& s) { return s->name == name; });
    return;
  }
  track_hand_over(*handed);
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
                                   "--keep-alive-for-test",
                                   // The main window's completion sound plays without a click.
                                   "--autoplay-policy=no-user-gesture-required",
                                   // The pages translate themselves: the browser's translation bar
                                   // would cover a pop-up's header whenever the interface language
                                   // is not the browser's. No page goes back or forward: a page
                                   // left stays in no cache, and the next page of a window kept
                                   // ready loads in the renderer the window has (a cached page
                                   // would make the browser start another). The pages' fields
                                   // are ours, never a site's: without its form-prediction
                                   // service, the browser does not look the service's host up
                                   // every few seconds while a page with fields is open.
                                   "--disable-features=Translate,BackForwardCache,AutofillServerCommunication"};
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
  if (options_.fake_microphone) {
    argv.push_back("--use-fake-device-for-media-stream");
    argv.push_back("--use-fake-ui-for-media-stream");
    argv.push_back("--use-file-for-fake-audio-capture=" + options_.fake_microphone->string());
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
  // Also reports the targets that exist already (the first window). Its
  // answer says that the browser is up.
  Json discover = Json::object();
  discover["discover"] = true;
  commands->send("Target.setDiscoverTargets", std::move(discover), [this, generation](const Result<Json>& r) {
    if (r) browser_up(generation);
  });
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
    spares_.clear();
    sessions_.clear();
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
  for (std::uint64_t n = 1; n <= spare_names_; ++n)
    std::filesystem::remove(launch_file(".ready-" + std::to_string(n)), ec);
  if (pid > 0) core::write_log_line("[window] browser closed");
}

std::optional<int> BrowserDriver::browser_pid() const {
  std::lock_guard g(m_);
  if (!browser_ || browser_->ended) return std::nullopt;
  return browser_->pid;
}

}  // namespace twk::host
