// The actions that drive other applications, as a subsystem: the
// capture-and-run flow behind the user's mode shortcuts, the mode-trigger
// runner, and the action-error report over our windows; it also hands
// capture's delivery its windows and its error report. Built only with a
// host (it reports through the pages and the typing pop-up).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "actions/action_runs.h"
#include "app/subsystem.h"
#include "capture/capture_subsystem.h"
#include "windows/window_env.h"

namespace twk::actions {

// Capture provides the services; this subsystem gives capture's delivery
// its windows and the reports of the layers above it.
struct ActionRunsNeeds {
  capture::CaptureSubsystem& capture;
  windows::WindowEnv& windows;
};

class ActionRunsSubsystem final : public app::Subsystem {
 public:
  ActionRunsSubsystem(const app::Wiring& wiring, const ActionRunsNeeds& needs);
  ~ActionRunsSubsystem() override;

  std::string_view name() const override { return "actions"; }

  // Binds a global shortcut to an action mode: each press runs the
  // capture-and-run flow on a "do_process" thread of its own. An invalid or
  // taken combination is an error.
  Status bind_mode_shortcut(const std::string& keys, const std::string& mode,
                            const std::optional<std::string>& language);

  // For the runners built on these actions; lives as long as this subsystem.
  const ActionRuns& runs() const { return *runs_; }

 private:
  struct Parts;
  app::Wiring w_;
  std::unique_ptr<Parts> parts_;
  std::unique_ptr<ActionRuns> runs_;
};

// Delivery's windows over the window layer: look-ups, show, hide, close and
// focus by label, and the result window with its pending data.
std::unique_ptr<capture::DeliveryUi> make_window_delivery_ui(windows::WindowEnv& env);

std::unique_ptr<ActionRunsSubsystem> make_action_runs_subsystem(const app::Wiring& wiring,
                                                                const ActionRunsNeeds& needs);

}  // namespace twk::actions
