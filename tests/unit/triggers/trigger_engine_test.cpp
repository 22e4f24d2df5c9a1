#include "triggers/trigger_engine.h"

#include <gtest/gtest.h>

#include "base/strings.h"
#include "base/utf8.h"

namespace twk::triggers {
namespace {

using namespace std::chrono_literals;

// Types a script into the engine: '\b' is Backspace, '\r' is Enter, every
// other character (UTF-8) is typed. Each step moves time by 100 ms.
class Typist {
 public:
  explicit Typist(TriggerList list = default_triggers()) : state(new_trigger_state(std::move(list), now)) {}

  std::vector<TriggerMatch> type(std::string_view script) {
    std::vector<TriggerMatch> fired;
    std::size_t i = 0;
    while (i < script.size()) {
      now += 100ms;
      const char32_t cp = utf8::decode(script, i);
      std::optional<TriggerMatch> m;
      if (cp == U'\b') {
        trigger_on_backspace(state, now);
      } else if (cp == U'\r') {
        m = trigger_on_enter(state);
      } else {
        m = trigger_push_char(state, cp, now);
      }
      EXPECT_TRUE(trigger_positions_consistent(state)) << "after step " << i;
      if (m) fired.push_back(std::move(*m));
    }
    return fired;
  }

  platform::Instant now{};
  TriggerState state;
};

TriggerConfig trigger(std::string id, std::string pattern, TriggerScope scope,
                      TriggerAction action = TriggerAction::ai_mode("fix")) {
  TriggerConfig t;
  t.id = std::move(id);
  t.pattern = std::move(pattern);
  t.scope = scope;
  t.action = std::move(action);
  t.description = "desc " + t.id;
  return t;
}

// One typing script with what it must give.
struct Script {
  const char* name;
  std::string keys;
  bool space_twice = true;
  // The one match expected (none when id is empty).
  std::string id;
  std::optional<std::string> text;
  std::optional<std::string> context;
  std::size_t erase = 0;
  std::size_t pattern_erase = 0;
  // What stays afterwards.
  std::string pending_id = "";
  std::optional<std::string> pending_text = std::nullopt;
  std::optional<std::string> hint = std::nullopt;
  std::string typed = "";
};

TEST(TriggerEngine, TypingScriptsWithTheBuiltInTriggers) {
  // clang-format off
  const Script scripts[] = {
      {"calc fires at its delimiter", "note /calc 2+3=", true, "calc", "2+3", std::nullopt, 10, 11},
      {"calc with two characters after the pattern", "note /calc 5=", true, "calc", "5", std::nullopt, 8, 9},
      {"calc with one character after the pattern", "note /calc =", true, "", {}, {}, 0, 0, "", {}, {},
       "note /calc ="},
      {"search stays pending", "/search cats", true, "", {}, {}, 0, 0, "search", "cats", "Search Google",
       "/search cats"},
      {"search fires on Enter", "/search cats\r", true, "search", "cats", std::nullopt, 12, 12},
      {"search fires on a double space", "/search cats  ", true, "search", "cats", std::nullopt, 14, 14},
      {"no double space rule when switched off", "/search cats  ", false, "", {}, {}, 0, 0, "search", "cats",
       "Search Google", "/search cats  "},
      {"natural language waits for the double space", "tarnwick fix this", true, "", {}, {}, 0, 0, "tarnwick",
       "fix this", "Press space twice to confirm", "tarnwick fix this"},
      {"natural language fires on the double space", "tarnwick fix this  ", true, "tarnwick", "fix this",
       std::nullopt, 19, 19},
      {"natural language on pause when switched off", "tarnwick fix this  ", false, "", {}, {}, 0, 0, "tarnwick",
       "fix this", "Runs when you pause typing", "tarnwick fix this  "},
      {"natural language fires on Enter when switched off", "tarnwick fix this\r", false, "tarnwick", "fix this",
       std::nullopt, 17, 17},
      {"natural language Enter without the switch drops it", "tarnwick fix this\r", true, "", {}, {}, 0, 0, "", {},
       {}, ""},
      {"text before the trigger word is the context", "hello there tarnwick fix it", true, "", {}, {}, 0, 0,
       "tarnwick", "fix it", "Press space twice to confirm", "hello there tarnwick fix it"},
      {"the last occurrence of a pattern counts", "tarnwick is fun tarnwick fix it  ", true, "tarnwick", "fix it",
       "tarnwick is fun", 33, 18},
      {"Backspace takes the pending match away", "/search ca\b", true, "", {}, {}, 0, 0, "", {}, {}, "/search c"},
      {"Backspace brings it back", "/search c\bat", true, "", {}, {}, 0, 0, "search", "at", "Search Google",
       "/search at"},
      {"Backspace on nothing", "\b\b", true, "", {}, {}, 0, 0, "", {}, {}, ""},
      {"pattern in capitals", "/CALC 1+1=", true, "calc", "1+1", std::nullopt, 10, 10},
      {"Enter without a pending match empties the text", "some words\r", true, "", {}, {}, 0, 0, "", {}, {}, ""},
  };
  // clang-format on
  for (const auto& s : scripts) {
    SCOPED_TRACE(s.name);
    Typist t;
    t.state.space_twice = s.space_twice;
    auto fired = t.type(s.keys);
    if (s.id.empty()) {
      EXPECT_TRUE(fired.empty());
    } else {
      ASSERT_EQ(fired.size(), 1u);
      const TriggerMatch& m = fired[0];
      EXPECT_EQ(m.trigger.id, s.id);
      EXPECT_EQ(m.text, s.text);
      EXPECT_EQ(m.context, s.context);
      EXPECT_EQ(m.erase_count, s.erase);
      EXPECT_EQ(m.pattern_erase_count, s.pattern_erase);
      EXPECT_TRUE(t.state.dirty);
    }
    const auto& p = t.state.pending();
    EXPECT_EQ(p ? p->trigger.id : "", s.pending_id);
    if (p) {
      EXPECT_EQ(p->text, s.pending_text);
    }
    EXPECT_EQ(trigger_hint_text(t.state), s.hint);
    EXPECT_EQ(t.state.typed(), s.typed);
    EXPECT_EQ(t.state.typed_lower(), ascii_lower(t.state.typed()));
  }
}

TEST(TriggerEngine, PendingMatchCarriesTheCountsAndContext) {
  Typist t;
  t.type("hello there tarnwick fix it");
  const auto& p = t.state.pending();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->context, "hello there");
  EXPECT_EQ(p->erase_count, 27u);          // the whole typed text
  EXPECT_EQ(p->pattern_erase_count, 16u);  // "tarnwick fix it" plus the space before it
  Typist u;
  u.type("note /search dogs");
  ASSERT_TRUE(u.state.pending());
  EXPECT_EQ(u.state.pending()->context, std::nullopt);  // only natural-language triggers
  EXPECT_EQ(u.state.pending()->erase_count, 12u);
  EXPECT_EQ(u.state.pending()->pattern_erase_count, 13u);
}

TEST(TriggerEngine, SentenceSelectionAndStandaloneScopes) {
  TriggerList list = {trigger("fix", "fix ", TriggerScope::kSentence), trigger("sel", "/sel", TriggerScope::kSelection),
                      trigger("nl", "ask ", TriggerScope::kStandalone, TriggerAction::natural_language())};
  struct Case {
    const char* keys;
    std::string id;
    std::size_t erase;
    std::size_t pattern_erase;
    std::optional<std::string> context;
  } cases[] = {
      {"some text fix ", "fix", 5, 5, std::nullopt}, {"fix ", "fix", 4, 4, std::nullopt},
      {"prefix ", "", 0, 0, std::nullopt},           {"FIX ", "fix", 4, 4, std::nullopt},
      {"line\nfix ", "fix", 5, 4, std::nullopt},     {"x/sel", "", 0, 0, std::nullopt},
      {"x /sel", "sel", 4, 5, std::nullopt},         {"well then ask ", "nl", 4, 5, "well then"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    Typist t(list);
    auto fired = t.type(c.keys);
    if (c.id.empty()) {
      EXPECT_TRUE(fired.empty());
      continue;
    }
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].trigger.id, c.id);
    EXPECT_EQ(fired[0].text, std::nullopt);
    EXPECT_EQ(fired[0].erase_count, c.erase);
    EXPECT_EQ(fired[0].pattern_erase_count, c.pattern_erase);
    EXPECT_EQ(fired[0].context, c.context);
    EXPECT_EQ(t.state.typed(), "");
  }
}

TEST(TriggerEngine, LongestPatternWinsAndListOrderBreaksTies) {
  TriggerList list = {
      trigger("short", "fix ", TriggerScope::kSentence), trigger("long", "quick fix ", TriggerScope::kSentence),
      trigger("first", "ab ", TriggerScope::kSentence), trigger("second", "ab ", TriggerScope::kSentence)};
  {
    // Both patterns end the text after a space; the longer one fires.
    Typist t(list);
    auto fired = t.type("quick fix ");
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].trigger.id, "long");
  }
  {
    Typist t(list);
    auto fired = t.type("ab ");
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].trigger.id, "first");
  }
  {
    // Two following-text triggers: the longer pattern is the pending one.
    TriggerList ft = {trigger("s", "/s ", TriggerScope::kFollowingText),
                      trigger("ss", "x/s ", TriggerScope::kFollowingText)};
    Typist t(ft);
    t.type("x/s abc");
    ASSERT_TRUE(t.state.pending());
    EXPECT_EQ(t.state.pending()->trigger.id, "ss");
  }
}

TEST(TriggerEngine, CaseFoldingIsAsciiOnly) {
  TriggerList list = {trigger("u", "ñu ", TriggerScope::kSentence), trigger("a", "ok ", TriggerScope::kSentence)};
  Typist t(list);
  EXPECT_TRUE(t.type("Ñu ").empty());  // letters outside ASCII must match exactly
  EXPECT_EQ(t.type("ñu ").size(), 1u);
  EXPECT_EQ(t.type("OK ").size(), 1u);
}

TEST(TriggerEngine, ConfirmSuffixesAndDelimiters) {
  TriggerConfig ask = trigger("ask", "/ask ", TriggerScope::kFollowingText);
  ask.confirm_suffixes = std::vector<std::string>{"PLEASE", "go"};
  TriggerConfig eur = trigger("eur", "/eur ", TriggerScope::kFollowingText);
  eur.instant_delimiters = "€;";
  TriggerList list = {ask, eur};
  struct Case {
    const char* keys;
    std::string id;
    std::optional<std::string> text;
  } cases[] = {
      {"/ask what now please", "ask", "what now"},
      {"/ask buy a mango", "ask", "buy a man"},  // not bounded by a word
      {"/ask go", "ask", ""},                    // the suffix is the whole text
      {"/ask g", "", std::nullopt},              // the text needs two characters
      {"/eur 5€", "eur", "5"},
      {"/eur 12 ;", "eur", "12"},
      {"/eur €", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    Typist t(list);
    t.state.space_twice = false;
    auto fired = t.type(c.keys);
    if (c.id.empty()) {
      EXPECT_TRUE(fired.empty());
      continue;
    }
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].trigger.id, c.id);
    EXPECT_EQ(fired[0].text, c.text);
  }
}

TEST(TriggerEngine, StripConfirmSuffix) {
  using V = std::vector<std::string>;
  EXPECT_EQ(strip_confirm_suffix("  Send it please ", V{"PLEASE"}), "Send it");
  EXPECT_EQ(strip_confirm_suffix("  Send it please ", V{"it please", "please"}), "Send");
  EXPECT_EQ(strip_confirm_suffix("mango", V{"go"}), "man");
  EXPECT_EQ(strip_confirm_suffix(" go ", V{"longer than it"}), "go");
  EXPECT_EQ(strip_confirm_suffix(" text ", std::nullopt), "text");
  EXPECT_EQ(strip_confirm_suffix("text  ", V{""}), "text");
}

TEST(TriggerEngine, BufferKeepsThe300LastBytesOnACharacterBoundary) {
  Typist t(TriggerList{});
  std::string ascii;
  for (int i = 0; i < 400; ++i) ascii.push_back(static_cast<char>(i % 2 ? 'A' + i % 26 : 'a' + i % 26));
  t.type(ascii);
  EXPECT_EQ(t.state.typed(), ascii.substr(100));
  EXPECT_EQ(t.state.typed_lower(), ascii_lower(ascii.substr(100)));

  for (const char* wide : {"é", "€", "😀"}) {
    SCOPED_TRACE(wide);
    Typist w(TriggerList{});
    for (int i = 0; i < 250; ++i) {
      w.type(wide);
      ASSERT_LE(w.state.typed().size(), kTypedCapBytes);
      ASSERT_TRUE(utf8::valid(w.state.typed()));
      ASSERT_EQ(w.state.typed().size(), w.state.typed_lower().size());
    }
    EXPECT_GT(w.state.typed().size(), kTypedCapBytes - 4);
  }
}

TEST(TriggerEngine, PatternsSurviveTheCutOnlyWhileInsideTheBuffer) {
  Typist t;
  t.state.space_twice = false;
  t.type("/search ");
  std::string filler(280, 'x');
  t.type(filler);
  ASSERT_TRUE(t.state.pending());  // the pattern is still within the last 300 bytes
  t.type("yyyyyyyyyyyyyyyyyyyy");
  EXPECT_FALSE(t.state.pending());  // cut away
}

TEST(TriggerEngine, DoubleSpaceActions) {
  {
    Typist t;
    set_live_translate_language(t.state, "French");
    auto fired = t.type("bonjour  ");
    ASSERT_EQ(fired.size(), 1u);
    const TriggerMatch& m = fired[0];
    EXPECT_EQ(m.trigger.id, "live-translate");
    EXPECT_EQ(m.trigger.pattern, "");
    EXPECT_EQ(m.trigger.description, "Live translate to French");
    EXPECT_EQ(m.trigger.action, TriggerAction::ai_translate("French"));
    EXPECT_EQ(m.trigger.scope, TriggerScope::kFollowingText);
    EXPECT_EQ(m.trigger.instant_delimiters, std::nullopt);
    EXPECT_EQ(m.text, "bonjour");
    EXPECT_EQ(m.context, std::nullopt);
    EXPECT_EQ(m.erase_count, 9u);
    EXPECT_EQ(m.pattern_erase_count, 9u);
  }
  for (const char* quiet : {"/a  ", "a  ", "   "}) {
    SCOPED_TRACE(quiet);
    Typist t;
    set_live_translate_language(t.state, "French");
    EXPECT_TRUE(t.type(quiet).empty());
  }
  {
    Typist t;
    set_double_space_action(t.state, "fix");
    auto fired = t.type("helo wrld  ");
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].trigger.id, "double-space");
    EXPECT_EQ(fired[0].trigger.description, "Double space: fix");
    EXPECT_EQ(fired[0].trigger.action, TriggerAction::ai_mode("fix"));
  }
  {
    // Live translation wins over the double-space action.
    Typist t;
    set_double_space_action(t.state, "fix");
    set_live_translate_language(t.state, "German");
    auto fired = t.type("hallo  ");
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].trigger.id, "live-translate");
  }
  {
    // While a match is pending a double space never runs a double-space
    // action (here the pending trigger does not take double spaces either).
    Typist t;
    t.state.space_twice = false;
    set_live_translate_language(t.state, "French");
    EXPECT_TRUE(t.type("/search cats  ").empty());
    EXPECT_TRUE(t.state.pending());
  }
  {
    Typist t;
    set_live_translate_language(t.state, "   ");
    EXPECT_EQ(t.state.live_translate(), std::nullopt);
    set_double_space_action(t.state, " \t");
    EXPECT_EQ(t.state.double_space_action, std::nullopt);
    EXPECT_TRUE(t.type("bonjour  ").empty());
  }
}

TEST(TriggerEngine, DirtyFollowsThePendingTriggerId) {
  Typist t;
  t.type("/search c");
  EXPECT_FALSE(t.state.dirty);  // one byte after the pattern: nothing pending
  t.type("a");
  EXPECT_TRUE(t.state.dirty);  // none to some
  ASSERT_EQ(take_trigger_hint(t.state), TriggerHint::shown("/search ", "Search Google"));
  EXPECT_FALSE(t.state.dirty);
  t.type("t");
  EXPECT_FALSE(t.state.dirty);  // same trigger, new text
  EXPECT_EQ(take_trigger_hint(t.state), std::nullopt);
  t.type("\b\b");
  EXPECT_TRUE(t.state.dirty);  // some to none
  EXPECT_EQ(take_trigger_hint(t.state), TriggerHint::clear());
  t.type("\b");
  EXPECT_FALSE(t.state.dirty);
  reset_trigger_buffer(t.state);
  EXPECT_FALSE(t.state.dirty);  // nothing was pending
  t.type("/yt abc");
  take_trigger_hint(t.state);
  t.type(" /search ab");
  EXPECT_TRUE(t.state.dirty);  // one id to another (the longer pattern)
  EXPECT_EQ(t.state.pending()->trigger.id, "search");
}

TEST(TriggerEngine, TimedOutMatchesAndTheLostHint) {
  Typist t;
  t.type("/search cats");
  ASSERT_TRUE(t.state.pending());
  take_trigger_hint(t.state);
  EXPECT_FALSE(trigger_take_timed_out(t.state, t.now + 2499ms));
  auto m = trigger_take_timed_out(t.state, t.now + 2500ms);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, "cats");
  EXPECT_EQ(t.state.typed(), "");
  EXPECT_TRUE(t.state.dirty);
  // The next typed character clears the flag: no hint is sent for it.
  t.type("x");
  EXPECT_FALSE(t.state.dirty);

  // A natural-language match waits for the double space while it is asked for.
  Typist nl;
  nl.type("tarnwick do it");
  EXPECT_FALSE(trigger_take_timed_out(nl.state, nl.now + 1h));
  nl.state.space_twice = false;
  EXPECT_TRUE(trigger_take_timed_out(nl.state, nl.now + 2500ms));

  // The poller keeps the text as last refreshed: no suffix is stripped.
  TriggerConfig ask = trigger("ask", "/ask ", TriggerScope::kFollowingText);
  // (One character of two bytes is pending, yet too short for the suffix rule.)
  ask.confirm_suffixes = std::vector<std::string>{"é"};
  Typist s(TriggerList{ask});
  s.type("/ask é");
  auto timed = trigger_take_timed_out(s.state, s.now + 3s);
  ASSERT_TRUE(timed);
  EXPECT_EQ(timed->text, "é");
  // Backspace also counts as a key for the pause.
  Typist b;
  b.type("/search cats");
  b.now += 2s;
  trigger_on_backspace(b.state, b.now);
  EXPECT_FALSE(trigger_take_timed_out(b.state, b.now + 2s));
}

TEST(TriggerEngine, SetTriggersKeepsTextAndPendingMatch) {
  Typist t;
  t.type("/search cats");
  set_triggers(t.state, TriggerList{trigger("fix", "fix ", TriggerScope::kSentence)});
  ASSERT_TRUE(t.state.pending());
  EXPECT_EQ(t.state.typed(), "/search cats");
  auto fired = t.type("\r");
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].trigger.id, "search");

  Typist u;
  u.type("/search cats");
  set_triggers(u.state, TriggerList{});
  u.type("s");  // the next refresh drops it
  EXPECT_FALSE(u.state.pending());
  EXPECT_TRUE(u.state.dirty);

  // A new list finds its patterns in the text already typed.
  Typist v(TriggerList{});
  v.type("say /search dogs");
  set_triggers(v.state, default_triggers());
  v.type("s");
  ASSERT_TRUE(v.state.pending());
  EXPECT_EQ(v.state.pending()->text, "dogss");
}

TEST(TriggerEngine, APreparedListIsSharedByStatesAndSwappedInWhole) {
  // Prepared once, before any state's mutex is taken; states only share it.
  const auto prepared = prepare_triggers(default_triggers());
  Typist a(TriggerList{});
  Typist b(TriggerList{});
  a.type("note /search ca");
  b.type("/calc 1+");
  set_triggers(a.state, prepared);
  set_triggers(b.state, prepared);
  EXPECT_EQ(&a.state.triggers(), &b.state.triggers());
  EXPECT_EQ(a.type("ts\r").at(0).text, "cats");
  EXPECT_EQ(b.type("2=").at(0).text, "1+2");

  // No list at all matches nothing, like an empty one.
  set_triggers(a.state, std::shared_ptr<const CompiledTriggers>());
  EXPECT_TRUE(a.state.triggers().empty());
  EXPECT_TRUE(a.type("/search dogs\r").empty());
  EXPECT_EQ(prepared->triggers().size(), default_triggers().size());
}

TEST(TriggerEngine, ResetAndLanguageChangeDropThePendingMatch) {
  Typist t;
  t.type("/search cats");
  take_trigger_hint(t.state);
  reset_trigger_buffer(t.state);
  EXPECT_FALSE(t.state.pending());
  EXPECT_TRUE(t.state.dirty);
  EXPECT_EQ(t.state.typed(), "");

  Typist u;
  u.type("/search cats");
  take_trigger_hint(u.state);
  set_live_translate_language(u.state, "Spanish");
  EXPECT_EQ(u.state.live_translate(), "Spanish");
  EXPECT_FALSE(u.state.pending());
  EXPECT_TRUE(u.state.dirty);
  EXPECT_EQ(u.state.typed(), "");

  // The settings command's writes touch neither text nor pending match.
  Typist w;
  w.type("/search cats");
  set_double_space_action(w.state, " fix ");
  EXPECT_EQ(w.state.double_space_action, " fix ");
  EXPECT_TRUE(w.state.pending());
}

// A switch to another application seen a moment late: the keys typed into
// the new one since stay, and only they count for a trigger.
TEST(TriggerEngine, ASwitchForgetsOnlyWhatWasTypedBeforeIt) {
  struct Case {
    const char* name;
    std::string before, after;
    std::string typed;                        // what stays
    std::optional<std::string> pending_text;  // the /search match's, if one waits
    bool dirty;
  };
  const std::vector<Case> cases = {
      {"a pattern typed after the switch", "Hi /search ca", "so /search dogs", "so /search dogs", "dogs", false},
      {"the pattern before, its text after", "Hi /search cats", " and dogs", " and dogs", std::nullopt, true},
      {"the pattern cut by the switch", "Hi /sea", "rch cats", "rch cats", std::nullopt, true},
      {"nothing after the switch", "Hi /search cats", "", "", std::nullopt, true},
      {"nothing before the switch", "", "/search cats", "/search cats", "cats", false},
      {"wide characters on both sides", "é€ /search x", "😀 /search dogs", "😀 /search dogs", "dogs", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Typist t;
    t.type(c.before);
    const platform::Instant at = t.now;
    t.type(c.after);
    take_trigger_hint(t.state);
    trigger_forget_typed_until(t.state, at);
    EXPECT_EQ(t.state.typed(), c.typed);
    EXPECT_EQ(t.state.typed_lower(), ascii_lower(c.typed));
    EXPECT_TRUE(trigger_positions_consistent(t.state));
    EXPECT_EQ(t.state.dirty, c.dirty);
    ASSERT_EQ(t.state.pending().has_value(), c.pending_text.has_value());
    if (!c.pending_text) continue;
    EXPECT_EQ(t.state.pending()->text, c.pending_text);
    // Only what stayed is erased: "/search dogs" and the space before it.
    EXPECT_EQ(t.state.pending()->erase_count,
              utf8::char_count(c.typed) - utf8::char_count(c.typed.substr(0, c.typed.find('/'))));
    // Typing goes on from the kept text.
    t.type("!");
    EXPECT_TRUE(trigger_positions_consistent(t.state));
    EXPECT_EQ(t.state.pending()->text, *c.pending_text + "!");
  }
}

TEST(TriggerEngine, OddPatternsAndCharacters) {
  // Empty patterns: a following-text one never takes text, a sentence one
  // fires after every space or line feed.
  TriggerList list = {trigger("e1", "", TriggerScope::kFollowingText), trigger("e2", "", TriggerScope::kSentence)};
  Typist t(list);
  auto fired = t.type("ab ");
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].trigger.id, "e2");
  EXPECT_FALSE(t.state.pending());

  // Values that are no character are typed as U+FFFD.
  Typist u(TriggerList{});
  trigger_push_char(u.state, 0xD800, u.now);
  trigger_push_char(u.state, 0x110000, u.now);
  EXPECT_EQ(u.state.typed(), "\xEF\xBF\xBD\xEF\xBF\xBD");

  // Disabled triggers take no part.
  TriggerList off = default_triggers();
  for (auto& x : off) x.enabled = false;
  Typist v(off);
  EXPECT_TRUE(v.type("/calc 1+1=").empty());
  EXPECT_FALSE(v.state.pending());
}

}  // namespace
}  // namespace twk::triggers
