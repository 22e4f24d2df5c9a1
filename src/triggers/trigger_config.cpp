#include "triggers/trigger_config.h"

#include <algorithm>

#include "base/utf8.h"

namespace twk::triggers {
namespace {

using Kind = TriggerAction::Kind;
using core::commands::invalid_type;

constexpr std::array<std::string_view, 8> kActionNames = {
    "AiMode", "AiTranslate", "AiCustomPrompt", "NaturalLanguage", "Calculate", "Convert", "WebSearch", "Remind",
};
constexpr std::array<std::string_view, 4> kScopeNames = {"Sentence", "FollowingText", "Selection", "Standalone"};

// Member keys in declaration order; the array form uses the same order.
constexpr std::array<std::string_view, 8> kFields = {
    "id", "pattern", "action", "scope", "enabled", "description", "instant_delimiters", "confirm_suffixes",
};
constexpr std::size_t kRequiredFields = 6;

bool is_field(std::string_view key) { return std::find(kFields.begin(), kFields.end(), key) != kFields.end(); }

template <std::size_t N>
std::string one_of(const std::array<std::string_view, N>& names) {
  std::string out;
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) out += ", ";
    out += "`" + std::string(names[i]) + "`";
  }
  return out;
}

template <std::size_t N>
std::optional<std::size_t> index_of(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

std::string unknown_variant(std::string_view name, std::string_view expected) {
  return "unknown variant `" + std::string(name) + "`, expected one of " + std::string(expected);
}

Result<TriggerAction> read_action(const Json& v) {
  static const std::string kExpected = one_of(kActionNames);
  if (v.is_string()) {
    const auto& name = v.get_ref<const std::string&>();
    auto i = index_of(kActionNames, name);
    if (!i) return fail(unknown_variant(name, kExpected));
    const auto kind = static_cast<Kind>(*i);
    if (has_payload(kind)) return fail("invalid type: unit variant, expected newtype variant");
    return TriggerAction{kind, {}};
  }
  if (v.is_object()) {
    if (v.size() != 1) {
      return fail("invalid value: map with " + std::to_string(v.size()) + " entries, expected map with a single key");
    }
    const auto it = v.begin();
    auto i = index_of(kActionNames, it.key());
    if (!i) return fail(unknown_variant(it.key(), kExpected));
    const auto kind = static_cast<Kind>(*i);
    if (has_payload(kind)) {
      if (!it.value().is_string()) return fail(invalid_type(it.value(), "a string"));
      return TriggerAction{kind, it.value().get<std::string>()};
    }
    if (!it.value().is_null()) return fail(invalid_type(it.value(), "unit variant"));
    return TriggerAction{kind, {}};
  }
  return fail(invalid_type(v, "enum TriggerAction"));
}

Result<TriggerScope> read_scope(const Json& v) {
  static const std::string kExpected = one_of(kScopeNames);
  const std::string* name = nullptr;
  if (v.is_string()) {
    name = &v.get_ref<const std::string&>();
  } else if (v.is_object()) {
    if (v.size() != 1) {
      return fail("invalid value: map with " + std::to_string(v.size()) + " entries, expected map with a single key");
    }
    if (!v.begin().value().is_null()) return fail(invalid_type(v.begin().value(), "unit variant"));
    name = &v.begin().key();
  } else {
    return fail(invalid_type(v, "enum TriggerScope"));
  }
  auto i = index_of(kScopeNames, *name);
  if (!i) return fail(unknown_variant(*name, kExpected));
  return static_cast<TriggerScope>(*i);
}

Status read_string(const Json& v, std::string& out) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  out = v.get<std::string>();
  return {};
}

Status read_optional_string(const Json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  out = v.get<std::string>();
  return {};
}

Status read_optional_suffixes(const Json& v, std::optional<std::vector<std::string>>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
  std::vector<std::string> list;
  list.reserve(v.size());
  for (const Json& e : v) {
    if (!e.is_string()) return fail(invalid_type(e, "a string"));
    list.push_back(e.get<std::string>());
  }
  out = std::move(list);
  return {};
}

// Reads member `index` (declaration order) into `t`.
Status read_member(std::size_t index, const Json& v, TriggerConfig& t) {
  switch (index) {
    case 0:
      return read_string(v, t.id);
    case 1:
      return read_string(v, t.pattern);
    case 2: {
      auto a = read_action(v);
      if (!a) return fail(a.error());
      t.action = std::move(a).value();
      return {};
    }
    case 3: {
      auto s = read_scope(v);
      if (!s) return fail(s.error());
      t.scope = *s;
      return {};
    }
    case 4:
      if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
      t.enabled = v.get<bool>();
      return {};
    case 5:
      return read_string(v, t.description);
    case 6:
      return read_optional_string(v, t.instant_delimiters);
    default:
      return read_optional_suffixes(v, t.confirm_suffixes);
  }
}

// Tracks object keys while the file's text is parsed, to refuse a record
// that gives a member twice. The parsed value cannot show it: the later
// member would silently replace the earlier one.
class DuplicateMemberCheck {
 public:
  bool operator()(int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        push(true);
        break;
      case Json::parse_event_t::array_start:
        push(false);
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!frames_.empty()) frames_.pop_back();
        break;
      case Json::parse_event_t::key:
        on_key(parsed.get<std::string>());
        break;
      default:
        break;
    }
    return true;
  }

  const std::optional<std::string>& duplicate() const { return duplicate_; }

 private:
  struct Frame {
    bool is_object = false;
    bool parent_is_object = false;
    std::string parent_key;
    std::vector<std::string> keys;
  };

  void push(bool is_object) {
    Frame f;
    f.is_object = is_object;
    if (!frames_.empty()) {
      f.parent_is_object = frames_.back().is_object;
      if (f.parent_is_object && !frames_.back().keys.empty()) f.parent_key = frames_.back().keys.back();
    }
    frames_.push_back(std::move(f));
  }

  void on_key(std::string key) {
    if (frames_.empty()) return;
    Frame& f = frames_.back();
    const bool repeated = std::find(f.keys.begin(), f.keys.end(), key) != f.keys.end();
    if (repeated && !duplicate_) {
      // The list is frame 0. A record object is frame 1: a repeated member
      // of its own counts. Frame 2 holds `action` or `scope` given as a map
      // (or a record member in array form): a repeated variant key counts.
      // Repeats inside ignored members do not.
      const std::size_t depth = frames_.size() - 1;
      if ((depth == 1 && is_field(key)) || (depth == 2 && (!f.parent_is_object || is_field(f.parent_key)))) {
        duplicate_ = key;
      }
    }
    // Keep the order of first appearance; the last key names the parent of
    // a nested value.
    if (repeated) f.keys.erase(std::find(f.keys.begin(), f.keys.end(), key));
    f.keys.push_back(std::move(key));
  }

  std::vector<Frame> frames_;
  std::optional<std::string> duplicate_;
};

}  // namespace

bool has_payload(TriggerAction::Kind kind) {
  switch (kind) {
    case Kind::kAiMode:
    case Kind::kAiTranslate:
    case Kind::kAiCustomPrompt:
    case Kind::kWebSearch:
      return true;
    default:
      return false;
  }
}

std::string_view action_name(TriggerAction::Kind kind) { return kActionNames[static_cast<std::size_t>(kind)]; }
std::string_view scope_name(TriggerScope scope) { return kScopeNames[static_cast<std::size_t>(scope)]; }

TriggerList default_triggers() {
  TriggerList list;
  list.reserve(4);
  list.push_back({std::string(kTriggerWordId), "tarnwick ", TriggerAction::natural_language(),
                  TriggerScope::kFollowingText, true, "Runs when you pause typing", std::nullopt, std::nullopt});
  list.push_back({std::string(kCalcId), "/calc ", TriggerAction::calculate(), TriggerScope::kFollowingText, true,
                  "Calculate a math expression", "=", std::nullopt});
  list.push_back({std::string(kSearchId), "/search ", TriggerAction::web_search("google"), TriggerScope::kFollowingText,
                  true, "Search Google", "\n", std::nullopt});
  list.push_back({std::string(kYoutubeId), "/yt ", TriggerAction::web_search("youtube"), TriggerScope::kFollowingText,
                  true, "Search YouTube", "\n", std::nullopt});
  return list;
}

OrderedJson trigger_to_json(const TriggerConfig& t) {
  OrderedJson o = OrderedJson::object();
  o["id"] = t.id;
  o["pattern"] = t.pattern;
  if (has_payload(t.action.kind)) {
    OrderedJson a = OrderedJson::object();
    a[std::string(action_name(t.action.kind))] = t.action.payload;
    o["action"] = std::move(a);
  } else {
    o["action"] = std::string(action_name(t.action.kind));
  }
  o["scope"] = std::string(scope_name(t.scope));
  o["enabled"] = t.enabled;
  o["description"] = t.description;
  o["instant_delimiters"] = t.instant_delimiters ? OrderedJson(*t.instant_delimiters) : OrderedJson(nullptr);
  if (t.confirm_suffixes) {
    OrderedJson s = OrderedJson::array();
    for (const auto& x : *t.confirm_suffixes) s.push_back(x);
    o["confirm_suffixes"] = std::move(s);
  } else {
    o["confirm_suffixes"] = nullptr;
  }
  return o;
}

OrderedJson triggers_to_json(const TriggerList& list) {
  OrderedJson a = OrderedJson::array();
  for (const auto& t : list) a.push_back(trigger_to_json(t));
  return a;
}

std::string triggers_to_pretty_json(const TriggerList& list) { return dump_pretty(triggers_to_json(list)); }
std::string triggers_to_compact_json(const TriggerList& list) { return dump_compact(triggers_to_json(list)); }

Result<TriggerConfig> trigger_from_json(const Json& v) {
  TriggerConfig t;
  if (v.is_object()) {
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      auto it = v.find(kFields[i]);
      if (it == v.end()) {
        if (i < kRequiredFields) return fail("missing field `" + std::string(kFields[i]) + "`");
        continue;  // optional members default to absent
      }
      if (auto st = read_member(i, *it, t); !st) return fail(st.error());
    }
    return t;
  }
  if (v.is_array()) {
    if (v.size() < kRequiredFields || v.size() > kFields.size()) {
      return fail("invalid length " + std::to_string(v.size()) +
                  ", expected struct TriggerConfig with 6 to 8 elements");
    }
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (auto st = read_member(i, v[i], t); !st) return fail(st.error());
    }
    return t;
  }
  return fail(invalid_type(v, "struct TriggerConfig"));
}

Result<TriggerList> triggers_from_json(const Json& v) {
  if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
  TriggerList list;
  list.reserve(v.size());
  for (const Json& e : v) {
    auto t = trigger_from_json(e);
    if (!t) return fail(t.error());
    list.push_back(std::move(t).value());
  }
  return list;
}

Result<TriggerList> triggers_from_text(std::string_view text) {
  if (!utf8::valid(text)) return fail("the text is not valid UTF-8");
  // The JSON reader would skip a byte-order mark; the file must not hold one.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("expected value at line 1 column 1");
  DuplicateMemberCheck check;
  Json v = Json::parse(text.begin(), text.end(), std::ref(check), /*allow_exceptions=*/false);
  if (v.is_discarded()) return fail("the text is not one JSON value");
  if (check.duplicate()) return fail("duplicate field `" + *check.duplicate() + "`");
  return triggers_from_json(v);
}

}  // namespace twk::triggers
