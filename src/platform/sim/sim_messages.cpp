// Window messages as each kind of control answers them.
#include "platform/sim/sim_model.h"

namespace twk::platform::sim {
namespace {

bool is_text_control(ControlKind k) {
  return k == ControlKind::kEdit || k == ControlKind::kRichEdit || k == ControlKind::kScintilla;
}

// The text a control hands out.
std::u16string outside_form(const SimField& f) {
  return f.kind == ControlKind::kRichEdit ? cr_to_crlf(f.text) : f.text;
}

std::u16string up_to_nul(const std::u16string* text) {
  if (!text) return {};
  return text->substr(0, text->find(u'\0'));
}

std::int64_t copy_out(const std::u16string& text, const WindowMessage& msg) {
  const std::size_t room = msg.wparam == 0 ? 0 : static_cast<std::size_t>(msg.wparam) - 1;
  const std::u16string out = text.substr(0, std::min(text.size(), room));
  if (msg.out_text) *msg.out_text = out;
  return static_cast<std::int64_t>(out.size());
}

// What a window without a text control answers (its title).
std::int64_t default_answer(SimModel& m, SimWindow& w, const WindowMessage& msg) {
  switch (msg.id) {
    case wm::kGetTextLength:
      return static_cast<std::int64_t>(w.title.size());
    case wm::kGetText:
      return copy_out(w.title, msg);
    case wm::kSetText:
      w.title = up_to_nul(msg.in_text);
      m.announce_locked(SimModel::Watched::kForegroundTitle);
      return 1;
    default:
      return 0;
  }
}

std::int64_t answer_locked(SimModel& m, SimWindow& w, const WindowMessage& msg) {
  if (w.control == ControlKind::kRenderWidget) {
    const FieldId id = w.focused_field;
    if (id != kNoField) {
      const SimField& f = m.field_locked(id);
      switch (msg.id) {
        case wm::kCopy:
          m.copy_locked(id, false, f.copy_latency, "WM_COPY");
          return 0;
        case wm::kCut:
          m.copy_locked(id, true, f.copy_latency, "WM_CUT");
          return 0;
        case wm::kPaste:
          m.paste_locked(id, f.paste_delay, "WM_PASTE");
          return 0;
        default:
          break;
      }
    }
    return default_answer(m, w, msg);
  }
  if (!is_text_control(w.control) || w.focused_field == kNoField) return default_answer(m, w, msg);
  const FieldId id = w.focused_field;
  SimField& f = m.field_locked(id);
  switch (msg.id) {
    case wm::kGetSel:
      return static_cast<std::int64_t>((f.sel_min() & 0xFFFF) | ((f.sel_max() & 0xFFFF) << 16));
    case wm::kSetSel: {
      const auto start = static_cast<std::int64_t>(msg.wparam);
      const std::int64_t end = msg.lparam;
      const std::size_t size = f.text.size();
      if (static_cast<std::int32_t>(start) == -1) {
        f.anchor = f.caret;
      } else {
        f.anchor = std::min<std::size_t>(static_cast<std::size_t>(start), size);
        f.caret = end < 0 ? size : std::min<std::size_t>(static_cast<std::size_t>(end), size);
      }
      return 0;
    }
    case wm::kSciGetCharAt:
      // Only a code-editor control knows it; the character of the stored text.
      if (w.control != ControlKind::kScintilla || msg.wparam >= f.text.size()) return 0;
      return static_cast<std::int64_t>(f.text[static_cast<std::size_t>(msg.wparam)]);
    case wm::kGetTextLength:
      return f.text_read_refused ? 0 : static_cast<std::int64_t>(outside_form(f).size());
    case wm::kGetText:
      if (f.text_read_refused) {
        if (msg.out_text) msg.out_text->clear();
        return 0;
      }
      return copy_out(outside_form(f), msg);
    case wm::kSetText:
      m.set_field_text_locked(f, up_to_nul(msg.in_text));
      f.anchor = f.caret = 0;
      return 1;
    case wm::kCopy:
      m.copy_locked(id, false, Nanos{0}, "WM_COPY");
      return 0;
    case wm::kCut:
      m.copy_locked(id, true, Nanos{0}, "WM_CUT");
      return 0;
    case wm::kPaste:
      m.paste_locked(id, Nanos{0}, "WM_PASTE");
      return 0;
    default:
      return 0;
  }
}

std::string message_text(WindowHandle h, const WindowMessage& msg) {
  std::string out = "msg " + message_name(msg.id);
  if (msg.id == wm::kSetSel) {
    out += "(" + std::to_string(static_cast<std::int32_t>(msg.wparam)) + "," +
           std::to_string(static_cast<std::int32_t>(msg.lparam)) + ")";
  } else if (msg.id == wm::kGetText || msg.id == wm::kSciGetCharAt) {
    out += "(" + std::to_string(msg.wparam) + ")";
  }
  out += " " + handle_text(h);
  if (msg.id == wm::kSetText) out += " " + quoted(up_to_nul(msg.in_text));
  return out;
}

}  // namespace

std::optional<std::int64_t> sim_send_message(SimModel& m, WindowHandle h, const WindowMessage& msg,
                                             std::chrono::milliseconds timeout) {
  auto lk = m.lock();
  const std::string head = message_text(h, msg);
  SimWindow* w = m.window_locked(h);
  if (!w) {
    m.log_locked(JournalKind::kMessage, head + " -> no window");
    return std::nullopt;
  }
  if (w->failing_messages.count(msg.id) != 0) {
    m.log_locked(JournalKind::kMessage, head + " -> failed");
    return std::nullopt;
  }
  if (w->hung) {
    m.wait_locked(lk, timeout);
    m.log_locked(JournalKind::kMessage, head + " -> timeout");
    return std::nullopt;
  }
  if (w->latency > Nanos::zero()) {
    if (w->latency >= timeout) {
      // The caller gives up first; the control still acts on the message
      // when it gets to it.
      const Nanos late = w->latency - timeout;
      m.wait_locked(lk, timeout);
      m.log_locked(JournalKind::kMessage, head + " -> timeout");
      WindowMessage copy = msg;
      auto text = std::make_shared<std::u16string>(msg.in_text ? *msg.in_text : std::u16string());
      copy.out_text = nullptr;
      m.after_locked(late, [&m, h, copy, text, head]() mutable {
        copy.in_text = text.get();
        if (SimWindow* target = m.window_locked(h)) {
          answer_locked(m, *target, copy);
          m.log_locked(JournalKind::kMessage, head + " handled late");
        }
      });
      return std::nullopt;
    }
    m.wait_locked(lk, w->latency);
    w = m.window_locked(h);
    if (!w) {
      m.log_locked(JournalKind::kMessage, head + " -> no window");
      return std::nullopt;
    }
  }
  if (w->ignored_messages.count(msg.id) != 0) {
    m.log_locked(JournalKind::kMessage, head + " -> 0 ignored");
    return 0;
  }
  const std::int64_t reply = answer_locked(m, *w, msg);
  m.log_locked(JournalKind::kMessage, head + " -> " + std::to_string(reply));
  return reply;
}

}  // namespace twk::platform::sim
