// The browser driver's side of the window model: the model's requests
// (build, show, hide, focus, change, destroy) turned into DevTools calls and
// native window requests, and the browser's target events.
#include "host/browser_driver.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <system_error>
#include <utility>

#include "core/log.h"
#include "core/paths.h"
#include "host/browser_driver_parts.h"
#include "host/page_server.h"
#include "host/x11_windows.h"
#include "platform/guard.h"

namespace twk::host {
// The page's focus question names the blank page by its path.
static_assert(std::string_view(kPageFocusState).find("location.pathname !== '/__twk/blank'") !=
                  std::string_view::npos &&
              kBlankPagePath == "/__twk/blank");

namespace {

using Clock = std::chrono::steady_clock;

// "http://127.0.0.1:8123/voice.html?s=..." -> "http://127.0.0.1:8123"; ""
// for an address without a scheme.
std::string page_origin(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  const std::size_t path = url.find_first_of("/?#", scheme + 3);
  return std::string(url.substr(0, path));
}

}  // namespace

PageAddress split_page_secret(std::string_view url) {
  PageAddress out;
  const std::size_t hash = url.find('#');
  if (hash == std::string_view::npos) {
    out.url = std::string(url);
    return out;
  }
  std::string rest;
  std::string_view fragment = url.substr(hash + 1);
  for (;;) {
    const std::size_t amp = fragment.find('&');
    const std::string_view part = fragment.substr(0, amp);
    if (part.substr(0, 4) == "twk=") {
      out.secret = std::string(part.substr(4));
    } else if (!part.empty()) {
      if (!rest.empty()) rest += '&';
      rest += part;
    }
    if (amp == std::string_view::npos) break;
    fragment = fragment.substr(amp + 1);
  }
  out.url = std::string(url.substr(0, hash));
  if (!rest.empty()) out.url += "#" + rest;
  return out;
}

std::string secret_script(std::string_view origin, std::string_view secret) {
  // The key is the one ui/host.js reads.
  const std::string key = "'twk-bridge-secret'";
  const std::string store =
      secret.empty() ? "sessionStorage.removeItem(" + key + ");"
                     : "sessionStorage.setItem(" + key + ", " + dump_compact(Json(std::string(secret))) + ");";
  return "(() => { try { if (location.origin === " + dump_compact(Json(std::string(origin))) + ") " + store +
         " } catch (_) {} })();";
}

BrowserDriver::BrowserDriver(Options options, platform::EventLoop& loop) : options_(std::move(options)), loop_(loop) {
  core::create_private_dir(options_.profile_dir);
  {
    std::ifstream kept(options_.profile_dir / kPageThemeFile);
    std::string name;
    if (kept >> name) theme_ = parse_page_theme(name).value_or(kDefaultPageTheme);
  }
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
  alive_.reset();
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
  std::optional<Taken> taken;
  bool waits = false;
  Rgba background;
  {
    std::lock_guard g(m_);
    background = prepaint(window);
    auto w = std::make_unique<Win>();
    w->label = window.label;
    PageAddress address = split_page_secret(url);
    w->url = std::move(address.url);
    w->secret = std::move(address.secret);
    w->want = window;
    if (origin_.empty()) origin_ = page_origin(url);
    // Every window takes a ready window where one is: the host maps it
    // itself, marked not to take the focus unless asked. The browser maps a
    // window of its own launch as the active one and stamps its hints just
    // before, so on a loaded machine the window manager can read those
    // before ours and give a notification or the typing indicator the focus
    // for a moment, with the keys a person types meanwhile. A pop-up closed
    // gives its window back as a ready one.
    taken = take_ready(*w);
    // Built in advance while none is ready: a window of its own would be
    // mapped by the browser, which may put it on the screen for a moment
    // however it is hinted. It takes the next ready window instead.
    waits = !taken && window.built_in_advance && !window.visible && options_.keep_spare_window && native_ &&
            native_->available();
    w->awaits_ready_window = waits;
    windows_[window.label] = std::move(w);
  }
  if (taken) {
    use_ready_window(window, *taken, background);
  } else if (waits) {
    core::write_log_line("[window] " + window.label + " waits for the ready window");
    schedule_spare(std::chrono::milliseconds(0));  // nothing when one is on its way
  } else {
    open(window.label);
  }
}

std::optional<BrowserDriver::Taken> BrowserDriver::take_ready(Win& w) {
  Taken t;
  if (!take_spare(w, &t.spare_name)) return std::nullopt;
  t.pipe = browser_->pipe.get();
  t.target = w.target;
  t.native = w.native;
  t.binder = binder_;
  w.flags = NativeFlags{w.want.always_on_top, w.want.skip_taskbar, w.want.decorations};
  w.taken_page_loading = true;
  w.opening = Clock::now();
  w.off_screen = true;
  return t;
}

void BrowserDriver::give_ready_window() {
  std::weak_ptr<int> alive = alive_;
  loop_.post([this, alive] {
    if (!alive.lock()) return;
    std::optional<Taken> taken;
    WindowState window;
    Rgba background;
    {
      std::lock_guard g(m_);
      for (auto& [label, w] : windows_) {
        // Shown meanwhile, it opened a window of its own.
        if (!w->awaits_ready_window || w->page_open || w->want.visible) continue;
        taken = take_ready(*w);
        if (!taken) return;
        w->awaits_ready_window = false;
        window = w->want;
        background = prepaint(window);
        break;
      }
    }
    if (taken) {
      use_ready_window(window, *taken, background);
    } else {
      schedule_spare(options_.spare_delay);  // the next one, while fewer are ready
    }
  });
}

// The ready window becomes this one: its name first (the name it keeps
// while its page loads), its page, its place, its hints, then the screen
// once the new page's document is parsed (its fields exist and take the
// keys typed from then on), as a window the browser just opened.
void BrowserDriver::use_ready_window(const WindowState& window, const Taken& taken, Rgba background) {
  const NativeId native = taken.native;
  core::write_log_line("[window] " + window.label + " opened in the ready window");
  if (!taken.spare_name.empty()) native_->unwatch(instance_of(taken.spare_name));
  native_->set_title(native, screen_title(window));
  // At its place before it shows: the ready window still has the last
  // window's place and size, or the browser's own.
  native_->place_hidden(native, native_rect(window), native_colour(background));
  const std::string label = window.label;
  const std::string target = taken.target;
  navigate(taken.pipe, label, target, [this, label, target](DevToolsPipe* p, const std::string& session) {
    Json ready = Json::object();
    ready["expression"] =
        "new Promise((r) => document.readyState === 'loading' ? "
        "addEventListener('DOMContentLoaded', () => r(), {once: true}) : r())";
    ready["awaitPromise"] = true;
    p->send(
        "Runtime.evaluate", std::move(ready), [this, label, target](const Result<Json>&) { show_taken(label, target); },
        session);
  });
  place(label);
  native_->set_flags(native, NativeFlags{window.always_on_top, window.skip_taskbar, window.decorations});
  std::weak_ptr<int> alive = alive_;
  loop_.post_after(kTakenShowBound, [this, alive, label, target] {
    if (auto still = alive.lock()) show_taken(label, target);
  });
  if (taken.binder && window.handle != platform::kNoWindow) taken.binder(window.handle, native);
  schedule_spare(options_.spare_delay);
}

void BrowserDriver::show_taken(const std::string& label, const std::string& target) {
  NativeId id = 0;
  bool focus = false;
  bool activate = false;
  bool page_now = false;
  {
    std::lock_guard g(m_);
    auto it = windows_.find(label);
    if (quitting_ || it == windows_.end() || it->second->target != target ||
        !std::exchange(it->second->taken_page_loading, false) || !it->second->want.visible || !native_ ||
        !native_->available()) {
      // Built in advance: nobody waits for it. Any other window is shown
      // right after its build, which may come after its page was parsed:
      // that one is still opening.
      if (it != windows_.end() && !it->second->want.visible && it->second->want.built_in_advance) {
        it->second->opening.reset();
      }
      return;
    }
    Win& w = *it->second;
    id = w.native;
    focus = w.want.focus_on_show;
    activate = std::exchange(w.activate_when_shown, false);
    w.show_started = Clock::now();
    // Focused while its page loaded (the quick actions once their capture
    // is over): its page takes the focus, and the keys held for it, too.
    // The window may be the active one already (the browser mapped it while
    // its page loaded, and the window manager gave it the focus).
    w.page_focus_pending = false;
    page_now = (focus || activate) && focus_page_when_active(w);
    if (id != 0) {
      w.off_screen = false;
      w.place_settles = true;
    }
  }
  if (id == 0) return;
  native_->show(id, focus);
  if (activate) native_->activate(id);
  place(label);
  if (page_now) focus_page(label, id, kPageFocusTries);
}

// The ready window's empty page, in the pages' theme colour (what shows
// for a moment as a pop-up takes it); nothing once it is no longer ready.
PageAddress BrowserDriver::spare_address(const std::string& target) {
  std::lock_guard g(m_);
  if (spare_of(target) == nullptr) return {};
  const std::string colour = css_colour(prepaint_colour(Rgba{0, 0, 0, 0}, theme_));
  return {origin_ + std::string(kBlankPagePath) + "?bg=" + colour.substr(1), {}};
}

bool BrowserDriver::take_spare(Win& w, std::string* name) {
  if (!options_.keep_spare_window || quitting_ || !browser_ || browser_->ended || !browser_->pipe ||
      !browser_->pipe->is_open() || !native_ || !native_->available()) {
    return false;
  }
  for (auto it = spares_.begin(); it != spares_.end(); ++it) {
    if (!(*it)->ready()) continue;
    w.target = (*it)->target;
    w.window_id = (*it)->window_id;
    w.native = (*it)->native;
    w.page_open = true;
    w.closing = false;
    w.placed = false;
    *name = (*it)->name;
    spares_.erase(it);
    return true;
  }
  return false;
}

BrowserDriver::Spare* BrowserDriver::spare_of(const std::string& target) {
  for (auto& s : spares_) {
    if (!target.empty() && s->target == target) return s.get();
  }
  return nullptr;
}

bool BrowserDriver::any_opening() const {
  const auto now = Clock::now();
  for (const auto& [label, w] : windows_) {
    if (w->opening && now - *w->opening < options_.opening_bound) return true;
  }
  return false;
}

bool BrowserDriver::any_spare_ready() const { return ready_windows() > 0; }

std::size_t BrowserDriver::ready_windows() const {
  return static_cast<std::size_t>(
      std::count_if(spares_.begin(), spares_.end(), [](const auto& s) { return s->ready(); }));
}

bool BrowserDriver::spare_ready() const {
  std::lock_guard g(m_);
  return any_spare_ready();
}

std::uint64_t BrowserDriver::placements(const std::string& label) const {
  std::lock_guard g(m_);
  auto it = windows_.find(label);
  return it != windows_.end() ? it->second->placements : 0;
}

void BrowserDriver::schedule_spare(std::chrono::milliseconds delay) {
  if (!options_.keep_spare_window) return;
  std::weak_ptr<int> alive = alive_;
  loop_.post_after(delay, [this, alive] {
    if (auto still = alive.lock()) make_spare();
  });
}

void BrowserDriver::shown(const WindowState& window) {
  NativeId id = 0;
  bool open_page = false;
  bool was_off_screen = false;
  bool on_its_way = false;  // built hidden, its window not yet found: it maps at its place
  Rgba background;
  {
    std::lock_guard g(m_);
    auto it = windows_.find(window.label);
    if (it == windows_.end() || quitting_) return;
    Win& w = *it->second;
    w.want = window;
    background = prepaint(window);
    if (w.taken_page_loading) {
      // Taken from the ready window: it shows as its page is parsed.
    } else if (!w.page_open) {
      open_page = true;
    } else if (w.native != 0 && native_ && native_->available()) {
      id = w.native;
      w.show_started = Clock::now();
      // Shown again without the focus, it keeps a page focus asked for
      // since (the quick actions, focused once their capture is over).
      if (window.focus_on_show) w.page_focus_pending = true;
      was_off_screen = std::exchange(w.off_screen, false);
      if (was_off_screen) w.place_settles = true;
    } else if (w.native == 0 && std::exchange(w.off_screen, false)) {
      on_its_way = native_ && native_->available();
      was_off_screen = true;
    }
  }
  const NativeFlags flags{window.always_on_top, window.skip_taskbar, window.decorations};
  if (open_page) {
    open(window.label);
  } else if (id != 0) {
    // Moved while hidden (a panel shown again at the pointer's monitor): it
    // comes back at its new place, not first at its old one.
    native_->place_hidden(id, native_rect(window), native_colour(background));
    native_->show(id, window.focus_on_show);
    if (was_off_screen) place(window.label);
  } else if (on_its_way) {
    // Opened hidden (the model builds every window hidden and shows it
    // after): it is to map as a shown window now, not iconic.
    const std::string instance = instance_of(window.label);
    native_->unwatch(instance);
    native_->place_at_map(instance, native_rect(window), native_colour(background), flags);
    if (window.focus_on_show) {
      native_->watch(instance, screen_title(window));
    } else {
      native_->watch_unfocused(instance, screen_title(window));
    }
    place(window.label);
  } else if (was_off_screen) {
    place(window.label);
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
    w.opening.reset();
    w.activate_when_shown = false;
    // A focus given to a window put away goes with it.
    w.focus_pending = false;
    w.page_focus_pending = false;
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
  bool active_now = false;
  {
    std::lock_guard g(m_);
    auto it = windows_.find(window.label);
    if (it == windows_.end()) return;
    Win& w = *it->second;
    w.want = window;
    w.focus_given = true;
    id = w.native;
    // Not on the display yet: the focus is given as the window comes (a
    // pop-up that captured the selection before its window appeared would
    // otherwise never take the person's keys).
    w.focus_pending = id == 0;
    if (w.taken_page_loading) {
      w.activate_when_shown = true;
      return;
    }
    // The page takes the keys too, once the window is active. The browser
    // gives them to it by itself only when the window was never put away:
    // one withdrawn while it had them (the clipboard panel hidden by its
    // Escape, and shown again) comes back active with nothing in it
    // focused.
    if (id != 0 && w.want.visible) active_now = focus_page_when_active(w);
  }
  if (id == 0 || !native_ || !native_->available()) return;
  native_->activate(id);
  if (active_now) focus_page(window.label, id, kPageFocusTries);
}

bool BrowserDriver::focus_page_when_active(Win& w) {
  const bool now = w.native != 0 && active_native_ == w.native;
  w.page_focus_pending = !now;
  return now;
}

Rgba BrowserDriver::prepaint(const WindowState& window) const {
  return prepaint_colour(window.window_background, theme_);
}

// Kept for the next start when it changes; the windows opened from now on
// take its colour.
void BrowserDriver::page_theme(PageTheme theme) {
  {
    std::lock_guard g(m_);
    if (theme_ == theme) return;
    theme_ = theme;
  }
  const std::filesystem::path path = options_.profile_dir / kPageThemeFile;
  const std::filesystem::path fresh = path.string() + ".new";
  {
    std::ofstream out(fresh, std::ios::trunc);
    out << page_theme_name(theme) << '\n';
    if (!out.flush()) return;
  }
  std::error_code ec;
  std::filesystem::rename(fresh, path, ec);
}

// The microphone permission (by its Permissions API name) is the page
// origin's, kept in the profile: a denial stays until it is set back to
// asking.
void BrowserDriver::reset_microphone(const WindowState& window) {
  std::string origin;
  DevToolsPipe* pipe = nullptr;
  {
    std::lock_guard g(m_);
    auto it = windows_.find(window.label);
    if (it == windows_.end() || !browser_ || !browser_->pipe) return;
    origin = page_origin(it->second->url);
    pipe = browser_->pipe.get();
  }
  if (origin.empty()) return;
  Json p = Json::object();
  p["permission"] = Json{{"name", "microphone"}};
  p["setting"] = "prompt";
  p["origin"] = origin;
  pipe->send("Browser.setPermission", std::move(p));
}

void BrowserDriver::changed(const WindowState& window) {
  bool place_it = false;
  NativeId id = 0;
  NativeFlags flags{window.always_on_top, window.skip_taskbar, window.decorations};
  bool flags_changed = false;
  bool title_changed = false;
  std::string instance;           // a window on its way: its name goes with the watch
  bool place_at_map = false;      // a window on its way: its place before its first map follows the model
  bool place_off_screen = false;  // kept off the screen: the host moves it, the browser has it when shown
  Rgba background;
  {
    std::lock_guard g(m_);
    auto it = windows_.find(window.label);
    if (it == windows_.end()) return;
    Win& w = *it->second;
    const WindowState before = w.want;
    w.want = window;
    place_it = w.window_id && (window.outer_position != w.position || window.inner_size != w.size ||
                               window.minimized != before.minimized || window.maximized != before.maximized);
    const bool moved = window.outer_position != before.outer_position || window.inner_size != before.inner_size;
    place_at_map = w.native == 0 && w.page_open && moved;
    place_off_screen = w.native != 0 && w.off_screen && moved;
    background = prepaint(window);
    id = w.native;
    flags_changed = id != 0 && (!w.flags || !(*w.flags == flags));
    if (flags_changed) w.flags = flags;
    title_changed = window.title != before.title;
    if (title_changed && id == 0 && w.page_open) instance = instance_of(window.label);
  }
  if (native_ && native_->available() && place_at_map) {
    // Before the bounds go to the browser: the host never puts the window
    // at an older place than the browser's.
    native_->place_at_map(instance_of(window.label), native_rect(window), native_colour(background), flags);
  }
  // Moved while the browser is not given bounds (a pop-up placed at the
  // pointer while its page loads in the ready window): it comes on the
  // screen at its new place, not first at the one it was taken at.
  if (native_ && native_->available() && place_off_screen) {
    native_->place_hidden(id, native_rect(window), native_colour(background));
  }
  if (place_it) place(window.label);
  if (native_ && native_->available()) {
    if (flags_changed) native_->set_flags(id, flags);
    if (title_changed && id != 0) native_->set_title(id, screen_title(window));
    if (!instance.empty()) native_->watch(instance, screen_title(window));
  }
}

void BrowserDriver::destroyed(const std::string& label, platform::WindowHandle) {
  std::string target;
  DevToolsPipe* pipe = nullptr;
  NativeId kept = 0;
  platform::WindowHandle handle = platform::kNoWindow;
  NativeBinder binder;
  {
    std::lock_guard g(m_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    Win& w = *it->second;
    target = w.target;
    if (browser_) pipe = browser_->pipe.get();
    // Kept as a ready window while fewer than kReadyWindows are: withdrawn
    // at once, its page left for the empty one, so that the next window
    // built needs no new browser window. It is the first taken: its
    // renderer has run our pages, where a window just made ready loads the
    // next page in a new renderer, seconds slower on a busy machine.
    // Not on a browser whose pipe closed: it ended, and its end is on its
    // way (the next browser makes its own ready window).
    if (options_.keep_spare_window && ready_windows() < kReadyWindows && !quitting_ && pipe != nullptr &&
        !browser_->ended && pipe->is_open() && !target.empty() && w.window_id && w.native != 0 && native_ &&
        native_->available() && !origin_.empty()) {
      auto spare = std::make_unique<Spare>();
      spare->target = target;
      spare->window_id = w.window_id;
      spare->native = w.native;
      spares_.insert(spares_.begin(), std::move(spare));
      kept = w.native;
      handle = w.want.handle;
      binder = binder_;
    }
    windows_.erase(it);
  }
  if (native_) native_->unwatch(instance_of(label));
  if (kept != 0) {
    native_->hide(kept);
    if (binder && handle != platform::kNoWindow) binder(handle, 0);
    load(pipe, "the ready window", target, [this, target] { return spare_address(target); });
    give_ready_window();
  } else if (!target.empty() && pipe != nullptr) {
    Json p = Json::object();
    p["targetId"] = target;
    pipe->send("Target.closeTarget", std::move(p));
  }
  // A page still on its way is closed when the browser reports it: its
  // launch file no longer belongs to a window.
  std::error_code ec;
  std::filesystem::remove(launch_file(label), ec);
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
    bool spare = false;
    {
      std::lock_guard g(m_);
      if (!browser_ || browser_->generation != generation || !browser_->pipe) return;
      pipe = browser_->pipe.get();
      auto it = windows_.find(label);
      if (it != windows_.end() && it->second->page_open && it->second->target.empty() && !quitting_) {
        it->second->target = target;
        ours = true;
      } else if (!quitting_) {
        for (auto& s : spares_) {
          if (s->name.empty() || s->name != label || !s->target.empty()) continue;
          s->target = target;
          spare = true;
        }
      }
    }
    Json p = Json::object();
    p["targetId"] = target;
    if (spare) {
      load(pipe, "the ready window", target, [this, target] { return spare_address(target); });
      pipe->send("Browser.getWindowForTarget", std::move(p), [this, target](Result<Json> r) {
        if (!r) return;
        {
          std::lock_guard g(m_);
          if (Spare* s = spare_of(target)) s->window_id = r->value("windowId", std::int64_t{-1});
        }
        give_ready_window();
      });
      return;
    }
    if (!ours) {
      // A window that was closed or rebuilt while its page was on its way.
      pipe->send("Target.closeTarget", std::move(p));
      return;
    }
    navigate(pipe, label, target);
    // The first window of a browser: the ready window follows.
    schedule_spare(options_.spare_delay);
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
    std::string reopen;
    bool waits = false;
    {
      std::lock_guard g(m_);
      if (quitting_) return;
      sessions_.erase(target);
      std::erase_if(spares_, [&](const auto& s) { return s->target == target; });
      for (auto& [l, w] : windows_) {
        if (w->target != target) continue;
        w->target.clear();
        w->window_id.reset();
        w->native = 0;
        w->placed = false;
        w->page_open = false;
        w->opening.reset();
        // The ready window went as it was taken, before the new page was
        // in it: nobody closed this window, which opens on its own.
        if (std::exchange(w->taken_page_loading, false)) {
          w->closing = false;
          // Built in advance: it waits for the next one, as it did first.
          waits = w->awaits_ready_window = w->want.built_in_advance && !w->want.visible;
          reopen = l;
        } else if (!std::exchange(w->closing, false)) {
          label = l;
        }
        break;
      }
    }
    if (!reopen.empty()) {
      core::write_log_line("[window] " + reopen + ": the ready window it took went away");
      if (waits) {
        give_ready_window();
        schedule_spare(std::chrono::milliseconds(0));  // nothing when one is there or on its way
      } else {
        open(reopen);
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

// Loads the window's page into its target.
void BrowserDriver::navigate(DevToolsPipe* pipe, const std::string& label, const std::string& target, Loaded loaded) {
  load(
      pipe, label, target,
      [this, pipe, label, target]() -> PageAddress {
        std::lock_guard g(m_);
        auto it = windows_.find(label);
        if (it == windows_.end() || it->second->target != target || !browser_ || browser_->pipe.get() != pipe)
          return {};
        return {it->second->url, it->second->secret};
      },
      std::move(loaded));
}

// Attach, give the secret's script, navigate; `address` is asked once
// attached (the secret is never logged). The session stays attached while
// the page is the target's, so that the script also serves a reload; the
// target's next load or its end lets it go. A load whose session went that
// way before it finished was overtaken on purpose and is not logged.
void BrowserDriver::load(DevToolsPipe* pipe, const std::string& what, const std::string& target,
                         std::function<PageAddress()> address, Loaded loaded) {
  const auto failed = [what](const std::string& error) {
    if (error == DevToolsPipe::kSessionEnded) return;
    core::write_log_line("[window] " + what + " could not load its page: " + error);
  };
  Json attach = Json::object();
  attach["targetId"] = target;
  attach["flatten"] = true;
  pipe->send("Target.attachToTarget", std::move(attach),
             [this, pipe, failed, target, address = std::move(address), loaded = std::move(loaded)](Result<Json> r) {
               if (!r) {
                 failed(r.error());
                 return;
               }
               const std::string session = get_string(*r, "sessionId").value_or("");
               const PageAddress page = address();
               std::string previous;
               {
                 std::lock_guard g(m_);
                 auto& kept = sessions_[target];
                 previous = std::exchange(kept, page.url.empty() ? std::string() : session);
                 if (kept.empty()) sessions_.erase(target);
               }
               for (const std::string& s : {previous, page.url.empty() ? session : std::string()}) {
                 if (s.empty()) continue;
                 Json detach = Json::object();
                 detach["sessionId"] = s;
                 pipe->send("Target.detachFromTarget", std::move(detach));
               }
               if (page.url.empty()) return;
               pipe->send("Page.enable", Json::object(), {}, session);
               Json script = Json::object();
               script["source"] = secret_script(page_origin(page.url), page.secret);
               pipe->send(
                   "Page.addScriptToEvaluateOnNewDocument", std::move(script),
                   [pipe, failed, session, url = page.url, loaded](const Result<Json>& added) {
                     if (!added) {
                       failed(added.error());
                       return;
                     }
                     Json nav = Json::object();
                     nav["url"] = url;
                     pipe->send(
                         "Page.navigate", std::move(nav),
                         [failed, pipe, session, loaded](const Result<Json>& done) {
                           if (!done) failed(done.error());
                           if (loaded) loaded(pipe, session);
                         },
                         session);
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
  std::pair<PhysicalPosition, PhysicalSize> given;
  {
    std::lock_guard g(m_);
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second->window_id || !browser_ || !browser_->pipe || it->second->off_screen) {
      return;
    }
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
    given = {w.position, w.size};
    ++w.bounds_given;
    window_id = *w.window_id;
    pipe = browser_->pipe.get();
  }
  Json p = Json::object();
  p["windowId"] = window_id;
  p["bounds"] = std::move(bounds);
  pipe->send("Browser.setWindowBounds", std::move(p), [this, label, window_id, given](const Result<Json>&) {
    std::uint64_t placement = 0;
    {
      std::lock_guard g(m_);
      auto it = windows_.find(label);
      if (it == windows_.end() || it->second->window_id != window_id) return;
      Win& w = *it->second;
      w.placed = true;
      w.held_report.reset();
      placement = ++w.placements;
      // On the screen at these bounds already (shown again where it was):
      // the browser has nothing to change and no report is to come, so a
      // report from now on is a person's move, not an older one. Held, it
      // would be put back as bounds the browser kept.
      w.settling = w.place_settles || !on_screen_at(w.native, given.first, given.second);
      if (!w.settling) return;
    }
    std::weak_ptr<int> alive = alive_;
    loop_.post_after(kBoundsSettleBound, [this, alive, label, window_id, placement] {
      if (auto still = alive.lock()) settled(label, window_id, placement);
    });
  });
  if (state != "normal") {
    Json s = Json::object();
    s["windowId"] = window_id;
    s["bounds"] = Json::object({{"windowState", state}});
    pipe->send("Browser.setWindowBounds", std::move(s));
  }
}

std::optional<double> BrowserDriver::last_show_latency_ms() const {
  std::lock_guard g(m_);
  return show_latency_ms_;
}

}  // namespace twk::host
