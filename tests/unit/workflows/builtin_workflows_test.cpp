#include "workflows/builtin_workflows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workflows/workflow_json.h"

namespace twk::workflows {
namespace {

using core::InputSource;
using core::WorkflowStep;

// The built-ins in the file form, byte for byte: emoji as they are, two
// spaces per level, no newline at the end.
constexpr std::string_view kBuiltinFileForm = R"([
  {
    "id": "meeting_notes",
    "name": "Meeting Notes Pipeline",
    "icon": "📝",
    "description": "Summarize, extract action items, draft follow-up email",
    "hotkey": null,
    "steps": [
      {
        "mode": "summarize",
        "custom_prompt": null,
        "input_source": "original_text",
        "output_label": "Summary"
      },
      {
        "mode": "custom",
        "custom_prompt": "Extract all action items from this text. Format as a numbered list with owner and deadline if mentioned:\n\n{{text}}",
        "input_source": "original_text",
        "output_label": "Action Items"
      },
      {
        "mode": "custom",
        "custom_prompt": "Write a short follow-up email based on this meeting summary and action items. Be professional and concise:\n\n{{text}}",
        "input_source": "combined",
        "output_label": "Follow-up Email"
      }
    ]
  },
  {
    "id": "email_responder",
    "name": "Email Responder",
    "icon": "📧",
    "description": "Summarize thread, then draft a reply using summary + original",
    "hotkey": null,
    "steps": [
      {
        "mode": "summarize",
        "custom_prompt": null,
        "input_source": "original_text",
        "output_label": "Thread Summary"
      },
      {
        "mode": "custom",
        "custom_prompt": "Draft a professional email reply using the thread summary and original message below. Be concise and address all points:\n\n{{text}}",
        "input_source": "combined",
        "output_label": "Draft Reply"
      }
    ]
  },
  {
    "id": "translate_polish",
    "name": "Translate & Polish",
    "icon": "🌐",
    "description": "Translate to English, then fix grammar and tone",
    "hotkey": null,
    "steps": [
      {
        "mode": "translate",
        "custom_prompt": null,
        "input_source": "original_text",
        "output_label": "English Translation"
      },
      {
        "mode": "fix",
        "custom_prompt": null,
        "input_source": "previous_step",
        "output_label": "Polished Text"
      },
      {
        "mode": "professional",
        "custom_prompt": null,
        "input_source": "previous_step",
        "output_label": "Professional Tone"
      }
    ]
  }
])";

TEST(BuiltinWorkflows, FileFormIsByteExact) {
  EXPECT_EQ(workflows_file_text(builtin_workflows()), kBuiltinFileForm);
  // The icons are the single code points U+1F4DD, U+1F4E7 and U+1F310.
  const auto list = builtin_workflows();
  EXPECT_EQ(list[0].icon, "\U0001F4DD");
  EXPECT_EQ(list[1].icon, "\U0001F4E7");
  EXPECT_EQ(list[2].icon, "\U0001F310");
  // And the text reads back to the same list.
  const auto read = workflows_from_text(kBuiltinFileForm);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(workflows_file_text(*read), kBuiltinFileForm);
}

TEST(BuiltinWorkflows, EachCallGivesItsOwnList) {
  auto a = builtin_workflows();
  const auto b = builtin_workflows();
  a[0].name = "changed";
  a[2].steps.clear();
  EXPECT_EQ(b[0].name, "Meeting Notes Pipeline");
  EXPECT_EQ(b[2].steps.size(), 3u);
  EXPECT_EQ(workflows_file_text(builtin_workflows()), kBuiltinFileForm);
  for (const auto& w : b) EXPECT_TRUE(is_builtin_id(w.id)) << w.id;
  EXPECT_FALSE(is_builtin_id(" meeting_notes"));
  EXPECT_FALSE(is_builtin_id("Meeting_notes"));
}

TEST(StepInput, EachSourcePicksItsText) {
  const struct {
    InputSource source;
    std::string want;
  } cases[] = {
      {InputSource::kOriginalText, "A"},
      {InputSource::kPreviousStep, "B"},
      {InputSource::kCombined, "Original text:\nA\n\nPrevious result:\nB"},
  };
  for (const auto& c : cases) {
    const WorkflowStep s{"fix", std::nullopt, c.source, "L"};
    EXPECT_EQ(step_input(s, "A", "B"), c.want);
  }
  EXPECT_EQ(step_input(WorkflowStep{"fix", std::nullopt, InputSource::kCombined, "L"}, "", ""),
            "Original text:\n\n\nPrevious result:\n");
}

TEST(StepPrompt, CustomStepsWrapTheirInstructionOtherStepsGoOutBare) {
  const std::string meeting_prompt = *builtin_workflows()[0].steps[1].custom_prompt;
  struct Case {
    const char* name;
    WorkflowStep step;
    std::string input;
    StepPrompt want;
  };
  const std::vector<Case> cases = {
      {"the meeting notes action items",
       builtin_workflows()[0].steps[1],
       "X",
       {"natural",
        "[instruction: Extract all action items from this text. Format as a numbered list with owner and deadline "
        "if mentioned:\n\nX]\n\nX",
        true}},
      {"no placeholder",
       {"custom", "Be brief", InputSource::kOriginalText, "L"},
       "X",
       {"natural", "[instruction: Be brief]\n\nX", true}},
      {"placeholder twice",
       {"custom", "{{text}} and {{text}}", InputSource::kOriginalText, "L"},
       "X",
       {"natural", "[instruction: X and X]\n\nX", true}},
      {"empty prompt", {"custom", "", InputSource::kOriginalText, "L"}, "X", {"natural", "[instruction: ]\n\nX", true}},
      {"the input holds a placeholder itself",
       {"custom", "a {{text}} b", InputSource::kOriginalText, "L"},
       "{{text}}",
       {"natural", "[instruction: a {{text}} b]\n\n{{text}}", true}},
      {"an unfinished placeholder",
       {"custom", "{{text} {{tex", InputSource::kOriginalText, "L"},
       "X",
       {"natural", "[instruction: {{text} {{tex]\n\nX", true}},
      {"custom spelt with a capital",
       {"Custom", "P {{text}}", InputSource::kOriginalText, "L"},
       "X",
       {"Custom", "X", false}},
      {"custom without a prompt",
       {"custom", std::nullopt, InputSource::kOriginalText, "L"},
       "X",
       {"custom", "X", false}},
      {"a prompt on another mode",
       {"summarize", "P {{text}}", InputSource::kOriginalText, "L"},
       "X",
       {"summarize", "X", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StepPrompt got = build_step_prompt(c.step, c.input);
    EXPECT_EQ(got.mode, c.want.mode);
    EXPECT_EQ(got.text, c.want.text);
    EXPECT_EQ(got.is_custom, c.want.is_custom);
  }
}

}  // namespace
}  // namespace twk::workflows
