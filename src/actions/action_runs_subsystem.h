// The actions that drive other applications, as a subsystem: the
// capture-and-run flow behind the user's mode shortcuts, the launcher, the mode-trigger
// runner, the action-error report over our windows (also capture's delivery
// error report) and the AI assistance commands. Built only with a host (it
// reports through the pages and the typing pop-up).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "actions/action_runs.h"
#include "actions/launcher.h"
#include "actions/quick_actions.h"
#include "ai/assistance.h"
#include "capture/capture_subsystem.h"
#include "core/subsystem.h"
#include "windows/actions_window.h"
#include "windows/window_env.h"

namespace twk::actions {

// The mode name under which a bound shortcut opens the quick-actions pop-up.
inline constexpr std::string_view kQuickActionsShortcutMode = "actions";

// Capture provides the services; this subsystem gives capture's delivery
// its windows and the reports of the layers above it.
struct ActionRunsNeeds {
  capture::CaptureSubsystem& capture;
  windows::WindowEnv& windows;
  // The AI clients' pool of blocking service calls (the assistance commands).
  platform::WorkerPool& service_calls;
  // The quick-actions pop-up: its openings get the capture and the failed
  // paste report from here. Null: quick actions run without reopening it.
  windows::ActionsWindow* actions_window = nullptr;
};

class ActionRunsSubsystem final : public core::Subsystem {
 public:
  ActionRunsSubsystem(const core::Wiring& wiring, const ActionRunsNeeds& needs);
  ~ActionRunsSubsystem() override;

  std::string_view name() const override { return "actions"; }
  void register_commands(core::commands::CommandTable& table) override;

  // For the runners built on these actions; lives as long as this subsystem.
  const ActionRuns& runs() const { return *runs_; }
  // The launcher's commands and runners; the composition sets its calls
  // into the typing pop-up and the workflows.
  LauncherEnv& launcher() { return *launcher_; }
  // The quick-actions back end; the typing pop-up's processing label is
  // wired by the owner of that pop-up (`windows.show_processing_popup`).
  QuickActions& quick_actions() { return *quick_; }

 private:
  void wire_quick_actions(const ActionRunsNeeds& needs);

  struct Parts;
  core::Wiring w_;
  std::unique_ptr<Parts> parts_;
  std::unique_ptr<ActionRuns> runs_;
  std::unique_ptr<LauncherEnv> launcher_;
  std::unique_ptr<QuickActions> quick_;
  windows::ActionsWindow* actions_window_ = nullptr;
  ai::AssistanceDeps assistance_;
};

std::unique_ptr<ActionRunsSubsystem> make_action_runs_subsystem(const core::Wiring& wiring,
                                                                const ActionRunsNeeds& needs);

}  // namespace twk::actions
