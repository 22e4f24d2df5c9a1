// What becomes of a quick action's result shown in the pop-up: the pop-up's
// insert (hide the pop-up, paste into the application the text came from,
// check it arrived, close the pop-up when it did), the same delivery without
// touching the pop-up, and the one-shot hand-over of the pending result to
// the result window's page.
//
// The pastes block on the quick actions' blocking pool while the command's
// task waits for them; the input lock inside the paste keeps two deliveries
// from interleaving their keys.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "actions/quick_actions.h"
#include "base/json.h"
#include "base/result.h"
#include "core/commands/command_table.h"

namespace twk::actions {

// Between hiding the pop-up and the paste, so the target is in front again.
inline constexpr auto kInsertAfterHide = std::chrono::milliseconds(120);

inline constexpr std::string_view kNothingToInsert = "Nothing to insert - run the action again.";
inline constexpr std::string_view kNothingToDeliver = "Nothing to deliver.";
inline constexpr std::string_view kInsertFailedPrefix = "Insert failed: ";
inline constexpr std::string_view kPasteTaskFailedPrefix = "Paste task failed: ";
inline constexpr std::string_view kNoPendingResult = "No pending AI result data";

// {ok, verified} when the paste was verified; {message, needs_manual_paste,
// ok, verified} when it could not be confirmed; the manual-paste hint as the
// error when it failed.
Result<OrderedJson> actions_insert_result(const QuickActions& q, const std::string& result,
                                          const std::optional<std::string>& html);
Result<OrderedJson> actions_deliver_result(const QuickActions& q, const std::string& result,
                                           const std::optional<std::string>& html);
// Takes the pending result: {mode, prompt, result}, or "No pending AI result data".
Result<OrderedJson> get_ai_result_data(core::SharedState& state);

// actions_insert_result, actions_deliver_result, get_ai_result_data. `q`
// must outlive the table.
void register_quick_action_result_commands(core::commands::CommandTable& table, const QuickActions& q);

}  // namespace twk::actions
