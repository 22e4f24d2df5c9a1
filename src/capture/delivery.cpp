#include "capture/delivery.h"

#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/strings.h"
#include "base/utf8.h"
#include "capture/caret_text.h"
#include "capture/focused_control.h"
#include "capture/input_focus.h"
#include "capture/input_lock.h"
#include "capture/message_timeouts.h"
#include "capture/text_detection.h"
#include "capture/undo_stack.h"
#include "platform/keys.h"
#include "platform/terminal_keys.h"

namespace twk::capture {
namespace {

namespace vk = platform::vk;
namespace wm = platform::wm;
using platform::WindowMessage;

constexpr std::uint16_t kKeyA = vk::kA;
constexpr std::uint16_t kKeyC = vk::kA + 2;
constexpr std::uint16_t kKeyV = vk::kA + 21;

// Substring test through the C library's memmem, which is linear in both
// lengths (two-way search), so a 1 MB answer against a 1 MB field stays cheap.
bool contains(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return true;
  if (needle.size() > hay.size()) return false;
  return ::memmem(hay.data(), hay.size(), needle.data(), needle.size()) != nullptr;
}

// Finds which of many words occur anywhere in one text in a single pass
// (Aho-Corasick over bytes): the word rule of texts_match asks this for
// every word of the expected text, which one search per word would make
// quadratic on long texts.
class WordSet {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;

  // The node that ends `word`.
  std::uint32_t add(std::string_view word) {
    std::uint32_t node = 0;
    for (char c : word) {
      const std::uint64_t key = edge_key(node, c);
      auto it = edges_.find(key);
      if (it == edges_.end()) {
        nodes_.push_back({});
        it = edges_.emplace(key, static_cast<std::uint32_t>(nodes_.size() - 1)).first;
      }
      node = it->second;
    }
    nodes_[node].terminal = true;
    return node;
  }

  // Marks every word that occurs in `text`.
  void scan(std::string_view text) {
    link();
    std::uint32_t state = 0;
    for (char c : text) {
      state = step(state, c);
      std::uint32_t hit = nodes_[state].terminal ? state : nodes_[state].dict;
      while (hit != kNone && !nodes_[hit].found) {
        nodes_[hit].found = true;
        hit = nodes_[hit].dict;
      }
    }
  }

  bool found(std::uint32_t node) const { return nodes_[node].found; }

 private:
  struct Node {
    std::uint32_t fail = 0;
    std::uint32_t dict = kNone;  // the nearest word end along the failure links
    bool terminal = false;
    bool found = false;
  };

  static std::uint64_t edge_key(std::uint32_t node, char c) {
    return (static_cast<std::uint64_t>(node) << 8) | static_cast<unsigned char>(c);
  }

  std::uint32_t child(std::uint32_t node, char c) const {
    auto it = edges_.find(edge_key(node, c));
    return it == edges_.end() ? kNone : it->second;
  }

  std::uint32_t step(std::uint32_t state, char c) const {
    for (;;) {
      if (const std::uint32_t next = child(state, c); next != kNone) return next;
      if (state == 0) return 0;
      state = nodes_[state].fail;
    }
  }

  // Failure and dictionary links, breadth first.
  void link() {
    std::vector<std::vector<std::pair<char, std::uint32_t>>> children(nodes_.size());
    for (const auto& [key, node] : edges_) {
      children[key >> 8].emplace_back(static_cast<char>(key & 0xFF), node);
    }
    std::vector<std::uint32_t> queue{0};
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const std::uint32_t parent = queue[head];
      for (const auto& [c, node] : children[parent]) {
        const std::uint32_t fail = parent == 0 ? 0 : step(nodes_[parent].fail, c);
        nodes_[node].fail = fail;
        nodes_[node].dict = nodes_[fail].terminal ? fail : nodes_[fail].dict;
        queue.push_back(node);
      }
    }
  }

  std::vector<Node> nodes_{Node{}};
  std::unordered_map<std::uint64_t, std::uint32_t> edges_;
};

// Rule 5: all words but one occur in the lower-cased read text.
bool words_match(std::string_view read, std::string_view expected) {
  const std::vector<std::string_view> words = split_words(expected);
  if (words.size() < 2) return false;
  const std::size_t needed = words.size() - 1;
  std::size_t short_words = 0;
  for (std::string_view w : words) {
    if (w.size() < kMatchWordMinBytes) ++short_words;
  }
  if (words.size() - short_words < needed) return false;
  WordSet set;
  std::vector<std::uint32_t> ends;
  ends.reserve(words.size() - short_words);
  for (std::string_view w : words) {
    if (w.size() >= kMatchWordMinBytes) ends.push_back(set.add(unicode_lower(w)));
  }
  set.scan(unicode_lower(read));
  std::size_t count = 0;
  for (std::uint32_t end : ends) count += set.found(end) ? 1 : 0;
  return count >= needed;
}

// The text as texts_match compares it: in place when it is well-formed and
// has no CR, else a normalised copy kept in `storage`.
std::string_view comparable(std::string_view text, std::string& storage) {
  const bool valid = utf8::valid(text);
  if (valid && text.find('\r') == std::string_view::npos) return text;
  storage = normalize_newlines(valid ? text : utf8::sanitize(text));
  return storage;
}

// The target is no longer the one to paste into: the result stays on the
// clipboard for a manual paste.
Delivery leave_on_clipboard(const CaptureServices& s, std::string_view text, std::optional<std::string_view> html,
                            WindowHandle target) {
  write_clipboard(s, text, html);
  return Delivery{DeliveryOutcome::kUnverified, target, true, {}};
}

// The clipboard road, then the read-back that decides the outcome. Nothing
// is typed when the clipboard could not be written: Ctrl+V would paste
// whatever it held before.
Delivery paste_and_verify(const CaptureServices& s, std::string_view text, std::optional<std::string_view> html,
                          BeforePaste before, WindowHandle target) {
  core::PasteMark mark;
  switch (paste_through_clipboard(s, text, html, before, target, &mark)) {
    case ClipboardPaste::kPasted: {
      Delivery d = verify_paste(s, text, target);
      d.pasted = mark;
      return d;
    }
    case ClipboardPaste::kNotWritten:
      return Delivery{DeliveryOutcome::kFailed, target, false, {}};
    case ClipboardPaste::kTargetLeft:
      return Delivery{DeliveryOutcome::kUnverified, target, true, {}};
  }
  return Delivery{DeliveryOutcome::kFailed, target, false, {}};
}

bool is_terminal(const CaptureServices& s, WindowHandle window) {
  const auto cls = s.desktop.windows.class_name(window, 128);
  return cls && platform::is_terminal_class(*cls);
}

// The remembered control still shows the source text selected at the
// remembered offsets (after selecting them again).
bool reselect_remembered_control(const CaptureServices& s, std::string_view trimmed_source) {
  const auto control = s.state.with([](core::AppState& st) { return st.focused_control; });
  if (!control || !normalized_text_equals(control->selected_text, trimmed_source)) return false;
  if (control->hwnd == platform::kNoWindow || control->sel_end <= control->sel_start) return false;
  const WindowMessage set_sel{wm::kSetSel, control->sel_start, static_cast<std::int64_t>(control->sel_end), nullptr,
                              nullptr};
  if (!s.desktop.windows.send_message_timeout(control->hwnd, set_sel, kSetSelTimeout)) return false;
  const auto sel = s.desktop.windows.send_message_timeout(
      control->hwnd, WindowMessage{wm::kGetSel, 0, 0, nullptr, nullptr}, kGetSelTimeout);
  return sel && platform::sel_start_of(*sel) == control->sel_start && platform::sel_end_of(*sel) == control->sel_end;
}

// A hung target answers no message; its window text is the cheapest ask.
bool target_responds(const CaptureServices& s, WindowHandle target) {
  const WindowHandle w = target != platform::kNoWindow ? target : s.desktop.windows.foreground_window();
  if (!window_exists(s, w)) return true;  // the window rules below decide
  return s.desktop.windows
      .send_message_timeout(w, WindowMessage{wm::kGetTextLength, 0, 0, nullptr, nullptr}, kGetTextLengthTimeout)
      .has_value();
}

// The target's application never asked for the answer on the clipboard,
// where the desktop can tell: its paste did not happen. A terminal pastes
// the selection offered to it instead, never the clipboard.
bool paste_never_taken(const CaptureServices& s, WindowHandle target) {
  if (is_terminal(s, target)) return false;
  for (auto waited = 0ms;; waited += kPasteTakePoll) {
    if (s.desktop.clipboard.taken_by(target).value_or(true)) return false;
    if (waited >= kPasteTakeWait) return true;
    s.clock.sleep_for(kPasteTakePoll);
  }
}

// The delivery with the input lock held.
Delivery deliver_locked(const CaptureServices& s, std::string_view text, std::string_view mode,
                        std::string_view source_text) {
  // The target is recorded afresh: the user's window behind ours now, never
  // one an earlier flow (a quick-actions opening elsewhere) left behind, and
  // kept for this delivery alone: a later opening records its own.
  const WindowHandle target = s.state.with([&](core::AppState& st) {
    st.delivery_mode = std::string(mode);
    st.delivery_target_window = st.last_foreground_window;
    return st.last_foreground_window;
  });
  const std::string_view trimmed_source = trim(source_text);
  if (is_answer_mode(mode)) {
    restore_focus_to_source(s);
    s.clock.sleep_for(kBeforePasteSettle);
  } else {
    if (!trimmed_source.empty()) {
      const auto control = s.state.with([](core::AppState& st) { return st.focused_control; });
      if (control && normalized_text_equals(control->selected_text, source_text)) {
        const core::PasteMark mark = paste_mark(s, target);
        if (replace_selection_in_place(s, *control, text)) {
          s.state.with([](core::AppState& st) { st.focused_control.reset(); });
          restore_focus_to_source(s);
          return Delivery{DeliveryOutcome::kVerified, target, false, mark};
        }
      }
    }
    restore_focus_to_source(s);
    s.clock.sleep_for(kBeforePasteSettle);
    if (is_reply_mode(mode)) restore_target_window(s, target);
    if (!trimmed_source.empty()) {
      if (!keys_reach_target(s, target)) return leave_on_clipboard(s, text, std::nullopt, target);
      const BeforePaste before = prepare_selection_for_paste(s, source_text, target);
      return paste_and_verify(s, text, std::nullopt, before, target);
    }
  }
  if (!keys_reach_target(s, target)) return leave_on_clipboard(s, text, std::nullopt, target);
  return paste_and_verify(s, text, std::nullopt, BeforePaste::kNothing, target);
}

}  // namespace

// The window manager may name the window in front only after the keyboard
// moved (a person's switch away among them): a name alone would send the
// keys to the window they switched to.
bool keys_reach_target(const CaptureServices& s, WindowHandle target) {
  const WindowHandle front = s.desktop.windows.foreground_window();
  if (front == platform::kNoWindow || is_own_process_window(s, front)) return false;
  if (target != platform::kNoWindow && target != front) return false;
  for (auto waited = 0ms; !s.desktop.windows.keys_reach(front); waited += kKeyboardAgreePoll) {
    if (waited >= kKeyboardAgreeWait) return false;
    s.clock.sleep_for(kKeyboardAgreePoll);
    if (s.desktop.windows.foreground_window() != front) return false;
  }
  return true;
}

std::string_view outcome_word(DeliveryOutcome outcome) {
  switch (outcome) {
    case DeliveryOutcome::kVerified:
      return "verified";
    case DeliveryOutcome::kUnverified:
      return "unverified";
    case DeliveryOutcome::kFailed:
      return "failed";
  }
  return "failed";
}

bool is_answer_mode(std::string_view mode) { return mode == "ask" || mode == "gen" || mode == "natural"; }

bool is_reply_mode(std::string_view mode) {
  return mode == "reply" || mode == "quick_reply" || mode == "email_reply" || mode == "decline_reply";
}

bool texts_match(std::string_view read, std::string_view expected) {
  // Line breaks are unified first (an edit control that turns LF into CR LF,
  // or keeps a lone CR, still holds the pasted text), and ill-formed bytes
  // are compared as U+FFFD, which is what the clipboard and the field make of
  // them. Texts that need neither are not copied.
  std::string read_copy;
  std::string expected_copy;
  const std::string_view r = trim(comparable(read, read_copy));
  const std::string_view e = trim(comparable(expected, expected_copy));
  if (r.empty() || e.empty()) return false;
  if (r == e) return true;
  if (contains(r, e) || contains(e, r)) return true;
  const std::string_view prefix = utf8::first_chars(e, kMatchPrefixChars);
  if (utf8::char_count(prefix) >= kMatchPrefixMinChars && contains(r, prefix)) return true;
  return words_match(r, e);
}

bool is_target_foreground(const CaptureServices& s, WindowHandle window) {
  if (window == platform::kNoWindow) return true;
  return s.desktop.windows.is_window(window) && s.desktop.windows.foreground_window() == window;
}

WindowHandle delivery_target_now(const CaptureServices& s) {
  return s.state.with([](core::AppState& st) {
    return st.delivery_target_window != platform::kNoWindow ? st.delivery_target_window : st.voice_target_window;
  });
}

void refocus_target_window(const CaptureServices& s, WindowHandle target) {
  if (target == platform::kNoWindow) return;
  if (s.desktop.windows.is_window(target)) s.desktop.windows.set_foreground_window(target);
  s.clock.sleep_for(kAfterForegroundSwitch);
}

void restore_target_window(const CaptureServices& s, WindowHandle target) {
  const auto category = s.state.with([](core::AppState& st) { return st.target_category; });
  if (category != core::AppCategory::kMessaging) return;
  refocus_target_window(s, target);
  s.clock.sleep_for(kMessagingTargetSettle);
}

bool write_clipboard(const CaptureServices& s, std::string_view text, std::optional<std::string_view> html) {
  const bool with_html = html && !trim(*html).empty();
  for (int attempt = 1;; ++attempt) {
    const Status written =
        with_html ? s.desktop.clipboard.write_html(*html, text) : s.desktop.clipboard.write_text(text);
    if (written.ok()) return true;
    if (attempt == kClipboardWriteAttempts) return false;
    s.clock.sleep_for(kClipboardWriteRetry);
  }
}

std::optional<bool> source_still_selected(const CaptureServices& s, WindowHandle target, std::string_view source_text) {
  const std::string_view source = trim(source_text);
  if (const auto field = read_caret_text(s, 0)) {
    return normalized_text_equals(trim(utf8::from_utf16(field->selected)), source);
  }
  if (const auto selected = s.desktop.keyboard.selection_of(target)) {
    return normalized_text_equals(trim(*selected), source);
  }
  return std::nullopt;
}

BeforePaste prepare_selection_for_paste(const CaptureServices& s, std::string_view source_text, WindowHandle target) {
  const std::string_view source = trim(source_text);
  if (source.empty()) return BeforePaste::kNothing;
  if (reselect_remembered_control(s, source)) return BeforePaste::kNothing;

  const bool known_selection =
      s.state.with([](core::AppState& st) { return st.palette_run_is_selection || st.context_is_selection; });
  if (known_selection) {
    // The Delete removes whatever is selected then: only the captured text,
    // and never in a terminal, where Delete is a key for its program. Where
    // nothing can tell, the selection the capture saw is taken as it was.
    if (!is_terminal(s, target) && source_still_selected(s, target, source).value_or(true)) {
      return BeforePaste::kDeleteSelection;
    }
    return BeforePaste::kNothing;
  }

  // The copy probe: does the target still have the source text selected?
  // The probe's copy is transport, not something the user copied.
  auto pause = pause_clipboard_monitor(s);
  const std::string saved = s.desktop.clipboard.read_text().value_or("");
  // The read may have waited for another program: the probe's keys go to
  // the target only.
  if (!keys_reach_target(s, target)) return BeforePaste::kNothing;
  (void)s.desktop.clipboard.write_text("");
  s.clock.sleep_for(kAfterProbeClear);
  release_held_modifiers(s);
  send_ctrl_chord(s, kKeyC);
  s.clock.sleep_for(kAfterCopyProbe);
  const std::string copied = s.desktop.clipboard.read_text().value_or("");
  const std::string_view copy = trim(copied);
  const bool still_selected =
      copy == source || (contains(copy, source) && copy.size() < source.size() + kSelectionSlackBytes);
  if (!saved.empty()) (void)s.desktop.clipboard.write_text(saved);
  pause.release();
  if (still_selected) return BeforePaste::kDeleteSelection;

  // Select everything only when the field demonstrably holds little more
  // than the source text; a field that cannot be read gets the result at the
  // caret, so nothing the user wrote around it is wiped.
  const auto read = read_focused_text_after_delay(s, target);
  if (!read) return BeforePaste::kNothing;
  return trim(*read).size() <= source.size() + kSelectionSlackBytes ? BeforePaste::kSelectAll : BeforePaste::kNothing;
}

ClipboardPaste paste_through_clipboard(const CaptureServices& s, std::string_view text,
                                       std::optional<std::string_view> html, BeforePaste before, WindowHandle target,
                                       core::PasteMark* mark) {
  if (!write_clipboard(s, text, html)) return ClipboardPaste::kNotWritten;
  s.clock.sleep_for(kAfterClipboardWrite);
  release_held_modifiers(s);
  s.clock.sleep_for(kAfterModifierRelease);
  if (before != BeforePaste::kNothing) {
    if (!keys_reach_target(s, target)) return ClipboardPaste::kTargetLeft;
    if (before == BeforePaste::kSelectAll) {
      send_ctrl_chord(s, kKeyA);
    } else {
      send_key_press(s, vk::kDelete);
    }
    s.clock.sleep_for(kAfterSelectOrDelete);
  }
  if (!keys_reach_target(s, target)) return ClipboardPaste::kTargetLeft;
  if (mark != nullptr) *mark = paste_mark(s, s.desktop.windows.foreground_window());
  send_ctrl_chord(s, kKeyV);
  s.clock.sleep_for(kAfterPasteKeys);
  release_held_modifiers(s);
  return ClipboardPaste::kPasted;
}

namespace {

std::optional<std::string> read_by_automation(const CaptureServices& s) {
  TextContext context;
  {
    // Held through the read, as the capture flows do; the detection
    // thread never takes it.
    auto state = s.state.lock();
    if (state->uia_detection_enabled) context = detect_text_with_timeout(s, UiaDetector{}, kDetectionLimit);
  }
  if (!context.found()) return std::nullopt;
  const std::string_view text = trim(context.text);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::size_t occurrences(std::string_view haystack, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace

std::optional<std::string> read_focused_text_after_delay(const CaptureServices& s, WindowHandle target) {
  s.clock.sleep_for(kReadBackSettle);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt == 1) s.clock.sleep_for(kReadBackRetry);
    // Automation reads whatever field has the focus: only while the target
    // is in front, before and after the read, is that the target's.
    if (!is_target_foreground(s, target)) return std::nullopt;
    if (auto text = read_by_automation(s)) {
      if (!is_target_foreground(s, target)) return std::nullopt;
      return text;
    }
  }
  if (!is_target_foreground(s, target)) return std::nullopt;
  return read_focused_control_text(s, target);
}

std::optional<std::string> read_focused_text_now(const CaptureServices& s, WindowHandle window) {
  if (auto text = read_by_automation(s)) return text;
  return read_focused_control_text(s, window);
}

bool paste_landed(const std::optional<std::string>& before, const std::optional<std::string>& after,
                  std::string_view text) {
  const std::string_view pasted = trim(text);
  if (!after || pasted.empty()) return false;
  return occurrences(*after, pasted) > (before ? occurrences(*before, pasted) : 0);
}

Delivery verify_paste(const CaptureServices& s, std::string_view text, WindowHandle target) {
  if (const auto read = read_focused_text_after_delay(s, target)) {
    return Delivery{
        texts_match(*read, text) ? DeliveryOutcome::kVerified : DeliveryOutcome::kFailed, target, false, {}};
  }
  // Another window in front: what has the focus there says nothing of the
  // paste, which may well have landed.
  if (!is_target_foreground(s, target)) return Delivery{DeliveryOutcome::kUnverified, target, true, {}};
  // A target that answers no message did not take the paste either.
  if (!target_responds(s, target)) return Delivery{DeliveryOutcome::kUnverified, target, false, {}};
  if (target_focus_is_scintilla(s, target)) return Delivery{DeliveryOutcome::kVerified, target, false, {}};
  // Nor did an application that never asked for it; with no target there
  // is none to tell.
  if (target == platform::kNoWindow || paste_never_taken(s, target)) {
    return Delivery{DeliveryOutcome::kUnverified, target, false, {}};
  }
  return Delivery{DeliveryOutcome::kVerified, target, false, {}};
}

Delivery deliver_with_verification(const CaptureServices& s, std::string_view text, std::string_view mode,
                                   std::string_view source_text) {
  auto phase = s.input_lock.acquire();
  return deliver_locked(s, text, mode, source_text);
}

Delivery paste_into_target(const CaptureServices& s, std::string_view text, WindowHandle target,
                           std::optional<std::string_view> html, std::string_view source_text) {
  auto phase = s.input_lock.acquire();
  const std::string mode = s.state.with([](core::AppState& st) { return st.delivery_mode; });
  refocus_target_window(s, target);
  s.clock.sleep_for(kPasteTargetRefocus);
  if (is_reply_mode(mode)) restore_target_window(s, target);
  if (!keys_reach_target(s, target)) return leave_on_clipboard(s, text, html, target);
  // A paste over a selection replaces it in most fields, but not in every
  // toolkit's (Tk's keeps it and pastes beside it): where the field cannot
  // be read and the desktop keeps selections, the captured selection is
  // deleted first, unless the desktop shows another selection there (or
  // none). A window too busy to give its selection is taken to hold it as
  // the capture saw it.
  BeforePaste before = BeforePaste::kNothing;
  if (!trim(source_text).empty() && s.desktop.keyboard.keeps_selections() && !is_terminal(s, target) &&
      !read_caret_text(s, 0)) {
    const auto selected = s.desktop.keyboard.selection_of(target);
    if (!selected || normalized_text_equals(trim(*selected), trim(source_text))) before = BeforePaste::kDeleteSelection;
  }
  return paste_and_verify(s, text, html, before, target);
}

}  // namespace twk::capture
