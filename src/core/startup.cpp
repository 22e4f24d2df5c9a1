#include "core/startup.h"

#include <cstdio>

#include "base/strings.h"
#include "base/utf8.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings_file.h"
#include "platform/future.h"
#include "platform/guard.h"

namespace twk::core {
namespace {

// A settings text file's content when it is present and valid UTF-8; an
// unreadable or non-UTF-8 file is kept aside as "{name}.bad".
std::optional<std::string> read_settings_text(const char* name) {
  const SettingsFile file(app_data_dir() / name);
  auto lock = file.lock();
  std::optional<std::string> text = file.read_text();
  if (text && !utf8::valid(*text)) {
    file.keep_aside();
    return std::nullopt;
  }
  return text;
}

// The answer to an exception that escaped start-up; a throw of a type that
// carries no text gets no detail.
std::string internal_error(const std::string& what) {
  if (what == platform::kUnknownException) return "start-up failed with an internal error";
  return "start-up failed with an internal error: " + what;
}

Result<HostContext> build_context_on_big_stack(platform::Clock& clock, platform::ThreadSpawner& threads,
                                               const std::function<Result<HostContext>()>& build) {
  auto promise = std::make_shared<platform::Promise<HostContext>>(clock);
  platform::Future<HostContext> future = promise->future();
  const bool started = threads.spawn(
      "context-creation",
      [promise, &build] {
        // A build that throws fails with the exception's text; start-up logs it.
        promise->set(platform::flatten(platform::guarded_quietly(
            [&build] { return build ? build() : Result<HostContext>(fail("no application context")); })));
      },
      kContextThreadStackBytes);
  if (!started) {
    promise.reset();
    return fail("unable to create thread with 8MiB stack");
  }
  promise.reset();  // the thread holds the only promise now
  Result<HostContext> context = future.get();
  if (!context) return fail("building the generated application context failed during creation: " + context.error());
  return context;
}

Result<Started> run_steps(Environment& env, platform::Clock& clock, platform::ThreadSpawner& threads,
                          const StartupHooks& hooks) {
  Started started;

  // 1. Before any web view and any thread of the system exists.
  Result<bool> gpu = apply_render_mode(env);
  if (!gpu) return fail("could not set " + std::string(kBrowserArgsVariable) + ": " + gpu.error());
  started.gpu = *gpu;

  // 2.
  auto registered = hooks.host_services.register_all();
  if (!registered) return fail(registered.error());
  started.host_services = std::move(*registered);

  // 3. Saves that a crash cut short left their temporary files behind.
  remove_stale_temporaries(app_data_path());
  remove_stale_temporaries(sibling_data_path());
  Result<AppState> initial = build_initial_state(hooks.loaders, hooks.make_http_client, clock);
  if (!initial) return fail(initial.error());

  // 4. One AppState for the life of the process.
  if (hooks.state != nullptr) {
    started.state = hooks.state;
    started.state->fill(std::move(*initial));
  } else {
    started.state = std::make_shared<SharedState>(std::move(*initial));
  }
  started.state->set_clock(&clock);
  if (hooks.register_state) hooks.register_state(started.state);

  // 5.
  if (hooks.install_hooks) {
    if (auto st = hooks.install_hooks(started.state); !st) return fail(st.error());
  }

  // 6.
  Result<HostContext> context = build_context_on_big_stack(clock, threads, hooks.build_context);
  if (!context) return fail(context.error());
  started.context = std::move(*context);

  // 7.
  if (hooks.build_host) {
    if (auto st = hooks.build_host(started.context); !st) return fail("running the application failed: " + st.error());
  }
  return started;
}

}  // namespace

bool read_triggers_enabled() {
  const std::optional<std::string> text = read_settings_text(kTriggersEnabledFile);
  return !text || trim(*text) != "0";
}

std::string read_trigger_prompt() {
  const std::optional<std::string> text = read_settings_text(kTriggerPromptFile);
  return text ? std::string(trim(*text)) : std::string();
}

Result<AppState> build_initial_state(const SettingsLoaders& loaders, const HttpClientFactory& make_http_client,
                                     const platform::Clock& clock) {
  AppState s;
  if (loaders.byok) s.set_byok_settings(loaders.byok());
  s.default_language = "English";
  s.action_started_at = clock.now();
  s.custom_shortcuts.clear();
  if (make_http_client) {
    auto http = make_http_client(HttpClientOptions{});
    if (!http) return fail("Failed to build HTTP client: " + http.error());
    s.http = std::move(*http);
  }
  s.clipboard_history = ClipboardHistory{};
  if (loaders.workflows) s.workflows = loaders.workflows();
  s.triggers_enabled = read_triggers_enabled();
  s.trigger_custom_prompt = read_trigger_prompt();
  if (loaders.builtin_shortcuts) s.builtin_shortcuts = loaders.builtin_shortcuts();
  return s;
}

Result<Started> start_up(Environment& env, platform::Clock& clock, platform::ThreadSpawner& threads,
                         const StartupHooks& hooks) {
  // An exception from any step is an internal error, answered and logged
  // below like every other start-up failure.
  Result<Result<Started>> ran = platform::guarded_quietly([&] { return run_steps(env, clock, threads, hooks); });
  Result<Started> started = ran ? std::move(*ran) : Result<Started>(fail(internal_error(ran.error())));
  if (!started) {
    // Nobody sees standard error in a desktop session; the log line remains.
    std::fprintf(stderr, "%s\n", started.error().c_str());
    write_log_line("[app] start-up failed: " + started.error());
    return started;
  }
  write_log_line("[app] host services: " + describe_registered(started->host_services));
  return started;
}

}  // namespace twk::core
