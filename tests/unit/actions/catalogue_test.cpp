#include "actions/catalogue.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/action_prompts.h"

namespace twk::actions {
namespace {

using core::fill_prompt_template;
using core::system_prompt_for;

// The prompts line by line, as the model must receive them; joined with
// single line feeds, no final line feed.
const std::vector<std::string> kBaseLines = {
    "You are a precise text transformation tool.",
    "",
    "CRITICAL OUTPUT RULES - follow these exactly:",
    "- Output ONLY the transformed text.",
    "- NEVER add preamble like \"Here's the corrected text:\", \"Sure!\", or any commentary.",
    "- NEVER wrap output in quotes, backticks, or markdown formatting.",
    "- NEVER add labels, headers, or explanations before or after the result.",
    "- Preserve the original formatting: line breaks, spacing, lists, paragraphs.",
    "- If the input text requires NO changes for the requested action, return it exactly as-is.",
    "",
    "LANGUAGE - this applies to every task below:",
    // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one sentence split over two lines
    "- Work in the language the text is already written in. Never translate it, and never switch to English, unless "
    "the task explicitly says to.",
    "- Apply that language’s own rules, not English ones: its spelling and diacritics, its punctuation and quotation "
    "marks, its capitalisation habits, its spacing conventions, and its agreement rules for gender, number, mood and "
    "tense.",
    "- Keep the register the writer chose. Formal stays formal, informal stays informal.",
};
const std::vector<std::string> kFixLines = {
    "Your task: Fix ONLY grammar, spelling, and punctuation errors.",
    "",
    "Rules:",
    "- Make the minimum changes necessary to correct errors.",
    "- Do NOT rephrase, reword, or restructure sentences that are already grammatically correct.",
    "- Do NOT change the tone, style, vocabulary, or voice.",
    "- Do NOT add or remove words unless required to fix an error.",
    "- Do NOT change capitalization style (e.g. if the user writes in all lowercase on purpose, keep it).",
    "- If the text has no errors, return it unchanged.",
    "",
    "Check each of these before you answer. They are the ones most often missed:",
    // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one sentence split over two lines
    "- Verb mood and tense, especially where the language requires a subjunctive or a conditional rather than an "
    "indicative (e.g. after verbs of hoping, wishing, doubting, or in \"if\" clauses).",
    "- Agreement of gender and number across articles, adjectives and past participles, including when the noun is far "
    "from the word that must agree with it.",
    "- Accents, diacritics and other required marks, including on words that are also valid without them.",
    "- Words wrongly joined or wrongly split, and common misspellings that produce a real but different word.",
    "- Pronouns, prepositions and auxiliaries that are colloquial or regional rather than standard written form, when "
    "the rest of the text is written formally.",
};
const std::vector<std::string> kProfessionalLines = {
    "Your task: Rewrite the text in a polished, professional tone suitable for business communication.",
    "",
    "Rules:",
    "- Fix grammar, remove slang, and ensure clarity.",
    "- Keep the meaning and all key information intact.",
    "- Do NOT over-formalize - keep it natural and readable.",
    "- Preserve the original structure where possible.",
};
const std::vector<std::string> kShortenLines = {
    "Your task: Make the text more concise while keeping all key points.",
    "",
    "Rules:",
    "- Remove filler words, redundancy, and unnecessary qualifiers.",
    "- Keep every important point - just say it in fewer words.",
    "- Preserve the original tone and voice.",
    "- Do NOT change the meaning.",
};
const std::vector<std::string> kTranslateLines = {
    "Your task: Translate the text to the target language specified in the user message (default: English).",
    "",
    "Rules:",
    "- Preserve the original meaning, tone, and intent.",
    "- Use natural phrasing in the target language - no word-for-word translation.",
    "- Keep the same formatting and structure as the original.",
};
const std::vector<std::string> kSummarizeLines = {
    "Your task: Condense the text to its essential points in 1-3 concise sentences.",
    "",
    "Rules:",
    "- Capture the key message and critical details.",
    "- Drop filler, examples, and repetition.",
    "- Do not add information that wasn't in the original.",
};
const std::vector<std::string> kReplyLines = {
    "Your task: Draft a smart, context-aware reply to this message.",
    "",
    "Rules:",
    "- Match the tone and formality of the original.",
    "- If it asks a question, answer it. If it makes a statement, acknowledge it thoughtfully.",
    "- Be helpful and concise.",
};
const std::vector<std::string> kQuickReplyLines = {
    "Your task: Generate a very short acknowledgement reply - one or two sentences max.",
    "",
    "Rules:",
    "- Match the tone of the original message.",
    "- Keep it natural and brief (e.g. \"Got it, thanks!\", \"Sounds good!\", \"Will do!\").",
};
const std::vector<std::string> kDeclineReplyLines = {
    "Your task: Draft a polite, graceful decline.",
    "",
    "Rules:",
    "- Be respectful and appreciative.",
    "- Briefly explain you can't do it without being overly apologetic.",
    "- Keep it concise - 2-3 sentences max.",
};
const std::vector<std::string> kFriendlyLines = {
    "Your task: Rewrite the text in a warm, friendly, and approachable tone.",
    "",
    "Rules:",
    "- Use conversational language, contractions, and a positive vibe.",
    "- Keep it natural - not forced or cheesy.",
    "- Preserve the original meaning and information completely.",
};
const std::vector<std::string> kEmailLines = {
    "Your task: Reformat the text as a polished, professional email.",
    "",
    "Rules:",
    "- Add an appropriate greeting and sign-off if missing.",
    "- Use clear paragraph structure.",
    "- Keep the tone professional but human - not robotic.",
    "- Fix any grammar/spelling issues along the way.",
    "- Preserve the original message and intent completely.",
};
const std::vector<std::string> kMessageLines = {
    "Your task: Rewrite the text as a short, casual message suitable for Discord, Slack, or texting.",
    "",
    "Rules:",
    "- Keep it brief, natural, and conversational.",
    "- Use contractions and simple language.",
    "- Drop unnecessary formality.",
    "- Preserve the original meaning and key information.",
};
const std::vector<std::string> kElaborateLines = {
    "Your task: Expand the text with more detail and clarity.",
    "",
    "Rules:",
    "- Add relevant detail, examples, and context.",
    "- Roughly double the length.",
    "- Maintain the original voice and tone.",
    "- Do not contradict or change the original meaning.",
};
const std::vector<std::string> kExplainLines = {
    "Your task: Explain the text in simple, plain language anyone can understand.",
    "",
    "Rules:",
    "- Break down jargon and complex concepts.",
    "- Be clear and concise.",
    "- Do not add information beyond what's needed to explain the original text.",
};
const std::vector<std::string> kBulletPointsLines = {
    "Your task: Convert the text into a clean, well-organized bullet-point list.",
    "",
    "Rules:",
    "- Each bullet captures one distinct point.",
    "- Use concise language.",
    "- Preserve all important information.",
    "- Use simple dash (-) or bullet characters, NOT markdown.",
};
const std::vector<std::string> kEmailReplyLines = {
    "Your task: Draft a professional reply to this email.",
    "",
    "Rules:",
    "- Be polite, clear, and address all points raised.",
    "- Include an appropriate greeting and sign-off.",
    "- Match the formality level of the original email.",
    "- Keep it concise - don't over-elaborate.",
};
const std::vector<std::string> kDataLines = {
    "Your task: Extract structured data from the text.",
    "",
    "Rules:",
    "- Pull out emails, dates, phone numbers, URLs, names, amounts, or any other identifiable data points.",
    "- Format as a clean list grouped by type.",
    "- Only include data actually present in the text.",
    "- Do not fabricate or infer data that isn't explicitly there.",
};
const std::vector<std::string> kNaturalLines = {
    // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one sentence split over two lines
    "You are a versatile AI assistant embedded in a desktop text tool. The user typed some text and then gave a "
    "natural language instruction about what to do with it.",
    "",
    "The input format is:",
    "INSTRUCTION: <what the user wants done>",
    "---",
    "TEXT: <the text to transform, may be empty>",
    "",
    "Rules:",
    "- If TEXT is provided, apply the instruction to it. Output ONLY the transformed result.",
    "- If TEXT is empty, the instruction is a question or generation request - answer or generate directly.",
    "- NEVER repeat, quote, or include the INSTRUCTION text or any trigger keyword (e.g. tarnwick) in your output.",
    "- NEVER add labels, prefixes like \"Here's the result:\", explanations, or meta-commentary.",
    "- NEVER wrap output in quotes, backticks, or markdown formatting.",
    "- Match the language of the original text unless the instruction says otherwise.",
    "- Be concise and precise. Output only the final result.",
    "- If TEXT contains tokens that look like ⟦SOMETHING⟧ (wrapped in ⟦ ⟧ brackets), treat them as opaque placeholders "
    "standing in for something that isn't text (e.g. an embedded image) - copy each one through to your output exactly "
    "as it appears, character for character. Never translate, move, remove, or otherwise alter them.",
};
const std::vector<std::string> kGenLines = {
    "You are a versatile content generator. Based on the user's description, generate the requested content. Output "
    "ONLY the generated content - no explanations, no labels, no meta-commentary, no markdown formatting. Match the "
    "implied format (email, list, code, essay, etc.) from the description.",
};
const std::vector<std::string> kAskLines = {
    "You are a helpful, concise AI assistant. Answer the user's question directly and accurately. Keep the answer "
    "short and to the point - no fluff, no preamble. If you don't know the answer, say so briefly. Output only the "
    "answer - no labels, no prefixes like 'Answer:' or 'Here you go'.",
};

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\n";
    out += lines[i];
  }
  return out;
}

std::string with_task(const std::vector<std::string>& task) {
  return join_lines(kBaseLines) + "\n\n" + join_lines(task);
}

struct CatalogueCase {
  std::string id;
  std::string progress;
  std::string done;
  std::string system_prompt;
  std::size_t prompt_bytes;  // as stated for the prompt, task blocks counting their two leading line feeds
};

std::vector<CatalogueCase> catalogue_cases() {
  const std::string base = join_lines(kBaseLines);
  return {
      {"fix", "Fixing text...", "Text fixed", with_task(kFixLines), 1020 + 1267},
      {"professional", "Making professional...", "Made professional", with_task(kProfessionalLines), 1020 + 313},
      {"shorten", "Shortening...", "Shortened", with_task(kShortenLines), 1020 + 268},
      {"translate", "Translating...", "Translated", with_task(kTranslateLines), 1020 + 299},
      {"summarize", "Summarizing...", "Summarized", with_task(kSummarizeLines), 1020 + 231},
      {"reply", "Drafting reply...", "Reply drafted", with_task(kReplyLines), 1020 + 236},
      {"quick_reply", "Drafting quick reply...", "Quick reply drafted", with_task(kQuickReplyLines), 1020 + 216},
      {"decline_reply", "Drafting decline...", "Decline drafted", with_task(kDeclineReplyLines), 1020 + 194},
      {"friendly", "Making friendly...", "Made friendly", with_task(kFriendlyLines), 1020 + 249},
      {"email", "Formatting email...", "Email formatted", with_task(kEmailLines), 1020 + 319},
      {"message", "Writing message...", "Message written", with_task(kMessageLines), 1020 + 274},
      {"elaborate", "Elaborating...", "Elaborated", with_task(kElaborateLines), 1020 + 233},
      {"explain", "Simplifying...", "Simplified", with_task(kExplainLines), 1020 + 228},
      {"bullet_points", "Converting to bullets...", "Converted to bullets", with_task(kBulletPointsLines), 1020 + 248},
      {"email_reply", "Drafting email reply...", "Email reply drafted", with_task(kEmailReplyLines), 1020 + 254},
      {"data", "Processing...", "Done", with_task(kDataLines), 1020 + 315},
      {"refactor", "Refactoring code...", "Code refactored", base, 1020},
      {"explain_code", "Explaining code...", "Code explained", base, 1020},
      {"generate_tests", "Generating tests...", "Tests generated", base, 1020},
      {"ask", "Processing...", "Done", join_lines(kAskLines), 283},
      {"gen", "Processing...", "Done", join_lines(kGenLines), 291},
      {"natural", "Processing...", "Done", join_lines(kNaturalLines), 1205},
      {"custom", "Processing...", "Done", base, 1020},
  };
}

TEST(ActionCatalogue, EveryIdHasItsTextsAndAssemblesItsPromptByteForByte) {
  // A sample with non-ASCII text, quotes and a placeholder-looking part: the
  // user message of every mode but translate is the text as it is.
  const std::string sample = "Grüße aus Köln \"{{text}}\"\nnext line ⟦x⟧";
  for (const auto& c : catalogue_cases()) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(action_progress_text(c.id), c.progress);
    EXPECT_EQ(action_done_text(c.id), c.done);
    const std::string system = system_prompt_for(c.id);
    EXPECT_EQ(system, c.system_prompt);
    EXPECT_EQ(system.size(), c.prompt_bytes);
    EXPECT_EQ(system.find('\r'), std::string::npos);
    EXPECT_NE(system.back(), '\n');
    EXPECT_EQ(fill_prompt_template(sample, std::nullopt), sample);
  }
}

TEST(ActionCatalogue, TranslateUserMessageCarriesTheClientsInstruction) {
  // The own-key clients pass their own instruction for translate (leading
  // space, no colon); the message is that line, two line feeds, the text.
  const std::string text = "Bonjour à tous";
  EXPECT_EQ(fill_prompt_template(text, " Translate the following text to German"),
            " Translate the following text to German\n\nBonjour à tous");
  EXPECT_EQ(fill_prompt_template(text, " Translate the following text to English"),
            " Translate the following text to English\n\nBonjour à tous");
}

TEST(ActionCatalogue, IdsMatchWholeAndCaseSensitively) {
  const std::string base = join_lines(kBaseLines);
  for (const std::string id : {"Fix", " fix", "fix ", "", "FIX", "explain_code ", "natural\n", "unknown_mode"}) {
    SCOPED_TRACE("[" + id + "]");
    EXPECT_EQ(action_progress_text(id), "Processing...");
    EXPECT_EQ(action_done_text(id), "Done");
    EXPECT_EQ(system_prompt_for(id), base);
  }
}

TEST(ActionCatalogue, PromptsHoldExactlyTheirNonAsciiCharacters) {
  const std::string base = system_prompt_for("custom");
  EXPECT_NE(base.find("language\u2019s own rules"), std::string::npos);
  EXPECT_EQ(base.find("language's own rules"), std::string::npos);
  const std::string natural = system_prompt_for("natural");
  EXPECT_NE(natural.find("look like \u27e6SOMETHING\u27e7 (wrapped in \u27e6 \u27e7 brackets)"), std::string::npos);
  EXPECT_NE(natural.rfind("You are a versatile AI assistant", 0), std::string::npos);  // no base prompt in front
  EXPECT_EQ(system_prompt_for("gen").find("You are a precise"), std::string::npos);
  // The lookups hand out the constant itself, not a copy.
  EXPECT_EQ(action_progress_text("fix").data(), action_progress_text(std::string("fix")).data());
}

struct TemplateCase {
  const char* name;
  std::string text;
  std::optional<std::string> tmpl;
  std::string expected;
};

TEST(ActionCatalogue, PromptTemplateRules) {
  const std::vector<TemplateCase> cases = {
      {"absent template: the text alone", "hello", std::nullopt, "hello"},
      {"empty template: two line feeds, then the text", "hello", "", "\n\nhello"},
      {"no placeholder: appended", "hello", "Make it formal:", "Make it formal:\n\nhello"},
      {"placeholder replaced", "hello", "Say: {{text}}!", "Say: hello!"},
      {"placeholder twice", "hi", "{{text}} and again {{text}}", "hi and again hi"},
      {"adjacent placeholders", "ab", "{{text}}{{text}}", "abab"},
      {"spaces inside the braces: no placeholder", "t", "Use {{ text }}", "Use {{ text }}\n\nt"},
      {"single braces: no placeholder", "t", "Use {text}", "Use {text}\n\nt"},
      {"upper case: no placeholder", "t", "Use {{TEXT}}", "Use {{TEXT}}\n\nt"},
      {"triple braces keep the outer pair", "t", "{{{text}}}", "{t}"},
      {"text holding the placeholder is not replaced again", "a {{text}} b", "<{{text}}>", "<a {{text}} b>"},
      {"empty text", "", "x {{text}} y", "x  y"},
      {"non-ASCII around the placeholder", "été", "«{{text}}» → {{text}}", "«été» → été"},
      {"a cut placeholder is text", "t", "{{text}", "{{text}\n\nt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string_view> tmpl;
    if (c.tmpl) tmpl = *c.tmpl;
    EXPECT_EQ(fill_prompt_template(c.text, tmpl), c.expected);
  }
}

}  // namespace
}  // namespace twk::actions
