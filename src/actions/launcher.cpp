#include "actions/launcher.h"

#include "actions/capture_and_run.h"
#include "ai/assistance.h"
#include "base/strings.h"
#include "capture/input_focus.h"
#include "platform/guard.h"

namespace twk::actions {
namespace {

void empty_source(core::AppState& st) {
  st.context_text.clear();
  st.context_label.clear();
  st.context_is_selection = false;
}

std::optional<std::string> non_blank_trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = trim(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

void spawn_worker(const LauncherEnv& env, const char* name, std::function<void()> body) {
  env.run.runs.capture.threads.spawn(name, [name, body = std::move(body)] { platform::guarded_noexcept(name, body); });
}

}  // namespace

std::string launcher_mode(std::string_view action_id) {
  if (action_id == "fix_grammar") return "fix";
  if (action_id == "expand" || action_id == "improve_post") return "elaborate";
  if (action_id == "custom") return "natural";
  return std::string(action_id);
}

std::optional<std::string> launcher_workflow_id(std::string_view action_id) {
  if (!action_id.starts_with(kWorkflowIdPrefix)) return std::nullopt;
  return std::string(action_id.substr(kWorkflowIdPrefix.size()));
}

void palette_execute(const LauncherEnv& env, const std::string& action_id, const std::optional<std::string>& query,
                     const std::optional<std::string>& language) {
  const ActionRuns& r = env.run.runs;
  core::SharedState& state = r.capture.state;
  // 1-2.
  const std::string mode = launcher_mode(action_id);
  const bool instruction_run = action_id == "custom";
  if (env.action_used) env.action_used("launcher", mode);

  // 3-4. The source text, and for a free instruction the instruction.
  std::optional<std::string> source = instruction_run ? std::nullopt : non_blank_trimmed(query);
  if (!source) {
    source = state.with([](core::AppState& st) -> std::optional<std::string> {
      if (auto t = non_blank_trimmed(st.context_text)) return t;
      return non_blank_trimmed(st.palette_pasted_text);
    });
  }
  const std::optional<std::string> instruction = instruction_run ? non_blank_trimmed(query) : std::nullopt;

  // 5.
  state.with([](core::AppState& st) { st.palette_pasted_text.clear(); });
  // 6.
  platform::guarded_noexcept_quietly([&env] {
    if (!env.launcher_exists || !env.launcher_exists()) return;
    env.run.runs.app.events.emit("palette-reset", OrderedJson(nullptr));
    if (env.close_launcher) env.close_launcher();
  });
  // 7.
  state.with([](core::AppState& st) {
    st.palette_run_is_selection = st.context_is_selection;
    empty_source(st);
  });
  // 8.
  capture::restore_focus_to_source(r.capture);

  // 9. Exactly one worker, or none for a blank instruction.
  const LauncherRunEnv* run = &env.run;
  if (instruction_run) {
    if (!instruction) return;
    spawn_worker(env, "palette-action", [run, i = *instruction, source] { palette_action_thread(*run, i, source); });
  } else if (auto workflow = launcher_workflow_id(action_id)) {
    const LauncherEnv* e = &env;
    spawn_worker(env, "palette-workflow", [e, id = *workflow, source] {
      e->run.runs.capture.clock.sleep_for(kLauncherWorkflowDelay);
      if (e->execute_workflow) e->execute_workflow(id, source);
    });
  } else if (!source) {
    spawn_worker(env, "palette-process", [run, mode, language] {
      run->runs.capture.clock.sleep_for(kLauncherCaptureDelay);
      run_action_with_capture(run->runs, mode, language);
    });
  } else {
    spawn_worker(env, "palette-dispatch",
                 [run, text = *source, mode, language] { dispatch_action_thread(*run, text, mode, language); });
  }
}

void close_command_palette(const LauncherEnv& env, bool keep_source) {
  platform::guarded_noexcept_quietly([&env, keep_source] {
    if (!env.launcher_exists || !env.launcher_exists()) return;
    if (!keep_source) env.run.runs.app.events.emit("palette-reset", OrderedJson(nullptr));
    if (env.close_launcher) env.close_launcher();
  });
  if (keep_source) return;
  env.run.runs.capture.state.with([](core::AppState& st) {
    empty_source(st);
    st.palette_pasted_text.clear();
  });
}

void stash_palette_pasted_source(const LauncherEnv& env, const std::string& text) {
  const std::string trimmed(trim(text));
  if (trimmed.empty()) return;
  std::string label = "Pasted: \"" + capture::truncate_for_context(trimmed) + "\"";
  env.run.runs.capture.state.with([&](core::AppState& st) {
    st.palette_pasted_text = trimmed;
    st.context_text = trimmed;
    st.context_is_selection = false;
    st.context_label = std::move(label);
  });
}

void clear_palette_pasted_source(const LauncherEnv& env) {
  env.run.runs.capture.state.with([](core::AppState& st) {
    st.palette_pasted_text.clear();
    empty_source(st);
  });
}

std::string take_pending_palette_voice_text(const LauncherEnv& env) {
  return env.run.runs.capture.state.with([](core::AppState& st) {
    std::string text = st.pending_palette_voice_text.value_or("");
    st.pending_palette_voice_text.reset();
    return text;
  });
}

std::string chat_prompt(std::string_view transcript) { return std::string(kChatPromptHead) + std::string(transcript); }

Result<std::string> chat_ask(const LauncherEnv& env, const std::string& transcript) {
  if (env.action_used) env.action_used("launcher_ask", "ask");
  if (trim(transcript).empty()) return fail("Type a message first.");
  const core::RequestContext ctx = env.run.runs.capture.state.request_context();
  const bool own_key = ai::uses_own_key(ctx.byok.enabled, ctx.byok.provider, ctx.byok.api_key, ctx.byok.base_url);
  if (!own_key && ctx.auth_token.empty()) return fail("Please sign in to chat.");
  ai::AiRequest request = ai::natural_request(ctx, chat_prompt(transcript));
  auto done = env.service_calls.run([request = std::move(request)] { return ai::ask_model_once(request); }).get();
  if (!done.ok()) return fail("Chat did not finish: " + done.error());
  return std::move(done).value();
}

void register_launcher_commands(core::commands::CommandTable& table, const LauncherEnv& env) {
  using core::commands::CommandKind;
  const LauncherEnv* e = &env;
  table.add("palette_execute", CommandKind::kSync, {"actionId", "query", "language"},
            [e](const std::string& action_id, const std::optional<std::string>& query,
                const std::optional<std::string>& language) { palette_execute(*e, action_id, query, language); });
  table.add("close_command_palette", CommandKind::kSync, {"keepSource"},
            [e](std::optional<bool> keep) { close_command_palette(*e, keep.value_or(false)); });
  table.add("stash_palette_pasted_source", CommandKind::kSync, {"text"},
            [e](const std::string& text) { stash_palette_pasted_source(*e, text); });
  table.add("clear_palette_pasted_source", CommandKind::kSync, {}, [e] { clear_palette_pasted_source(*e); });
  table.add("take_pending_palette_voice_text", CommandKind::kSync, {},
            [e] { return take_pending_palette_voice_text(*e); });
  table.add("chat_ask", CommandKind::kAsync, {"transcript"},
            [e](const std::string& transcript) { return chat_ask(*e, transcript); });
}

}  // namespace twk::actions
