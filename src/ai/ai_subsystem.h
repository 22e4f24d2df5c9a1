// The AI clients as a subsystem: the own-key settings file, the shared HTTP
// client (its origins, and the service host named in network errors), the
// own-key commands and the usage events with their six-hourly scheduler.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ai/http_client.h"
#include "ai/usage_events.h"
#include "app/subsystem.h"
#include "base/json.h"

namespace twk::ai {

struct AiOptions {
  // Every AI origin (own service and providers) at this one origin, such as
  // a loopback test peer. Test mode only.
  std::optional<std::string> origin;
};

class AiSubsystem final : public app::Subsystem {
 public:
  AiSubsystem(const app::Wiring& wiring, AiOptions options);

  std::string_view name() const override { return "ai"; }
  void load_settings(core::StartupHooks& hooks) override;
  void register_commands(core::commands::CommandTable& table) override;
  void add_setup_steps(core::SetupSteps& steps) override;

  // Sends one usage event; dropped without pages (nobody to sign in) and
  // while nobody is signed in.
  std::function<void(std::string_view event, Json properties)> usage_sender();
  // The options of the shared HTTP client, with the origins in force.
  HttpClientOptions http_options() const;

 private:
  app::Wiring w_;
  AiOptions options_;
  // Only with pages: usage events need a signed-in user.
  std::unique_ptr<UsageEvents> usage_;
};

std::unique_ptr<AiSubsystem> make_ai_subsystem(const app::Wiring& wiring, AiOptions options = {});

}  // namespace twk::ai
