// The quick-actions pop-up's back end: the capture that hands the selected
// text to the page while the pop-up opens, the page's two questions about
// that capture, and `actions_execute`, which runs the chosen action either
// in paste mode (the pop-up goes away and a worker thread pastes the answer
// into the application the text came from) or in window mode (the answer is
// streamed into the pop-up by the streaming result task).
//
// Quick actions never test or set the running flag of the shared state:
// several may run at once. Their key-and-clipboard phases are serialised by
// the input lock that capture and delivery take themselves.
//
// The state lock is taken only for short copies and stores, never across a
// wait, a request, a paste or an event.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "actions/action_runs.h"
#include "base/json.h"
#include "base/result.h"
#include "core/commands/command_table.h"
#include "platform/worker_pool.h"

namespace twk::actions {

using namespace std::chrono_literals;

// The capture of the selection for the pop-up is given up after this long.
inline constexpr auto kActionsCaptureDeadline = 4s;
// After the capture, before the pop-up takes the focus and hears the text.
inline constexpr auto kActionsContextSettle = 250ms;
// The paste-mode worker's pauses.
inline constexpr auto kQuickPasteBeforeRefocus = 120ms;
inline constexpr auto kQuickPasteAfterRefocus = 400ms;
inline constexpr auto kQuickPasteAfterProgress = 200ms;
inline constexpr auto kQuickPasteAfterTypingClosed = 50ms;

inline constexpr std::string_view kQuickActionsSurface = "quick_actions";
inline constexpr std::string_view kQuickActionsSource = "actions";
inline constexpr std::string_view kNoSelectionMessage =
    "Highlight the text you want to change in your app, then run the action again.";
inline constexpr std::string_view kLoginFirstMessage = "Please login first";
inline constexpr std::string_view kCustomDoneMessage = "Custom AI";
inline constexpr std::string_view kReplyCopiedTitle = "Reply copied to clipboard";
inline constexpr std::string_view kWorkerStartFailed = "Could not start the action. Please try again.";

// Our windows as the quick actions use them. Each may be unset in tests; an
// unset call skips its step (and `exists` answers false).
struct QuickActionWindows {
  std::function<bool(std::string_view label)> exists;
  std::function<void(std::string_view label)> close;
  std::function<void(std::string_view label)> hide;
  // Lets the no-activate actions pop-up take the focus and focuses it.
  std::function<void()> activate_actions;
  // Starts the task that shows the typing pop-up as processing the named
  // action ("Processing ({name})..."); does not wait.
  std::function<void(const std::string& name)> show_processing_popup;
  // Opens the pop-up again with the text an action ran on, then reports its
  // failed paste of `result`; does not wait.
  std::function<void(const std::string& text, const std::string& result)> reopen_after_failed_paste;
  // The user's text scale factor (1.0 when unset).
  std::function<double()> text_scale;
};

struct QuickActions {
  const ActionRuns& runs;
  // Where the capture and the pastes block while a task waits for them; a
  // capture past its deadline keeps its worker until it ends.
  platform::WorkerPool& blocking;
  QuickActionWindows windows;
  // The usage event of an action run from a surface; unset: none is sent.
  std::function<void(std::string_view surface, std::string_view mode)> action_used;
};

// What `actions_execute` hands to its paste-mode worker.
struct QuickActionJob {
  std::string mode;            // as the page sent it
  std::string request_text;    // what the AI is sent
  std::string effective_mode;  // "natural" with a custom instruction, else `mode`
  std::string source_text;     // as the page sent it
  std::optional<std::string> custom_prompt;
  std::optional<std::string> language;  // translation only
  // Where the answer goes, taken when the person chose the action: the
  // window and the selection captured for that opening of the pop-up, and
  // the opening itself (a failed paste reopens the pop-up only while no
  // later opening came).
  WindowHandle target = platform::kNoWindow;
  std::string captured{};
  std::uint64_t opening = 0;
};

struct ActionsExecuteArgs {
  std::string mode;
  std::string text;
  std::optional<std::string> custom_prompt;
  bool show_in_window = false;
  std::optional<std::string> language;
};

// A request can go out: a sign-in token, or the own key switched on and
// usable (a key; for `custom` a base URL that is not blank).
bool ai_route_usable(const ai::AiRequest& request);

// Only for "translate": the argument trimmed when not blank, else the
// default language trimmed when not blank, else "English". None otherwise.
std::optional<std::string> resolve_quick_action_language(std::string_view mode,
                                                         const std::optional<std::string>& language,
                                                         std::string_view default_language);

// "[instruction: {prompt}]\n\n{text}" with a custom instruction, else the text.
std::string quick_action_request_text(const std::string& text, const std::optional<std::string>& custom_prompt);

// Captures the selection (at most 4 s; later or failed gives the empty
// text), stores it as done, waits 250 ms, and when the pop-up still exists
// lets it take the focus and emits "actions-context". Blocks its caller.
void capture_actions_context(const QuickActions& q);
// Runs it as a task on the runs' task pool and returns at once.
void start_capture_actions_context(const QuickActions& q);

// The command body; answers {"mode": "paste"} or {"streaming": true}.
Result<OrderedJson> actions_execute(const QuickActions& q, ActionsExecuteArgs args);

// The paste-mode worker's body (blocking; every failure is reported).
void actions_execute_thread(const QuickActions& q, const QuickActionJob& job);

// get_actions_text, get_actions_capture_status, actions_execute. `q` must
// outlive the table.
void register_quick_action_commands(core::commands::CommandTable& table, const QuickActions& q);

}  // namespace twk::actions
