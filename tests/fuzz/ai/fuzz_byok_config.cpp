// byok.json as any file could hold it: reading never fails, and writing what
// was read and reading it again is stable after one round.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "ai/byok_commands.h"
#include "ai/byok_config.h"
#include "base/json.h"
#include "core/paths.h"

namespace {
struct QuietDataDir {
  QuietDataDir() {
    // Retired-model lines go to the log: keep it out of the working folder.
    const auto dir = std::filesystem::temp_directory_path() / "twk-fuzz-byok";
    twk::core::set_roaming_root(dir);
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static QuietDataDir quiet;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto json = twk::parse_json(text);
  if (!json) return 0;
  const twk::ai::ByokConfig first = twk::ai::byok_config_from_json(*json);
  const auto once = twk::parse_json(twk::ai::byok_config_text(first));
  if (!once) std::abort();
  const twk::ai::ByokConfig second = twk::ai::byok_config_from_json(*once);
  const auto twice = twk::parse_json(twk::ai::byok_config_text(second));
  if (!twice || !(twk::ai::byok_config_from_json(*twice) == second)) std::abort();
  const std::string masked = twk::ai::mask_key(first.api_key);
  if (first.api_key.size() > 8 && masked.size() > 11) std::abort();
  return 0;
}
