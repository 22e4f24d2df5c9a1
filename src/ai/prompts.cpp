#include "ai/prompts.h"

#include <memory>
#include <mutex>

#include "core/log.h"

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

std::string default_fill_prompt_template(std::string_view text, std::optional<std::string_view> extra) {
  if (!extra) return std::string(text);
  constexpr std::string_view kMarker = "{{text}}";
  const std::string_view instr = *extra;
  if (instr.find(kMarker) == std::string_view::npos) {
    std::string out(instr);
    out += "\n\n";
    out += text;
    return out;
  }
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const auto hit = instr.find(kMarker, pos);
    if (hit == std::string_view::npos) break;
    out.append(instr.substr(pos, hit - pos));
    out.append(text);
    pos = hit + kMarker.size();
  }
  out.append(instr.substr(pos));
  return out;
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
  if (source.system_prompt_for) {
    p.system = source.system_prompt_for(mode);
  } else {
    static std::once_flag warned;
    std::call_once(warned, [] { core::write_log_line("[ai] no system prompts registered; sending none"); });
  }
  if (gemini) p.system += kGeminiSystemSuffix;
  std::optional<std::string_view> extra;
  if (instruction) extra = *instruction;
  p.user = source.fill_prompt_template ? source.fill_prompt_template(text, mode, extra)
                                       : default_fill_prompt_template(text, extra);
  return p;
}

}  // namespace twk::ai
