#include "actions/intent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace twk::actions {
namespace {

struct IntentCase {
  std::string instruction;
  bool expected;
};

TEST(RefersToExistingText, Examples) {
  const std::vector<IntentCase> cases = {
      {"", false},
      {" \t\n\u00a0", false},
      {"make it shorter", true},                    // pointer word sets the hint
      {"please translate this into French", true},  // filler dropped, edit verb
      {"write a poem about the sea", false},        // opener with more words
      {"write", true},                              // a lone opener goes on; nothing says false
      {"whats wrong with it", false},               // whats counts as what
      {"can you explain this", false},              // fillers dropped, explain opens
      {"3 ideas for the email", false},             // a count first
      {"in 3 bullet points", true},                 // limit word: the number is a limit
      {"make 3 versions", false},                   // no hint and a number
      {"make three versions of it", true},          // the hint outweighs the number
      {"shorter?", false},                          // question mark and no hint
      {"fix this and then write a summary", true},  // edit verb decides first
      {"turn it into a list of tips", false},       // generation verb before the last word
      // More of the rules.
      {"  Please   Translate THIS  ", true},  // trimmed, lower-cased, runs of spaces
      {"please", true},                       // a lone filler stays the first word
      {"what?", false},                       // a lone opener, then the question mark
      {"make this shorter?", true},           // the hint comes before the question mark
      {"turn it into a list", true},          // the generation verb is the last word
      {"this,", true},                        // "this," is no pointer word, but no test says false
      {"make this, shorter?", false},         // punctuation stays part of the word: no hint
      {"make the textbook shorter?", true},   // object phrases match inside words
      {"ok can you 2 things", false},         // fillers dropped, a number first
      {"42", true},                           // a lone number goes on
      {"make ٣ versions", true},              // Arabic-Indic digits are no number
      {"quick, 10 jokes", false},             // a number anywhere, no hint
      // Other languages, with and without accents.
      {"bitte übersetze das", true},
      {"per favore correggi questo", true},
      {"écris un poème", false},
      {"ecris un poeme", false},
      {"përkthe këtë", true},
      {"qué es esto", false},
      {"dame cinco ideas", false},
      {"haz esto más corto", false},  // "haz" opens a request
      {"mejora este texto", true},
      {"ÜBERSETZE ES", true},  // full lower-casing of capitals with umlauts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("[" + c.instruction + "]");
    EXPECT_EQ(refers_to_existing_text(c.instruction), c.expected);
  }
}

TEST(MentionsWholeText, Examples) {
  const std::vector<IntentCase> cases = {
      {"", false},
      {"   ", false},
      {"rewrite all of it", true},
      {"write everything again", false},  // writing verb first, more words follow
      {"translate the whole thing", true},
      {"shorten the textbook", false},  // "the text" is an object phrase of the other test only
      {"everything", true},
      {"write", false},
      {"fix the mail", true},
      {"fix the e-mail", false},
      {"Übersetze ALLES", true},
      {"korrigjo gjithçka", true},
      {"make the text above formal", true},
      {"rewrite tutto.", false},  // punctuation stays part of the word
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("[" + c.instruction + "]");
    EXPECT_EQ(mentions_whole_text(c.instruction), c.expected);
  }
}

TEST(IntentWordTests, NumbersQuestionsAndGenerationVerbs) {
  EXPECT_TRUE(is_number_word("0"));
  EXPECT_TRUE(is_number_word("2024"));
  EXPECT_TRUE(is_number_word("fünf"));
  EXPECT_TRUE(is_number_word("funf"));
  EXPECT_TRUE(is_number_word("gjashtë"));
  EXPECT_FALSE(is_number_word(""));
  EXPECT_FALSE(is_number_word("3rd"));
  EXPECT_FALSE(is_number_word("-3"));
  EXPECT_FALSE(is_number_word("eleven"));
  EXPECT_FALSE(is_number_word("\u0663"));  // Arabic-Indic three

  EXPECT_TRUE(is_question_word("où"));
  EXPECT_TRUE(is_question_word("çfarë"));
  EXPECT_FALSE(is_question_word("what?"));
  EXPECT_FALSE(is_question_word("What"));  // words arrive lower-cased

  EXPECT_EQ(asks_for_new_content({}), std::nullopt);
  EXPECT_EQ(asks_for_new_content({"make", "it", "better"}), std::nullopt);
  EXPECT_EQ(asks_for_new_content({"please", "summarize", "and", "list"}), std::optional<std::size_t>(1));
  EXPECT_EQ(asks_for_new_content({"përshkruaj"}), std::optional<std::size_t>(0));
}

}  // namespace
}  // namespace twk::actions
