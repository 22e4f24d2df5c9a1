// The rendering mode a run starts with. Without a saved mode every run
// starts without GPU acceleration; the GPU is tried only after a blank start
// stored "gpu" in render-mode.json, and never once 5 blank starts in a row
// were counted. The web view reads its extra browser arguments from the
// environment, so start-up sets them before any window or thread exists.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/clock.h"
#include "platform/threads.h"

namespace twk::core {

inline constexpr const char* kRenderModeFile = "render-mode.json";
inline constexpr const char* kBrowserArgsVariable = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
inline constexpr std::uint64_t kRenderAttemptLimit = 5;

// True exactly when render-mode.json in the data folder can be read and
// parsed, its `attempts` is not an unsigned integer of 5 or more, and its
// `mode` is the string "gpu".
bool should_start_with_gpu();

// The process environment, as start-up sees it.
class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's bytes; nullopt when unset.
  virtual std::optional<std::string> get(const std::string& name) const = 0;
  // The system's error text when the variable cannot be set.
  virtual Status set(const std::string& name, const std::string& value) = 0;
};

// getenv/setenv of this process. Only start-up, before any thread exists,
// may set variables.
class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) const override;
  Status set(const std::string& name, const std::string& value) override;
};

// The browser arguments with the GPU switched off: "--disable-gpu" after the
// inherited value and one space, or alone when it is unset, empty or not
// valid UTF-8. A value that already holds the switch still gets it again.
std::string browser_args_without_gpu(const std::optional<std::string>& inherited);

// Chromium does not read the web view's variable: the switches its command
// line gets for the variable's value. Software rendering ("--disable-gpu" as
// one of the value's words) turns the GPU off and composites in software;
// anything else adds nothing.
std::vector<std::string> chromium_render_switches(const std::optional<std::string>& browser_args);

// Start-up's first step. GPU: logs "[render] starting with GPU acceleration
// (previous mode failed to render)" and leaves the environment alone.
// Otherwise sets the browser arguments without the GPU, logging nothing.
// Answers whether the run uses the GPU, or the error of setting the variable.
Result<bool> apply_render_mode(Environment& env);

// --- the blank-window fallback ---

// The watchdog's wait for the main page's boot: from the browser's start
// while nothing showed the page loading, else from the latest sign of
// loading (a browser window found on the display, the page's first
// request, a later request, its bridge connecting).
inline constexpr platform::Millis kBlankWindowWait{12'000};
// However busy the page looks, a page not booted this long after the
// browser started is taken as blank: a page that keeps loading for a
// minute has painted nothing a person could use either.
inline constexpr platform::Millis kSlowStartLimit{60'000};
// How often a slow start is checked for its boot.
inline constexpr platform::Millis kSlowStartCheck{250};
inline constexpr std::string_view kNothingRenderedCaption = "Tarnwick AI - nothing rendered";

// The dialog's text, paragraphs two line feeds apart: the pages did not
// paint, and the rendering the next start uses (`next_mode` "gpu" or
// "nogpu", as the flip stored it).
std::string nothing_rendered_message(std::string_view next_mode);

// What the watchdog hears of the main page's loading. The host reports from
// its network thread, so every member is a lock-free atomic and no call
// blocks.
class PageLoadProgress {
 public:
  explicit PageLoadProgress(platform::Clock& clock) : clock_(clock) {}
  // The main page's document was requested.
  void page_requested();
  // A window of the browser appeared on the display. On a busy machine the
  // browser maps its window seconds before it gets to request the page (the
  // window starts on a local placeholder and is sent to the page once the
  // browser answers): it runs and is on its way, a slow start, not a blank
  // one. A browser that never gets a window up gives no such sign.
  void browser_window_found();
  // A further request answered, or the page's bridge connecting; counted
  // only once the page was requested or the browser's window found.
  void page_activity();
  // When loading first / last showed.
  std::optional<platform::Instant> first_sign() const { return at(first_); }
  std::optional<platform::Instant> latest_activity() const { return at(latest_); }

 private:
  std::optional<platform::Instant> at(const std::atomic<std::int64_t>& ns) const;
  std::int64_t stamp() const;
  platform::Clock& clock_;
  std::atomic<std::int64_t> first_{0};  // 0: not yet
  std::atomic<std::int64_t> latest_{0};
};

// Body of `frontend_ready`: marks the main page as rendered; when
// render-mode.json exists (any content) stores the mode that worked with its
// count reset; logs "[window] main frontend booted" once per process.
void frontend_ready();

// Stores the other mode for the next start and counts the blank start;
// answers the record written, as {"attempts":n,"mode":m}.
std::string flip_render_mode_after_blank_session();

struct BlankWindowWatchdog {
  platform::Clock& clock;
  // The main page's loading as the host sees it; null: never requested.
  const PageLoadProgress* progress = nullptr;
  // A dialog the person must answer, with no owner; returns when it is
  // closed. Nothing is opened after it: on this platform there is no web
  // view runtime to download.
  std::function<void(std::string_view caption, std::string_view message)> show_dialog;
};

// The watchdog's body, started with the browser. After kBlankWindowWait
// without a boot: a page with no sign of loading is blank (logged, the stored mode
// flipped, the dialog shown); a page that is loading is a slow start
// (logged, nothing flipped) and is waited for until kBlankWindowWait passes
// without a sign of loading or kSlowStartLimit after the start, when it is
// blank too.
void blank_window_watchdog(const BlankWindowWatchdog& w);

// Starts the watchdog on a thread of its own; false when it cannot start.
bool start_blank_window_watchdog(platform::ThreadSpawner& threads, BlankWindowWatchdog w);

}  // namespace twk::core
