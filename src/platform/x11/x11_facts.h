// What the X11 desktop reads from window properties and server answers,
// as pure functions: titles and class names, struts and work areas, the
// primary monitor, the scale from the X resources, and pixels. They hold
// every rule about malformed input (a title of invalid UTF-8, an oversized
// class, a strut of the wrong length reads as absent), so the unit tests
// check those rules without a display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/geometry.h"

namespace twk::platform::x11 {

// A class name or title longer than this many bytes is no name a program
// gives: it reads as absent.
inline constexpr std::size_t kMaxNameBytes = 4096;

// The type a text property carries.
enum class TextType { kUtf8, kLatin1, kOther };

// A text property's bytes as UTF-16: UTF-8 that must be valid, Latin-1
// (ICCCM's STRING), or, for any other type (COMPOUND_TEXT), only pure
// ASCII. Absent when malformed or longer than kMaxNameBytes. One trailing
// NUL (some clients count it) is dropped.
std::optional<std::u16string> decode_text(std::span<const std::uint8_t> bytes, TextType type);

// The title: _NET_WM_NAME of any type when it reads, else WM_NAME.
std::optional<std::u16string> window_title(const std::optional<std::u16string>& net_wm_name,
                                           const std::optional<std::u16string>& wm_name);

// The class part of WM_CLASS ("instance\0class\0"); absent when the
// property is not two NUL-terminated strings or is too long.
std::optional<std::u16string> class_of_wm_class(std::span<const std::uint8_t> bytes);

// A reserved edge of the screen, as _NET_WM_STRUT_PARTIAL gives it: the
// width reserved at each edge of the root and the span it covers.
struct Strut {
  std::uint32_t left = 0, right = 0, top = 0, bottom = 0;
  std::uint32_t left_start_y = 0, left_end_y = 0, right_start_y = 0, right_end_y = 0;
  std::uint32_t top_start_x = 0, top_end_x = 0, bottom_start_x = 0, bottom_end_x = 0;
  bool operator==(const Strut&) const = default;
};

// From _NET_WM_STRUT_PARTIAL (12 items) or, without it, _NET_WM_STRUT (4
// items, covering the whole edge); absent when neither has its length.
std::optional<Strut> strut_of(std::span<const std::uint32_t> partial, std::span<const std::uint32_t> full,
                              std::int32_t root_width, std::int32_t root_height);

// The monitor's rectangle minus the struts that reach into it. The root
// is `root_width` x `root_height` (struts count from its edges).
Rect work_area(const Rect& monitor, std::span<const Strut> struts, std::int32_t root_width, std::int32_t root_height);

// The window manager's work area of `desktop` from _NET_WORKAREA (x, y,
// width, height for each desktop); absent when the list has no such
// desktop or the rectangle is empty.
std::optional<Rect> desktop_work_area(std::span<const std::uint32_t> areas, std::uint32_t desktop);

// Which of `monitors` is the primary one: the first RandR marks primary,
// else the one holding (0,0), else the first. 0 for an empty list.
std::size_t primary_monitor(std::span<const Rect> monitors, std::span<const std::uint8_t> randr_primary);

// The scale factor from the X resources string (RESOURCE_MANAGER):
// Xft.dpi / 96, 1 when it is unset or unreadable; kept within [0.5, 4].
double scale_from_resources(std::string_view resources);

// Pixels of a ZPixmap image with 32 bits per pixel, little-endian BGRX,
// `stride` bytes a row, as opaque BGRA rows top-down.
std::vector<std::uint8_t> bgra_from_zpixmap(std::span<const std::uint8_t> data, std::uint32_t width,
                                            std::uint32_t height, std::size_t stride);

}  // namespace twk::platform::x11
