// Random key streams through the trigger engine: the typed text stays valid
// UTF-8 within its cap, its lower-cased mirror stays in step, the kept
// pattern positions equal a fresh search, and matches carry valid text.
// The former matching (every key visits every trigger) runs beside it and
// must give the same match, hint, pending match and text at every step, with
// lists from the input itself (any bytes as patterns) and a list of 10,000.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/strings.h"
#include "base/utf8.h"
#include "triggers/trigger_engine.h"
#include "unit/triggers/reference_engine.h"

using namespace twk::triggers;
using namespace std::chrono_literals;

namespace {

TriggerConfig make(std::string id, std::string pattern, TriggerScope scope, TriggerAction action) {
  TriggerConfig t;
  t.id = std::move(id);
  t.pattern = std::move(pattern);
  t.scope = scope;
  t.action = std::move(action);
  t.description = "d";
  return t;
}

TriggerList fuzz_triggers() {
  TriggerList list = default_triggers();
  list.push_back(make("fix", "fix ", TriggerScope::kSentence, TriggerAction::ai_mode("fix")));
  list.push_back(make("sel", "/sel", TriggerScope::kSelection, TriggerAction::ai_mode("fix")));
  list.push_back(make("ask", "ask ", TriggerScope::kStandalone, TriggerAction::natural_language()));
  TriggerConfig s = make("s", "/s ", TriggerScope::kFollowingText, TriggerAction::ai_mode("x"));
  s.confirm_suffixes = std::vector<std::string>{"please", "é", ""};
  list.push_back(s);
  TriggerConfig xs = make("xs", "x/s ", TriggerScope::kFollowingText, TriggerAction::natural_language());
  xs.instant_delimiters = "€;\n";
  list.push_back(xs);
  list.push_back(make("aa", "aa", TriggerScope::kFollowingText, TriggerAction::ai_mode("y")));
  list.push_back(make("hé", "hé ", TriggerScope::kFollowingText, TriggerAction::natural_language()));
  list.push_back(make("empty", "", TriggerScope::kFollowingText, TriggerAction::ai_mode("z")));
  TriggerConfig off = make("off", "/o ", TriggerScope::kFollowingText, TriggerAction::ai_mode("z"));
  off.enabled = false;
  list.push_back(off);
  return list;
}

// 10,000 triggers: short overlapping patterns of every scope, duplicates,
// empty ones and some of 300 and 301 bytes.
const TriggerList& big_list() {
  static const TriggerList list = [] {
    TriggerList out;
    std::uint32_t x = 2463534242u;
    auto next = [&] {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      return x;
    };
    const char* const pieces[] = {"a", "s", " ", "/", "C", "é", "\n", ";", "x/s ", "€", "h"};
    for (int i = 0; i < 10000; ++i) {
      std::string pattern;
      if (i % 1000 == 7) {
        pattern = std::string(300 + i % 2, 'a');
      } else if (i % 997 != 5) {
        for (std::uint32_t k = 1 + next() % 4; k > 0; --k) pattern += pieces[next() % std::size(pieces)];
      }
      const TriggerScope scopes[] = {TriggerScope::kFollowingText, TriggerScope::kSentence, TriggerScope::kSelection,
                                     TriggerScope::kStandalone};
      TriggerConfig t = make("b" + std::to_string(i), pattern, scopes[next() % 4],
                             next() % 3 ? TriggerAction::ai_mode("m") : TriggerAction::natural_language());
      t.enabled = next() % 8 != 0;
      if (next() % 4 == 0) t.instant_delimiters = std::string(";\n").substr(next() % 2, 1);
      if (next() % 4 == 0) t.confirm_suffixes = std::vector<std::string>{"please", "s"};
      out.push_back(std::move(t));
    }
    return out;
  }();
  return list;
}

const char32_t kAlphabet[] = {U' ', U' ', U' ', U'\n', U'a', U'e', U'h', U'k', U'l', U'c', U's',  U'x', U'/',
                              U'=', U';', U'A', U'C',  U'S', U'é', U'É', U'€', U'😀', U'ñ', U'\t', U'.'};

// A list from the input: patterns, delimiters and confirm words of any
// characters. Made valid UTF-8 as every list is (the trigger file and the
// commands read JSON text, which holds nothing else).
template <class Next>
TriggerList input_list(Next& next) {
  TriggerList out;
  for (std::uint8_t n = next() % 8; n > 0; --n) {
    auto bytes = [&](std::size_t most) {
      std::string b;
      for (std::size_t k = next() % (most + 1); k > 0; --k) b.push_back(static_cast<char>(next()));
      return twk::utf8::sanitize(b);
    };
    const TriggerScope scopes[] = {TriggerScope::kFollowingText, TriggerScope::kSentence, TriggerScope::kSelection,
                                   TriggerScope::kStandalone};
    const std::uint8_t flags = next();
    TriggerConfig t = make("i" + std::to_string(n), bytes(6), scopes[flags % 4],
                           flags & 4 ? TriggerAction::natural_language() : TriggerAction::ai_mode("m"));
    t.enabled = (flags & 8) == 0;
    if (flags & 16) t.instant_delimiters = bytes(3);
    if (flags & 32) t.confirm_suffixes = std::vector<std::string>{bytes(3)};
    out.push_back(std::move(t));
  }
  return out;
}

void same(const std::optional<TriggerMatch>& a, const std::optional<TriggerMatch>& b) {
  if (a != b) std::abort();
}

void same(const TriggerState& a, const reference::TriggerState& b) {
  if (a.typed() != b.typed() || a.typed_lower() != b.typed_lower() || a.pending() != b.pending() ||
      a.dirty != b.dirty || trigger_hint_text(a) != reference::trigger_hint_text(b)) {
    std::abort();
  }
}

void check(const TriggerState& s) {
  const std::string_view typed = s.typed();
  if (typed.size() > kTypedCapBytes) std::abort();
  if (!twk::utf8::valid(typed)) std::abort();
  const std::string_view lower = s.typed_lower();
  if (lower.size() != typed.size()) std::abort();
  for (std::size_t k = 0; k < typed.size(); ++k) {
    const char c = typed[k];
    if (lower[k] != ((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c)) std::abort();
  }
  if (!trigger_positions_consistent(s)) std::abort();
  if (const auto& p = s.pending()) {
    if (!p->text || !twk::utf8::valid(*p->text)) std::abort();
  }
}

void check_match(const std::optional<TriggerMatch>& m) {
  if (!m) return;
  if (m->text && !twk::utf8::valid(*m->text)) std::abort();
  if (m->context && !twk::utf8::valid(*m->context)) std::abort();
}

}  // namespace

// Streams longer than this add nothing the cap and the checks do not see.
constexpr std::size_t kMaxOps = 160;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  size = std::min(size, kMaxOps);
  twk::platform::Instant now{};
  TriggerState state = new_trigger_state(fuzz_triggers(), now);
  reference::TriggerState former(fuzz_triggers(), now);
  std::size_t i = 0;
  auto next = [&]() -> std::uint8_t { return i < size ? data[i++] : 0; };
  while (i < size) {
    const std::uint8_t op = next();
    now += std::chrono::milliseconds(op);
    switch (op % 20) {
      case 14:
        trigger_on_backspace(state, now);
        reference::trigger_on_backspace(former, now);
        break;
      case 15: {
        const auto m = trigger_on_enter(state);
        check_match(m);
        same(m, reference::trigger_on_enter(former));
        break;
      }
      case 16:
        // A reset, or a switch of application seen up to 255 ms late.
        if (const std::uint8_t late = next(); late % 2 == 0) {
          reset_trigger_buffer(state);
          reference::reset_trigger_buffer(former);
        } else {
          trigger_forget_typed_until(state, now - std::chrono::milliseconds(late));
          reference::trigger_forget_typed_until(former, now - std::chrono::milliseconds(late));
        }
        break;
      case 17:
        switch (next() % 4) {
          case 0:
            set_live_translate_language(state, std::nullopt);
            reference::set_live_translate_language(former, std::nullopt);
            break;
          case 1:
            set_live_translate_language(state, "French");
            reference::set_live_translate_language(former, "French");
            break;
          case 2: {
            const auto action = next() % 2 ? std::optional<std::string>("fix") : std::nullopt;
            set_double_space_action(state, action);
            reference::set_double_space_action(former, action);
            break;
          }
          default:
            state.space_twice = !state.space_twice;
            former.space_twice = state.space_twice;
            break;
        }
        break;
      case 18: {
        const auto m = trigger_take_timed_out(state, now + 3s);
        check_match(m);
        same(m, reference::trigger_take_timed_out(former, now + 3s));
        break;
      }
      case 19: {
        TriggerList list;
        // The long list is rare: the former matching takes long over it.
        const std::uint8_t pick = next() % 32;
        if (pick == 0 && next() % 4 == 0) {
          static const auto prepared = prepare_triggers(big_list());
          set_triggers(state, prepared);
          reference::set_triggers(former, big_list());
          if (take_trigger_hint(state) != reference::take_trigger_hint(former)) std::abort();
          break;
        }
        if (pick < 4) {
          list = default_triggers();
        } else if (pick < 18) {
          list = input_list(next);
        } else {
          list = fuzz_triggers();
        }
        set_triggers(state, prepare_triggers(list));
        reference::set_triggers(former, std::move(list));
        if (take_trigger_hint(state) != reference::take_trigger_hint(former)) std::abort();
        break;
      }
      case 13: {
        // Any value at all, characters or not.
        const char32_t cp = static_cast<char32_t>(next()) << 16 | static_cast<char32_t>(next()) << 8 | next();
        const auto m = trigger_push_char(state, cp, now);
        check_match(m);
        same(m, reference::trigger_push_char(former, cp, now));
        break;
      }
      default: {
        const char32_t cp = kAlphabet[next() % std::size(kAlphabet)];
        const auto m = trigger_push_char(state, cp, now);
        check_match(m);
        same(m, reference::trigger_push_char(former, cp, now));
        break;
      }
    }
    check(state);
    same(state, former);
  }
  // For one input in eight, a long run of characters past the cap.
  const bool long_run = size > 0 && data[0] % 8 == 0;
  for (int k = 0; k < 310 && long_run; ++k) {
    const char32_t cp = kAlphabet[data[k % size] % std::size(kAlphabet)];
    const auto m = trigger_push_char(state, cp, now);
    check_match(m);
    same(m, reference::trigger_push_char(former, cp, now));
    if (k % 32 == 0) check(state);
  }
  check(state);
  same(state, former);
  return 0;
}
