#include "capture/app_context.h"

#include <array>
#include <utility>

#include "base/strings.h"
#include "base/utf8.h"
#include "capture/input_focus.h"
#include "platform/clock.h"
#include "platform/resting_poll.h"
#include "platform/terminal_keys.h"

namespace twk::capture {

namespace {

// The part after the last of the given separators (all of it without one).
std::string_view file_name(std::string_view path, std::string_view separators) {
  const std::size_t cut = path.find_last_of(separators);
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Removes every trailing repetition of `suffix` (case-sensitive).
std::string_view strip_repeated(std::string_view s, std::string_view suffix) {
  while (s.ends_with(suffix)) s.remove_suffix(suffix.size());
  return s;
}

// The first character upper-cased (it may become several), the rest as is.
std::string upper_first(std::string_view s) {
  if (s.empty()) return {};
  std::size_t i = 0;
  const char32_t first = utf8::decode(s, i);
  std::string out;
  out.reserve(s.size() + 2);
  append_unicode_upper(out, first);
  out.append(s.substr(i));
  return out;
}

struct FriendlyName {
  std::string_view stem;  // ASCII lower case
  std::string_view name;
};

constexpr std::array<FriendlyName, 18> kFriendlyNames{{
    {"olk", "Outlook"},
    {"code", "VS Code"},
    {"excel", "Excel"},
    {"slack", "Slack"},
    {"teams", "Teams"},
    {"msedge", "Edge"},
    {"chrome", "Chrome"},
    {"notion", "Notion"},
    {"winword", "Word"},
    {"outlook", "Outlook"},
    {"firefox", "Firefox"},
    {"notepad", "Notepad"},
    {"discord", "Discord"},
    {"powerpnt", "PowerPoint"},
    {"ms-teams", "Teams"},
    {"obsidian", "Obsidian"},
    {"notepad++", "Notepad++"},
    {"thunderbird", "Thunderbird"},
}};

}  // namespace

AppContext app_context_of_window(const CaptureServices& s, WindowHandle window) {
  AppContext context;
  if (window == platform::kNoWindow) return context;
  auto& windows = s.desktop.windows;
  const auto owner = windows.window_thread_process_id(window);
  // An elevated process cannot be opened and a path longer than the buffer
  // cannot be read: the app stays empty either way. The name is cut at either
  // separator: a Linux image path has only slashes.
  if (owner.process_id != 0) {
    if (auto path = s.desktop.processes.image_path(owner.process_id, kImagePathUnits)) {
      context.app = std::string(file_name(utf8::from_utf16(*path), "\\/"));
    }
  }
  context.title = utf8::from_utf16(windows.window_text(window, kTitleUnits));
  context.category = app_category(context.app, context.title);
  // A terminal whose program name tells nothing (xterm, st, foot, or one run
  // by an interpreter) is known by its window class, as the delivery knows it.
  if (context.category == AppCategory::kOther) {
    const auto window_class = windows.class_name(window, kClassUnits);
    if (window_class && platform::is_terminal_class(*window_class)) context.category = AppCategory::kTerminal;
  }
  return context;
}

AppContext foreground_app_context(const CaptureServices& s) {
  return app_context_of_window(s, s.desktop.windows.foreground_window());
}

void remember_foreground_app(const CaptureServices& s) {
  WindowHandle window = s.desktop.windows.foreground_window();
  if (is_own_process_window(s, window)) {
    // Opened from one of ours (the launcher's row, say): the person's
    // application is the one that was in front before ours came, as the
    // foreground tracker recorded it. Ours, still in front while it closes,
    // is never the target.
    window = s.state.with([](const core::AppState& st) { return st.last_foreground_window; });
    if (!window_exists(s, window)) return;
  }
  if (window == platform::kNoWindow) return;
  AppContext context = app_context_of_window(s, window);
  s.state.with([&](core::AppState& st) {
    st.delivery_target_window = window;
    st.target_category = context.category;
    st.app_context = std::move(context);
  });
}

bool target_needs_wm_paste(const CaptureServices& s) {
  const AppContext context = foreground_app_context(s);
  if (context.category == AppCategory::kDocument) return true;
  constexpr std::string_view kNeedsPaste = "notion";
  return ascii_lower(context.app).find(kNeedsPaste) != std::string::npos ||
         ascii_lower(context.title).find(kNeedsPaste) != std::string::npos;
}

std::string app_display_name(std::string_view path) {
  std::string_view name = file_name(trim(path), "\\/");
  name = strip_repeated(name, ".exe");
  name = strip_repeated(name, ".app");
  name = strip_repeated(name, ".Root");
  return upper_first(name);
}

std::string friendly_app_name(std::string_view path) {
  std::string_view stem = file_name(path, "/\\");
  stem = strip_repeated(stem, ".exe");
  stem = strip_repeated(stem, ".EXE");
  if (stem.empty()) return {};
  const std::string lower = ascii_lower(stem);
  for (const FriendlyName& known : kFriendlyNames) {
    if (known.stem == lower) return std::string(known.name);
  }
  return upper_first(stem);
}

void app_context_tracker_tick(const CaptureServices& s) {
  AppContext context;
  try {
    context = foreground_app_context(s);
  } catch (const platform::ClockShutdown&) {
    throw;
  } catch (...) {
    return;  // an unexpected failure skips this tick only
  }
  s.state.with([&](core::AppState& st) { st.app_context = std::move(context); });
}

ForegroundTracker::ForegroundTracker(const CaptureServices& s, const TypedTextReset& reset) : s_(s), reset_(reset) {}

void ForegroundTracker::find_main_window() {
  for (int attempt = 0; attempt < kMainWindowSearchTries; ++attempt) {
    s_.clock.sleep_for(kMainWindowSearchStep);
    if (!s_.window_by_label) continue;
    if (auto main = s_.window_by_label("main"); main && *main != platform::kNoWindow) {
      main_ = *main;
      return;
    }
  }
}

bool ForegroundTracker::is_skipped(WindowHandle window) const {
  if (window == platform::kNoWindow || window == main_) return true;
  if (s_.window_by_label) {
    if (auto preview = s_.window_by_label("preview"); preview && *preview == window) return true;
  }
  auto& windows = s_.desktop.windows;
  return windows.window_thread_process_id(window).process_id == windows.current_process_id();
}

void ForegroundTracker::tick(std::optional<platform::Instant> announced) {
  const WindowHandle window = s_.desktop.windows.foreground_window();
  if (is_skipped(window)) return;
  const bool switched = window != previous_;
  s_.state.with([window, switched](core::AppState& st) {
    st.last_foreground_window = window;
    if (switched) ++st.foreground_switches;
  });
  // The state lock is released here; only now the trigger engine's lock.
  if (switched) {
    // A tick falls up to a period after the switch: a person who switches
    // and starts a trigger at once has typed its start into the new window
    // by then.
    reset_.run(announced.value_or(s_.clock.now()));
    previous_ = window;
  }
}

namespace {

// The trackers never end: a tick that fails is skipped (only the clock's
// shut-down ends the loop). False when it failed.
template <class F>
bool run_tick(F&& tick) {
  try {
    tick();
    return true;
  } catch (const platform::ClockShutdown&) {
    throw;
  } catch (...) {
    return false;
  }
}

}  // namespace

void app_context_tracker_thread(const CaptureServices& s, AppContextRefresh& refresh) {
  // The context is the foreground window's application and title: while
  // neither changes, a tick would store the same again. A failed tick is
  // tried again a period later.
  platform::RestingPoll poll(s.clock, kAppContextPeriod);
  poll.set_watch(s.desktop.windows.watch_foreground_title(poll.listener()));
  refresh.install(poll.listener());
  struct Uninstall {
    AppContextRefresh& refresh;
    ~Uninstall() { refresh.install({}); }
  } uninstall{refresh};
  bool settled = false;
  for (;;) {
    poll.wait(settled);
    settled = run_tick([&s] { app_context_tracker_tick(s); });
  }
}

void foreground_tracker_thread(const CaptureServices& s, const TypedTextReset& reset) {
  ForegroundTracker tracker(s, reset);
  tracker.find_main_window();
  // A tick with the same foreground window as the last one changes nothing,
  // so between foreground changes the tracker rests instead of waking five
  // times a second; a change is still seen at the tick where polling would
  // see it. A failed tick is tried again a period later.
  platform::RestingPoll poll(s.clock, kForegroundPeriod);
  poll.set_watch(s.desktop.windows.watch_foreground(poll.listener()));
  bool settled = false;
  for (;;) {
    poll.wait(settled);
    settled = run_tick([&tracker, &poll] { tracker.tick(poll.last_notice()); });
  }
}

bool start_app_context_tracker(const CaptureServices& s, AppContextRefresh& refresh) {
  return s.threads.spawn("app-context-tracker", [&s, &refresh] { app_context_tracker_thread(s, refresh); });
}

bool start_foreground_tracker(const CaptureServices& s, const TypedTextReset& reset) {
  return s.threads.spawn("foreground-tracker", [&s, &reset] { foreground_tracker_thread(s, reset); });
}

void add_tracker_steps(core::SetupSteps& steps, const CaptureServices& s, const TypedTextReset& reset,
                       AppContextRefresh& refresh) {
  steps.add("app_context_tracker", [&s, &refresh]() -> Status {
    return core::thread_started(start_app_context_tracker(s, refresh), "app-context-tracker");
  });
  steps.add("foreground_tracker", [&s, &reset]() -> Status {
    return core::thread_started(start_foreground_tracker(s, reset), "foreground-tracker");
  });
}

}  // namespace twk::capture
