// Real speech for the transcription tests and benchmarks: a WAV file spoken
// by espeak-ng (installed by scripts/setup.sh), made at run time.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace twk::testing {

// Speaks `text` into `wav` (16-bit mono PCM at espeak-ng's 22,050 Hz). False
// when espeak-ng is missing or fails.
inline bool speak_to_wav(const std::string& text, const std::filesystem::path& wav) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string out = wav.string();
    ::execlp("espeak-ng", "espeak-ng", "-w", out.c_str(), "-s", "150", text.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid < 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::filesystem::file_size(wav) > 44;
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct WavInfo {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits = 0;
  std::uint32_t data_bytes = 0;
  std::int64_t duration_ms() const {
    const std::uint64_t per_second = std::uint64_t{sample_rate} * channels * (bits / 8);
    return per_second == 0 ? 0 : static_cast<std::int64_t>(std::uint64_t{data_bytes} * 1000 / per_second);
  }
};

// The format and data chunks of a RIFF/WAVE file; nullopt when it is not one.
inline std::optional<WavInfo> read_wav_info(const std::vector<std::uint8_t>& b) {
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  };
  auto u16 = [&](std::size_t at) {
    std::uint16_t v = 0;
    std::memcpy(&v, b.data() + at, 2);
    return v;
  };
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
    return std::nullopt;
  }
  WavInfo info;
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    const std::uint32_t size = u32(at + 4);
    if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && at + 24 <= b.size()) {
      info.channels = u16(at + 10);
      info.sample_rate = u32(at + 12);
      info.bits = u16(at + 22);
    } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
      info.data_bytes = size;
      return info;
    }
    at += 8 + size + (size & 1u);
  }
  return std::nullopt;
}

// Cuts a WAV made by speak_to_wav to its first `ms` milliseconds (the header
// sizes follow). False when it is not a WAV.
inline bool cut_wav(std::vector<std::uint8_t>& b, std::int64_t ms) {
  const auto info = read_wav_info(b);
  if (!info) return false;
  const std::uint32_t frame = info->channels * (info->bits / 8u);
  const std::uint64_t per_second = std::uint64_t{info->sample_rate} * frame;
  const auto keep = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(info->data_bytes, per_second * static_cast<std::uint64_t>(ms) / 1000 / frame * frame));
  std::size_t at = 12;
  while (at + 8 <= b.size() && std::memcmp(b.data() + at, "data", 4) != 0) {
    std::uint32_t size = 0;
    std::memcpy(&size, b.data() + at + 4, 4);
    at += 8 + size + (size & 1u);
  }
  b.resize(at + 8 + keep);
  std::memcpy(b.data() + at + 4, &keep, 4);
  const auto riff = static_cast<std::uint32_t>(b.size() - 8);
  std::memcpy(b.data() + 4, &riff, 4);
  return true;
}

// A WAV of `seconds` of speech: a text long enough, spoken in one go and cut
// to the length.
inline bool speak_seconds_to_wav(int seconds, const std::filesystem::path& wav) {
  std::string text;
  // About 3.6 s per sentence at 150 words a minute.
  for (int i = 0; i < seconds / 3 + 1; ++i) text += "Please polish this dictated sentence and paste it. ";
  if (!speak_to_wav(text, wav)) return false;
  auto bytes = read_bytes(wav);
  if (!cut_wav(bytes, std::int64_t{seconds} * 1000)) return false;
  std::ofstream out(wav, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace twk::testing
