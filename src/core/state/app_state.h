// The one shared, mutable state of the back end: plain data behind one
// mutex. Lock it for each short read or update; copy out what slow work needs
// (the token, the own-key settings, the HTTP client handle, texts) and work
// on the copies after unlocking. Never hold it across a network request, a
// keystroke sequence, a clipboard exchange or a timed wait (the one exception
// is the UI Automation detection of capture, at most 800 ms), and never emit
// an event while holding it. Code that holds it may log; nothing else is
// locked under it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/state/records.h"
#include "platform/clock.h"

namespace twk::ai {
class HttpClient;  // the shared blocking client (AI clients)
}

namespace twk::core {

using platform::Instant;

struct AppState {
  std::string default_language = "English";
  std::optional<std::string> last_action_input;
  std::string auth_token;
  std::optional<std::string> pending_sign_in;
  std::optional<AiResultData> pending_ai_result;
  std::optional<std::pair<std::string, std::string>> ai_result_insert;  // (prompt, mode)
  std::optional<PendingPaste> pending_paste;
  std::vector<ShortcutConfig> custom_shortcuts;
  std::optional<std::pair<std::string, Instant>> shortcuts_cache;
  std::optional<std::pair<std::string, Instant>> modes_cache;
  std::shared_ptr<ai::HttpClient> http;
  ClipboardHistory clipboard_history;
  std::optional<AppContext> app_context;
  std::vector<Workflow> workflows;
  std::string workflow_source_text;
  std::optional<FocusedControl> focused_control;
  std::string context_text;
  std::string context_label;
  std::string palette_pasted_text;
  std::vector<UndoEntry> undo_stack;  // oldest first, at most kMaxUndo
  std::string actions_text;
  // The action mode of the result being delivered ("reply", ...), read by the
  // quick-actions paste and the manual-paste hint.
  std::string delivery_mode;
  std::string last_delivered_text;
  std::optional<std::string> pending_palette_voice_text;
  std::string fallback_app_name;
  std::optional<std::string> live_translate_language;
  std::optional<std::string> double_space_mode;
  // The own-key settings start as those of a missing byok.json; start-up
  // replaces them with what the loader reads.
  std::string byok_api_key;
  std::map<std::string, std::string> byok_keys;
  std::string byok_model = ByokSettings{}.model;
  std::optional<std::string> byok_base_url;
  bool byok_enabled = false;
  Provider byok_provider = Provider::kOpenAi;
  std::string trigger_custom_prompt;
  std::optional<ScreenCapture> region_ocr_capture;
  BuiltinShortcuts builtin_shortcuts;
  Instant action_started_at{};
  std::optional<Instant> workflows_fetched_at;
  std::optional<Instant> main_window_hide_suppressed_until;
  WindowHandle last_foreground_window = platform::kNoWindow;
  // How many times the window in front changed to another application's
  // (our own windows left out), as the foreground tracker saw it.
  std::uint64_t foreground_switches = 0;
  // Each opening of the quick-actions pop-up takes the next number: a
  // delivery started from one opening reports to that opening only.
  std::uint64_t actions_opening = 0;
  std::uint64_t workflow_run_generation = 0;
  WindowHandle capture_window = platform::kNoWindow;
  WindowHandle voice_target_window = platform::kNoWindow;
  WindowHandle delivery_target_window = platform::kNoWindow;
  std::uint64_t main_window_focus_generation = 0;
  std::uint32_t credits_remaining = 0;
  bool action_running = false;
  bool sounds_enabled = true;
  bool notifications_enabled = true;
  bool uia_detection_enabled = true;
  bool workflow_cancel_requested = false;
  bool clipboard_monitor_paused = false;
  bool context_is_selection = false;
  bool palette_run_is_selection = false;
  bool context_from_uia = false;
  bool last_capture_flag = false;
  bool actions_capture_in_progress = false;
  bool actions_capture_done = false;
  bool triggers_enabled = true;
  bool hide_on_blur = true;
  bool notify_on_tray = false;
  bool always_on_top = false;
  bool require_double_space = true;
  bool review_before_insert = false;
  bool trigger_edit_line = false;
  bool sync_listener_started = false;
  bool start_event_sent = false;
  bool custom_shortcuts_registered = false;
  bool summarize_page_pending = false;
  AppCategory target_category = AppCategory::kOther;

  static constexpr std::size_t kMaxUndo = 20;
  static constexpr std::size_t kClipboardHistoryLimit = 50;

  // Puts `entry` on top of the undo stack and drops the oldest entries
  // beyond kMaxUndo.
  void push_undo(UndoEntry entry);

  // The six own-key fields as one record, and back.
  ByokSettings byok_settings() const;
  void set_byok_settings(ByokSettings settings);
};

// What a service or provider request needs, copied out under the lock so
// that the request itself runs without it.
struct RequestContext {
  std::string auth_token;
  ByokSettings byok;
  std::shared_ptr<ai::HttpClient> http;
};

// The managed AppState: one mutex for all fields.
class SharedState {
 public:
  SharedState() = default;
  explicit SharedState(AppState initial) : state_(std::move(initial)) {}
  SharedState(const SharedState&) = delete;
  SharedState& operator=(const SharedState&) = delete;

  // The clock of the threads that use the state. A thread that finds the
  // lock taken waits outside the clock's view (a BlockedScope), so simulated
  // time can move while the holder waits on it (capture holds the lock
  // through a detection of up to 800 ms).
  void set_clock(platform::Clock* clock) { clock_ = clock; }

  // Start-up's step 4 on a state made before it (the composition wires its
  // subsystems to the object first): the initial state, once.
  void fill(AppState initial) {
    auto g = acquire();
    state_ = std::move(initial);
  }

  class Locked {
   public:
    explicit Locked(SharedState& s) : g_(s.acquire()), s_(s.state_) {}
    AppState* operator->() { return &s_; }
    AppState& operator*() { return s_; }

   private:
    std::unique_lock<std::mutex> g_;
    AppState& s_;
  };

  Locked lock() { return Locked(*this); }

  // Runs `f` with the state locked and returns its value; the usual way to
  // copy something out: `auto token = state.with([](AppState& s) { return s.auth_token; });`
  template <class F>
  auto with(F&& f) {
    auto g = acquire();
    return f(state_);
  }

  // Copy-outs for slow work: each takes the lock once, briefly.
  RequestContext request_context();
  std::string auth_token();
  std::shared_ptr<ai::HttpClient> http_client();

 private:
  std::unique_lock<std::mutex> acquire() {
    std::unique_lock<std::mutex> g(m_, std::try_to_lock);
    if (!g.owns_lock()) {
      if (clock_ != nullptr) {
        platform::BlockedScope blocked(*clock_);
        g.lock();
      } else {
        g.lock();
      }
    }
    return g;
  }

  std::mutex m_;
  platform::Clock* clock_ = nullptr;
  AppState state_;
};

}  // namespace twk::core
