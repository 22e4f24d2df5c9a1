// The keyboard hook path: long realistic text typed through the input
// listener's hook procedure into the trigger engine with 10, 100 and 1,000
// triggers, key by key. Reports the cost of each hook call (median, 99th percentile, maximum,
// for key presses and for all events) and the allocations per hook call,
// counted by the replaced global operator new below.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "../support/counting_allocator.h"
#include "platform/keys.h"
#include "triggers/input_listener.h"

namespace {

using twk::bench::g_allocations;

}  // namespace

namespace {

using namespace twk;
using namespace twk::triggers;
namespace vk = platform::vk;
namespace msg = platform::hook_msg;

// 4 built-in triggers and n - 4 of the user's: every scope, delimiters,
// confirm words, natural language, patterns of 2 to 12 bytes.
TriggerList user_triggers(std::size_t n) {
  TriggerList list = default_triggers();
  const char* modes[] = {"fix",       "professional", "shorten", "friendly",
                         "elaborate", "summarize",    "explain", "bullet_points"};
  for (int i = 0; list.size() < n; ++i) {
    TriggerConfig t;
    t.id = "user" + std::to_string(i);
    t.description = "User trigger " + std::to_string(i);
    switch (i % 6) {
      case 0:
        // The first of each mode by its name, later ones numbered.
        t.pattern = "/" + std::string(modes[i % 8]) + (i >= 48 ? std::to_string(i) : "") + " ";
        t.scope = TriggerScope::kFollowingText;
        t.action = TriggerAction::ai_mode(modes[i % 8]);
        t.instant_delimiters = "\n";
        break;
      case 1:
        t.pattern = std::string(modes[i % 8]).substr(0, 3) + std::to_string(i) + " ";
        t.scope = TriggerScope::kSentence;
        t.action = TriggerAction::ai_mode(modes[i % 8]);
        break;
      case 2:
        t.pattern = ";" + std::to_string(i);
        t.scope = TriggerScope::kSelection;
        t.action = TriggerAction::ai_custom_prompt("Rewrite as a haiku");
        break;
      case 3:
        t.pattern = "/tr" + std::to_string(i) + " ";
        t.scope = TriggerScope::kFollowingText;
        t.action = TriggerAction::ai_translate("French");
        t.confirm_suffixes = std::vector<std::string>{"please", "thanks"};
        break;
      case 4:
        t.pattern = "hey" + std::to_string(i) + " ";
        t.scope = TriggerScope::kFollowingText;
        t.action = TriggerAction::natural_language();
        break;
      default:
        t.pattern = "!" + std::to_string(i);
        t.scope = TriggerScope::kStandalone;
        t.action = TriggerAction::remind();
        t.enabled = i % 4 != 1;
        break;
    }
    list.push_back(std::move(t));
  }
  return list;
}

constexpr const char* kProse =
    "Dear Ms. Thompson, thank you for your message of March 4th. We reviewed the figures you sent and, "
    "after some discussion, agreed that the Q3 forecast (roughly 12.5% growth) looks reasonable. However, "
    "the logistics costs seem high; could you check whether the 2,300 units shipped to Lyon were billed "
    "twice? I have attached the invoice [ref: INV-2024-0387] for comparison.\n"
    "On a separate note, the team meeting moves to Thursday at 10:30 -- please let everyone know. If the "
    "room is taken, we'll use the small one on the 3rd floor. Best regards, and have a great weekend!\n";

// A second text that uses triggers the way a person does: a search confirmed
// with Enter, a calculation, the trigger word with a double space.
constexpr const char* kWithTriggers =
    "I looked this up earlier /search best hiking boots 2024\n and the total came to /calc 129.99*2= so "
    "we are within budget. tarnwick make this sound more polite  Thanks again for the help.\n";

struct Key {
  std::uint32_t code;
  bool shift;
};

Key key_for(char c) {
  if (c >= 'a' && c <= 'z') return {static_cast<std::uint32_t>(vk::kA + (c - 'a')), false};
  if (c >= 'A' && c <= 'Z') return {static_cast<std::uint32_t>(vk::kA + (c - 'A')), true};
  if (c >= '0' && c <= '9') return {static_cast<std::uint32_t>(vk::k0 + (c - '0')), false};
  switch (c) {
    case ' ':
      return {vk::kSpace, false};
    case '\n':
      return {vk::kReturn, false};
    case '.':
      return {vk::kOemPeriod, false};
    case ',':
      return {vk::kOemComma, false};
    case ';':
      return {vk::kOem1, false};
    case ':':
      return {vk::kOem1, true};
    case '?':
      return {vk::kOem2, true};
    case '/':
      return {vk::kOem2, false};
    case '!':
      return {vk::k0 + 1, true};
    case '%':
      return {vk::k0 + 5, true};
    case '(':
      return {vk::k0 + 9, true};
    case ')':
      return {vk::k0, true};
    case '*':
      return {vk::k0 + 8, true};
    case '-':
      return {vk::kOemMinus, false};
    case '=':
      return {vk::kOemPlus, false};
    case '\'':
      return {vk::kOem7, false};
    case '[':
      return {vk::kOem4, false};
    case ']':
      return {vk::kOem6, false};
    default:
      return {vk::kSpace, false};
  }
}

void add(std::vector<platform::KeyboardRecord>& out, std::uint32_t code, bool down) {
  platform::KeyboardRecord r;
  r.message = down ? msg::kKeyDown : msg::kKeyUp;
  r.vk = code;
  out.push_back(r);
}

// Press and release events for the text, with a typo put right with
// Backspace every 37 characters, repeated until `chars` characters.
std::vector<platform::KeyboardRecord> keystrokes(const std::string& text, std::size_t chars) {
  std::vector<platform::KeyboardRecord> out;
  for (std::size_t i = 0; i < chars; ++i) {
    const char c = text[i % text.size()];
    if (i % 37 == 36) {
      add(out, vk::kA + 16, true);  // "q"
      add(out, vk::kA + 16, false);
      add(out, vk::kBack, true);
      add(out, vk::kBack, false);
    }
    const Key k = key_for(c);
    if (k.shift) add(out, vk::kLShift, true);
    add(out, k.code, true);
    add(out, k.code, false);
    if (k.shift) add(out, vk::kLShift, false);
  }
  return out;
}

void run(benchmark::State& st, const std::string& text) {
  const auto trigger_count = static_cast<std::size_t>(st.range(0));
  auto ctx = std::make_shared<ListenerContext>();
  ctx->matches = std::make_shared<MatchChannel>(platform::real_clock());
  ctx->hints = std::make_shared<HintChannel>(platform::real_clock());
  ctx->state = std::make_shared<SharedTriggerState>(
      new_trigger_state(user_triggers(trigger_count), platform::real_clock().now()));
  ctx->clock = &platform::real_clock();
  const auto records = keystrokes(text, 20000);

  auto drain = [&] {
    std::size_t n = 0;
    while (ctx->matches->try_recv()) ++n;
    while (ctx->hints->try_recv()) ++n;
    return n;
  };
  // Warm-up: channel blocks and the pending match's strings get their storage.
  for (const auto& r : records) keyboard_hook_proc(r, *ctx);
  drain();

  std::vector<std::uint32_t> all_ns;
  std::vector<std::uint32_t> press_ns;
  all_ns.reserve(records.size() * 64);
  press_ns.reserve(records.size() * 64);
  std::uint64_t allocations = 0;
  std::uint64_t events = 0;
  std::uint64_t handed_off = 0;
  for (auto _ : st) {
    for (const auto& r : records) {
      const std::uint64_t a0 = g_allocations.load(std::memory_order_relaxed);
      const auto t0 = std::chrono::steady_clock::now();
      keyboard_hook_proc(r, *ctx);
      const auto t1 = std::chrono::steady_clock::now();
      allocations += g_allocations.load(std::memory_order_relaxed) - a0;
      const auto ns = static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
      if (all_ns.size() < all_ns.capacity()) all_ns.push_back(ns);
      if (r.message == msg::kKeyDown && press_ns.size() < press_ns.capacity()) press_ns.push_back(ns);
    }
    events += records.size();
    st.PauseTiming();
    handed_off += drain();
    st.ResumeTiming();
  }
  auto pct = [](std::vector<std::uint32_t>& v, double p) -> double {
    if (v.empty()) return 0;
    const std::size_t k = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
  };
  st.counters["press_p50_ns"] = pct(press_ns, 0.50);
  st.counters["press_p99_ns"] = pct(press_ns, 0.99);
  st.counters["press_max_ns"] = press_ns.empty() ? 0 : *std::max_element(press_ns.begin(), press_ns.end());
  st.counters["event_p50_ns"] = pct(all_ns, 0.50);
  st.counters["event_p99_ns"] = pct(all_ns, 0.99);
  st.counters["allocs_per_event"] = events ? static_cast<double>(allocations) / static_cast<double>(events) : 0;
  st.counters["allocs_total"] = static_cast<double>(allocations);
  st.counters["handed_off"] = static_cast<double>(handed_off);
  st.SetItemsProcessed(static_cast<std::int64_t>(events));
}

void BM_HookPathProse(benchmark::State& st) { run(st, kProse); }
// Each paragraph typed as the text of a pending trigger: the pending match is
// refreshed on every key until Enter fires it at the paragraph's end.
void BM_HookPathPendingText(benchmark::State& st) {
  std::string text(kProse);
  for (std::size_t at = 0; (at = text.find("Dear", at)) != std::string::npos; at += 12) text.insert(at, "/search ");
  for (std::size_t at = 0; (at = text.find("On a", at)) != std::string::npos; at += 12) text.insert(at, "hey4 ");
  run(st, text);
}
void BM_HookPathWithTriggers(benchmark::State& st) { run(st, std::string(kProse) + kWithTriggers); }

// The list made ready for matching, outside the engine's mutex, and the
// memory its automaton takes.
void BM_PrepareTriggers(benchmark::State& st) {
  const TriggerList list = user_triggers(static_cast<std::size_t>(st.range(0)));
  std::size_t bytes = 0;
  for (auto _ : st) {
    auto compiled = prepare_triggers(list);
    bytes = compiled->memory_bytes();
    benchmark::DoNotOptimize(compiled);
  }
  st.counters["matcher_bytes"] = static_cast<double>(bytes);
}

// The worst list: 10,000 triggers of 300 bytes each that share nothing.
void BM_PrepareLongPatterns(benchmark::State& st) {
  TriggerList list;
  std::uint32_t x = 12345;
  for (int i = 0; i < 10000; ++i) {
    TriggerConfig t;
    t.id = "long" + std::to_string(i);
    t.scope = TriggerScope::kFollowingText;
    t.action = TriggerAction::ai_mode("fix");
    for (int k = 0; k < 300; ++k) {
      x = x * 1664525u + 1013904223u;
      t.pattern.push_back(static_cast<char>('a' + (x >> 24) % 26));
    }
    list.push_back(std::move(t));
  }
  std::size_t bytes = 0;
  for (auto _ : st) {
    auto compiled = prepare_triggers(list);
    bytes = compiled->memory_bytes();
    benchmark::DoNotOptimize(compiled);
  }
  st.counters["matcher_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_HookPathProse)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HookPathPendingText)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HookPathWithTriggers)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrepareTriggers)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrepareLongPatterns)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
