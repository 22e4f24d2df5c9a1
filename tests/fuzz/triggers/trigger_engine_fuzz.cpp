// Random key streams through the trigger engine: the typed text stays valid
// UTF-8 within its cap, its lower-cased mirror stays in step, the kept
// pattern positions equal a fresh search, and matches carry valid text.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/strings.h"
#include "base/utf8.h"
#include "triggers/trigger_engine.h"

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

const char32_t kAlphabet[] = {U' ', U' ', U' ', U'\n', U'a', U'e', U'h', U'k', U'l', U'c', U's',  U'x', U'/',
                              U'=', U';', U'A', U'C',  U'S', U'é', U'É', U'€', U'😀', U'ñ', U'\t', U'.'};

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
  std::size_t i = 0;
  auto next = [&]() -> std::uint8_t { return i < size ? data[i++] : 0; };
  while (i < size) {
    const std::uint8_t op = next();
    now += std::chrono::milliseconds(op);
    switch (op % 20) {
      case 14:
        trigger_on_backspace(state, now);
        break;
      case 15:
        check_match(trigger_on_enter(state));
        break;
      case 16:
        reset_trigger_buffer(state);
        break;
      case 17:
        switch (next() % 4) {
          case 0:
            set_live_translate_language(state, std::nullopt);
            break;
          case 1:
            set_live_translate_language(state, "French");
            break;
          case 2:
            set_double_space_action(state, next() % 2 ? std::optional<std::string>("fix") : std::nullopt);
            break;
          default:
            state.space_twice = !state.space_twice;
            break;
        }
        break;
      case 18:
        check_match(trigger_take_timed_out(state, now + 3s));
        break;
      case 19:
        if (next() % 2) {
          set_triggers(state, fuzz_triggers());
        } else {
          set_triggers(state, default_triggers());
        }
        (void)take_trigger_hint(state);
        break;
      case 13: {
        // Any value at all, characters or not.
        const char32_t cp = static_cast<char32_t>(next()) << 16 | static_cast<char32_t>(next()) << 8 | next();
        check_match(trigger_push_char(state, cp, now));
        break;
      }
      default:
        check_match(trigger_push_char(state, kAlphabet[next() % std::size(kAlphabet)], now));
        break;
    }
    check(state);
  }
  // For one input in eight, a long run of characters past the cap.
  const bool long_run = size > 0 && data[0] % 8 == 0;
  for (int k = 0; k < 310 && long_run; ++k) {
    check_match(trigger_push_char(state, kAlphabet[data[k % size] % std::size(kAlphabet)], now));
    if (k % 32 == 0) check(state);
  }
  check(state);
  return 0;
}
