#include "capture/capture_subsystem.h"

#include "capture/context_commands.h"
#include "capture/delivery_commands.h"
#include "capture/text_detection.h"
#include "capture/undo_stack.h"

namespace twk::capture {

CaptureSubsystem::CaptureSubsystem(const core::Wiring& w)
    : rt_(w.rt), with_windows_(w.host != nullptr), input_lock_(w.rt.clock), services_{w.desktop.desktop(),
                                                                                      w.rt.clock,
                                                                                      w.rt.threads,
                                                                                      w.state,
                                                                                      w.window_by_label,
                                                                                      input_lock_} {}

void CaptureSubsystem::register_commands(core::commands::CommandTable& table) {
  register_capture_commands(table, services_);
  register_context_commands(table, services_);
  // The host's event sink exists once the host is attached, before this.
  delivery_.events = rt_.events;
  if (!delivery_.hooks.usage) delivery_.hooks.usage = usage_;
  register_delivery_commands(table, delivery_);
  register_undo_commands(table, services_, undo_hooks());
}

UndoHooks CaptureSubsystem::undo_hooks() const {
  UndoHooks hooks;
  hooks.usage = [this](std::string_view surface, std::string_view mode) { undo_used(surface, mode); };
  // Read when an undo runs: the layers above set it after this is built.
  hooks.notify = [this](const std::string& title, const std::string& message) {
    if (delivery_.hooks.notify) delivery_.hooks.notify(title, message);
  };
  return hooks;
}

void CaptureSubsystem::undo_used(std::string_view surface, std::string_view mode) const {
  if (!usage_) return;
  Json props = Json::object();
  props["mode"] = std::string(mode);
  props["surface"] = std::string(surface);
  usage_("action_used", std::move(props));
}

void CaptureSubsystem::undo_last_insertion() const {
  // The undo shortcut's body: its own keys are the person's presses it allows.
  const std::size_t keys =
      accelerator_key_count(services_.state.with([](core::AppState& st) { return st.builtin_shortcuts.undo; }));
  (void)capture::undo_last_insertion(services_, undo_hooks(), keys);
}

void CaptureSubsystem::required_hooks(core::RequiredHooks& hooks) const {
  hooks.add("capture.delivery.action_done_text", delivery_.hooks.action_done_text);
  hooks.add("capture.delivery.voice_dictation_paste", delivery_.hooks.voice_dictation_paste);
  hooks.add("capture.delivery.voice_input_process", delivery_.hooks.voice_input_process);
  if (!with_windows_) return;
  hooks.add("capture.delivery.ui", delivery_.ui);
  hooks.add("capture.delivery.report_delivery_error", delivery_.hooks.report_delivery_error);
  hooks.add("capture.delivery.notify", delivery_.hooks.notify);
}

void CaptureSubsystem::add_setup_steps(core::SetupSteps& steps) {
  add_tracker_steps(steps, services_, typed_text_reset_, app_context_refresh_);
}

void CaptureSubsystem::set_delivery_ui(std::unique_ptr<DeliveryUi> ui) {
  delivery_ui_ = std::move(ui);
  delivery_.ui = delivery_ui_.get();
}

std::unique_ptr<CaptureSubsystem> make_capture_subsystem(const core::Wiring& wiring) {
  return std::make_unique<CaptureSubsystem>(wiring);
}

}  // namespace twk::capture
