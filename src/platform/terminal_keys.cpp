#include "platform/terminal_keys.h"

#include <algorithm>
#include <array>

#include "platform/keys.h"

namespace twk::platform {
namespace {

struct KnownTerminal {
  std::u16string_view window_class;  // lower case
  TerminalKind kind;
};

// The class part of WM_CLASS of the common X11 terminals. xterm and rxvt
// have no clipboard keys by default (Ctrl+Shift+C is Ctrl+C to them): they
// select into PRIMARY and paste it with Shift+Insert. The others copy and
// paste the clipboard with Ctrl+Shift+C and Ctrl+Shift+V.
constexpr std::array kKnownTerminals{
    KnownTerminal{u"xterm", TerminalKind::kSelectionOnly},
    KnownTerminal{u"uxterm", TerminalKind::kSelectionOnly},
    KnownTerminal{u"urxvt", TerminalKind::kSelectionOnly},
    KnownTerminal{u"rxvt", TerminalKind::kSelectionOnly},
    KnownTerminal{u"gnome-terminal", TerminalKind::kClipboardKeys},
    KnownTerminal{u"gnome-terminal-server", TerminalKind::kClipboardKeys},
    KnownTerminal{u"kgx", TerminalKind::kClipboardKeys},
    KnownTerminal{u"org.gnome.console", TerminalKind::kClipboardKeys},
    KnownTerminal{u"org.gnome.ptyxis", TerminalKind::kClipboardKeys},
    KnownTerminal{u"konsole", TerminalKind::kClipboardKeys},
    KnownTerminal{u"xfce4-terminal", TerminalKind::kClipboardKeys},
    KnownTerminal{u"mate-terminal", TerminalKind::kClipboardKeys},
    KnownTerminal{u"lxterminal", TerminalKind::kClipboardKeys},
    KnownTerminal{u"qterminal", TerminalKind::kClipboardKeys},
    KnownTerminal{u"kitty", TerminalKind::kClipboardKeys},
    KnownTerminal{u"alacritty", TerminalKind::kClipboardKeys},
    KnownTerminal{u"tilix", TerminalKind::kClipboardKeys},
    KnownTerminal{u"terminator", TerminalKind::kClipboardKeys},
    KnownTerminal{u"terminology", TerminalKind::kClipboardKeys},
    KnownTerminal{u"sakura", TerminalKind::kClipboardKeys},
    KnownTerminal{u"guake", TerminalKind::kClipboardKeys},
    KnownTerminal{u"tilda", TerminalKind::kClipboardKeys},
    KnownTerminal{u"st", TerminalKind::kClipboardKeys},
    KnownTerminal{u"st-256color", TerminalKind::kClipboardKeys},
    KnownTerminal{u"org.wezfurlong.wezterm", TerminalKind::kClipboardKeys},
    KnownTerminal{u"wezterm", TerminalKind::kClipboardKeys},
    KnownTerminal{u"foot", TerminalKind::kClipboardKeys},
    KnownTerminal{u"footclient", TerminalKind::kClipboardKeys},
};

constexpr std::size_t kClassReadUnits = 128;

bool is_ctrl(std::uint32_t vk) { return vk == vk::kControl || vk == vk::kLControl || vk == vk::kRControl; }

bool is_modifier(const KeyInput& e) {
  if (e.unicode()) return false;
  switch (e.vk) {
    case vk::kShift:
    case vk::kLShift:
    case vk::kRShift:
    case vk::kMenu:
    case vk::kLMenu:
    case vk::kRMenu:
    case vk::kLWin:
    case vk::kRWin:
      return true;
    default:
      return is_ctrl(e.vk);
  }
}

}  // namespace

TerminalKind terminal_kind(std::u16string_view window_class) {
  std::u16string lower(window_class);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; });
  for (const KnownTerminal& t : kKnownTerminals) {
    if (t.window_class == lower) return t.kind;
  }
  return TerminalKind::kNone;
}

TerminalKeyboard::TerminalKeyboard(KeyboardInput& keys, WindowSystem& windows, Clipboard& clipboard,
                                   TerminalSelection* selection, Clock& clock)
    : keys_(keys), windows_(windows), clipboard_(clipboard), selection_(selection), clock_(clock) {}

Result<std::unique_ptr<InputSimulator>> TerminalKeyboard::create_simulator() {
  auto inner = keys_.create_simulator();
  if (!inner) return fail(inner.error());
  return std::unique_ptr<InputSimulator>(std::make_unique<SendInputSimulator>(*this));
}

std::uint32_t TerminalKeyboard::send_input(std::span<const KeyInput> events) {
  std::lock_guard lock(m_);
  const WindowHandle front = windows_.foreground_window();
  TerminalKind kind = TerminalKind::kNone;
  if (front != kNoWindow) {
    if (auto cls = windows_.class_name(front, kClassReadUnits)) kind = terminal_kind(*cls);
  }
  if (kind != TerminalKind::kNone) return send_to_terminal(events, kind, front);
  for (const KeyInput& e : events) {
    if (!e.unicode() && is_ctrl(e.vk)) ctrl_held_ = !e.key_up();
  }
  return keys_.send_input(events);
}

// A batch that presses a key while Control is down (in the batch, or held by
// an earlier one) is a chord: copy (C, X), paste (V) or anything else (a
// select-all, a select-to-start, an undo), which a terminal would take as a
// control character and is left out. Batches without such a key pass.
std::uint32_t TerminalKeyboard::send_to_terminal(std::span<const KeyInput> events, TerminalKind kind,
                                                 WindowHandle terminal) {
  const bool ctrl_before = ctrl_held_;
  bool ctrl = ctrl_before;
  bool chord_seen = false;
  std::vector<std::uint32_t> chord_keys;
  for (const KeyInput& e : events) {
    if (!e.unicode() && is_ctrl(e.vk)) {
      ctrl = !e.key_up();
      continue;
    }
    if (is_modifier(e) || e.key_up()) continue;
    if (ctrl) {
      chord_seen = true;
      chord_keys.push_back(e.unicode() ? 0U : e.vk);
    }
  }
  ctrl_held_ = ctrl;
  if (!chord_seen) return keys_.send_input(events);

  Chord chord = Chord::kOther;
  const bool shifted_or_alt = std::any_of(
      events.begin(), events.end(), [](const KeyInput& e) { return is_modifier(e) && !is_ctrl(e.vk) && !e.key_up(); });
  if (chord_keys.size() == 1 && !shifted_or_alt) {
    if (chord_keys[0] == 'C' || chord_keys[0] == 'X') chord = Chord::kCopy;
    if (chord_keys[0] == 'V') chord = Chord::kPaste;
  }
  // Control goes up first where we held it, and is held again after when
  // the batch leaves it down: the terminal sees the same modifier state as
  // without the translation. Each its own batch: a batch pressing a
  // modifier waits for the person's modifiers to be up, and our own held
  // Control would count as one.
  auto send = [this](const std::vector<KeyInput>& batch) {
    return batch.empty() || keys_.send_input(batch) == batch.size();
  };
  if (ctrl_before && !send({key(vk::kControl, true)})) return 0;
  std::vector<KeyInput> out;
  run_chord(chord, kind, terminal, out);
  if (!send(out)) return 0;
  if (ctrl && !send({key(vk::kControl, false)})) return 0;
  return static_cast<std::uint32_t>(events.size());
}

void TerminalKeyboard::run_chord(Chord chord, TerminalKind kind, WindowHandle terminal, std::vector<KeyInput>& out) {
  const Instant now = clock_.now();
  const bool after_select_dropped =
      select_dropped_in_ == terminal && now - select_dropped_at_ <= Nanos(kTerminalSelectAllHold);
  switch (chord) {
    case Chord::kOther:
      select_dropped_in_ = terminal;
      select_dropped_at_ = now;
      return;
    case Chord::kCopy:
      select_dropped_in_ = kNoWindow;
      // The select-all did not happen: what the terminal still has selected
      // is older text, not what was asked for.
      if (after_select_dropped) return;
      if (kind == TerminalKind::kSelectionOnly) {
        copy_selection(terminal);
        return;
      }
      for (std::uint32_t k : {vk::kControl, vk::kShift, std::uint32_t{'C'}}) out.push_back(key(k, false));
      for (std::uint32_t k : {std::uint32_t{'C'}, vk::kShift, vk::kControl}) out.push_back(key(k, true));
      return;
    case Chord::kPaste:
      select_dropped_in_ = kNoWindow;
      if (kind == TerminalKind::kSelectionOnly) {
        offer_clipboard(out);
        return;
      }
      for (std::uint32_t k : {vk::kControl, vk::kShift, std::uint32_t{'V'}}) out.push_back(key(k, false));
      for (std::uint32_t k : {std::uint32_t{'V'}, vk::kShift, vk::kControl}) out.push_back(key(k, true));
      return;
  }
}

// The terminal's selection becomes the clipboard's content, as its copy key
// would have made it; no selection leaves the clipboard as it is (the
// copy then finds nothing).
void TerminalKeyboard::copy_selection(WindowHandle terminal) {
  if (selection_ == nullptr) return;
  auto text = selection_->selected_text(terminal);
  if (!text || text->empty()) return;
  (void)clipboard_.write_text(*text);
}

// The clipboard's text becomes the terminal's selection, then Shift+Insert
// pastes it.
void TerminalKeyboard::offer_clipboard(std::vector<KeyInput>& out) {
  if (selection_ == nullptr) return;
  auto text = clipboard_.read_text();
  if (!text || text.value().empty() || !selection_->offer(text.value())) return;
  for (std::uint32_t k : {vk::kShift, vk::kInsert}) out.push_back(key(k, false));
  for (std::uint32_t k : {vk::kInsert, vk::kShift}) out.push_back(key(k, true));
}

KeyInput TerminalKeyboard::key(std::uint32_t code, bool up) {
  KeyInput e;
  e.vk = static_cast<std::uint16_t>(code);
  e.scan = static_cast<std::uint16_t>(keys_.map_vk_to_scan(code));
  e.flags = up ? key_flag::kKeyUp : 0;
  // Insert is an extended key on the keyboard the codes come from.
  if (code == vk::kInsert) e.flags |= key_flag::kExtended;
  return e;
}

}  // namespace twk::platform
