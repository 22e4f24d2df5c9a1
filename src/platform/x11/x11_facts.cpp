#include "platform/x11/x11_facts.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/utf8.h"

namespace twk::platform::x11 {

std::optional<std::u16string> decode_text(std::span<const std::uint8_t> bytes, TextType type) {
  if (!bytes.empty() && bytes.back() == 0) bytes = bytes.first(bytes.size() - 1);
  if (bytes.size() > kMaxNameBytes) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // A NUL inside a name is no name: it would cut the text for some readers.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  switch (type) {
    case TextType::kUtf8:
      if (!utf8::valid(text)) return std::nullopt;
      return utf8::to_utf16(text);
    case TextType::kLatin1:
      return std::u16string(bytes.begin(), bytes.end());
    case TextType::kOther:
      if (std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b >= 0x80 || b == 0x1B; })) {
        return std::nullopt;
      }
      return std::u16string(bytes.begin(), bytes.end());
  }
  return std::nullopt;
}

std::optional<std::u16string> window_title(const std::optional<std::u16string>& net_wm_name,
                                           const std::optional<std::u16string>& wm_name) {
  return net_wm_name ? net_wm_name : wm_name;
}

std::optional<std::u16string> class_of_wm_class(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > 2 * kMaxNameBytes + 2 || bytes.empty() || bytes.back() != 0) return std::nullopt;
  const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size() - 1);
  const std::size_t cut = all.find('\0');
  if (cut == std::string_view::npos) return std::nullopt;
  const std::string_view cls = all.substr(cut + 1);
  if (cls.find('\0') != std::string_view::npos) return std::nullopt;
  // WM_CLASS is Latin-1 by the book; programs write UTF-8 (ASCII in practice).
  const auto* begin = reinterpret_cast<const std::uint8_t*>(cls.data());
  std::span<const std::uint8_t> part(begin, cls.size());
  if (utf8::valid(cls)) return decode_text(part, TextType::kUtf8);
  return decode_text(part, TextType::kLatin1);
}

std::optional<Strut> strut_of(std::span<const std::uint32_t> partial, std::span<const std::uint32_t> full,
                              std::int32_t root_width, std::int32_t root_height) {
  Strut s;
  if (partial.size() == 12) {
    s = Strut{partial[0], partial[1], partial[2], partial[3], partial[4],  partial[5],
              partial[6], partial[7], partial[8], partial[9], partial[10], partial[11]};
    return s;
  }
  if (full.size() == 4) {
    const auto h = static_cast<std::uint32_t>(std::max(0, root_height - 1));
    const auto w = static_cast<std::uint32_t>(std::max(0, root_width - 1));
    s = Strut{full[0], full[1], full[2], full[3], 0, h, 0, h, 0, w, 0, w};
    return s;
  }
  return std::nullopt;
}

namespace {

// Whether the closed span [a0, a1] meets the half-open [b0, b1).
bool spans_meet(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) { return a0 < b1 && a1 >= b0; }

}  // namespace

Rect work_area(const Rect& m, std::span<const Strut> struts, std::int32_t root_width, std::int32_t root_height) {
  Rect w = m;
  for (const Strut& s : struts) {
    // Each edge's band in root coordinates; it counts where it reaches into
    // the monitor.
    if (s.left > 0 && spans_meet(s.left_start_y, s.left_end_y, m.top, m.bottom) &&
        static_cast<std::int64_t>(s.left) > m.left) {
      w.left = std::max<std::int32_t>(w.left, static_cast<std::int32_t>(std::min<std::int64_t>(s.left, m.right)));
    }
    if (s.right > 0 && spans_meet(s.right_start_y, s.right_end_y, m.top, m.bottom)) {
      const std::int64_t edge = static_cast<std::int64_t>(root_width) - s.right;
      if (edge < m.right)
        w.right = std::min<std::int32_t>(w.right, static_cast<std::int32_t>(std::max<std::int64_t>(edge, m.left)));
    }
    if (s.top > 0 && spans_meet(s.top_start_x, s.top_end_x, m.left, m.right) &&
        static_cast<std::int64_t>(s.top) > m.top) {
      w.top = std::max<std::int32_t>(w.top, static_cast<std::int32_t>(std::min<std::int64_t>(s.top, m.bottom)));
    }
    if (s.bottom > 0 && spans_meet(s.bottom_start_x, s.bottom_end_x, m.left, m.right)) {
      const std::int64_t edge = static_cast<std::int64_t>(root_height) - s.bottom;
      if (edge < m.bottom)
        w.bottom = std::min<std::int32_t>(w.bottom, static_cast<std::int32_t>(std::max<std::int64_t>(edge, m.top)));
    }
  }
  if (w.empty()) return m;  // struts that leave nothing are not believed
  return w;
}

std::optional<Rect> desktop_work_area(std::span<const std::uint32_t> areas, std::uint32_t desktop) {
  const std::size_t at = static_cast<std::size_t>(desktop) * 4;
  if (at + 4 > areas.size()) return std::nullopt;
  // Positions are signed in root coordinates; a size past INT32_MAX is no size.
  const auto x = static_cast<std::int32_t>(areas[at]);
  const auto y = static_cast<std::int32_t>(areas[at + 1]);
  if (areas[at + 2] == 0 || areas[at + 3] == 0 || areas[at + 2] > 0x7fffffffu || areas[at + 3] > 0x7fffffffu) {
    return std::nullopt;
  }
  const Rect r{x, y, static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{x} + areas[at + 2], 0x7fffffff)),
               static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{y} + areas[at + 3], 0x7fffffff))};
  if (r.empty()) return std::nullopt;
  return r;
}

std::size_t primary_monitor(std::span<const Rect> monitors, std::span<const std::uint8_t> randr_primary) {
  for (std::size_t i = 0; i < monitors.size() && i < randr_primary.size(); ++i) {
    if (randr_primary[i] != 0) return i;
  }
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    if (monitors[i].contains({0, 0})) return i;
  }
  return 0;
}

double scale_from_resources(std::string_view resources) {
  constexpr std::string_view kName = "Xft.dpi:";
  constexpr double kBaseDpi = 96.0;
  double dpi = 0;
  std::size_t at = 0;
  while (at < resources.size()) {
    std::size_t end = resources.find('\n', at);
    if (end == std::string_view::npos) end = resources.size();
    std::string_view line = resources.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(kName)) continue;
    line.remove_prefix(kName.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    double value = 0;
    auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
    if (ec == std::errc() && std::isfinite(value) && value > 0) dpi = value;  // the last one set wins
  }
  if (dpi <= 0) return 1.0;
  return std::clamp(dpi / kBaseDpi, 0.5, 4.0);
}

std::vector<std::uint8_t> bgra_from_zpixmap(std::span<const std::uint8_t> data, std::uint32_t width,
                                            std::uint32_t height, std::size_t stride) {
  std::vector<std::uint8_t> out;
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  if (stride < row || data.size() < stride * (height == 0 ? 0 : height - 1) + row) return out;
  out.resize(row * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* src = data.data() + stride * y;
    std::uint8_t* dst = out.data() + row * y;
    std::copy(src, src + row, dst);
    for (std::size_t x = 3; x < row; x += 4) dst[x] = 0xFF;  // the X pad byte is no alpha
  }
  return out;
}

}  // namespace twk::platform::x11
