// The tests that run on every pop-up opening: the category of 10,000
// realistic executable names and window titles (allocations counted by the
// replaced operator new below), and the code test and language rules on
// prose and code texts of 1 KB to 100 KB.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "capture/app_category.h"

namespace {
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using twk::capture::app_category;
using twk::capture::detect_code_language;
using twk::capture::looks_like_code;

// Executables as the desktop reports them, and titles their windows show.
const std::vector<std::pair<std::string, std::vector<std::string>>>& app_table() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> table{
      {"chrome.exe",
       {"{} - Google Chrome", "Inbox (12) - {}@example.com - Gmail - Google Chrome", "Feed | LinkedIn - Google Chrome",
        "{} / X - Google Chrome", "{} - Google Docs - Google Chrome", "Notion – {} - Google Chrome"}},
      {"msedge.exe", {"{} and 3 more pages - Work - Microsoft Edge", "Mail - {} - Outlook - Microsoft Edge"}},
      {"firefox.exe", {"{} — Mozilla Firefox", "Slack | {} | Acme — Mozilla Firefox"}},
      {"Code.exe", {"{}.cpp - tarnwick - Visual Studio Code", "● {}.rs - Visual Studio Code"}},
      {"slack.exe", {"{} (Channel) - Acme - Slack"}},
      {"ms-teams.exe", {"Chat | {} | Microsoft Teams"}},
      {"WhatsApp.Root.exe", {"WhatsApp"}},
      {"OUTLOOK.EXE", {"Inbox - {}@example.com - Outlook", "RE: {} - Message (HTML)"}},
      {"WINWORD.EXE", {"{}.docx - Word"}},
      {"WindowsTerminal.exe", {"{} - PowerShell", "C:\\Users\\{}"}},
      {"notepad.exe", {"{}.txt - Notepad"}},
      {"explorer.exe", {"{}", "Downloads"}},
      {"Notion.exe", {"{}"}},
      {"olk.exe", {"Mail - {} - Outlook"}},
      {"Spotify.exe", {"{} - Spotify Premium"}},
      {"", {"{}"}},
  };
  return table;
}

std::vector<std::pair<std::string, std::string>> make_titles(std::size_t count) {
  const std::vector<std::string> words{"quarterly report", "Ünïcödé notes", "release plan", "ß-Straße",
                                       "ideas",            "weekly sync",   "日本語のメモ", "budget 2026"};
  std::mt19937 rng(7);
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(count);
  const auto& table = app_table();
  for (std::size_t i = 0; i < count; ++i) {
    const auto& [exe, titles] = table[rng() % table.size()];
    std::string title = titles[rng() % titles.size()];
    if (auto at = title.find("{}"); at != std::string::npos) title.replace(at, 2, words[rng() % words.size()]);
    out.emplace_back(exe, std::move(title));
  }
  return out;
}

void BM_AppCategory10k(benchmark::State& state) {
  const auto titles = make_titles(10'000);
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
    unsigned sum = 0;
    for (const auto& [exe, title] : titles) sum += static_cast<unsigned>(app_category(exe, title));
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * titles.size()));
  state.counters["allocs_per_call"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations() * titles.size());
}
BENCHMARK(BM_AppCategory10k)->Unit(benchmark::kMicrosecond);

// One title of `bytes` bytes with no needle at all: the worst case.
void BM_AppCategoryLongTitle(benchmark::State& state) {
  std::string title;
  while (title.size() < static_cast<std::size_t>(state.range(0))) title += "Ünïcödé words and more words ";
  for (auto _ : state) benchmark::DoNotOptimize(app_category("chrome.exe", title));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(title.size()));
}
BENCHMARK(BM_AppCategoryLongTitle)->Arg(255)->Arg(4 << 10)->Arg(100 << 10);

std::string make_text(std::size_t bytes, bool code) {
  const std::string prose =
      "Thanks for the notes from Monday. I went through the plan and the numbers look right to me, "
      "but the second chart needs a label. Could you send the final version before Friday?\n";
  const std::string source =
      "  if (count > limit) {\n    const total = items.map((x) => x.size).reduce(add, 0);\n"
      "    return total;\n  }\n";
  std::string text;
  while (text.size() < bytes) text += code ? source : prose;
  text.resize(bytes);
  return text;
}

// Prose is the slow case: no early answer after three markers.
void BM_LooksLikeCodeProse(benchmark::State& state) {
  const std::string text = make_text(static_cast<std::size_t>(state.range(0)), false);
  for (auto _ : state) benchmark::DoNotOptimize(looks_like_code(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_LooksLikeCodeProse)->Arg(1 << 10)->Arg(10 << 10)->Arg(100 << 10);

void BM_LooksLikeCodeSource(benchmark::State& state) {
  const std::string text = make_text(static_cast<std::size_t>(state.range(0)), true);
  for (auto _ : state) benchmark::DoNotOptimize(looks_like_code(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_LooksLikeCodeSource)->Arg(1 << 10)->Arg(100 << 10);

// Prose runs every rule to the end.
void BM_DetectCodeLanguageProse(benchmark::State& state) {
  const std::string text = make_text(static_cast<std::size_t>(state.range(0)), false);
  for (auto _ : state) benchmark::DoNotOptimize(detect_code_language(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_DetectCodeLanguageProse)->Arg(1 << 10)->Arg(100 << 10);

}  // namespace
