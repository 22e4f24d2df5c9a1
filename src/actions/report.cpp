#include "actions/report.h"

#include <exception>
#include <utility>

#include "base/utf8.h"
#include "core/log.h"
#include "platform/guard.h"

namespace twk::actions {
namespace {

constexpr std::string_view kActionErrorEvent = "action-error";
// A label for the crash line and the thread record; the thread has no name of its own.
const std::string kWatchdogThreadLabel = "typing-popup-watchdog";

std::atomic<std::uint64_t> g_typing_watchdog_generation{0};

// The report never fails its caller: a window, event or notification layer
// that throws is ignored, like a failed close request.
template <class F>
void ignoring_failure(F&& f) noexcept {
  platform::guarded_noexcept_quietly(std::forward<F>(f));
}

void emit_action_error(core::EventSink& events, const std::string& message) {
  ignoring_failure([&] {
    OrderedJson payload = OrderedJson::object();
    payload["message"] = message;
    events.emit(kActionErrorEvent, payload);
  });
}

}  // namespace

std::string action_error_log_line(const ActionError& error, const std::string& message) {
  std::string line = "[action] ";
  line += kind_name(error.kind());
  line += " failed: ";
  if (error.quotes_user_text()) {
    line += std::to_string(utf8::char_count(message));
    line += " chars";
  } else {
    line += message;
  }
  return line;
}

void report_action_error(const ActionContext& app, ActionError error) {
  const ActionError owned = std::move(error);
  std::string message = user_error_message(owned);
  core::write_log_line(action_error_log_line(owned, message));

  if (owned.kind() == ActionErrorKind::kBusy) {
    // The running action is left alone, and no lock is taken: the busy guard
    // may still hold the AppState lock here.
    emit_action_error(app.events, message);
    return;
  }

  std::string title(kind_title(owned.kind()));
  ignoring_failure([&] { app.ui.clear_typing_outcome(); });
  ignoring_failure([&] {
    if (app.ui.typing_popup_exists()) app.ui.close_typing_popup();
  });
  app.state.with([](core::AppState& s) { s.action_running = false; });
  emit_action_error(app.events, message);
  ignoring_failure([&] { app.ui.show_error_notification(std::move(title), std::move(message)); });
}

std::uint64_t typing_watchdog_generation() { return g_typing_watchdog_generation.load(); }

void arm_typing_popup_watchdog(const ActionContext& app, bool is_trigger_hint) {
  const std::uint64_t generation = g_typing_watchdog_generation.fetch_add(1) + 1;
  const platform::Nanos delay =
      is_trigger_hint ? platform::Nanos(kTypingHintWatchdogDelay) : platform::Nanos(kTypingWatchdogDelay);
  ActionContext copy = app;
  app.threads.spawn(kWatchdogThreadLabel,
                    [copy, delay, generation] { typing_popup_watchdog_thread(copy, delay, generation); });
}

void typing_popup_watchdog_thread(ActionContext app, platform::Nanos delay, std::uint64_t generation) {
  app.threads.clock().sleep_for(delay);
  // A later show supersedes this watchdog; a finished action has closed the
  // window already, so it brings no late report.
  if (g_typing_watchdog_generation.load() != generation) return;
  bool open = false;
  ignoring_failure([&] { open = app.ui.typing_popup_exists(); });
  if (!open) return;
  ignoring_failure([&] { app.ui.close_typing_popup(); });
  report_action_error(app, ActionError::network());
}

}  // namespace twk::actions
