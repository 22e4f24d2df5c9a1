// Window messages that the system sends to controls of other applications,
// always with a time-out that gives up on a hung target. The values are the
// desktop's own message numbers, so journals and traces read alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace twk::platform {

namespace wm {
inline constexpr std::uint32_t kSetText = 0x000C;
inline constexpr std::uint32_t kGetText = 0x000D;
inline constexpr std::uint32_t kGetTextLength = 0x000E;
inline constexpr std::uint32_t kGetObject = 0x003D;
inline constexpr std::uint32_t kGetSel = 0x00B0;  // edit controls
inline constexpr std::uint32_t kSetSel = 0x00B1;  // edit controls
inline constexpr std::uint32_t kCut = 0x0300;
inline constexpr std::uint32_t kCopy = 0x0301;
inline constexpr std::uint32_t kPaste = 0x0302;
// A code-editor (Scintilla) control: the character at position wparam (0
// beyond the end), counted as its selection messages count.
inline constexpr std::uint32_t kSciGetCharAt = 2007;
}  // namespace wm

// lParam of the accessibility request for a window's client area.
inline constexpr std::int64_t kObjIdClient = -4;

// One message. Text travels beside the numbers instead of through pointers:
// a text read (kGetText) fills `out_text` with at most wparam - 1 units and
// answers their count; a text write (kSetText) takes `in_text` up to its
// first NUL unit.
struct WindowMessage {
  std::uint32_t id = 0;
  std::uint64_t wparam = 0;
  std::int64_t lparam = 0;
  std::u16string* out_text = nullptr;
  const std::u16string* in_text = nullptr;
};

// "WM_GETTEXT", "EM_SETSEL", ...; "WM_0x1234" for others.
std::string message_name(std::uint32_t id);

// The packed answer of kGetSel: start in the low 16 bits, end in the high 16.
inline std::uint32_t sel_start_of(std::int64_t reply) { return static_cast<std::uint32_t>(reply) & 0xFFFF; }
inline std::uint32_t sel_end_of(std::int64_t reply) { return (static_cast<std::uint32_t>(reply) >> 16) & 0xFFFF; }

}  // namespace twk::platform
