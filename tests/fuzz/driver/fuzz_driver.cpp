// A deterministic stand-in for libFuzzer's main, so fuzz targets build with
// g++ and run as tests: each seed file is fed once, then `--runs` inputs made
// by mutating the seeds (bit flips, byte edits, inserts, cuts, splices) with a
// fixed random seed. A crash or sanitizer report fails the test. With clang
// the same target links with -fsanitize=fuzzer instead.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

void run_one(const Bytes& b) { LLVMFuzzerTestOneInput(b.empty() ? nullptr : b.data(), b.size()); }

void add_seed_file(const std::filesystem::path& p, std::vector<Bytes>& seeds) {
  std::ifstream in(p, std::ios::binary);
  seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes mutate(const std::vector<Bytes>& seeds, std::mt19937_64& rng) {
  Bytes b = seeds[rng() % seeds.size()];
  const int edits = 1 + static_cast<int>(rng() % 8);
  static const char* kTokens[] = {"{",     "}",       "[",      "]",        "\"",
                                  ":",     ",",       "null",   "true",     "-1",
                                  "1e999", "\\u0000", "\xC3",   "\xE2\x82", "\xF0\x9F\x98\x80",
                                  "\r\n",  "\n\n",    "data: ", "Ctrl+",    "+"};
  for (int e = 0; e < edits; ++e) {
    const std::size_t pos = b.empty() ? 0 : rng() % (b.size() + 1);
    switch (rng() % 7) {
      case 0:
        if (!b.empty()) b[pos % b.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        if (!b.empty()) b[pos % b.size()] = static_cast<std::uint8_t>(rng());
        break;
      case 2:
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(pos), static_cast<std::uint8_t>(rng()));
        break;
      case 3:
        if (!b.empty()) b.erase(b.begin() + static_cast<std::ptrdiff_t>(pos % b.size()));
        break;
      case 4: {
        const char* t = kTokens[rng() % std::size(kTokens)];
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(pos), t, t + std::strlen(t));
        break;
      }
      case 5:
        b.resize(pos);
        break;
      default: {
        const Bytes& other = seeds[rng() % seeds.size()];
        if (!other.empty()) {
          const std::size_t from = rng() % other.size();
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(pos), other.begin() + static_cast<std::ptrdiff_t>(from),
                   other.end());
        }
      }
    }
    if (b.size() > 1 << 16) b.resize(1 << 16);
  }
  return b;
}

int run_driver(int argc, char** argv) {
  long runs = 10000;
  std::vector<Bytes> seeds;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--runs=", 0) == 0) {
      runs = std::stol(a.substr(7));
    } else if (std::filesystem::is_directory(a)) {
      for (const auto& e : std::filesystem::directory_iterator(a)) {
        if (e.is_regular_file()) add_seed_file(e.path(), seeds);
      }
    } else if (std::filesystem::is_regular_file(a)) {
      add_seed_file(a, seeds);
    }
  }
  if (seeds.empty()) seeds.emplace_back();
  for (const Bytes& s : seeds) run_one(s);
  std::mt19937_64 rng(0x7a11c0de);
  for (long i = 0; i < runs; ++i) run_one(mutate(seeds, rng));
  std::printf("fuzz: %zu seeds, %ld mutated inputs, no failure\n", seeds.size(), runs);
  return 0;
}

}  // namespace

// An exception that leaves the target is a failure like a crash: it is
// named, then the driver aborts as the fuzzing engine would.
int main(int argc, char** argv) {
  try {
    return run_driver(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fuzz: uncaught exception: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "fuzz: uncaught exception\n");
  }
  std::abort();
}
