// The three workflows that come with the program, and the two rules that
// turn a step into an AI request: which text it works on (`step_input`) and
// which mode and text are sent (`build_step_prompt`). The runner and the
// rerun call both for every step, in that order.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/records.h"

namespace twk::workflows {

// The built-in ids, in list order. A user workflow never takes one of them.
inline constexpr std::array<std::string_view, 3> kBuiltinIds = {"meeting_notes", "email_responder", "translate_polish"};

// A new list every call: meeting_notes, email_responder, translate_polish.
std::vector<core::Workflow> builtin_workflows();

bool is_builtin_id(std::string_view id);

// original_text: the source; previous_step: the previous output; combined:
// "Original text:\n{source}\n\nPrevious result:\n{previous}".
std::string step_input(const core::WorkflowStep& step, std::string_view source, std::string_view previous);

struct StepPrompt {
  std::string mode;
  std::string text;
  bool is_custom = false;  // the step's own instruction was wrapped into `text`
};

// A step of mode exactly "custom" with a prompt (even an empty one) becomes
// mode "natural" with "[instruction: {prompt with every {{text}} replaced
// by the input}]\n\n{input}"; any other step goes out with its own mode and
// the bare input (a prompt on another mode is ignored).
StepPrompt build_step_prompt(const core::WorkflowStep& step, std::string_view input);

}  // namespace twk::workflows
