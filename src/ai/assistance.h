// Help from the language model with texts written inside our own windows:
// refining a shown result, improving a custom instruction or a trigger
// prompt, and one answer for the launcher's chat. Each call runs one AI
// request in the mode "natural" (own service, or the user's own key) and
// turns its response into one text or one message; the commands that build
// the prompts and hand the calls to the service-call pool live here too.
#pragma once

#include <string>
#include <string_view>

#include "ai/cloud_ai.h"
#include "base/result.h"
#include "core/commands/command_table.h"
#include "core/state/app_state.h"
#include "platform/worker_pool.h"

namespace twk::ai {

// Blocking; none reads the shared state, logs or emits. A response with
// neither result nor error gives the call's own message.
Result<std::string> refine_preview_request(const AiRequest& request);
Result<std::string> improve_instruction_request(const AiRequest& request);  // trimmed
Result<std::string> improve_trigger_prompt_request(const AiRequest& request);
Result<std::string> ask_model_once(const AiRequest& request);  // trimmed

// The request texts of the three commands, the argument inserted as given.
std::string improve_trigger_prompt_text(std::string_view prompt);
std::string improve_instruction_text(std::string_view prompt);
std::string refine_preview_text(std::string_view text, std::string_view instruction);

// An AiRequest in the mode "natural" for `text`, with the request settings
// of `context`.
AiRequest natural_request(const core::RequestContext& context, std::string text);

struct AssistanceDeps {
  core::SharedState& state;
  // Where the AI request waits.
  platform::WorkerPool& service_calls;
};

// improve_trigger_prompt, improve_instruction, refine_preview. `deps` must
// outlive the table.
void register_assistance_commands(core::commands::CommandTable& table, const AssistanceDeps& deps);

}  // namespace twk::ai
