// The prompts a provider request carries. The action catalogue owns the
// system prompt of each mode and the rule that turns a text and an optional
// extra instruction into the user message; every own-key request (plain and
// streamed) takes them from here. Tests may put recognisable prompts in
// their place with set_prompt_source.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace twk::ai {

struct PromptSource {
  // The system prompt of an action mode.
  std::function<std::string(std::string_view mode)> system_prompt_for;
  // The user message from the text and an optional extra instruction.
  std::function<std::string(std::string_view text, std::optional<std::string_view> extra)> fill_prompt_template;
};

// Replaces the process-wide source (tests). A member left empty means the
// action catalogue's own function.
void set_prompt_source(PromptSource source);

// Appended to every Gemini system prompt (the leading space belongs to it).
inline constexpr std::string_view kGeminiSystemSuffix =
    " Do NOT include any thinking, reasoning, or internal monologue in your output. Output only the final result.";

// The extra instruction of the own-key requests: for the mode "translate"
// exactly, " Translate the following text to " and the language (English when
// none is given); otherwise the caller's instruction.
std::optional<std::string> own_key_instruction(std::string_view mode, const std::optional<std::string>& language,
                                               const std::optional<std::string>& caller_instruction);

struct ProviderPrompt {
  std::string system;
  std::string user;
};

// System prompt of the mode (with the Gemini suffix when `gemini`) and the
// user message from the text and the instruction.
ProviderPrompt make_provider_prompt(std::string_view text, std::string_view mode,
                                    const std::optional<std::string>& instruction, bool gemini);

}  // namespace twk::ai
