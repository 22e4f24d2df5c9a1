// main-window.json as any file could hold it: the reader never fails, and
// whatever it accepts is one JSON object whose four fields are numbers
// holding exactly the values read.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "windows/window_geometry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto geometry = twk::windows::parse_main_window_geometry(text);
  if (!geometry) return 0;
  const auto json = twk::parse_json(text);
  if (!json || !json->is_object()) std::abort();
  const std::pair<const char*, double> fields[] = {
      {"width", geometry->width}, {"height", geometry->height}, {"x", geometry->x}, {"y", geometry->y}};
  for (const auto& [key, value] : fields) {
    auto it = json->find(key);
    if (it == json->end() || !it->is_number() || it->get<double>() != value) std::abort();
  }
  return 0;
}
