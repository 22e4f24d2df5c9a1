// What the delivery fallbacks, the paste prompt and the clipboard commands
// need beyond the capture services: our own windows by label, the result
// window, the pages' events, and a few services of the subsystems above
// capture (the action-error report, done texts, usage events, the voice
// workers), handed in as functions so capture depends on none of them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "capture/capture_services.h"
#include "core/events.h"
#include "core/state/records.h"

namespace twk::capture {

// The labels of our windows that delivery acts on.
inline constexpr std::string_view kResultWindowLabel = "ai-result";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kActionsWindowLabel = "actions";
inline constexpr std::string_view kPastePromptLabel = "paste-prompt";
inline constexpr std::string_view kClipboardPanelLabel = "clipboard";

// A monitor's rectangle in logical pixels.
struct LogicalArea {
  double x = 0;
  double y = 0;
  double width = 1920;
  double height = 1080;
};

// Our windows as delivery sees them. Every operation acts on the open window
// with the label and does nothing when there is none; errors of window
// operations are dropped. Operations may be called from any worker thread
// and return once the window layer has done them (a hide is done before the
// keys that follow it).
class DeliveryUi {
 public:
  virtual ~DeliveryUi() = default;
  virtual bool exists(std::string_view label) = 0;
  virtual void show(std::string_view label) = 0;
  virtual void hide(std::string_view label) = 0;
  virtual void close(std::string_view label) = 0;
  // Which window has the label now (kNoWindow for none), and a close that
  // acts only while the label still names that window: a delayed close
  // never reaches a window opened later under the same label.
  virtual WindowHandle instance(std::string_view label) = 0;
  virtual void close_instance(std::string_view label, WindowHandle which) = 0;
  virtual void focus(std::string_view label) = 0;
  // Moves the window to the logical point and keeps it above every other
  // window without activating it.
  virtual void place_on_top(std::string_view label, double x, double y) = 0;
  // Stores the data as the pending result, then shows the result window with
  // it (building the window when needed). The window layer's error text.
  virtual Status show_ai_result_window(const core::AiResultData& data) = 0;
  // The monitor that holds the window's centre (the one under the cursor for
  // null or an unknown window; 0, 0, 1920, 1080 when none is known).
  virtual LogicalArea window_monitor_area(WindowHandle window) = 0;
};

// Services of the subsystems above capture. Each may be unset: the road
// that needs it then skips that step.
struct DeliveryHooks {
  // Reports a failed delivery as an action error of kind "delivery" with the
  // hint as its message. Takes the state lock itself.
  std::function<void(const std::string& hint)> report_delivery_error;
  // The completion text of an action mode ("Done" for one without).
  std::function<std::string(std::string_view mode)> action_done_text;
  // One usage event with its properties.
  std::function<void(std::string_view event, Json properties)> usage;
  // A notification for the person (title, message), shown without the
  // focus; returns at once.
  std::function<void(const std::string& title, const std::string& message)> notify;
  // The voice flow's two workers (run on a thread of their own).
  std::function<void(const std::string& transcript)> voice_dictation_paste;
  std::function<void(const std::string& transcript, const std::string& mode)> voice_input_process;
};

// Lives as long as the capture subsystem; the pointers are set once the
// window layer and the host exist, before any command runs.
struct DeliveryEnv {
  const CaptureServices& capture;
  DeliveryUi* ui = nullptr;           // null: no window exists
  core::EventSink* events = nullptr;  // null: events are dropped
  DeliveryHooks hooks;

  void emit(std::string_view event, const OrderedJson& payload) const {
    if (events != nullptr) events->emit(event, payload);
  }
  void emit_to(std::string_view label, std::string_view event, const OrderedJson& payload) const {
    if (events != nullptr) events->emit_to(label, event, payload);
  }
  bool window_exists(std::string_view label) const { return ui != nullptr && ui->exists(label); }
  // Window operations that skip a window that is not open.
  void show_if_open(std::string_view label) const {
    if (window_exists(label)) ui->show(label);
  }
  void hide_if_open(std::string_view label) const {
    if (window_exists(label)) ui->hide(label);
  }
  void close_if_open(std::string_view label) const {
    if (window_exists(label)) ui->close(label);
  }
  WindowHandle window_instance(std::string_view label) const {
    return ui != nullptr ? ui->instance(label) : platform::kNoWindow;
  }
  void close_instance(std::string_view label, WindowHandle which) const {
    if (ui != nullptr && which != platform::kNoWindow) ui->close_instance(label, which);
  }
};

}  // namespace twk::capture
