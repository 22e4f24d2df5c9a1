// One typed trigger (`TriggerConfig`), the four built-in triggers and the
// JSON forms of a trigger list: the pretty form of `auto_triggers.json`, the
// compact form of command replies, and the reader shared by the file and the
// `triggers` argument of the trigger commands.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "core/commands/args.h"

namespace twk::triggers {

// What a trigger runs. Four kinds carry one string (an action id, a target
// language, an instruction, a search engine name); the others carry nothing.
struct TriggerAction {
  enum class Kind : std::uint8_t {
    kAiMode = 0,
    kAiTranslate = 1,
    kAiCustomPrompt = 2,
    kNaturalLanguage = 3,
    kCalculate = 4,
    kConvert = 5,
    kWebSearch = 6,
    kRemind = 7,
  };
  Kind kind = Kind::kNaturalLanguage;
  std::string payload;  // empty for the kinds without one

  static TriggerAction ai_mode(std::string id) { return {Kind::kAiMode, std::move(id)}; }
  static TriggerAction ai_translate(std::string language) { return {Kind::kAiTranslate, std::move(language)}; }
  static TriggerAction ai_custom_prompt(std::string prompt) { return {Kind::kAiCustomPrompt, std::move(prompt)}; }
  static TriggerAction natural_language() { return {Kind::kNaturalLanguage, {}}; }
  static TriggerAction calculate() { return {Kind::kCalculate, {}}; }
  static TriggerAction convert() { return {Kind::kConvert, {}}; }
  static TriggerAction web_search(std::string engine) { return {Kind::kWebSearch, std::move(engine)}; }
  static TriggerAction remind() { return {Kind::kRemind, {}}; }

  bool operator==(const TriggerAction&) const = default;
};

// Whether a kind carries a string.
bool has_payload(TriggerAction::Kind kind);
// The variant name as written in JSON ("AiMode", "NaturalLanguage", ...).
std::string_view action_name(TriggerAction::Kind kind);

enum class TriggerScope : std::uint8_t {
  kSentence = 0,
  kFollowingText = 1,
  kSelection = 2,
  kStandalone = 3,
};
std::string_view scope_name(TriggerScope scope);

struct TriggerConfig {
  std::string id;
  std::string pattern;  // stored as given, surrounding spaces included
  TriggerAction action;
  TriggerScope scope = TriggerScope::kFollowingText;
  bool enabled = true;
  std::string description;
  std::optional<std::string> instant_delimiters;
  std::optional<std::vector<std::string>> confirm_suffixes;

  bool operator==(const TriggerConfig&) const = default;
};

using TriggerList = std::vector<TriggerConfig>;

// Ids of the built-in triggers.
inline constexpr std::string_view kTriggerWordId = "tarnwick";
inline constexpr std::string_view kCalcId = "calc";
inline constexpr std::string_view kSearchId = "search";
inline constexpr std::string_view kYoutubeId = "yt";

// The four built-in triggers in their fixed order.
TriggerList default_triggers();

// --- JSON forms ---

OrderedJson trigger_to_json(const TriggerConfig& trigger);
OrderedJson triggers_to_json(const TriggerList& list);
// The file's form: two-space indent, members in declaration order, absent
// optional members as null, no line feed after the closing bracket.
std::string triggers_to_pretty_json(const TriggerList& list);
// The reply form: the same members, no white space between tokens.
std::string triggers_to_compact_json(const TriggerList& list);

// Reads one record from a parsed value: an object (members in any order,
// unknown members ignored, optional members missing or null) or an array of
// 6 to 8 member values in declaration order. The error describes the first
// fault found.
Result<TriggerConfig> trigger_from_json(const Json& value);
Result<TriggerList> triggers_from_json(const Json& value);
// Reads the file's text: exactly one JSON array (white space around it only,
// no byte-order mark), no member given twice in a record.
Result<TriggerList> triggers_from_text(std::string_view text);

}  // namespace twk::triggers

namespace twk::core::commands {

// Lets commands take a trigger (or, through the sequence reader, a trigger
// list) as an argument, read by the same rules as the file.
template <>
struct ArgType<triggers::TriggerConfig> : ReadWith<triggers::TriggerConfig, &triggers::trigger_from_json> {
  static std::string wanted() { return "struct TriggerConfig"; }
};

}  // namespace twk::core::commands
