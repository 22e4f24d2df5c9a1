// Fields of the simulated desktop and what keys do to them.
#include <cstdio>
#include <stdexcept>

#include "base/utf8.h"
#include "platform/keys.h"
#include "platform/sim/sim_model.h"
#include "platform/us_keyboard.h"

namespace twk::platform::sim {
namespace {

constexpr std::uint32_t kKeyA = vk::kA;
constexpr std::uint32_t kKeyC = vk::kA + 2;
constexpr std::uint32_t kKeyV = vk::kA + 21;
constexpr std::uint32_t kKeyX = vk::kA + 23;

bool is_high(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool is_break(char16_t c) { return c == u'\r' || c == u'\n'; }
bool is_blank(char16_t c) { return c == u' ' || c == u'\t' || is_break(c); }

// The field's own line-break form: a rich edit control keeps CR alone, web
// fields keep LF alone, the others keep what they are given.
std::u16string stored_form(ControlKind kind, std::u16string_view in) {
  if (kind != ControlKind::kRichEdit && kind != ControlKind::kRenderWidget) return std::u16string(in);
  const char16_t brk = kind == ControlKind::kRichEdit ? u'\r' : u'\n';
  std::u16string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == u'\r' && i + 1 < in.size() && in[i + 1] == u'\n') {
      out.push_back(brk);
      ++i;
    } else if (is_break(in[i])) {
      out.push_back(brk);
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

std::u16string typed_newline(ControlKind kind) {
  switch (kind) {
    case ControlKind::kEdit:
      return u"\r\n";
    case ControlKind::kRichEdit:
      return u"\r";
    default:
      return u"\n";
  }
}

std::size_t prev_boundary(const std::u16string& t, std::size_t i) {
  if (i == 0) return 0;
  std::size_t j = i - 1;
  if (j > 0 && ((is_low(t[j]) && is_high(t[j - 1])) || (t[j] == u'\n' && t[j - 1] == u'\r'))) --j;
  return j;
}

std::size_t next_boundary(const std::u16string& t, std::size_t i) {
  if (i >= t.size()) return t.size();
  if (i + 1 < t.size() && ((is_high(t[i]) && is_low(t[i + 1])) || (t[i] == u'\r' && t[i + 1] == u'\n'))) return i + 2;
  return i + 1;
}

std::size_t line_start(const std::u16string& t, std::size_t i) {
  while (i > 0 && !is_break(t[i - 1])) --i;
  return i;
}

std::size_t line_end(const std::u16string& t, std::size_t i) {
  while (i < t.size() && !is_break(t[i])) ++i;
  return i;
}

std::size_t word_right(const std::u16string& t, std::size_t i) {
  while (i < t.size() && !is_blank(t[i])) ++i;
  while (i < t.size() && is_blank(t[i])) ++i;
  return i;
}

std::size_t word_left(const std::u16string& t, std::size_t i) {
  while (i > 0 && is_blank(t[i - 1])) --i;
  while (i > 0 && !is_blank(t[i - 1])) --i;
  return i;
}

std::size_t line_up(const std::u16string& t, std::size_t i) {
  const std::size_t ls = line_start(t, i);
  if (ls == 0) return i;
  std::size_t prev_end = ls - 1;
  if (t[prev_end] == u'\n' && prev_end > 0 && t[prev_end - 1] == u'\r') --prev_end;
  const std::size_t prev_start = line_start(t, prev_end);
  return std::min(prev_start + (i - ls), prev_end);
}

std::size_t line_down(const std::u16string& t, std::size_t i) {
  const std::size_t le = line_end(t, i);
  if (le >= t.size()) return i;
  const std::size_t next_start = next_boundary(t, le);
  return std::min(next_start + (i - line_start(t, i)), line_end(t, next_start));
}

void move(SimField& f, std::size_t target, bool extend) {
  f.caret = target;
  if (!extend) f.anchor = target;
}

std::string batch_text(const std::vector<KeyInput>& events) {
  std::string out;
  for (const KeyInput& e : events) {
    out += ' ';
    out += e.key_up() ? '-' : '+';
    if (e.unicode()) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "U+%04X", e.scan);
      out += buf;
    } else {
      out += vk_name(e.vk);
      if (e.flags & key_flag::kExtended) out += "/ext";
    }
  }
  return out;
}

std::string field_text(FieldId id) { return "field " + std::to_string(id); }

}  // namespace

std::u16string cr_to_crlf(std::u16string_view units) {
  std::u16string out;
  out.reserve(units.size());
  for (char16_t c : units) {
    out.push_back(c);
    if (c == u'\r') out.push_back(u'\n');
  }
  return out;
}

SimField& SimModel::field_locked(FieldId id) {
  auto it = fields.find(id);
  if (it == fields.end()) throw std::logic_error("simulated desktop: unknown field " + std::to_string(id));
  return it->second;
}

const SimField& SimModel::field_locked(FieldId id) const {
  auto it = fields.find(id);
  if (it == fields.end()) throw std::logic_error("simulated desktop: unknown field " + std::to_string(id));
  return it->second;
}

FieldId SimModel::focused_field_locked() const {
  auto fg = windows.find(keyboard != kNoWindow ? keyboard : foreground);
  if (fg == windows.end() || !fg->second.alive) return kNoField;
  auto t = threads.find(fg->second.tid);
  if (t == threads.end()) return kNoField;
  auto c = windows.find(t->second.focus);
  if (c == windows.end() || !c->second.alive) return kNoField;
  return c->second.focused_field;
}

void SimModel::set_field_text_locked(SimField& f, std::u16string_view text) {
  f.text = stored_form(f.kind, text);
  f.anchor = f.caret = f.text.size();
}

void SimModel::insert_locked(SimField& f, std::u16string_view units) {
  if (f.read_only) return;
  const std::u16string s = stored_form(f.kind, units);
  const std::size_t at = f.sel_min();
  f.text.replace(at, f.sel_max() - at, s);
  f.anchor = f.caret = at + s.size();
}

std::u16string SimModel::selected_units_locked(const SimField& f) const {
  return f.text.substr(f.sel_min(), f.sel_max() - f.sel_min());
}

std::u16string SimModel::paragraph_locked(const SimField& f) const {
  const std::size_t from = line_start(f.text, f.caret);
  return f.text.substr(from, line_end(f.text, f.caret) - from);
}

bool SimModel::key_down_locked(std::uint32_t vk) const {
  vk &= 0xFF;
  switch (vk) {
    case vk::kControl:
      return keys[vk::kControl] || keys[vk::kLControl] || keys[vk::kRControl];
    case vk::kShift:
      return keys[vk::kShift] || keys[vk::kLShift] || keys[vk::kRShift];
    case vk::kMenu:
      return keys[vk::kMenu] || keys[vk::kLMenu] || keys[vk::kRMenu];
    default:
      return keys[vk];
  }
}

void SimModel::copy_locked(FieldId id, bool cut, Nanos latency, const char* how) {
  after_locked(latency, [this, id, cut, how] {
    auto it = fields.find(id);
    if (it == fields.end()) return;
    SimField& f = it->second;
    const char* verb = cut ? "cut" : "copy";
    if (cut && (f.cut_ignored || f.read_only)) {
      log_locked(JournalKind::kEffect, std::string("effect ") + verb + " ignored " + field_text(id) + " (" + how + ")");
      return;
    }
    const std::u16string sel = selected_units_locked(f);
    if (sel.empty()) {
      log_locked(JournalKind::kEffect, std::string("effect ") + verb + " nothing " + field_text(id) + " (" + how + ")");
      return;
    }
    const std::u16string out = f.kind == ControlKind::kRichEdit ? cr_to_crlf(sel) : sel;
    if (f.html && sel.size() == f.text.size()) {
      clip_set_html_locked(*f.html, out);
    } else {
      clip_set_text_locked(out);
    }
    if (cut) insert_locked(f, u"");
    log_locked(JournalKind::kEffect,
               std::string("effect ") + verb + " " + quoted(out) + " " + field_text(id) + " (" + how + ")");
  });
}

void SimModel::paste_locked(FieldId id, Nanos delay, const char* how) {
  after_locked(delay, [this, id, how] {
    auto it = fields.find(id);
    if (it == fields.end()) return;
    SimField& f = it->second;
    if (f.paste_mode == PasteMode::kIgnore || f.read_only) {
      log_locked(JournalKind::kEffect, "effect paste ignored " + field_text(id) + " (" + how + ")");
      return;
    }
    std::optional<std::u16string> text = clip_text_locked();
    if (auto owner = windows.find(f.owner); owner != windows.end()) clip_taker_pids.push_back(owner->second.pid);
    if (!text) {
      log_locked(JournalKind::kEffect, "effect paste nothing " + field_text(id) + " (" + how + ")");
      return;
    }
    if (f.paste_mode == PasteMode::kGarble) {
      for (char16_t& c : *text) {
        if (!is_blank(c)) c = u'#';
      }
    }
    if (f.keeps_html) {
      if (auto block = block_locked(kHtmlFormatName)) {
        if (auto fragment = cf_html_fragment(*block)) f.html = *fragment;
      }
    }
    insert_locked(f, *text);
    log_locked(JournalKind::kEffect, "effect paste " + quoted(*text) + " " + field_text(id) + " (" + how + ")");
  });
}

namespace {

// Left or Right without Ctrl: a selection collapses to its side; otherwise
// the caret steps one character, extending the selection with Shift.
void caret_key(SimField& f, std::uint32_t code, bool shift) {
  const std::u16string& t = f.text;
  if (code == vk::kLeft) {
    if (!shift && f.anchor != f.caret) {
      move(f, f.sel_min(), false);
    } else {
      move(f, prev_boundary(t, f.caret), shift);
    }
    return;
  }
  if (!shift && f.anchor != f.caret) {
    move(f, f.sel_max(), false);
  } else {
    move(f, next_boundary(t, f.caret), shift);
  }
}

}  // namespace

void SimModel::apply_key_locked(const KeyInput& e, bool injected) {
  KeyboardRecord rec;
  rec.injected = injected;
  rec.extra_info = e.extra_info;
  rec.scan = e.scan;
  const bool down = !e.key_up();
  if (e.unicode()) {
    rec.vk = vk::kPacket;
    rec.message = down ? hook_msg::kKeyDown : hook_msg::kKeyUp;
    feed_hooks_locked(rec);
    if (down) {
      const FieldId id = focused_field_locked();
      if (id != kNoField) {
        const char16_t unit = static_cast<char16_t>(e.scan);
        insert_locked(field_locked(id), std::u16string_view(&unit, 1));
      }
    }
    return;
  }
  const std::uint32_t code = e.vk & 0xFF;
  const bool alt_before = key_down_locked(vk::kMenu);
  if (down) {
    keys[code] = true;
  } else {
    keys[code] = false;
    // A release of the generic modifier releases whichever side is down.
    if (code == vk::kControl) keys[vk::kLControl] = keys[vk::kRControl] = false;
    if (code == vk::kShift) keys[vk::kLShift] = keys[vk::kRShift] = false;
    if (code == vk::kMenu) keys[vk::kLMenu] = keys[vk::kRMenu] = false;
  }
  const bool ctrl = key_down_locked(vk::kControl);
  const bool sys = down ? ((key_down_locked(vk::kMenu) && !ctrl) || code == vk::kF1 + 9) : (alt_before && !ctrl);
  rec.vk = code;
  rec.message =
      down ? (sys ? hook_msg::kSysKeyDown : hook_msg::kKeyDown) : (sys ? hook_msg::kSysKeyUp : hook_msg::kKeyUp);
  feed_hooks_locked(rec);
  if (!down) return;

  const FieldId id = focused_field_locked();
  if (id == kNoField) return;
  SimField& f = field_locked(id);
  const bool shift = key_down_locked(vk::kShift);
  if (key_down_locked(vk::kMenu) && !ctrl) return;  // menu accelerators: nothing for the field
  const std::u16string& t = f.text;
  if (ctrl) {
    switch (code) {
      case kKeyA:
        f.anchor = 0;
        f.caret = t.size();
        break;
      case kKeyC:
        copy_locked(id, false, f.copy_latency, "Ctrl+C");
        break;
      case kKeyX:
        copy_locked(id, true, f.copy_latency, "Ctrl+X");
        break;
      case kKeyV:
        paste_locked(id, f.paste_delay, "Ctrl+V");
        break;
      case vk::kHome:
        move(f, 0, shift);
        break;
      case vk::kEnd:
        move(f, t.size(), shift);
        break;
      case vk::kLeft:
        move(f, word_left(t, f.caret), shift);
        break;
      case vk::kRight:
        move(f, word_right(t, f.caret), shift);
        break;
      default:
        break;
    }
    return;
  }
  switch (code) {
    case vk::kBack:
      if (f.read_only) break;
      if (f.anchor == f.caret && f.caret > 0) f.anchor = prev_boundary(t, f.caret);
      insert_locked(f, u"");
      break;
    case vk::kDelete:
      if (f.read_only) break;
      if (f.anchor == f.caret) f.anchor = next_boundary(t, f.caret);
      insert_locked(f, u"");
      break;
    case vk::kLeft:
    case vk::kRight:
      if (f.caret_key_delay > Nanos::zero()) {
        // A busy application: the caret moves later, from where it is then.
        after_locked(f.caret_key_delay, [this, id = f.id, code, shift] {
          auto it = fields.find(id);
          if (it != fields.end()) caret_key(it->second, code, shift);
        });
        break;
      }
      caret_key(f, code, shift);
      break;
    case vk::kUp:
      move(f, line_up(t, f.caret), shift);
      break;
    case vk::kDown:
      move(f, line_down(t, f.caret), shift);
      break;
    case vk::kHome:
      move(f, line_start(t, f.caret), shift);
      break;
    case vk::kEnd:
      move(f, line_end(t, f.caret), shift);
      break;
    case vk::kReturn:
      if (f.single_line) break;
      if (f.enter_delay > Nanos::zero()) {
        // A busy application: the line break lands later, at the caret of then.
        after_locked(f.enter_delay, [this, id = f.id] {
          auto it = fields.find(id);
          if (it == fields.end()) return;
          insert_locked(it->second, typed_newline(it->second.kind));
          log_locked(JournalKind::kEffect, "effect line break " + field_text(id));
        });
        break;
      }
      insert_locked(f, typed_newline(f.kind));
      break;
    default:
      if (auto c = us_char_for(code, shift)) insert_locked(f, std::u16string_view(&*c, 1));
      break;
  }
}

void SimModel::user_keys_locked(const std::vector<KeyInput>& events) {
  log_locked(JournalKind::kUser, "user keys" + batch_text(events));
  expire_key_hold_locked();
  std::size_t held = 0;
  for (const KeyInput& e : events) {
    if (!e.key_up()) ++user_presses;
    if (hold_key_locked(e)) {
      ++held;
      continue;
    }
    apply_key_locked(e, false);
  }
  if (held > 0) log_locked(JournalKind::kUser, "user keys held for a pop-up: " + std::to_string(held));
}

void SimModel::expire_key_hold_locked() {
  if (const auto dropped = key_hold.expire(clock.now())) log_locked(JournalKind::kUser, dropped_keys_line(*dropped));
}

// Modifiers still go down and up (what a road waits to be let go), and so
// do the releases; a press that types or acts goes to the hold instead of
// the application and the hooks.
bool SimModel::hold_key_locked(const KeyInput& e) {
  if (e.key_up() || (!e.unicode() && vk::is_modifier_key(e.vk))) return false;
  HeldKey key;
  if (e.unicode()) {
    key.text = e.scan;
  } else {
    key.vk = e.vk;
    const bool shift = key_down_locked(vk::kShift);
    if (const auto c = us_char_for(e.vk, shift)) key.text = *c;
    if (shift) key.modifiers |= hotkey_mod::kShift;
    if (key_down_locked(vk::kControl)) key.modifiers |= hotkey_mod::kControl;
    if (key_down_locked(vk::kMenu)) key.modifiers |= hotkey_mod::kAlt;
  }
  return key_hold.add(key, clock.now());
}

namespace {

class SimKeyboard final : public KeyboardInput {
 public:
  explicit SimKeyboard(SimModel& m) : m_(m) {}

  std::uint32_t send_input(std::span<const KeyInput> events) override {
    auto lk = m_.lock();
    const std::vector<KeyInput> batch(events.begin(), events.end());
    const FaultHit hit = m_.take_fault_locked(SimOp::kSendInput);
    if (!m_.endure_locked(lk, hit)) {
      m_.log_locked(JournalKind::kKeys, "keys" + batch_text(batch) + " blocked");
      return 0;
    }
    m_.log_locked(JournalKind::kKeys, "keys" + batch_text(batch));
    for (const KeyInput& e : batch) m_.apply_key_locked(e, true);
    return static_cast<std::uint32_t>(batch.size());
  }

  std::uint32_t map_vk_to_scan(std::uint32_t vk) override { return us_scan_code(vk); }

  bool is_key_down(std::uint32_t vk) override {
    auto lk = m_.lock();
    return m_.key_down_locked(vk);
  }

  // One reading under one lock: no key changes between two of the answers.
  std::vector<std::uint32_t> keys_down(std::span<const std::uint32_t> vks) override {
    auto lk = m_.lock();
    std::vector<std::uint32_t> down;
    for (const std::uint32_t vk : vks) {
      if (m_.key_down_locked(vk)) down.push_back(vk);
    }
    return down;
  }

  Result<std::unique_ptr<InputSimulator>> create_simulator() override {
    {
      auto lk = m_.lock();
      const FaultHit hit = m_.take_fault_locked(SimOp::kSimulatorCreate);
      if (!m_.endure_locked(lk, hit)) return fail("The input simulator could not be created.");
    }
    return KeyboardInput::create_simulator();
  }

 private:
  SimModel& m_;
};

}  // namespace

std::unique_ptr<KeyboardInput> make_sim_keyboard(SimModel& model) { return std::make_unique<SimKeyboard>(model); }

}  // namespace twk::platform::sim
