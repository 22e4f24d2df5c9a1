#include "ai/prompts.h"

#include <memory>
#include <mutex>

#include "core/action_prompts.h"

namespace twk::ai {
namespace {

std::mutex g_mutex;
PromptSource& source_locked() {
  static auto* source = new PromptSource();
  return *source;
}

}  // namespace

void set_prompt_source(PromptSource source) {
  std::lock_guard g(g_mutex);
  source_locked() = std::move(source);
}

std::optional<std::string> own_key_instruction(std::string_view mode, const std::optional<std::string>& language,
                                               const std::optional<std::string>& caller_instruction) {
  if (mode == "translate") {
    return " Translate the following text to " + (language ? *language : std::string("English"));
  }
  return caller_instruction;
}

ProviderPrompt make_provider_prompt(std::string_view text, std::string_view mode,
                                    const std::optional<std::string>& instruction, bool gemini) {
  PromptSource source;
  {
    std::lock_guard g(g_mutex);
    source = source_locked();
  }
  ProviderPrompt p;
  p.system = source.system_prompt_for ? source.system_prompt_for(mode) : core::system_prompt_for(mode);
  if (gemini) p.system += kGeminiSystemSuffix;
  std::optional<std::string_view> extra;
  if (instruction) extra = *instruction;
  p.user =
      source.fill_prompt_template ? source.fill_prompt_template(text, extra) : core::fill_prompt_template(text, extra);
  return p;
}

}  // namespace twk::ai
