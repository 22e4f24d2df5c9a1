// The natural-language trigger: the user types the trigger's pattern and an
// instruction in their own words after some text, and the run decides
// whether the instruction changes the text above the caret or asks for
// something new. A rewrite captures that text (select to the start, copy;
// its HTML when the selection holds pictures), sends one request in the
// mode "natural" and pastes the answer over it; new content erases the
// typed pattern and instruction and pastes the answer in their place.
//
// Runs on the match's "trigger-exec" thread after the runner checked the
// sign-in and announced the trigger. The key-and-clipboard phases hold the
// input lock; the request does not.
#pragma once

#include <string>
#include <string_view>

#include "actions/action_runs.h"
#include "triggers/trigger_engine.h"

namespace twk::actions {

// The prompt: the context fence (empty without a custom prompt), then
// "INSTRUCTION: {instruction}\n---\nTEXT:" and, when there is existing text,
// one space and that text.
std::string build_instruction_prompt(std::string_view fence, std::string_view instruction,
                                     std::string_view existing_text);

// The fence around the trigger custom prompt; empty for an empty prompt.
std::string context_fence(std::string_view custom_prompt);

// What the user sees when no instruction followed the pattern.
std::string natural_usage_message(std::string_view pattern_key, bool require_double_space);

void run_natural_language_trigger(const ActionRuns& r, const triggers::TriggerMatch& match);

}  // namespace twk::actions
