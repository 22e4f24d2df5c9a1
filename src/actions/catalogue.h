// The built-in action table: for each action id (the `mode` sent with every
// AI request) its progress text and its done text. (The system prompts of the
// same ids, which the AI clients use, are in core/action_prompts.h.)
//
// Pure functions: no state, no locks, no I/O, no failure. Ids are compared
// whole, byte for byte and case-sensitively; an unknown id takes the fallback.
#pragma once

#include <string_view>

namespace twk::actions {

// The progress text of `id` ("Fixing text..."), or "Processing...". The view
// refers to a constant that lives for the whole run.
std::string_view action_progress_text(std::string_view id);

// The done text of `id` ("Text fixed"), or "Done". A view of a constant.
std::string_view action_done_text(std::string_view id);

}  // namespace twk::actions
