// The updater's own work on a package: checking the signature of a package
// in memory (BLAKE2b-512 over it, then two Ed25519 checks), and a whole
// download beside a program file, its check and the install, with the
// network replaced by memory (so the figure is the disk and the hashing).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/updater.h"
#include "unit/host/support/release_key.h"

namespace twk::host {
namespace {

// A package of `size` bytes and its signature by a test key.
struct Release {
  testing::ReleaseKey signer;
  std::string package;
  std::string signature;
  UpdaterKey key = signer.key();

  explicit Release(std::size_t size) : package(size, 'p') {
    for (std::size_t i = 0; i < package.size(); i += 4093) package[i] = static_cast<char>(i);
    signature = signer.sign(package, true, "timestamp:1");
  }
};

void BM_VerifyPackageInMemory(benchmark::State& state) {
  const Release r(static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    if (!verify_release_signature(r.package, r.signature, r.key)) state.SkipWithError("did not verify");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(r.package.size()));
}
BENCHMARK(BM_VerifyPackageInMemory)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_DownloadVerifyInstall(benchmark::State& state) {
  const Release r(static_cast<std::size_t>(state.range(0)) << 20);
  const auto dir = std::filesystem::temp_directory_path() / ("twk-updater-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto program = dir / "tarnwick";
  const std::string manifest = R"({"version":"9.0.0","url":"https://r/p","signature":")" + r.signature + R"("})";
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(program) << "old";
    UpdaterSettings s{"https://r/latest.json", r.key, "1.0.0", program, false};
    Updater u(std::move(s),
              [&](const std::string& url, std::chrono::milliseconds,
                  const std::function<bool(std::string_view)>& sink) -> Status {
                const std::string& body = url == "https://r/p" ? r.package : manifest;
                for (std::size_t at = 0; at < body.size(); at += 1 << 16) {
                  if (!sink(std::string_view(body).substr(at, 1 << 16))) return fail("stopped");
                }
                return {};
              });
    state.ResumeTiming();
    if (!u.check() || !u.download_and_install()) state.SkipWithError("did not install");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(r.package.size()));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_DownloadVerifyInstall)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace twk::host
