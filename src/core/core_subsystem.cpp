#include "core/core_subsystem.h"

#include "core/commands/core_commands.h"

namespace twk::core {
namespace {

class CoreSubsystem final : public app::Subsystem {
 public:
  CoreSubsystem(const app::Wiring& w, CoreNeeds needs) : w_(w), needs_(std::move(needs)) {}

  std::string_view name() const override { return "core"; }

  void register_commands(commands::CommandTable& table) override {
    register_core_commands(table, CoreCommandDeps{
                                      w_.state,
                                      w_.rt.opener,
                                      [&loop = w_.rt.loop](int code) { app::request_exit(loop, code); },
                                      w_.events(),
                                  });
    if (needs_.trigger_list) register_get_triggers(table, needs_.trigger_list);
  }

  void add_setup_steps(SetupSteps& steps) override {
    add_banner_step(steps, w_.context.version, w_.rt.process);
    add_crash_filter_step(steps);
    if (w_.events() != nullptr) add_model_ready_step(steps, *w_.events());
  }

 private:
  app::Wiring w_;
  CoreNeeds needs_;
};

}  // namespace

std::unique_ptr<app::Subsystem> make_core_subsystem(const app::Wiring& wiring, CoreNeeds needs) {
  return std::make_unique<CoreSubsystem>(wiring, std::move(needs));
}

}  // namespace twk::core
