// The engine against the matching it replaced (reference_engine: every key
// visits every trigger): random trigger lists and random key streams through
// both, every match, hint, pending match and buffer compared after each step.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "triggers/trigger_engine.h"
#include "unit/triggers/reference_engine.h"

namespace twk::triggers {
namespace {

using namespace std::chrono_literals;

std::string describe(const std::optional<TriggerMatch>& m) {
  if (!m) return "none";
  std::ostringstream os;
  os << m->trigger.id << " text=" << (m->text ? "\"" + *m->text + "\"" : "-")
     << " context=" << (m->context ? "\"" + *m->context + "\"" : "-") << " erase=" << m->erase_count
     << " pattern_erase=" << m->pattern_erase_count;
  return os.str();
}

// Patterns from a few bytes that overlap a lot, so that occurrences nest,
// repeat and share their ends; now and then empty, too long to ever occur,
// or a case variant of an earlier one.
class ListMaker {
 public:
  explicit ListMaker(std::uint32_t seed) : rng_(seed) {}

  std::string pattern(const TriggerList& so_far) {
    static const char* const kPieces[] = {"a", "b", " ", "/", "A", "é", "\n", ";", "ab", "/x ", "€"};
    const std::size_t kind = pick(20);
    if (kind == 0) return "";
    if (kind == 1) return std::string(299 + pick(4), 'a');  // 299..302 bytes
    if (kind == 2 && !so_far.empty()) {
      std::string p = so_far[pick(so_far.size())].pattern;
      for (char& c : p) {
        if (c >= 'a' && c <= 'z' && pick(2)) c = static_cast<char>(c - 'a' + 'A');
      }
      return p;
    }
    std::string p;
    const int n = 1 + static_cast<int>(pick(4));
    for (int k = 0; k < n; ++k) p += kPieces[pick(std::size(kPieces))];
    return p;
  }

  TriggerList list(std::size_t n) {
    TriggerList out;
    for (std::size_t i = 0; i < n; ++i) {
      TriggerConfig t;
      t.id = "t" + std::to_string(i % 7 == 3 ? i - 1 : i);  // now and then an id twice
      t.pattern = pattern(out);
      t.description = "d" + std::to_string(i);
      static const TriggerScope kScopes[] = {TriggerScope::kFollowingText, TriggerScope::kFollowingText,
                                             TriggerScope::kSentence, TriggerScope::kSelection,
                                             TriggerScope::kStandalone};
      t.scope = kScopes[pick(std::size(kScopes))];
      t.action = pick(3) == 0 ? TriggerAction::natural_language() : TriggerAction::ai_mode("m");
      t.enabled = pick(6) != 0;
      static const char* const kDelimiters[] = {";", "\n", "€;", ""};
      if (pick(3) == 0) t.instant_delimiters = kDelimiters[pick(std::size(kDelimiters))];
      static const char* const kSuffixes[] = {"go", "please", "", "é", "A"};
      if (pick(3) == 0) {
        std::vector<std::string> s;
        for (int k = static_cast<int>(pick(3)); k >= 0; --k) s.push_back(kSuffixes[pick(std::size(kSuffixes))]);
        t.confirm_suffixes = std::move(s);
      }
      out.push_back(std::move(t));
    }
    return out;
  }

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  std::mt19937& rng() { return rng_; }

 private:
  std::mt19937 rng_;
};

// Both engines side by side, with every step compared.
class Pair {
 public:
  explicit Pair(const TriggerList& list) : now_{}, fast_(new_trigger_state(list, now_)), slow_(list, now_) {}

  void push(char32_t ch) {
    both([&] { return trigger_push_char(fast_, ch, now_); },
         [&] { return reference::trigger_push_char(slow_, ch, now_); }, "push");
  }
  void backspace() {
    trigger_on_backspace(fast_, now_);
    reference::trigger_on_backspace(slow_, now_);
    compare("backspace");
  }
  void enter() {
    both([&] { return trigger_on_enter(fast_); }, [&] { return reference::trigger_on_enter(slow_); }, "enter");
  }
  void reset() {
    reset_trigger_buffer(fast_);
    reference::reset_trigger_buffer(slow_);
    compare("reset");
  }
  // A switch of application seen late: the last `keys` keys (10 ms apart)
  // came after it.
  void switched(std::size_t keys) {
    const platform::Instant until = now_ - std::chrono::milliseconds(10 * static_cast<int>(keys)) + 5ms;
    trigger_forget_typed_until(fast_, until);
    reference::trigger_forget_typed_until(slow_, until);
    compare("switch");
  }
  void set_list(const TriggerList& list, bool prepared) {
    if (prepared) {
      set_triggers(fast_, prepare_triggers(list));
    } else {
      set_triggers(fast_, list);
    }
    reference::set_triggers(slow_, list);
    compare("set_triggers");
  }
  void settings(int which) {
    switch (which) {
      case 0:
        fast_.space_twice = slow_.space_twice = !fast_.space_twice;
        break;
      case 1:
        set_double_space_action(fast_, std::string("fix"));
        reference::set_double_space_action(slow_, std::string("fix"));
        break;
      case 2:
        set_double_space_action(fast_, std::nullopt);
        reference::set_double_space_action(slow_, std::nullopt);
        break;
      case 3:
        set_live_translate_language(fast_, std::string("French"));
        reference::set_live_translate_language(slow_, std::string("French"));
        break;
      default:
        set_live_translate_language(fast_, std::nullopt);
        reference::set_live_translate_language(slow_, std::nullopt);
        break;
    }
    compare("settings");
  }
  void pause() {
    now_ += 3s;
    both([&] { return trigger_take_timed_out(fast_, now_); },
         [&] { return reference::trigger_take_timed_out(slow_, now_); }, "time-out");
  }
  void hint() {
    const auto a = take_trigger_hint(fast_);
    const auto b = reference::take_trigger_hint(slow_);
    ASSERT_EQ(a, b) << trail_;
  }

  std::size_t matches = 0;
  std::size_t pendings = 0;

 private:
  template <class F, class G>
  void both(F fast, G slow, const char* what) {
    now_ += 10ms;
    const auto a = fast();
    const auto b = slow();
    ASSERT_EQ(describe(a), describe(b)) << what << " after " << trail_;
    ASSERT_EQ(a, b) << what << " after " << trail_;
    if (a) ++matches;
    compare(what);
  }
  void compare(const char* what) {
    trail_ += std::string(" ") + what;
    if (trail_.size() > 400) trail_.erase(0, trail_.size() - 400);
    ASSERT_EQ(fast_.typed(), slow_.typed()) << trail_;
    ASSERT_EQ(fast_.typed_lower(), slow_.typed_lower()) << trail_;
    ASSERT_EQ(fast_.pending(), slow_.pending()) << trail_;
    ASSERT_EQ(fast_.dirty, slow_.dirty) << trail_;
    ASSERT_EQ(trigger_hint_text(fast_), reference::trigger_hint_text(slow_)) << trail_;
    ASSERT_TRUE(trigger_positions_consistent(fast_)) << trail_;
    if (fast_.pending()) ++pendings;
  }

  platform::Instant now_;
  TriggerState fast_;
  reference::TriggerState slow_;
  std::string trail_;
};

// Characters that make the patterns above, case variants, spaces for the
// double-space rule, confirm words' letters, multi-byte ones and values
// that are no character at all.
char32_t random_char(ListMaker& mk) {
  static const char32_t kKeys[] = {U'a', U'b', U' ', U' ', U' ', U'/', U'A', U'B', U'é', U'É', U'\n', U';',
                                   U'x', U'X', U'€', U'g', U'o', U'p', U'l', U'e', U's', U'😀', U'\t'};
  if (mk.pick(200) == 0) return static_cast<char32_t>(0xD800 + mk.pick(0x800));   // a surrogate
  if (mk.pick(200) == 0) return static_cast<char32_t>(0x110000 + mk.pick(1000));  // past the last character
  return kKeys[mk.pick(std::size(kKeys))];
}

void run_stream(ListMaker& mk, Pair& pair, std::size_t steps, std::size_t list_size) {
  for (std::size_t k = 0; k < steps && !::testing::Test::HasFatalFailure(); ++k) {
    const std::size_t op = mk.pick(100);
    if (op < 78) {
      pair.push(random_char(mk));
    } else if (op < 88) {
      pair.backspace();
    } else if (op < 91) {
      pair.enter();
    } else if (op < 92) {
      if (mk.pick(2) == 0) {
        pair.reset();
      } else {
        pair.switched(mk.pick(30));
      }
    } else if (op < 94) {
      pair.settings(static_cast<int>(mk.pick(5)));
    } else if (op < 95) {
      pair.pause();
    } else if (op < 96 && list_size > 0) {
      pair.set_list(mk.list(1 + mk.pick(list_size)), mk.pick(2) == 0);
    } else {
      pair.hint();
    }
  }
}

TEST(TriggerDifferential, RandomListsAndKeyStreamsGiveTheSameResults) {
  std::size_t matches = 0, pendings = 0;
  for (std::uint32_t seed = 1; seed <= 300 && !HasFatalFailure(); ++seed) {
    ListMaker mk(seed);
    Pair pair(mk.list(1 + mk.pick(40)));
    run_stream(mk, pair, 1500, 40);
    matches += pair.matches;
    pendings += pair.pendings;
  }
  // The streams reach the interesting paths, not only plain typing.
  EXPECT_GT(matches, 10000u);
  EXPECT_GT(pendings, 10000u);
}

TEST(TriggerDifferential, LongRunsPastTheCapKeepTheSameResults) {
  // Few resets and no Enter: the text stays at its cap and patterns leave it
  // at the front.
  for (std::uint32_t seed = 1000; seed < 1020 && !HasFatalFailure(); ++seed) {
    ListMaker mk(seed);
    TriggerList list = mk.list(30);
    for (auto& t : list) t.instant_delimiters.reset();  // nothing fires on ';' or Enter
    Pair pair(list);
    for (int k = 0; k < 3000 && !HasFatalFailure(); ++k) {
      if (mk.pick(10) == 0) {
        pair.backspace();
      } else {
        static const char32_t kKeys[] = {U'a', U'b', U'/', U'A', U'é', U'€', U'x', U'😀', U'b', U'a'};
        pair.push(kKeys[mk.pick(std::size(kKeys))]);
      }
    }
  }
}

TEST(TriggerDifferential, TenThousandTriggersAndOddPatterns) {
  ListMaker mk(77);
  TriggerList big = mk.list(10000);
  // Empty, 300-byte (the cap: it can occur) and 301-byte ones at the front.
  TriggerConfig t = big[0];
  t.enabled = true;
  t.scope = TriggerScope::kFollowingText;
  for (const std::size_t n : {0, 300, 301}) {
    t.pattern = std::string(n, 'a');
    t.id = "len" + std::to_string(n);
    big.insert(big.begin(), t);
  }
  t.scope = TriggerScope::kStandalone;
  t.pattern = "";
  t.id = "empty-standalone";
  big.insert(big.begin(), t);
  Pair pair(big);
  run_stream(mk, pair, 1500, 0);
  if (HasFatalFailure()) return;
  pair.set_list(big, true);
  for (int k = 0; k < 40 && !HasFatalFailure(); ++k) pair.backspace();
}

TEST(TriggerDifferential, PatternsAsLongAsTheBuffer) {
  // The automaton's state may stand for more text than the cut or a
  // Backspace leaves; patterns of 300 bytes occur, 301 never.
  TriggerList list;
  auto add = [&](std::string id, std::string pattern, TriggerScope scope) {
    TriggerConfig t;
    t.id = std::move(id);
    t.pattern = std::move(pattern);
    t.scope = scope;
    t.action = TriggerAction::ai_mode("m");
    t.description = "d";
    list.push_back(std::move(t));
  };
  add("f300", std::string(300, 'a'), TriggerScope::kFollowingText);
  add("f301", std::string(301, 'a'), TriggerScope::kFollowingText);
  add("s299", std::string(299, 'A'), TriggerScope::kStandalone);
  add("fe", "\xC3\xA9" + std::string(297, 'a'), TriggerScope::kFollowingText);
  add("fb", "b" + std::string(40, 'a'), TriggerScope::kFollowingText);
  Pair pair(list);
  const char32_t kFronts[] = {U'b', U'é', U'€', U'😀', U' '};
  for (const char32_t front : kFronts) {
    for (int round = 0; round < 3 && !HasFatalFailure(); ++round) {
      pair.push(front);
      for (int k = 0; k < 290 + 5 * round && !HasFatalFailure(); ++k) pair.push(U'a');
      for (int k = 0; k < 12 && !HasFatalFailure(); ++k) {
        pair.backspace();
        if (k % 3 == 0) pair.backspace();
        pair.push(U'a');
        pair.push(U'A');
      }
    }
    pair.reset();
  }
}

}  // namespace
}  // namespace twk::triggers
