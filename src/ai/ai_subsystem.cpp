#include "ai/ai_subsystem.h"

#include "ai/account_commands.h"
#include "ai/analytics_config.h"
#include "ai/byok_commands.h"
#include "ai/byok_config.h"
#include "ai/credits.h"
#include "ai/feedback.h"
#include "ai/sign_in.h"
#include "ai/sync_listener.h"
#include "core/ai_outcome.h"

namespace twk::ai {

// Blocking service calls of the commands wait here, apart from the one
// serial worker of the blocking sync commands.
constexpr std::size_t kServiceCallThreads = 8;

AiSubsystem::AiSubsystem(const core::Wiring& w, AiOptions options)
    : w_(w), options_(std::move(options)), service_calls_(w.rt.threads, "service-call", kServiceCallThreads) {
  if (w_.events() == nullptr) return;
  usage_ = std::make_unique<UsageEvents>(w_.state, w_.rt.threads, TWK_VERSION);
  account_ = std::make_unique<AccountDeps>(AccountDeps{w_.state,
                                                       *w_.events(),
                                                       w_.rt.threads,
                                                       service_calls_,
                                                       w_.rt.opener,
                                                       [u = usage_.get()] { u->send_session_start_once(); },
                                                       {},
                                                       {}});
  sign_in_ = std::make_unique<SignIn>(*account_);
  sync_ = std::make_unique<SyncListener>(*account_);
}

AiSubsystem::~AiSubsystem() { service_calls_.stop(); }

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
    core::set_service_domain(host_of(o.endpoints.service_base_url));
    o.limits.shared_total = limits.total_timeout;
    o.limits.connect = limits.connect_timeout;
    return HttpClient::create(std::move(o));
  };
}

void AiSubsystem::register_commands(core::commands::CommandTable& table) {
  if (w_.events() == nullptr) return;
  register_ai_commands(table, AiCommandDeps{w_.state, *w_.events(), w_.rt.blocking});
  sign_in_->register_commands(table);
  register_credits_command(table, *account_);
  register_account_commands(table, *account_);
  sync_->register_commands(table);
  register_feedback_commands(table, *account_);
  register_analytics_config_command(table, options_.analytics_origin);
}

std::function<void()> AiSubsystem::credits_refresher() {
  if (account_ == nullptr) return {};
  return [d = account_.get()] { fetch_credits(*d); };
}

void AiSubsystem::set_history_image_deleter(HistoryImageDeleter deleter) {
  if (account_ != nullptr) account_->delete_history_images = std::move(deleter);
}

void AiSubsystem::set_app_context_emptied(std::function<void()> told) {
  if (account_ != nullptr) account_->app_context_emptied = std::move(told);
}

bool AiSubsystem::sign_in_polling() const { return sign_in_ != nullptr && sign_in_->poll_running(); }

void AiSubsystem::add_setup_steps(core::SetupSteps& steps) {
  if (usage_ == nullptr) return;
  steps.add("usage_scheduler",
            [usage = usage_.get()] { return core::thread_started(usage->start_scheduler(), "usage-scheduler"); });
}

std::function<void(std::string_view, Json)> AiSubsystem::usage_sender() {
  if (usage_ == nullptr) return {};
  return [usage = usage_.get()](std::string_view event, Json properties) {
    usage->send_event(event, std::move(properties));
  };
}

std::unique_ptr<AiSubsystem> make_ai_subsystem(const core::Wiring& wiring, AiOptions options) {
  return std::make_unique<AiSubsystem>(wiring, std::move(options));
}

}  // namespace twk::ai
