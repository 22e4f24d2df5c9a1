#include "ai/ai_subsystem.h"

#include "actions/errors.h"
#include "ai/byok_commands.h"
#include "ai/byok_config.h"

namespace twk::ai {

AiSubsystem::AiSubsystem(const app::Wiring& w, AiOptions options) : w_(w), options_(std::move(options)) {
  if (w_.events() != nullptr) usage_ = std::make_unique<UsageEvents>(w_.state, w_.rt.threads, TWK_VERSION);
}

HttpClientOptions AiSubsystem::http_options() const {
  HttpClientOptions o = shipped_http_options();
  if (options_.origin) {
    const std::string& at = *options_.origin;
    o.endpoints = AiEndpoints{at, at, at, at, at};
  }
  o.clock = &w_.rt.clock;
  return o;
}

void AiSubsystem::load_settings(core::StartupHooks& hooks) {
  hooks.loaders.byok = [] { return load_byok_config(); };
  hooks.make_http_client = [this](const core::HttpClientOptions& limits) {
    HttpClientOptions o = http_options();
    // The network error message names the own service's host.
    actions::set_service_domain(host_of(o.endpoints.service_base_url));
    o.limits.shared_total = limits.total_timeout;
    o.limits.connect = limits.connect_timeout;
    return HttpClient::create(std::move(o));
  };
}

void AiSubsystem::register_commands(core::commands::CommandTable& table) {
  if (w_.events() != nullptr) register_ai_commands(table, AiCommandDeps{w_.state, *w_.events(), w_.rt.blocking});
}

void AiSubsystem::add_setup_steps(core::SetupSteps& steps) {
  if (usage_ == nullptr) return;
  steps.add("usage_scheduler", [usage = usage_.get()] {
    usage->start_scheduler();
    return Status();
  });
}

std::function<void(std::string_view, Json)> AiSubsystem::usage_sender() {
  if (usage_ == nullptr) return {};
  return [usage = usage_.get()](std::string_view event, Json properties) {
    usage->send_event(event, std::move(properties));
  };
}

std::unique_ptr<AiSubsystem> make_ai_subsystem(const app::Wiring& wiring, AiOptions options) {
  return std::make_unique<AiSubsystem>(wiring, std::move(options));
}

}  // namespace twk::ai
