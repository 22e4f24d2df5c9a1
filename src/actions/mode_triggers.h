// Mode triggers: a typed trigger whose action is an action mode (or a
// translation) takes its text by the trigger's scope, sends one request,
// erases what the user typed for the trigger and pastes the answer (or shows
// it in the result window for review), records an undo entry and reports
// through events.
//
// A text taken out of the field (the Sentence scope) is put back exactly as
// taken when the run then fails or is refused: the user never loses what
// they wrote to a failed request. The Selection scope deletes the field's
// text before it copies, so there is nothing of it to put back.
//
// Runs on the match's own worker thread and blocks it. The input lock is
// held for each key-and-clipboard phase, never across the request, so two
// runs never interleave their keys. Never sets the running flag.
#pragma once

#include <optional>
#include <string>

#include "actions/action_runs.h"
#include "triggers/trigger_engine.h"

namespace twk::actions {

// The run's texts.
std::string mode_trigger_action_text(std::string_view pattern);  // "Auto: {pattern}"
std::string mode_trigger_done_text(std::string_view pattern);    // "Auto-trigger: {pattern}"

void run_mode_trigger(const ActionRuns& r, const triggers::TriggerMatch& match, const std::string& action_id,
                      const std::optional<std::string>& language);

}  // namespace twk::actions
