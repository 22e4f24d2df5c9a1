#include "actions/intent.h"

#include <algorithm>
#include <array>
#include <string>

#include "actions/text_case.h"
#include "base/strings.h"

namespace twk::actions {
namespace {

// Entries are written with or without accents exactly as users type them;
// both spellings are listed where both are meant.

constexpr std::array<std::string_view, 26> kPointerWords{
    "it",  "this", "that", "these", "those", "kjo",  "ate",  "atë",  "kete", "keto",   "këte",   "këto",   "këtë",
    "eso", "esa",  "esto", "esta",  "isto",  "isso", "ceci", "cela", "dies", "dieses", "diesen", "questo", "questa",
};

constexpr std::array<std::string_view, 39> kFillerWords{
    "u",    "ok",     "te",     "tu",     "du",     "pls",     "plz",     "now",     "hey",      "can",
    "you",  "try",    "të",     "por",    "per",    "just",    "okay",    "will",    "help",     "puoi",
    "pode", "voce",   "peux",   "più",    "could",  "would",   "maybe",   "lutem",   "favor",    "bitte",
    "você", "please", "kindly", "puedes", "kannst", "quickly", "podrias", "podrías", "potresti",
};

constexpr std::array<std::string_view, 77> kEditVerbs{
    "fix",        "edit",        "ndreq",       "kurze",       "fasse",       "reword",     "expand",     "polish",
    "zgjero",     "mejora",      "resume",      "acorta",      "amplia",      "revisa",     "resuma",     "revise",
    "kürze",      "correct",     "improve",     "rewrite",     "shorten",     "perkthe",    "shkurto",    "corrige",
    "arregla",    "traduce",     "amplía",      "traduci",     "corrija",     "melhore",    "traduza",    "encurte",
    "reecris",    "traduis",     "résume",      "rephrase",    "simplify",    "reformat",   "condense",   "permirso",
    "rregullo",   "korrigjo",    "përkthe",     "correggi",    "migliora",    "riscrivi",   "riassumi",   "accorcia",
    "ameliore",   "elaborate",   "summarize",   "summarise",   "proofread",   "translate",  "formalize",  "punctuate",
    "permblidh",  "rishkruaj",   "reescribe",   "reescreva",   "améliore",    "réécris",    "simplifie",  "ubersetze",
    "capitalize", "përmblidh",   "simplifica",  "semplifica",  "raccourcis",  "korrigiere", "verbessere", "übersetze",
    "përmirëso",  "simplifique", "uberarbeite", "vereinfache", "überarbeite",
};

constexpr std::array<std::string_view, 28> kLimitWords{
    "a",     "in",    "to",    "at",    "as",    "em",     "ne",     "en",      "në",  "max",
    "nel",   "ate",   "auf",   "bis",   "into",  "with",   "deri",   "fino",    "até", "dans",
    "under", "below", "about", "hasta", "jusqu", "within", "around", "maximum",
};

constexpr std::array<std::string_view, 13> kWholeTextWords{
    "todo",   "tudo",   "tout",   "whole",    "tutto",    "alles",      "entire",
    "gjithe", "gjitha", "gjithë", "gjithcka", "gjithçka", "everything",
};

constexpr std::array<std::string_view, 23> kWritingVerbs{
    "list",    "tell",    "give",    "crea",    "dame",     "dime",     "write",    "draft",
    "krijo",   "trego",   "ecris",   "create",  "scrivi",   "écris",    "compose",  "explain",
    "shkruaj", "gjenero", "escribe", "escreva", "generate", "describe", "schreibe",
};

// First words that open a request for new content or a question.
constexpr std::array<std::string_view, 81> kRequestOpeners{
    "me",       "who",     "why",      "how",      "bej",     "haz",       "que",       "gib",        "list",
    "what",     "when",    "give",     "tell",     "come",    "plan",      "name",      "beje",       "bëj",
    "crea",     "dame",    "dime",     "qué",      "como",    "cual",      "crie",      "gere",       "cree",
    "write",    "draft",   "where",    "krijo",    "trego",   "lista",     "cómo",      "cuál",       "dammi",
    "dimmi",    "liste",   "ecris",    "crée",     "donne",   "nenne",     "create",    "invent",     "define",
    "genera",   "scrivi",  "spiega",   "elenca",   "écris",   "genere",    "decris",    "compose",    "suggest",
    "explain",  "outline", "shkruaj",  "gjenero",  "shpjego", "escribe",   "redacta",   "explica",    "sugiere",
    "inventa",  "escreva", "décris",   "schreib",  "erklare", "generate",  "describe",  "descrivi",   "explique",
    "descreva", "génère",  "schreibe", "erstelle", "erkläre", "recommend", "generiere", "brainstorm", "beschreibe",
};

// Searched anywhere in the instruction.
constexpr std::array<std::string_view, 43> kGenerationVerbs{
    "list",          "write",      "draft",       "create",      "invent",     "scrivi",      "writing",
    "explain",       "listing",    "suggest",     "compose",     "outline",    "shkruaj",     "shpjego",
    "escribe",       "escreva",    "decrire",     "describe",    "generate",   "creating",    "drafting",
    "explicar",      "décrire",    "schreibe",    "composing",   "inventing",  "outlining",   "summarise",
    "summarize",     "describir",  "describing",  "explaining",  "suggesting", "generating",  "brainstorm",
    "pershkruaj",    "descrivere", "summarising", "summarizing", "përshkruaj", "beschreiben", "describiendo",
    "brainstorming",
};

constexpr std::array<std::string_view, 50> kQuestionWords{
    "ku",    "wo",     "who",   "why",    "how",    "kur",    "pse",   "que",    "chi",     "qui",
    "où",    "wer",    "wie",   "what",   "whom",   "when",   "kush",  "cili",   "cila",    "qué",
    "cual",  "como",   "dove",  "come",   "quem",   "onde",   "qual",  "quoi",   "quel",    "wann",
    "whose", "where",  "which", "cfare",  "quien",  "donde",  "cuál",  "cómo",   "quale",   "quand",
    "quién", "cuando", "dónde", "quando", "quelle", "welche", "çfarë", "cuándo", "comment", "welcher",
};

constexpr std::array<std::string_view, 49> kNumberWords{
    "dy",     "one",    "two",    "six",     "ten",    "nje",   "tre",    "tri",     "uno",     "dos",
    "due",    "four",   "five",   "nine",    "një",    "pese",  "tete",   "tres",    "dois",    "deux",
    "cinq",   "zwei",   "drei",   "vier",    "funf",   "three", "seven",  "eight",   "kater",   "pesë",
    "tetë",   "nente",  "cinco",  "três",    "trois",  "fünf",  "katër",  "shtate",  "dhjete",  "cuatro",
    "cinque", "quatro", "quatre", "gjashte", "shtatë", "nëntë", "dhjetë", "quattro", "gjashtë",
};

// Substring tests on the whole lower-cased instruction, no word boundaries:
// "the text" also matches inside "the textbook".
constexpr std::array<std::string_view, 22> kObjectPhrases{
    "the email",    "the text",  "the message",     "the paragraph", "the doc",     "the document",
    "the note",     "the code",  "the article",     "above",         "below",       "my email",
    "my message",   "my text",   "my note",         "the tone",      "the wording", "the grammar",
    "the spelling", "the style", "the punctuation", "the phrasing",
};

constexpr std::array<std::string_view, 11> kWholeTextPhrases{
    "the email",      "the message",      "the document", "the doc",     "the note", "the article",
    "the text above", "everything above", "all of it",    "all of this", "the mail",
};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& phrases) {
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](std::string_view p) { return text.find(p) != std::string_view::npos; });
}

bool is_opener(std::string_view first) {
  if (listed(kRequestOpeners, first) || is_question_word(first)) return true;
  // "whats" counts as "what".
  return first.size() > 1 && first.back() == 's' && is_question_word(first.substr(0, first.size() - 1));
}

}  // namespace

bool is_question_word(std::string_view word) { return listed(kQuestionWords, word); }

bool is_number_word(std::string_view word) {
  if (!word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return true;
  }
  return listed(kNumberWords, word);
}

std::optional<std::size_t> asks_for_new_content(const std::vector<std::string_view>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (listed(kGenerationVerbs, words[i])) return i;
  }
  return std::nullopt;
}

bool refers_to_existing_text(std::string_view instruction) {
  const std::string lower = unicode_lower(trim(instruction));
  if (lower.empty()) return false;
  std::vector<std::string_view> words = split_words(lower);

  const bool hint =
      contains_any(lower, kObjectPhrases) ||
      std::any_of(words.begin(), words.end(), [](std::string_view w) { return listed(kPointerWords, w); });

  // Drop leading fillers ("please", "can you"), but never the last word.
  std::size_t skip = 0;
  while (words.size() - skip > 1 && listed(kFillerWords, words[skip])) ++skip;
  words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(skip));

  const std::string_view first = words.front();
  const std::size_t n = words.size();

  // A lone opener ("write") goes on to the later tests.
  if (is_opener(first) && n > 1) return false;
  if (listed(kEditVerbs, first)) return true;
  if (is_number_word(first) && n > 1) return false;
  // "in 3 bullet points": after a limit word a number is a limit, not a count.
  if (!listed(kLimitWords, first) && !hint && n >= 2 && std::any_of(words.begin(), words.end(), is_number_word)) {
    return false;
  }
  if (auto at = asks_for_new_content(words); at && *at + 1 < n) return false;
  if (hint) return true;
  if (lower.back() == '?') return false;
  return true;
}

bool mentions_whole_text(std::string_view instruction) {
  const std::string lower = unicode_lower(trim(instruction));
  if (lower.empty()) return false;
  const std::vector<std::string_view> words = split_words(lower);
  if (words.size() > 1 && listed(kWritingVerbs, words.front())) return false;
  return std::any_of(words.begin(), words.end(), [](std::string_view w) { return listed(kWholeTextWords, w); }) ||
         contains_any(lower, kWholeTextPhrases);
}

}  // namespace twk::actions
