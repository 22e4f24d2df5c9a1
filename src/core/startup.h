// Start-up: the process from its first instruction to the event loop, in a
// fixed order.
//   1. the rendering mode (render_mode.h), before any window or thread;
//   2. the host services, in their order (host_services.h);
//   3. the initial AppState from the settings files, each falling back to
//      its default: own-key settings, the constant language and the start
//      instant, the empty user shortcut list, the shared HTTP client, the
//      empty clipboard history, the workflows, triggers-enabled.txt,
//      trigger-prompt.txt, the built-in shortcuts;
//   4. the state handed to the host;
//   5. the setup step, the window-event hook and the command dispatcher
//      installed;
//   6. the application context built on a thread with an 8 MiB stack;
//   7. the host built from it, which runs the setup step.
// Any failure ends the process with exit code 101 before the loop runs; a
// missing, unreadable or invalid settings file is never a failure.
//
// Settings files that other subsystems own are read through their loaders,
// handed in as hooks; a hook that is not wired leaves its fields at the
// initial values of AppState (those of a missing file).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/host_services.h"
#include "core/render_mode.h"
#include "core/state/app_state.h"
#include "platform/clock.h"
#include "platform/threads.h"

namespace twk::core {

inline constexpr int kExitStartupFailure = 101;
inline constexpr std::size_t kContextThreadStackBytes = std::size_t{8} * 1024 * 1024;
inline constexpr const char* kTriggersEnabledFile = "triggers-enabled.txt";
inline constexpr const char* kTriggerPromptFile = "trigger-prompt.txt";

// The shared blocking HTTP client: only built here, never used by start-up.
struct HttpClientOptions {
  std::chrono::milliseconds total_timeout{15000};
  std::chrono::milliseconds connect_timeout{4000};
};
using HttpClientFactory = std::function<Result<std::shared_ptr<ai::HttpClient>>(const HttpClientOptions&)>;

// Loaders of the settings files of other subsystems; each never fails
// (defaults stand in for a missing or invalid file).
struct SettingsLoaders {
  std::function<ByokSettings()> byok;                   // byok.json (AI clients)
  std::function<std::vector<Workflow>()> workflows;     // built-ins + user-workflows.json (workflows)
  std::function<BuiltinShortcuts()> builtin_shortcuts;  // builtin-shortcuts.json (triggers)
};

// The run-time context the host is built from: the build-time identity.
struct HostContext {
  std::string product_name;
  std::string version;
  std::string identifier;
};

struct StartupHooks {
  HostServices host_services;          // step 2
  SettingsLoaders loaders;             // step 3
  HttpClientFactory make_http_client;  // step 3; unset: no client
  // Handing the state to the host (step 4): the state object that the
  // subsystems were wired to, filled there; unset: a new one is made.
  std::shared_ptr<SharedState> state;
  std::function<void(std::shared_ptr<SharedState>)> register_state;   // step 4
  std::function<Status(std::shared_ptr<SharedState>)> install_hooks;  // step 5
  std::function<Result<HostContext>()> build_context;                 // step 6, on the 8 MiB thread
  std::function<Status(const HostContext&)> build_host;               // step 7, runs the setup step
};

struct Started {
  std::shared_ptr<SharedState> state;
  HostContext context;
  bool gpu = false;
  std::vector<HostServices::Registered> host_services;
};

// triggers-enabled.txt: false exactly when its trimmed text is "0"; true when
// the file is missing, unreadable or not UTF-8.
bool read_triggers_enabled();
// trigger-prompt.txt trimmed at both ends; empty when missing or unreadable.
std::string read_trigger_prompt();

// Reading the settings files into the initial state (step 3 alone). Fails
// only when the HTTP client cannot be built ("Failed to build HTTP client:
// {error}").
Result<AppState> build_initial_state(const SettingsLoaders& loaders, const HttpClientFactory& make_http_client,
                                     const platform::Clock& clock);

// Steps 1 to 7. On a failure writes its message to standard error and the
// log line "[app] start-up failed: {message}", and answers it; the caller
// then ends the process with kExitStartupFailure. On success logs the host
// services in their order ("[app] host services: ...").
Result<Started> start_up(Environment& env, platform::Clock& clock, platform::ThreadSpawner& threads,
                         const StartupHooks& hooks);

}  // namespace twk::core
