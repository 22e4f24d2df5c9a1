// The pure rules of delivery: when a read-back holds the result, the word of
// the manual-paste hint, and the paste prompt's preview.
#include <gtest/gtest.h>

#include "capture/delivery.h"
#include "capture/pending_paste.h"
#include "capture/result_fallback.h"
#include "unit/capture/delivery_env.h"

namespace twk::capture {
namespace {

using core::AppCategory;

TEST(TextsMatch, TruthTable) {
  const std::string long_result =
      "This paragraph has enough characters that only its opening fifty-six count for the prefix rule.";
  struct Case {
    const char* name;
    std::string read;
    std::string expected;
    bool match;
  } const cases[] = {
      {"read empty", "", "text", false},
      {"expected blank", "something", " \n\t", false},
      {"read blank", "\u00a0 \u2003", "text", false},
      {"equal after trimming Unicode white space", "\u3000Hello there\n", "Hello there", true},
      {"read holds the result with text before it", "Dear Ann, Hello there", "Hello there", true},
      {"result holds the read text", "there", "Hello there", true},
      {"CR LF read back for LF", "one\r\ntwo", "one\ntwo", true},
      {"lone CR read back for LF", "one\rtwo", "one\ntwo", true},
      {"prefix of 56 characters found, the rest changed by the field",
       long_result.substr(0, 56) + " [the field cut the rest]", long_result, true},
      {"seven words, the short one missing and the order changed, other case", "FRIDAY report FINAL the send PLEASE x",
       "Please send the final report by Friday", true},
      {"seven words, a long one missing", "FRIDAY report the send PLEASE by", "Please send the final report by Friday",
       false},
      {"one word not in the read text", "completely different", "Bonjour", false},
      {"a word counts inside a longer word", "we concatenate strings", "cat strings", true},
      {"two short words are two misses", "xx yy zzz", "ab cd zzz", false},
      {"overlapping words are all found", "ushers", "she he hers", true},
      {"overlapping words, one missing", "usher", "she he hers", false},
      {"Unicode case folding", "ÉCOLE ÄRGER", "école ärger zzz", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(texts_match(c.read, c.expected), c.match);
  }
}

TEST(ManualPasteHint, FieldWordByModeAndCategory) {
  struct Case {
    const char* mode;
    AppCategory category;
    const char* word;
  } const cases[] = {
      {"decline_reply", AppCategory::kIde, "message box"},
      {"reply", AppCategory::kTerminal, "message box"},
      {"quick_reply", AppCategory::kOther, "message box"},
      {"email_reply", AppCategory::kEmail, "message box"},
      {"fix", AppCategory::kMessaging, "message box"},
      {"fix", AppCategory::kEmail, "email body"},
      {"fix", AppCategory::kIde, "editor"},
      {"fix", AppCategory::kBrowser, "text field"},
      {"shorten", AppCategory::kSocial, "text field"},
      {"fix", AppCategory::kDocument, "document"},
      {"fix", AppCategory::kTerminal, "terminal"},
      {"", AppCategory::kOther, "text field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + "/" + std::to_string(static_cast<int>(c.category)));
    EXPECT_EQ(paste_field_word(c.mode, c.category), c.word);
  }
}

TEST(ManualPasteHint, NamesTheTargetApplication) {
  struct Case {
    std::optional<std::string> app;  // none: no app context
    const char* name;
  } const cases[] = {
      {std::nullopt, "your app"},
      {"", "your app"},
      {"C:\\Apps\\WhatsApp.Root.exe", "WhatsApp"},
      {"chrome.exe", "Chrome"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app.value_or("(none)"));
    CaptureEnv env;
    env.state.with([&](core::AppState& st) {
      if (c.app) st.app_context = core::AppContext{*c.app, "title", AppCategory::kTerminal};
      st.target_category = AppCategory::kTerminal;
    });
    EXPECT_EQ(manual_paste_hint(env.services, "fix"),
              std::string("Switch to ") + c.name +
                  ", click in the terminal where you want the text, then press Ctrl+V. It's on your clipboard.");
  }
}

TEST(PastePrompt, PreviewTable) {
  const std::string ascii56(56, 'a');
  const std::string ascii57 = std::string(55, 'b') + "cd";
  std::string e_acute60;
  for (int i = 0; i < 60; ++i) e_acute60 += "\u00e9";
  struct Case {
    const char* name;
    std::string text;
    std::string preview;
  } const cases[] = {
      {"empty", "", ""},
      {"56 characters whole", ascii56, ascii56},
      {"57 ASCII characters: first 55 and the ellipsis", ascii57, std::string(55, 'b') + "\u2026"},
      {"white space at both ends never shows", "  \n" + ascii56 + "\t ", ascii56},
      {"two-byte letters: cut at the boundary after byte 55", e_acute60, e_acute60.substr(0, 56) + "\u2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(paste_preview(c.text), c.preview);
  }
}

}  // namespace
}  // namespace twk::capture
