// The tray's pictures, rasterised from the front end's drawings when the
// program is built (scripts/tray-images.mjs): the program's icon at several
// sizes and the images of the menu entries.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace twk::core {

// The image of the tray menu entry `entry_id`: a 32x32 RGBA PNG; empty for
// an entry without one (the version entry, separators, unknown ids).
std::span<const std::uint8_t> tray_entry_image(std::string_view entry_id);

// The program's icon as a square RGBA PNG of `size` pixels.
struct IconImage {
  int size = 0;
  std::span<const std::uint8_t> png;
};
// Every size the icon is drawn at, smallest first.
std::span<const IconImage> program_icon_images();

}  // namespace twk::core
