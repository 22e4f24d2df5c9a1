// Settings files: what reading one costs through its typed entries, what a
// save costs (dominated by fsync), and that a huge file placed as a
// settings file is refused at the size check instead of being read.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/settings_entries.h"
#include "core/settings_file.h"

namespace {

using namespace twk;
namespace fs = std::filesystem;

struct Folder {
  Folder() {
    std::string tmpl = (fs::temp_directory_path() / "twk-bench-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

struct Record {
  bool enabled = false;
  std::string provider;
  std::string model;
  std::uint64_t attempts = 0;
  double width = 0;
};

const core::SettingsForm<Record>& form() {
  static const auto f = core::SettingsForm<Record>()
                            .entry("enabled", &Record::enabled, false)
                            .entry("provider", &Record::provider, std::string("openai"))
                            .entry("model", &Record::model, std::string("gpt-5.4-mini"))
                            .clamped("attempts", &Record::attempts, 0, 0, 5)
                            .required("width", &Record::width);
  return f;
}

void BM_LoadThroughTypedEntries(benchmark::State& state) {
  Folder dir;
  const fs::path path = dir.path / "settings.json";
  std::ofstream(path) << R"({"enabled":true,"provider":"anthropic","model":"claude","attempts":9,"width":800})";
  const core::SettingsFile file(path);
  for (auto _ : state) benchmark::DoNotOptimize(form().load(file));
}
BENCHMARK(BM_LoadThroughTypedEntries);

void BM_AtomicSave(benchmark::State& state) {
  Folder dir;
  const core::SettingsFile file(dir.path / "settings.json", /*owner_only=*/true);
  const std::string text(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) benchmark::DoNotOptimize(file.write_text(text));
}
BENCHMARK(BM_AtomicSave)->Arg(200)->Arg(std::int64_t{64} * 1024)->Unit(benchmark::kMicrosecond);

// A 100 MB file where a settings file belongs: refused by its size, unread.
void BM_HugeFileRefused(benchmark::State& state) {
  Folder dir;
  const fs::path path = dir.path / "huge.json";
  { std::ofstream create(path); }
  fs::resize_file(path, 100ull * 1024 * 1024);  // sparse: no disk is used
  for (auto _ : state) benchmark::DoNotOptimize(core::read_file(path));
}
BENCHMARK(BM_HugeFileRefused)->Unit(benchmark::kMicrosecond);

}  // namespace
