// Text capture as a subsystem: the capture services the flows above it are
// built on (desktop, clock, threads, state, our windows by label and the
// process-wide input lock) and the capture commands.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "base/json.h"
#include "capture/app_context.h"
#include "capture/capture_services.h"
#include "capture/delivery_env.h"
#include "capture/input_lock.h"
#include "capture/undo_stack.h"
#include "core/subsystem.h"

namespace twk::capture {

class CaptureSubsystem final : public core::Subsystem {
 public:
  explicit CaptureSubsystem(const core::Wiring& wiring);

  std::string_view name() const override { return "capture"; }
  void required_hooks(core::RequiredHooks& hooks) const override;
  void register_commands(core::commands::CommandTable& table) override;
  void add_setup_steps(core::SetupSteps& steps) override;

  // For the subsystems built on capture; lives as long as this subsystem.
  const CaptureServices& services() const { return services_; }
  // Where the typed-trigger engine installs the reset that the foreground
  // tracker runs when the user switches applications.
  TypedTextReset& typed_text_reset() { return typed_text_reset_; }
  // What wakes the app-context tracker when the stored context is emptied
  // outside it (a sign-out).
  AppContextRefresh& app_context_refresh() { return app_context_refresh_; }

  // The AI clients' usage events (an accepted undo is reported as used);
  // unset: nothing is reported. Set before the commands are registered.
  using UsageSender = std::function<void(std::string_view event, Json properties)>;
  void set_usage_sender(UsageSender sender) { usage_ = std::move(sender); }

  // The undo shortcut's body: the undo command's, its usage event included.
  void undo_last_insertion() const;

  // Delivery's windows and the services of the subsystems above capture,
  // set by the composition before the commands run.
  void set_delivery_ui(std::unique_ptr<DeliveryUi> ui);
  DeliveryHooks& delivery_hooks() { return delivery_.hooks; }
  const DeliveryEnv& delivery() const { return delivery_; }

 private:
  core::Runtime& rt_;  // its event sink is set once the host is attached
  const bool with_windows_;
  InputLock input_lock_;
  CaptureServices services_;
  std::unique_ptr<DeliveryUi> delivery_ui_;
  DeliveryEnv delivery_{services_, nullptr, nullptr, {}};
  TypedTextReset typed_text_reset_;
  AppContextRefresh app_context_refresh_;
  UsageSender usage_;

  // An accepted undo's usage event, through usage_.
  void undo_used(std::string_view surface, std::string_view mode) const;
  // Undo's usage event and its notification.
  UndoHooks undo_hooks() const;
};

std::unique_ptr<CaptureSubsystem> make_capture_subsystem(const core::Wiring& wiring);

}  // namespace twk::capture
