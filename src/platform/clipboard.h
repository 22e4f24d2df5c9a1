// The system clipboard: plain text, images and the two rich formats ("HTML
// Format", "Rich Text Format"), reached two ways. The host-level calls open
// and close the clipboard themselves; the direct calls (open, get_data,
// close) read registered formats with their allocated block size.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/change_watch.h"
#include "platform/window_handle.h"

namespace twk::platform {

inline constexpr std::string_view kHtmlFormatName = "HTML Format";
inline constexpr std::string_view kRtfFormatName = "Rich Text Format";

// Standard format numbers.
namespace clip_format {
inline constexpr std::uint32_t kUnicodeText = 13;
inline constexpr std::uint32_t kDib = 8;
}  // namespace clip_format

struct ClipboardImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top-down
  bool operator==(const ClipboardImage&) const = default;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // --- host-level access ---
  virtual Status clear() = 0;
  // Fails when the clipboard holds no text or cannot be read.
  virtual Result<std::string> read_text() = 0;
  virtual Status write_text(std::string_view text) = 0;
  // "HTML Format" built around the fragment, with `alt_text` as plain text.
  virtual Status write_html(std::string_view html, std::string_view alt_text) = 0;
  virtual Result<ClipboardImage> read_image() = 0;
  virtual Status write_image(const ClipboardImage& image) = 0;
  // Changes with every change of the content.
  virtual std::uint32_t sequence_number() = 0;
  // Whether the content holds `format` (clip_format), without opening the
  // clipboard: tells a format that is absent from one that could not be read.
  virtual bool has_format(std::uint32_t format) = 0;
  // Calls `listener` after every change of the content; null where the
  // desktop cannot announce changes (the caller then polls).
  virtual std::unique_ptr<ChangeWatch> watch_changes(ChangeListener listener) = 0;

  // Whether the application of `window` has taken the content we wrote
  // last: on X11 a paste asks the clipboard's owner for it, so an
  // application that never asked never pasted it. None where the desktop
  // keeps no record of who read the clipboard.
  virtual std::optional<bool> taken_by(WindowHandle window) {
    (void)window;
    return std::nullopt;
  }

  // --- direct access ---
  // May block while another program holds the clipboard; false when it
  // cannot be opened. Every successful open needs one close.
  virtual bool open() = 0;
  virtual void close() = 0;
  // The number of a named format, the same for every call with that name.
  virtual std::uint32_t register_format(std::string_view name) = 0;
  // The whole memory block of a format (its allocated size may exceed the
  // data: trailing NULs or slack), only while the clipboard is open.
  virtual std::optional<std::vector<std::uint8_t>> get_data(std::uint32_t format) = 0;

  // --- the end ---
  // The program's last use, returning by `deadline` at the latest: a read in
  // progress is given up, content of ours that would go with the program is
  // handed to a clipboard manager where the desktop has one, and every call
  // after this one fails. Nothing to do where the clipboard outlives us.
  virtual void end(std::chrono::steady_clock::time_point deadline) { (void)deadline; }
};

// The "HTML Format" block for a fragment: the Version/StartHTML/EndHTML/
// StartFragment/EndFragment header (byte offsets, ten digits each) followed
// by the document with the fragment between its markers.
std::string make_cf_html(std::string_view fragment);

// The fragment of an "HTML Format" block (between StartFragment and
// EndFragment); nullopt when the header is missing or its offsets are out of
// range. Trailing NULs of the block are ignored.
std::optional<std::string> cf_html_fragment(std::string_view block);

}  // namespace twk::platform
