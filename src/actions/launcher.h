// The launcher's back end: `palette_execute` (which turns a choice in the
// launcher into one worker thread that waits a moment and then runs it), the
// launcher source (the text the launcher works on when its query gives
// none) with the small commands that keep it, and the launcher's chat.
//
// The commands only copy state, emit, ask for windows and start a thread;
// every wait happens on that thread. None of them fails on its own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "actions/launcher_runners.h"
#include "base/result.h"
#include "core/commands/command_table.h"
#include "platform/worker_pool.h"

namespace twk::actions {

// The other delays of the launcher's worker threads.
inline constexpr platform::Millis kLauncherWorkflowDelay{400};
inline constexpr platform::Millis kLauncherCaptureDelay{500};

inline constexpr std::string_view kWorkflowIdPrefix = "wf_";

// The fixed part of the chat's prompt, in front of the transcript.
inline constexpr std::string_view kChatPromptHead =
    "INSTRUCTION: You are Tarnwick AI's chat assistant. Continue the conversation below and answer the user's last "
    "message. Be concise, direct and helpful; use the user's language. Return ONLY your reply text, no labels.\n"
    "---\nTEXT: ";

struct LauncherEnv {
  LauncherRunEnv run;
  // The AI clients' pool where the chat's request waits.
  platform::WorkerPool& service_calls;
  // True when a window labelled `palette` exists; its close request (the
  // same as the user closing it). Unset: there is no launcher window.
  std::function<bool()> launcher_exists;
  std::function<void()> close_launcher;
  // Usage events; unset: none.
  std::function<void(std::string_view surface, std::string_view mode)> action_used;
  // Starts the workflow with this id on the text (or on newly captured text)
  // as a task and returns; unset: a workflow id runs nothing.
  std::function<void(const std::string& workflow_id, const std::optional<std::string>& text)> execute_workflow;
};

// The mode an action id of the launcher runs as ("fix_grammar" -> "fix",
// "expand" and "improve_post" -> "elaborate", "custom" -> "natural").
std::string launcher_mode(std::string_view action_id);
// The workflow id that an action id names ("wf_{id}"), or none.
std::optional<std::string> launcher_workflow_id(std::string_view action_id);

void palette_execute(const LauncherEnv& env, const std::string& action_id, const std::optional<std::string>& query,
                     const std::optional<std::string>& language);
void close_command_palette(const LauncherEnv& env, bool keep_source);
void stash_palette_pasted_source(const LauncherEnv& env, const std::string& text);
void clear_palette_pasted_source(const LauncherEnv& env);
std::string take_pending_palette_voice_text(const LauncherEnv& env);

// The chat's prompt for a transcript, kept exactly as received.
std::string chat_prompt(std::string_view transcript);
// One chat answer (blocks on the service-call pool): the reply trimmed, or
// the error text the page shows.
Result<std::string> chat_ask(const LauncherEnv& env, const std::string& transcript);

// palette_execute, close_command_palette, stash_palette_pasted_source,
// clear_palette_pasted_source, take_pending_palette_voice_text, chat_ask.
// `env` must outlive the table.
void register_launcher_commands(core::commands::CommandTable& table, const LauncherEnv& env);

}  // namespace twk::actions
