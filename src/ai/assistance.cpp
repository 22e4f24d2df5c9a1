#include "ai/assistance.h"

#include "base/strings.h"

namespace twk::ai {
namespace {

using core::commands::CommandKind;

enum class Shape { kAsIs, kTrimmed };

Result<std::string> one_answer(const AiRequest& request, Shape shape, std::string_view no_text) {
  AiResponse r = run_ai_action_request(request);
  if (r.result) return shape == Shape::kTrimmed ? std::string(trim(*r.result)) : std::move(*r.result);
  if (r.error) return fail(std::move(*r.error));
  return fail(std::string(no_text));
}

// What differs between the three commands.
struct Assist {
  std::string_view nothing_to_do;  // the checked argument is blank
  std::string_view no_model;       // neither a usable own key nor a sign-in
  std::string_view lost_task;      // followed by the pool's description
  Result<std::string> (*call)(const AiRequest&);
};

constexpr Assist kImprovePrompt{"Please write a prompt first, then click Improve.",
                                "Please log in to use the Improve feature.",
                                "Improve did not finish: ", improve_trigger_prompt_request};
constexpr Assist kImproveInstruction{"Type an instruction first, then click Improve.",
                                     "Please log in to use the Improve feature.",
                                     "Improve did not finish: ", improve_instruction_request};
constexpr Assist kRefine{"Please enter a refinement instruction.", "Please log in to use the Refine feature.",
                         "Refine did not finish: ", refine_preview_request};

Result<std::string> assist(const AssistanceDeps& d, const Assist& a, std::string_view checked,
                           const std::function<std::string()>& compose) {
  if (trim(checked).empty()) return fail(std::string(a.nothing_to_do));
  const core::RequestContext ctx = d.state.request_context();
  const bool own_key = uses_own_key(ctx.byok.enabled, ctx.byok.provider, ctx.byok.api_key, ctx.byok.base_url);
  if (!own_key && ctx.auth_token.empty()) return fail(std::string(a.no_model));
  AiRequest request = natural_request(ctx, compose());
  auto done = d.service_calls.run([call = a.call, request = std::move(request)] { return call(request); }).get();
  if (!done.ok()) return fail(std::string(a.lost_task) + done.error());
  return std::move(done).value();
}

}  // namespace

Result<std::string> refine_preview_request(const AiRequest& request) {
  return one_answer(request, Shape::kAsIs, "Failed to refine text.");
}
Result<std::string> improve_instruction_request(const AiRequest& request) {
  return one_answer(request, Shape::kTrimmed, "Failed to improve instruction.");
}
Result<std::string> improve_trigger_prompt_request(const AiRequest& request) {
  return one_answer(request, Shape::kAsIs, "Failed to improve prompt.");
}
Result<std::string> ask_model_once(const AiRequest& request) {
  return one_answer(request, Shape::kTrimmed, "No answer came back. Try again.");
}

std::string improve_trigger_prompt_text(std::string_view prompt) {
  return "INSTRUCTION: You are a prompt engineering expert. Take the following short system prompt for an AI "
         "writing assistant and transform it into a comprehensive, detailed, and highly effective system prompt. "
         "Expand on the user's intent by adding specific rules, tone guidelines, formatting preferences, edge case "
         "handling, and concrete examples where helpful. The result should be at least 3-5 sentences even if the "
         "input is very short. Keep the original intent but make it much more thorough and actionable. Return ONLY "
         "the improved prompt text, no explanations or labels.\n---\nTEXT: " +
         std::string(prompt);
}

std::string improve_instruction_text(std::string_view prompt) {
  return "INSTRUCTION: Rewrite the following instruction for an AI text assistant so it is clear, specific, and "
         "unambiguous. Keep it short (one or two sentences), keep the original intent and any language names "
         "exactly, and add missing specifics only when they are obviously implied (tone, format, length). Return "
         "ONLY the improved instruction, no explanations or labels.\n---\nTEXT: " +
         std::string(prompt);
}

std::string refine_preview_text(std::string_view text, std::string_view instruction) {
  return "INSTRUCTION: Take the following text and apply this change: " + std::string(instruction) +
         "\n\nReturn ONLY the modified text, no explanations.\n---\nTEXT: " + std::string(text);
}

AiRequest natural_request(const core::RequestContext& ctx, std::string text) {
  AiRequest r = request_with_credentials(ctx);
  r.text = std::move(text);
  r.mode = "natural";
  return r;
}

void register_assistance_commands(core::commands::CommandTable& table, const AssistanceDeps& deps) {
  const AssistanceDeps* d = &deps;
  table.add("improve_trigger_prompt", CommandKind::kAsync, {"prompt"}, [d](const std::string& prompt) {
    return assist(*d, kImprovePrompt, prompt, [&] { return improve_trigger_prompt_text(prompt); });
  });
  table.add("improve_instruction", CommandKind::kAsync, {"prompt"}, [d](const std::string& prompt) {
    return assist(*d, kImproveInstruction, prompt, [&] { return improve_instruction_text(prompt); });
  });
  table.add("refine_preview", CommandKind::kAsync, {"text", "instruction"},
            [d](const std::string& text, const std::string& instruction) {
              return assist(*d, kRefine, instruction, [&] { return refine_preview_text(text, instruction); });
            });
}

}  // namespace twk::ai
