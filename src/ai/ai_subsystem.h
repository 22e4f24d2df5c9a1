// The AI clients as a subsystem: the own-key settings file, the shared HTTP
// client (its origins, and the service host named in network errors), the
// own-key commands, the usage events with their six-hourly scheduler, and
// the account: sign-in, credits, account commands, sync and feedback.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ai/account_deps.h"
#include "ai/http_client.h"
#include "ai/usage_events.h"
#include "base/json.h"
#include "core/subsystem.h"
#include "platform/worker_pool.h"

namespace twk::ai {

struct AiOptions {
  // Every AI origin (own service and providers) at this one origin, such as
  // a loopback test peer. Test mode only.
  std::optional<std::string> origin;
  // The analytics client's ingestion origin with a test key. Test mode only.
  std::optional<std::string> analytics_origin;
};

class SignIn;
class SyncListener;

class AiSubsystem final : public core::Subsystem {
 public:
  AiSubsystem(const core::Wiring& wiring, AiOptions options);
  ~AiSubsystem() override;

  std::string_view name() const override { return "ai"; }
  void load_settings(core::StartupHooks& hooks) override;
  void register_commands(core::commands::CommandTable& table) override;
  void add_setup_steps(core::SetupSteps& steps) override;

  // Sends one usage event; dropped without pages (nobody to sign in) and
  // while nobody is signed in.
  std::function<void(std::string_view event, Json properties)> usage_sender();
  // The options of the shared HTTP client, with the origins in force.
  HttpClientOptions http_options() const;
  // Starts one refresh of the credit balance (the main window's focus);
  // unset without pages.
  std::function<void()> credits_refresher();
  // The pool where blocking service calls of commands wait.
  platform::WorkerPool& service_calls() { return service_calls_; }
  // The clipboard history's deleter of image files, used at sign-out. Set
  // before start-up runs; until then sign-out removes each item's file
  // itself.
  void set_history_image_deleter(HistoryImageDeleter deleter);
  // Told after a sign-out emptied the stored app context. Set before
  // start-up runs.
  void set_app_context_emptied(std::function<void()> told);
  // True while a device sign-in started by this process polls for its
  // token (the sign-in link accepts a token then); false without pages.
  bool sign_in_polling() const;
  // The usage events of this process; null without pages.
  UsageEvents* usage_events() { return usage_.get(); }

 private:
  core::Wiring w_;
  AiOptions options_;
  // Only with pages: usage events need a signed-in user.
  std::unique_ptr<UsageEvents> usage_;
  platform::WorkerPool service_calls_;
  // The account clients, only with pages (their events have somewhere to go).
  std::unique_ptr<AccountDeps> account_;
  std::unique_ptr<SignIn> sign_in_;
  std::unique_ptr<SyncListener> sync_;
};

std::unique_ptr<AiSubsystem> make_ai_subsystem(const core::Wiring& wiring, AiOptions options = {});

}  // namespace twk::ai
