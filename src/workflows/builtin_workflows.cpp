#include "workflows/builtin_workflows.h"

#include <algorithm>

namespace twk::workflows {
namespace {

using core::InputSource;
using core::Workflow;
using core::WorkflowStep;

constexpr std::string_view kPlaceholder = "{{text}}";

WorkflowStep step(std::string mode, std::optional<std::string> prompt, InputSource source, std::string label) {
  return WorkflowStep{std::move(mode), std::move(prompt), source, std::move(label)};
}

}  // namespace

std::vector<Workflow> builtin_workflows() {
  std::vector<Workflow> out;
  out.push_back(Workflow{
      "meeting_notes",
      "Meeting Notes Pipeline",
      "\xF0\x9F\x93\x9D",  // U+1F4DD memo
      "Summarize, extract action items, draft follow-up email",
      std::nullopt,
      {step("summarize", std::nullopt, InputSource::kOriginalText, "Summary"),
       step("custom",
            "Extract all action items from this text. Format as a numbered list with owner and deadline if "
            "mentioned:\n\n{{text}}",
            InputSource::kOriginalText, "Action Items"),
       step("custom",
            "Write a short follow-up email based on this meeting summary and action items. Be professional and "
            "concise:\n\n{{text}}",
            InputSource::kCombined, "Follow-up Email")}});
  out.push_back(Workflow{
      "email_responder",
      "Email Responder",
      "\xF0\x9F\x93\xA7",  // U+1F4E7 e-mail symbol
      "Summarize thread, then draft a reply using summary + original",
      std::nullopt,
      {step("summarize", std::nullopt, InputSource::kOriginalText, "Thread Summary"),
       step("custom",
            "Draft a professional email reply using the thread summary and original message below. Be concise and "
            "address all points:\n\n{{text}}",
            InputSource::kCombined, "Draft Reply")}});
  out.push_back(Workflow{"translate_polish",
                         "Translate & Polish",
                         "\xF0\x9F\x8C\x90",  // U+1F310 globe with meridians
                         "Translate to English, then fix grammar and tone",
                         std::nullopt,
                         {step("translate", std::nullopt, InputSource::kOriginalText, "English Translation"),
                          step("fix", std::nullopt, InputSource::kPreviousStep, "Polished Text"),
                          step("professional", std::nullopt, InputSource::kPreviousStep, "Professional Tone")}});
  return out;
}

bool is_builtin_id(std::string_view id) {
  return std::find(kBuiltinIds.begin(), kBuiltinIds.end(), id) != kBuiltinIds.end();
}

std::string step_input(const core::WorkflowStep& s, std::string_view source, std::string_view previous) {
  switch (s.input_source) {
    case InputSource::kPreviousStep:
      return std::string(previous);
    case InputSource::kCombined: {
      std::string out;
      out.reserve(source.size() + previous.size() + 40);
      out += "Original text:\n";
      out += source;
      out += "\n\nPrevious result:\n";
      out += previous;
      return out;
    }
    case InputSource::kOriginalText:
      break;
  }
  return std::string(source);
}

StepPrompt build_step_prompt(const core::WorkflowStep& s, std::string_view input) {
  if (s.mode != "custom" || !s.custom_prompt) return StepPrompt{s.mode, std::string(input), false};
  // Plain replacement, left to right; the inserted input is never searched
  // again, so a placeholder inside the input stays as it is.
  const std::string_view prompt = *s.custom_prompt;
  std::string text = "[instruction: ";
  std::size_t at = 0;
  for (std::size_t found = prompt.find(kPlaceholder); found != std::string_view::npos;
       found = prompt.find(kPlaceholder, at)) {
    text.append(prompt.substr(at, found - at));
    text.append(input);
    at = found + kPlaceholder.size();
  }
  text.append(prompt.substr(at));
  text += "]\n\n";
  text.append(input);
  return StepPrompt{"natural", std::move(text), true};
}

}  // namespace twk::workflows
