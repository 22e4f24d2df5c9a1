#include "capture/focused_control.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "capture/message_timeouts.h"

namespace twk::capture {
namespace {

using platform::WindowMessage;
namespace wm = platform::wm;

// Class names are read into a buffer of this many units.
constexpr std::size_t kClassNameBuffer = 128;

std::optional<std::string> lower_class_name(const CaptureServices& s, WindowHandle window) {
  const auto name = s.desktop.windows.class_name(window, kClassNameBuffer);
  if (!name) return std::nullopt;
  return unicode_lower(utf8::from_utf16(*name));
}

bool class_contains(const CaptureServices& s, WindowHandle window, std::initializer_list<std::string_view> words) {
  const auto name = lower_class_name(s, window);
  if (!name) return false;
  for (std::string_view w : words) {
    if (name->find(w) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::int64_t> send(const CaptureServices& s, WindowHandle window, const WindowMessage& msg,
                                 std::chrono::milliseconds timeout) {
  return s.desktop.windows.send_message_timeout(window, msg, timeout);
}

// The focused control of the window's GUI thread (steps shared by the
// snapshot and the edit-control look-up).
std::optional<WindowHandle> focused_control(const CaptureServices& s, WindowHandle window) {
  if (window == platform::kNoWindow) window = s.desktop.windows.foreground_window();
  if (window == platform::kNoWindow) return std::nullopt;
  const std::uint32_t thread = s.desktop.windows.window_thread_process_id(window).thread_id;
  if (thread == 0) return std::nullopt;
  const auto info = s.desktop.windows.gui_thread_info(thread);
  if (!info || info->focus == platform::kNoWindow) return std::nullopt;
  return info->focus;
}

// The control's whole text: its length (1..limit units), then the text.
std::optional<std::u16string> read_text(const CaptureServices& s, WindowHandle control, std::size_t limit) {
  const auto length =
      send(s, control, WindowMessage{wm::kGetTextLength, 0, 0, nullptr, nullptr}, kGetTextLengthTimeout);
  if (!length || *length <= 0 || static_cast<std::uint64_t>(*length) > limit) return std::nullopt;
  const auto buffer_units = static_cast<std::uint64_t>(*length) + 1;
  std::u16string out;
  const auto copied = send(s, control, WindowMessage{wm::kGetText, buffer_units, 0, &out, nullptr}, kGetTextTimeout);
  if (!copied) return std::nullopt;
  const std::size_t used = std::min<std::size_t>({out.size(), static_cast<std::size_t>(buffer_units),
                                                  static_cast<std::size_t>(std::max<std::int64_t>(*copied, 0))});
  out.resize(used);
  return out;
}

std::string crlf_text(std::string_view text) {
  std::string out;
  for (char c : normalize_newlines(text)) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

std::optional<core::FocusedControl> focused_control_of_foreground(const CaptureServices& s, WindowHandle window) {
  const auto control = focused_control(s, window);
  if (!control) return std::nullopt;
  const bool rich = is_richedit_class(s, *control);
  const auto sel = send(s, *control, WindowMessage{wm::kGetSel, 0, 0, nullptr, nullptr}, kGetSelTimeout);
  if (!sel) return std::nullopt;
  const std::uint32_t start = platform::sel_start_of(*sel);
  const std::uint32_t end = platform::sel_end_of(*sel);
  if (end <= start) return std::nullopt;
  auto units = read_text(s, *control, kSnapshotTextLimit);
  if (!units) return std::nullopt;
  if (rich) *units = collapse_crlf_utf16(*units);
  const std::size_t cut_end = std::min<std::size_t>(end, units->size());
  if (start >= cut_end) return std::nullopt;
  std::string selected = utf8::from_utf16(std::u16string_view(*units).substr(start, cut_end - start));
  if (rich) {
    for (char& c : selected) {
      if (c == '\r') c = '\n';
    }
  }
  if (trim(selected).empty()) return std::nullopt;
  core::FocusedControl out;
  out.selected_text = std::move(selected);
  out.full_text = std::move(*units);
  out.hwnd = *control;
  out.sel_start = start;
  out.sel_end = end;
  return out;
}

bool replace_selection_in_place(const CaptureServices& s, const core::FocusedControl& snapshot,
                                std::string_view replacement) {
  if (snapshot.hwnd == platform::kNoWindow || snapshot.sel_end <= snapshot.sel_start) return false;
  const bool rich = is_richedit_class(s, snapshot.hwnd);
  auto current = read_text(s, snapshot.hwnd, kReplaceTextLimit);
  // Unreadable now: decline rather than rebuild the control from the
  // snapshot, which would wipe whatever the user typed since it was taken.
  if (!current) return false;
  if (rich) *current = collapse_crlf_utf16(*current);
  if (current->size() < snapshot.sel_end) return false;
  const std::u16string_view cur(*current);
  const std::string still_there =
      utf8::from_utf16(cur.substr(snapshot.sel_start, snapshot.sel_end - snapshot.sel_start));
  if (!normalized_text_equals(still_there, snapshot.selected_text)) return false;

  const std::u16string inserted = utf8::to_utf16(crlf_text(replacement));
  std::u16string buffer(cur.substr(0, snapshot.sel_start));
  buffer += inserted;
  buffer += cur.substr(snapshot.sel_end);
  buffer.push_back(u'\0');
  if (!send(s, snapshot.hwnd, WindowMessage{wm::kSetText, 0, 0, nullptr, &buffer}, kSetTextTimeout)) return false;

  // A rich edit control stores each CR LF as one CR and counts its offsets
  // that way, so the caret lands after the text only when counted so too.
  const std::size_t inserted_units = rich ? collapse_crlf_utf16(inserted).size() : inserted.size();
  const auto caret = static_cast<std::uint64_t>(snapshot.sel_start + inserted_units);
  send(s, snapshot.hwnd, WindowMessage{wm::kSetSel, caret, static_cast<std::int64_t>(caret), nullptr, nullptr},
       kSetSelTimeout);
  return true;
}

std::optional<std::string> read_focused_control_text(const CaptureServices& s, WindowHandle window) {
  const auto control = focused_edit_control(s, window);
  if (!control || is_scintilla_class(s, *control)) return std::nullopt;
  const auto units = read_text(s, *control, kReplaceTextLimit);
  if (!units) return std::nullopt;
  std::string text = utf8::from_utf16(*units);
  if (trim(text).empty()) return std::nullopt;
  return text;
}

namespace {

// A code-editor control's characters [from, to) one message each; none when
// one goes unanswered or the control says there is nothing there.
std::optional<std::u16string> characters_of(const CaptureServices& s, WindowHandle control, std::size_t from,
                                            std::size_t to) {
  std::u16string out;
  for (std::size_t at = from; at < to; ++at) {
    const auto c = send(s, control, WindowMessage{wm::kSciGetCharAt, at, 0, nullptr, nullptr}, kGetSelTimeout);
    if (!c || *c <= 0 || *c > 0xFFFF) return std::nullopt;
    out.push_back(static_cast<char16_t>(*c));
  }
  return out;
}

}  // namespace

std::optional<CaretText> caret_text_by_messages(const CaptureServices& s, std::size_t tail) {
  const auto control = focused_edit_control(s, platform::kNoWindow);
  if (!control) return std::nullopt;
  const auto sel = send(s, *control, WindowMessage{wm::kGetSel, 0, 0, nullptr, nullptr}, kGetSelTimeout);
  if (!sel) return std::nullopt;
  const std::uint32_t start = platform::sel_start_of(*sel);
  const std::uint32_t end = platform::sel_end_of(*sel);
  if (end < start) return std::nullopt;
  // An empty control answers no text at all; its caret can only be at 0.
  auto units = end == 0 ? std::optional<std::u16string>(std::u16string()) : read_text(s, *control, kReplaceTextLimit);
  if (!units && is_scintilla_class(s, *control)) {
    if (end - start > tail) return std::nullopt;
    const std::size_t from = start > tail ? start - tail : 0;
    auto before = characters_of(s, *control, from, start);
    auto selected = characters_of(s, *control, start, end);
    if (!before || !selected) return std::nullopt;
    return CaretText{std::move(*before), std::move(*selected)};
  }
  if (!units) return std::nullopt;
  if (is_richedit_class(s, *control)) *units = collapse_crlf_utf16(*units);
  if (end > units->size()) return std::nullopt;
  const std::u16string_view all(*units);
  return CaretText{std::u16string(all.substr(0, start)), std::u16string(all.substr(start, end - start))};
}

std::optional<WindowHandle> focused_edit_control(const CaptureServices& s, WindowHandle window) {
  const auto control = focused_control(s, window);
  if (!control || !class_contains(s, *control, {"edit", "scintilla"})) return std::nullopt;
  return control;
}

bool is_richedit_class(const CaptureServices& s, WindowHandle window) {
  return class_contains(s, window, {"richedit"});
}

bool is_scintilla_class(const CaptureServices& s, WindowHandle window) {
  return class_contains(s, window, {"scintilla"});
}

std::u16string collapse_crlf_utf16(std::u16string_view units) {
  std::u16string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    out.push_back(units[i]);
    if (units[i] == u'\r' && i + 1 < units.size() && units[i + 1] == u'\n') ++i;
  }
  return out;
}

bool target_focus_is_scintilla(const CaptureServices& s, WindowHandle target) {
  const auto control = focused_edit_control(s, target);
  return control && is_scintilla_class(s, *control);
}

bool normalized_text_equals(std::string_view a, std::string_view b) {
  return normalize_newlines(a) == normalize_newlines(b);
}

}  // namespace twk::capture
