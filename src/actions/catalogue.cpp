#include "actions/catalogue.h"

#include <array>

namespace twk::actions {
namespace {

struct ActionTexts {
  std::string_view id;
  std::string_view progress;
  std::string_view done;
};

constexpr std::array kActionTexts{
    ActionTexts{"fix", "Fixing text...", "Text fixed"},
    ActionTexts{"professional", "Making professional...", "Made professional"},
    ActionTexts{"shorten", "Shortening...", "Shortened"},
    ActionTexts{"translate", "Translating...", "Translated"},
    ActionTexts{"summarize", "Summarizing...", "Summarized"},
    ActionTexts{"reply", "Drafting reply...", "Reply drafted"},
    ActionTexts{"quick_reply", "Drafting quick reply...", "Quick reply drafted"},
    ActionTexts{"decline_reply", "Drafting decline...", "Decline drafted"},
    ActionTexts{"friendly", "Making friendly...", "Made friendly"},
    ActionTexts{"email", "Formatting email...", "Email formatted"},
    ActionTexts{"message", "Writing message...", "Message written"},
    ActionTexts{"elaborate", "Elaborating...", "Elaborated"},
    ActionTexts{"explain", "Simplifying...", "Simplified"},
    ActionTexts{"bullet_points", "Converting to bullets...", "Converted to bullets"},
    ActionTexts{"email_reply", "Drafting email reply...", "Email reply drafted"},
    ActionTexts{"refactor", "Refactoring code...", "Code refactored"},
    ActionTexts{"explain_code", "Explaining code...", "Code explained"},
    ActionTexts{"generate_tests", "Generating tests...", "Tests generated"},
};

constexpr std::string_view kFallbackProgress = "Processing...";
constexpr std::string_view kFallbackDone = "Done";

// Ids are matched whole and byte for byte: " fix" and "Fix" are not fix.
const ActionTexts* find_texts(std::string_view id) {
  for (const auto& t : kActionTexts) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

}  // namespace

std::string_view action_progress_text(std::string_view id) {
  const ActionTexts* t = find_texts(id);
  return t ? t->progress : kFallbackProgress;
}

std::string_view action_done_text(std::string_view id) {
  const ActionTexts* t = find_texts(id);
  return t ? t->done : kFallbackDone;
}

}  // namespace twk::actions
