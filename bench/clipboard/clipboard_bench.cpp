// The clipboard history at scale: 1,000 entries of realistic sizes (50 of
// them images) for adding, the same text again and searching keystroke by
// keystroke (p50 and p99 per query), and a 4K screenshot from the clipboard
// to its JPEG file and thumbnail. The screenshot is also written as a PPM
// beside the system's temporary files so that libjpeg-turbo's own tjbench can
// compress the same picture (see README.md).
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "clipboard/history_store.h"
#include "clipboard/images.h"

namespace twk::clipboard {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kItems = 1000;
constexpr std::size_t kImages = 50;
constexpr std::int64_t kNow = 1735689600000;

const char* const kWords[] = {"the",      "function", "return", "meeting", "invoice", "http://example.com/path",
                              "Straße",   "naïve",    "日本語", "Привет",  "const",   "value",
                              "password", "address",  "ticket", "error:",  "TODO",    "αβγ"};

// Texts as people copy them: mostly a few words or a line, some paragraphs
// or code, a few whole files.
std::string realistic_text(std::mt19937& rng) {
  const unsigned pick = rng() % 100;
  std::size_t bytes = 0;
  if (pick < 60) {
    bytes = 8 + rng() % 112;  // a word to a line
  } else if (pick < 90) {
    bytes = 120 + rng() % 1900;  // a paragraph or a function
  } else if (pick < 99) {
    bytes = 2000 + rng() % 14000;  // a page
  } else {
    bytes = 16000 + rng() % 48000;  // a file
  }
  std::string out;
  while (out.size() < bytes) {
    out += kWords[rng() % std::size(kWords)];
    out += (rng() % 12 == 0) ? "\n" : " ";
  }
  return out;
}

ClipboardHistory make_history(std::size_t items, std::size_t images) {
  std::mt19937 rng(7);
  ClipboardHistory h;
  h.max_items = items;
  for (std::size_t i = 0; i < items; ++i) {
    if (i % (items / images) == 0) {
      const std::uint32_t w = 200 + rng() % 3600;
      const std::uint32_t ht = 200 + rng() % 2000;
      add_image_clip(h, 1000 + i, "/nonexistent/" + std::to_string(i) + ".jpg", std::string(9000, 'A'), w, ht,
                     "paint.exe", kNow);
    } else {
      add_text_clip(h, realistic_text(rng) + std::to_string(i), "notepad.exe", kNow);
    }
  }
  return h;
}

// Every prefix of each query, as typed one key at a time.
std::vector<std::string> keystroke_queries() {
  std::vector<std::string> out;
  for (const char* q : {"function", "Return value", "STRASSE", "straße", "naïve", "日本", "invoice 12",
                        "http://example", "image 1", "zzz not there", "Привет"}) {
    const std::string s(q);
    for (std::size_t i = 1; i <= s.size(); ++i) {
      if ((static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80 && i < s.size()) continue;
      if (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
      out.push_back(s.substr(0, i));
    }
  }
  return out;
}

void BM_AddText(benchmark::State& state) {
  std::mt19937 rng(11);
  std::vector<std::string> texts(4096);
  for (auto& t : texts) t = realistic_text(rng);
  ClipboardHistory h = make_history(kItems, kImages);
  std::size_t i = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string& t = texts[i++ % texts.size()];
    bytes += t.size();
    benchmark::DoNotOptimize(add_text_clip(h, t, "notepad.exe", kNow));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_AddText);

// The monitor's common case after the first tick: the same text again.
void BM_AddSameTextAgain(benchmark::State& state) {
  std::mt19937 rng(3);
  const std::string text = realistic_text(rng) + std::string(2000, 'x');
  ClipboardHistory h = make_history(kItems, kImages);
  add_text_clip(h, text, std::nullopt, kNow);
  for (auto _ : state) benchmark::DoNotOptimize(add_text_clip(h, text, std::nullopt, kNow));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_AddSameTextAgain);

double thread_cpu_us() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

void BM_SearchPerKeystroke(benchmark::State& state) {
  const ClipboardHistory h = make_history(kItems, kImages);
  std::size_t total = 0;
  for (const auto& item : h.items) total += item.text.size();
  const std::vector<std::string> queries = keystroke_queries();
  std::vector<double> micros;
  std::size_t found = 0;
  for (auto _ : state) {
    for (const std::string& q : queries) {
      // Thread CPU time: other processes on a busy machine do not count.
      const double t0 = thread_cpu_us();
      const auto hits = filter_clips(h, q);
      const double t1 = thread_cpu_us();
      found += hits.size();
      micros.push_back(t1 - t0);
    }
  }
  std::sort(micros.begin(), micros.end());
  auto at = [&](double p) { return micros[static_cast<std::size_t>(p * static_cast<double>(micros.size() - 1))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = micros.back();
  state.counters["queries"] = static_cast<double>(queries.size());
  state.counters["history_MB"] = static_cast<double>(total) / 1e6;
  benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_SearchPerKeystroke)->Unit(benchmark::kMillisecond);

// A desktop at 3840 x 2160: flat window grounds, lines of text-like strokes,
// a gradient title bar and a photo-like noisy panel.
platform::ClipboardImage screenshot_4k() {
  platform::ClipboardImage img;
  img.width = 3840;
  img.height = 2160;
  img.rgba.resize(rgba_bytes(img.width, img.height));
  std::mt19937 rng(5);
  for (std::uint32_t y = 0; y < img.height; ++y) {
    for (std::uint32_t x = 0; x < img.width; ++x) {
      std::uint8_t* p = img.rgba.data() + (std::uint64_t{y} * img.width + x) * 4;
      std::uint8_t r = 243, g = 243, b = 243;  // window ground
      if (y < 48) {
        r = static_cast<std::uint8_t>(30 + x * 60 / img.width);
        g = 60;
        b = static_cast<std::uint8_t>(120 + y);
      } else if (x > 2600 && y > 400 && y < 1800) {
        const unsigned n = rng();
        r = static_cast<std::uint8_t>((x + (n & 31)) & 0xFF);
        g = static_cast<std::uint8_t>((y + ((n >> 5) & 31)) & 0xFF);
        b = static_cast<std::uint8_t>(((x ^ y) + ((n >> 10) & 63)) & 0xFF);
      } else if ((y / 22) % 2 == 1 && (y % 22) > 4 && (x / 7 + y / 22) % 9 != 0 && ((x * 13 + y * 7) % 5) < 2) {
        r = g = b = 40;  // text strokes
      }
      p[0] = r;
      p[1] = g;
      p[2] = b;
      p[3] = 255;
    }
  }
  return img;
}

const platform::ClipboardImage& shared_screenshot() {
  static const platform::ClipboardImage shot = [] {
    platform::ClipboardImage s = screenshot_4k();
    const fs::path ppm = fs::temp_directory_path() / "tarnwick-bench-4k.ppm";
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n" << s.width << " " << s.height << "\n255\n";
    for (std::size_t i = 0; i < s.rgba.size(); i += 4) out.write(reinterpret_cast<const char*>(&s.rgba[i]), 3);
    return s;
  }();
  return shot;
}

void BM_Encode4kJpeg(benchmark::State& state) {
  const auto& shot = shared_screenshot();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto jpeg = encode_clip_jpeg(shot.rgba, shot.width, shot.height, kImageQuality);
    bytes = jpeg->size();
    benchmark::DoNotOptimize(jpeg);
  }
  state.counters["jpeg_KB"] = static_cast<double>(bytes) / 1024.0;
  state.counters["Mpix_per_s"] = benchmark::Counter(static_cast<double>(shot.width) * shot.height / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Encode4kJpeg)->Unit(benchmark::kMillisecond);

// The monitor's whole image road: fingerprint, JPEG file, thumbnail and its
// data URL.
void BM_Screenshot4kToFileAndThumbnail(benchmark::State& state) {
  const auto& shot = shared_screenshot();
  const fs::path root = fs::temp_directory_path() / ("tarnwick-bench-" + std::to_string(::getpid()));
  const ImageFolder folder(root);
  std::int64_t ms = kNow;
  std::size_t thumb = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(clip_image_fingerprint(shot.rgba, shot.width, shot.height));
    auto saved = save_clip_image(folder, ms++, shot.rgba, shot.width, shot.height);
    if (!saved) {
      state.SkipWithError(saved.error().c_str());
      break;
    }
    thumb = saved->thumb.size();
    state.PauseTiming();
    std::error_code ec;
    fs::remove(saved->path, ec);
    state.ResumeTiming();
  }
  state.counters["thumb_KB"] = static_cast<double>(thumb) / 1024.0;
  std::error_code ec;
  fs::remove_all(root, ec);
}
BENCHMARK(BM_Screenshot4kToFileAndThumbnail)->Unit(benchmark::kMillisecond);

void BM_Fingerprint4k(benchmark::State& state) {
  const auto& shot = shared_screenshot();
  for (auto _ : state) benchmark::DoNotOptimize(clip_image_fingerprint(shot.rgba, shot.width, shot.height));
}
BENCHMARK(BM_Fingerprint4k)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace twk::clipboard
