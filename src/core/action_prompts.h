// The system prompts of the built-in actions, used when an AI request goes to
// one of the user's own provider keys, and the rule that builds the user
// message of such a request.
//
// Pure functions: no state, no locks, no I/O, no failure. Modes are compared
// whole, byte for byte and case-sensitively; an unknown mode takes the base
// prompt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace twk::core {

// The system prompt for `mode`: the standalone prompt for `ask`, `gen` and
// `natural`; the base prompt, two line feeds and the task block for the
// sixteen modes with a task block; the base prompt alone for anything else.
// No date, language, user or application data ever enters a system prompt.
std::string system_prompt_for(std::string_view mode);

// The user message from the text and an optional template:
//   no template               -> the text;
//   template with "{{text}}"  -> every "{{text}}" replaced by the text (no rescan);
//   template without it       -> the template, "\n\n", the text.
std::string fill_prompt_template(std::string_view text, std::optional<std::string_view> prompt_template);

}  // namespace twk::core
