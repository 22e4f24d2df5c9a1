#include "platform/terminal_keys.h"

#include <algorithm>
#include <array>
#include <string>

#include "platform/diag.h"
#include "platform/keys.h"

namespace twk::platform {
namespace {

// The class part of WM_CLASS of the common X11 terminals, lower case.
constexpr std::array<std::u16string_view, 28> kTerminalClasses{
    u"xterm",
    u"uxterm",
    u"urxvt",
    u"rxvt",
    u"gnome-terminal",
    u"gnome-terminal-server",
    u"kgx",
    u"org.gnome.console",
    u"org.gnome.ptyxis",
    u"konsole",
    u"xfce4-terminal",
    u"mate-terminal",
    u"lxterminal",
    u"qterminal",
    u"kitty",
    u"alacritty",
    u"tilix",
    u"terminator",
    u"terminology",
    u"sakura",
    u"guake",
    u"tilda",
    u"st",
    u"st-256color",
    u"org.wezfurlong.wezterm",
    u"wezterm",
    u"foot",
    u"footclient",
};

constexpr std::size_t kClassReadUnits = 128;

bool is_ctrl(std::uint32_t vk) { return vk == vk::kControl || vk == vk::kLControl || vk == vk::kRControl; }

bool is_modifier(const KeyInput& e) { return !e.unicode() && vk::is_modifier_key(e.vk); }

// Whether the batch presses a key other than a modifier while Control is
// down (pressed in the batch, or `ctrl_held` by an earlier one).
bool has_chord(std::span<const KeyInput> events, bool ctrl_held) {
  bool ctrl = ctrl_held;
  for (const KeyInput& e : events) {
    if (!e.unicode() && is_ctrl(e.vk)) {
      ctrl = !e.key_up();
    } else if (ctrl && !e.key_up() && !is_modifier(e)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool is_terminal_class(std::u16string_view window_class) {
  std::u16string lower(window_class);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; });
  return std::find(kTerminalClasses.begin(), kTerminalClasses.end(), lower) != kTerminalClasses.end();
}

TerminalKeyboard::TerminalKeyboard(KeyboardInput& keys, WindowSystem& windows, Clipboard& clipboard,
                                   TerminalSelection* selection, Clock& clock)
    : keys_(keys), windows_(windows), clipboard_(clipboard), selection_(selection), clock_(clock) {}

Result<std::unique_ptr<InputSimulator>> TerminalKeyboard::create_simulator() {
  auto inner = keys_.create_simulator();
  if (!inner) return fail(inner.error());
  return std::unique_ptr<InputSimulator>(std::make_unique<SendInputSimulator>(*this));
}

std::optional<std::string> TerminalKeyboard::selection_of(WindowHandle window) {
  if (selection_ == nullptr) return keys_.selection_of(window);
  return selection_->selected_text(window);
}

std::uint32_t TerminalKeyboard::send_input(std::span<const KeyInput> events) {
  std::lock_guard lock(m_);
  // Only a batch with a Control chord asks which window is in front (a
  // round trip to the display): typed text passes at once.
  if (has_chord(events, ctrl_held_)) {
    const WindowHandle front = windows_.foreground_window();
    if (front != kNoWindow) {
      auto cls = windows_.class_name(front, kClassReadUnits);
      if (cls && is_terminal_class(*cls)) return send_to_terminal(events, front);
    }
  }
  for (const KeyInput& e : events) {
    if (!e.unicode() && is_ctrl(e.vk)) ctrl_held_ = !e.key_up();
  }
  return keys_.send_input(events);
}

// A batch with a Control chord (a key pressed while Control is down, in the
// batch or held by an earlier one): copy (C, X), paste (V) or anything else
// (a select-all, a select-to-start, an undo), which a terminal would take as
// a control character and is left out.
std::uint32_t TerminalKeyboard::send_to_terminal(std::span<const KeyInput> events, WindowHandle terminal) {
  const bool ctrl_before = ctrl_held_;
  bool ctrl = ctrl_before;
  std::vector<std::uint32_t> chord_keys;
  for (const KeyInput& e : events) {
    if (!e.unicode() && is_ctrl(e.vk)) {
      ctrl = !e.key_up();
      continue;
    }
    if (ctrl && !is_modifier(e) && !e.key_up()) chord_keys.push_back(e.unicode() ? 0U : e.vk);
  }
  ctrl_held_ = ctrl;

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
  const bool pasting = run_chord(chord, terminal, out);
  if (!send(out)) return 0;
  if (pasting) selection_->pasted(terminal);
  if (ctrl && !send({key(vk::kControl, false)})) return 0;
  return static_cast<std::uint32_t>(events.size());
}

bool TerminalKeyboard::run_chord(Chord chord, WindowHandle terminal, std::vector<KeyInput>& out) {
  const Instant now = clock_.now();
  const bool after_select_dropped =
      select_dropped_in_ == terminal && now - select_dropped_at_ <= Nanos(kTerminalSelectAllHold);
  switch (chord) {
    case Chord::kOther:
      select_dropped_in_ = terminal;
      select_dropped_at_ = now;
      return false;
    case Chord::kCopy:
      select_dropped_in_ = kNoWindow;
      // The select-all did not happen: what the terminal still has selected
      // is older text, not what was asked for.
      if (after_select_dropped) return false;
      copy_selection(terminal);
      return false;
    case Chord::kPaste:
      select_dropped_in_ = kNoWindow;
      return offer_clipboard(out);
  }
  return false;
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
bool TerminalKeyboard::offer_clipboard(std::vector<KeyInput>& out) {
  if (selection_ == nullptr) return false;
  auto text = clipboard_.read_text();
  if (!text || text.value().empty()) {
    diag("[terminal] paste: the clipboard holds no text");
    return false;
  }
  if (!selection_->offer(text.value())) {
    diag("[terminal] paste: the selection could not be taken");
    return false;
  }
  diag("[terminal] paste through the selection, " + std::to_string(text.value().size()) + " bytes");
  for (std::uint32_t k : {vk::kShift, vk::kInsert}) out.push_back(key(k, false));
  for (std::uint32_t k : {vk::kInsert, vk::kShift}) out.push_back(key(k, true));
  return true;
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
