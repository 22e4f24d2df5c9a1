#include "capture/capture_subsystem.h"

#include "capture/context_commands.h"
#include "capture/delivery_commands.h"
#include "capture/text_detection.h"
#include "capture/undo_stack.h"

namespace twk::capture {

CaptureSubsystem::CaptureSubsystem(const core::Wiring& w)
    : rt_(w.rt), input_lock_(w.rt.clock), services_{w.desktop.desktop(), w.rt.clock, w.rt.threads, w.state,
                                                    w.window_by_label,   input_lock_} {}

void CaptureSubsystem::register_commands(core::commands::CommandTable& table) {
  register_capture_commands(table, services_);
  register_context_commands(table, services_);
  // The host's event sink exists once the host is attached, before this.
  delivery_.events = rt_.events;
  if (!delivery_.hooks.usage) delivery_.hooks.usage = usage_;
  register_delivery_commands(table, delivery_);
  register_undo_commands(table, services_, [this](std::string_view surface, std::string_view mode) {
    if (!usage_) return;
    Json props = Json::object();
    props["mode"] = std::string(mode);
    props["surface"] = std::string(surface);
    usage_("action_used", std::move(props));
  });
}

void CaptureSubsystem::add_setup_steps(core::SetupSteps& steps) {
  add_tracker_steps(steps, services_, typed_text_reset_);
}

void CaptureSubsystem::set_delivery_ui(std::unique_ptr<DeliveryUi> ui) {
  delivery_ui_ = std::move(ui);
  delivery_.ui = delivery_ui_.get();
}

std::unique_ptr<CaptureSubsystem> make_capture_subsystem(const core::Wiring& wiring) {
  return std::make_unique<CaptureSubsystem>(wiring);
}

}  // namespace twk::capture
