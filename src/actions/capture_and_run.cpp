#include "actions/capture_and_run.h"

#include <array>

#include "actions/catalogue.h"
#include "actions/keyboard_routines.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "capture/app_category.h"
#include "capture/delivery.h"
#include "capture/focused_control.h"
#include "capture/input_focus.h"
#include "capture/input_lock.h"
#include "capture/result_fallback.h"
#include "capture/text_detection.h"
#include "capture/undo_stack.h"
#include "core/log.h"
#include "platform/keys.h"
#include "platform/window_messages.h"

namespace twk::actions {
namespace {

namespace vk = platform::vk;
using namespace std::chrono_literals;
using capture::CaptureServices;

constexpr auto kBusyTakeOver = 16s;
constexpr auto kBusyWindow = 1000ms;
constexpr auto kAfterResultWindowsHidden = 200ms;
constexpr auto kAfterTargetRestored = 300ms;
constexpr auto kAfterHeldKeysReleased = 15ms;
constexpr auto kUiaRetryPause = 400ms;
constexpr auto kKeyPoll = 15ms;
constexpr auto kKeyWaitLimit = 2s;
constexpr auto kAfterModifiersReleased = 30ms;
constexpr auto kRunAfterDelete = 80ms;
constexpr auto kAfterClipboardCleared = 30ms;
constexpr auto kAfterKeysQuiet = 50ms;
constexpr auto kAfterTargetRefocused = 200ms;
constexpr auto kMessageTimeout = 500ms;
constexpr auto kAfterCutMessage = 200ms;
constexpr int kCutRereads = 4;
constexpr auto kCutReread = 80ms;
constexpr auto kAfterCutKeys = 400ms;
constexpr auto kRunAfterSelectAll = 250ms;
constexpr auto kAfterCopyMessage = 200ms;
constexpr auto kAfterCopyKeys = 400ms;
constexpr auto kAfterEnd = 80ms;
constexpr std::array<std::chrono::milliseconds, 3> kPageRereads{200ms, 400ms, 600ms};
constexpr auto kAfterTypingHidden = 50ms;
constexpr auto kAfterRefocusForDelivery = 250ms;
constexpr std::size_t kPreviewChars = 400;

constexpr std::string_view kPageMessage = "Click inside the page or field you want summarized, then try again.";

// The system's own windows whose being in front sends the flow back to the
// user's last application (no paste prompt here, and no process test).
constexpr std::array<std::string_view, 9> kFlowOwnWindows{
    "main", "ai-result", "palette", "actions", "clipboard", "voice", "typing", "notification", "workflow-results"};

// Whether any of the keys, or of the letters or digits asked for, is down:
// one reading of the key state for all of them.
bool any_down(const CaptureServices& s, std::initializer_list<std::uint32_t> keys, bool letters, bool digits) {
  std::vector<std::uint32_t> asked(keys);
  if (letters) asked.insert(asked.end(), vk::kLetterKeys.begin(), vk::kLetterKeys.end());
  if (digits) asked.insert(asked.end(), vk::kDigitKeys.begin(), vk::kDigitKeys.end());
  return !s.desktop.keyboard.keys_down(asked).empty();
}

// Polls until the keys are up; gives up once more than the limit passed.
template <class Pred>
void wait_keys_up(const CaptureServices& s, Pred still_down) {
  const auto start = s.clock.now();
  while (still_down()) {
    if (s.clock.now() - start > kKeyWaitLimit) return;
    s.clock.sleep_for(kKeyPoll);
  }
}

std::string read_clipboard(const CaptureServices& s) {
  auto text = s.desktop.clipboard.read_text();
  return text ? std::move(text).value() : std::string();
}

bool is_flow_own_window(const CaptureServices& s, WindowHandle fg) {
  if (fg == platform::kNoWindow || !s.window_by_label) return false;
  for (std::string_view label : kFlowOwnWindows) {
    auto h = s.window_by_label(label);
    if (h && *h == fg) return true;
  }
  return false;
}

// The browser's content window inside `fg`, or `fg` itself.
WindowHandle message_target(const CaptureServices& s, WindowHandle fg) {
  if (fg == platform::kNoWindow) return platform::kNoWindow;
  const WindowHandle child =
      s.desktop.windows.find_child_window(fg, platform::kNoWindow, capture::kRenderWidgetClass, std::nullopt);
  return child != platform::kNoWindow ? child : fg;
}

void send_clipboard_message(const CaptureServices& s, WindowHandle to, std::uint32_t id) {
  platform::WindowMessage m;
  m.id = id;
  (void)s.desktop.windows.send_message_timeout(to, m, kMessageTimeout);
}

void release_held_letters_and_digits(const CaptureServices& s) {
  std::vector<std::uint32_t> asked(vk::kLetterKeys.begin(), vk::kLetterKeys.end());
  asked.insert(asked.end(), vk::kDigitKeys.begin(), vk::kDigitKeys.end());
  std::vector<platform::KeyInput> ups;
  for (const std::uint32_t k : s.desktop.keyboard.keys_down(asked)) ups.push_back(capture::key_event(s, k, true));
  if (ups.empty()) return;
  capture::send_keys(s, ups);
  s.clock.sleep_for(kAfterHeldKeysReleased);
}

struct Capture {
  std::string text;
  bool selection = false;
  std::string method;
  // Text the flow took out of the application (Delete or cut), to put back
  // on a failure; empty when nothing was removed.
  std::string removed;
  bool clipboard_method = false;
  std::string saved_clipboard;
};

capture::TextContext detect(const CaptureServices& s) {
  auto st = s.state.lock();
  if (!st->uia_detection_enabled) return capture::TextContext::no_field();
  return capture::detect_text_with_timeout(s, capture::UiaDetector{}, capture::kDetectionLimit);
}

// Reading the focused field through UI Automation, with one retry after a
// pause; the state stays locked through each reading.
void capture_by_automation(const CaptureServices& s, Capture& c) {
  capture::TextContext ctx = detect(s);
  if (!ctx.found()) {
    s.clock.sleep_for(kUiaRetryPause);
    ctx = detect(s);
  }
  if (ctx.found()) {
    c.text = ctx.text;
    c.selection = ctx.kind == capture::TextContext::Kind::kSelection;
  }
}

// Removing the captured selection from the field: one Delete key press,
// once the user's modifier keys are up.
void remove_selection(const CaptureServices& s) {
  wait_keys_up(s, [&] { return any_down(s, {vk::kControl, vk::kShift, vk::kMenu}, true, false); });
  capture::release_held_modifiers(s);
  s.clock.sleep_for(kAfterModifiersReleased);
  capture::send_key_press(s, vk::kDelete);
  s.clock.sleep_for(kRunAfterDelete);
}

// Capturing through the clipboard when automation found nothing: cut (and
// for a page, select all and copy), the user's clipboard saved first.
void capture_by_clipboard(const CaptureServices& s, WindowHandle target, bool page, Capture& c) {
  c.clipboard_method = true;
  c.saved_clipboard = read_clipboard(s);
  auto monitor = capture::pause_clipboard_monitor(s);
  (void)s.desktop.clipboard.write_text("");
  s.clock.sleep_for(kAfterClipboardCleared);
  wait_keys_up(s, [&] { return any_down(s, {vk::kControl, vk::kShift, vk::kMenu, vk::kLWin, vk::kRWin}, true, true); });
  s.clock.sleep_for(kAfterKeysQuiet);
  if (any_down(s, {vk::kControl, vk::kShift, vk::kMenu}, false, false)) {
    capture::release_held_modifiers(s);
    s.clock.sleep_for(kAfterModifiersReleased);
  }
  if (target != platform::kNoWindow && target != s.desktop.windows.foreground_window()) {
    if (s.desktop.windows.is_window(target)) s.desktop.windows.set_foreground_window(target);
    s.clock.sleep_for(kAfterTargetRefocused);
  }
  WindowHandle to = message_target(s, s.desktop.windows.foreground_window());
  if (to != platform::kNoWindow) {
    send_clipboard_message(s, to, platform::wm::kCut);
    s.clock.sleep_for(kAfterCutMessage);
  }
  std::string cut = read_clipboard(s);
  for (int i = 0; i < kCutRereads && trim(cut).empty(); ++i) {
    s.clock.sleep_for(kCutReread);
    cut = read_clipboard(s);
  }
  if (trim(cut).empty()) capture::send_ctrl_chord(s, 'X');
  s.clock.sleep_for(kAfterCutKeys);
  cut = read_clipboard(s);
  c.removed = cut;

  if (page) {
    (void)s.desktop.clipboard.write_text("");
    s.clock.sleep_for(kAfterClipboardCleared);
    capture::send_ctrl_chord(s, 'A');
    s.clock.sleep_for(kRunAfterSelectAll);
    to = message_target(s, s.desktop.windows.foreground_window());
    if (to != platform::kNoWindow) {
      send_clipboard_message(s, to, platform::wm::kCopy);
      s.clock.sleep_for(kAfterCopyMessage);
      if (trim(read_clipboard(s)).empty()) capture::send_ctrl_chord(s, 'C');
      s.clock.sleep_for(kAfterCopyKeys);
      capture::send_key_press(s, vk::kEnd);
      s.clock.sleep_for(kAfterEnd);
      for (auto wait : kPageRereads) {
        if (!trim(read_clipboard(s)).empty()) break;
        s.clock.sleep_for(wait);
      }
    }
  }
  monitor.release();
  c.text = read_clipboard(s);
  c.method = page ? "ctrl-a" : "selection";
}

void emit_action_start(const ActionRuns& r, const std::string& mode, bool window, bool streaming) {
  OrderedJson p = OrderedJson::object();
  p["action"] = std::string(action_progress_text(mode));
  if (streaming) {
    p["streaming"] = true;
  } else {
    p["preview"] = window;
  }
  r.app.events.emit("action-start", p);
}

void emit_action_done(const ActionRuns& r, const std::string& mode, const std::string& original,
                      const std::string& result) {
  OrderedJson p = OrderedJson::object();
  p["message"] = std::string(action_done_text(mode));
  p["type"] = mode;
  p["original"] = original;
  p["result"] = result;
  r.app.events.emit("action-done", p);
}

void end_delivery(const ActionRuns& r) {
  auto st = r.capture.state.lock();
  st->action_running = false;
  st->action_started_at = r.capture.clock.now();
}

void clear_running(const ActionRuns& r) {
  r.capture.state.with([](core::AppState& st) { st.action_running = false; });
}

}  // namespace

bool claim_action_running(core::AppState& st, platform::Instant now) {
  const auto since_start = now - st.action_started_at;
  if (st.action_running) {
    if (since_start < kBusyTakeOver) return false;
    st.action_running = false;  // a stale run is taken over
  }
  if (since_start < kBusyWindow) return false;
  st.action_running = true;
  st.action_started_at = now;
  return true;
}

void run_action_with_capture(const ActionRuns& r, const std::string& mode, const std::optional<std::string>& language) {
  const CaptureServices& s = r.capture;

  // Whether the page asked to summarise what is on screen, and the claim on
  // the one-run-at-a-time flag. The page's request is used up even by a
  // refused run, so a later shortcut press is not taken for a page summary.
  bool page = false;
  bool claimed = false;
  {
    auto st = s.state.lock();
    page = st->summarize_page_pending;
    st->summarize_page_pending = false;
    claimed = claim_action_running(*st, s.clock.now());
  }
  if (!claimed) {
    report(r, ActionError::busy());
    return;
  }
  if (page) {
    OrderedJson p = OrderedJson::object();
    p["action"] = "Summarize page";
    r.app.events.emit("action-capture", p);
  }

  // Our result windows out of the way: one left in front would be the
  // foreground window the capture reads and pastes into.
  if (r.windows.hide_window) {
    const bool result_shown = r.windows.hide_window("ai-result");
    const bool workflow_shown = r.windows.hide_window("workflow-results");
    if (result_shown || workflow_shown) s.clock.sleep_for(kAfterResultWindowsHidden);
  }

  Capture c;
  WindowHandle target = platform::kNoWindow;
  {
    auto input = s.input_lock.acquire();
    // The target: the user's application, also when one of ours is in front
    // (then the application that was in front before ours is brought back).
    const WindowHandle fg = s.desktop.windows.foreground_window();
    if (is_flow_own_window(s, fg)) {
      target = s.state.with([](core::AppState& st) { return st.last_foreground_window; });
      if (target != platform::kNoWindow) {
        if (s.desktop.windows.is_window(target)) s.desktop.windows.set_foreground_window(target);
        s.clock.sleep_for(kAfterTargetRestored);
      }
    } else {
      target = fg;
    }
    // This run's own target, for its paste and read-back: one recorded by an
    // earlier flow (a quick-actions opening elsewhere) never steers it.
    s.state.with([target](core::AppState& st) { st.delivery_target_window = target; });
    // Letter and digit keys the user still holds (from the shortcut) are
    // released, so they do not repeat into the field or join our key presses.
    release_held_letters_and_digits(s);

    // The focused edit control, read through window messages: the cheapest
    // reading, and one that leaves the clipboard alone. Not for a page, which
    // wants the whole document rather than the selection.
    if (!page) {
      auto snapshot = capture::focused_control_of_foreground(s, target);
      s.state.with([&snapshot](core::AppState& st) { st.focused_control = snapshot; });
      if (snapshot) {
        c.text = snapshot->selected_text;
        c.selection = true;
      }
    }
    // Else UI Automation, for applications without a classic edit control.
    if (c.text.empty()) capture_by_automation(s, c);
    // Only the text around the caret: not a selection to work on.
    if (!c.text.empty() && !c.selection && !page) {
      input.release();
      clear_running(r);
      report(r, ActionError::no_text());
      return;
    }
    // A blank capture counts as none.
    if (trim(c.text).empty()) c.text.clear();
    if (!c.text.empty()) {
      c.method = "uia";
      // A selection read without the clipboard is removed from the field
      // now, so the answer lands where it was; kept to be put back on failure.
      if (c.selection) {
        remove_selection(s);
        c.removed = c.text;
      }
    } else {
      // Nothing read: cut the selection (or copy the page) through the clipboard.
      capture_by_clipboard(s, target, page, c);
    }
  }

  // Every refusal from here on first puts back what the capture removed.
  auto refuse = [&](ActionError error) {
    put_back_removed_text(r, target, c.removed);
    report(r, std::move(error));
  };

  // Still nothing: put back what was cut and the user's clipboard, and say
  // what to do (the page road has its own message).
  if (trim(c.text).empty()) {
    put_back_removed_text(r, target, c.removed);
    if (c.clipboard_method && !c.saved_clipboard.empty()) (void)s.desktop.clipboard.write_text(c.saved_clipboard);
    report(r, page ? ActionError::usage(std::string(kPageMessage)) : ActionError::no_text());
    return;
  }
  // The log gets how the text was read and its length, never the text.
  core::log_capture(c.method, utf8::char_count(c.text));

  // Where the answer goes (the result window or a paste) decides what the
  // typing pop-up and "action-start" announce. The request's credentials are
  // copied under the lock; a run that can reach no service (not signed in,
  // no usable own key) stops before any request and puts back what it removed.
  const bool window = capture::shows_result_in_window(s, mode, page);
  ai::AiRequest request;
  {
    auto st = s.state.lock();
    request = request_credentials(*st);
    if (st->app_context) request.app_category = std::string(capture::app_category_name(st->app_context->category));
    if (r.before_request) r.before_request(*st);
  }
  set_typing_outcome(window                                                  ? TypingOutcome::kNone
                     : (mode == "ask" || mode == "gen" || mode == "natural") ? TypingOutcome::kAddsBelow
                                                                             : TypingOutcome::kReplacesSelection);
  emit_action_start(r, mode, window, false);
  const bool routable =
      ai::uses_own_key(request.byok_enabled, request.byok_provider, request.byok_api_key, request.byok_base_url) ||
      !request.auth_token.empty();
  if (!routable) {
    clear_running(r);
    refuse(ActionError::signed_out());
    return;
  }
  request.text = c.text;
  request.mode = mode;
  if (mode == "translate") request.language = language;

  // The window road: the answer streams into the result window, and the
  // streaming task owns the one-run flag from here.
  if (window) {
    emit_action_start(r, mode, window, true);
    ai::ResultStreamInput input;
    input.request = std::move(request);
    if (!c.removed.empty()) {
      input.put_back_removed_text = [&r, target, removed = c.removed] { put_back_removed_text(r, target, removed); };
    }
    ai::start_result_ai_stream(r.tasks, r.streams, std::move(input));
    return;
  }

  // The paste road: one whole answer. A failure frees the flag, passes on the
  // service's credit count, and puts the removed text back.
  const ai::AiResponse answer = ai::run_ai_action_request(request);
  if (answer.error || !answer.result) {
    std::optional<std::uint32_t> credits;
    {
      auto st = s.state.lock();
      st->action_running = false;
      if (answer.error) {
        if (answer.credits_remaining) st->credits_remaining = static_cast<std::uint32_t>(*answer.credits_remaining);
        credits = st->credits_remaining;
      }
    }
    // Announced once the lock is released: a listener may take it.
    if (credits) r.app.events.emit("credits-update", credits_payload(*credits));
    refuse(answer.error ? classify_service_error(*answer.error, error_source(answer)) : ActionError::network());
    return;
  }
  const std::string& result = *answer.result;
  std::uint32_t credits = 0;
  {
    auto st = s.state.lock();
    st->last_action_input = c.text;
    if (answer.credits_remaining) st->credits_remaining = static_cast<std::uint32_t>(*answer.credits_remaining);
    credits = st->credits_remaining;
  }
  r.app.events.emit("credits-update", credits_payload(credits));
  // The answer's undo entry, with where it went in (none for the result
  // window, where nothing was pasted).
  auto push_undo = [&](const core::PasteMark& pasted) {
    s.state.with([&](core::AppState& st) { capture::push_undo_entry(st, core::UndoEntry{c.text, result, pasted}); });
  };

  auto input = s.input_lock.acquire();
  // The typing pop-up is hidden and the target brought back to the front,
  // so the paste reaches the user's field and not one of our windows.
  if (r.windows.hide_window && r.windows.hide_window("typing")) s.clock.sleep_for(kAfterTypingHidden);
  if (target != platform::kNoWindow && target != s.desktop.windows.foreground_window()) {
    capture::focus_window(s, target);
    s.clock.sleep_for(kAfterRefocusForDelivery);
  }
  // The target is gone or not in front: the result window instead.
  if (!capture::is_target_foreground(s, target)) {
    input.release();
    push_undo({});
    end_delivery(r);
    capture::show_result_fallback(r.delivery, result, c.text, mode, !c.removed.empty());
    return;
  }
  // In place through window messages, when the control still holds the
  // captured selection: no clipboard and no keys.
  auto snapshot = s.state.with([](core::AppState& st) { return st.focused_control; });
  if (snapshot && capture::normalized_text_equals(snapshot->selected_text, c.text)) {
    const core::PasteMark mark = capture::paste_mark(s, target);
    if (capture::replace_selection_in_place(s, *snapshot, result)) {
      input.release();
      push_undo(mark);
      {
        auto st = s.state.lock();
        st->focused_control.reset();
        st->action_running = false;
        st->action_started_at = s.clock.now();
      }
      emit_action_done(r, mode, c.text, result);
      return;
    }
  }
  // Paste with Ctrl+V and read the field back, so a paste the application
  // ignored is reported with the answer left on the clipboard. A target that
  // left the front while the answer went on the clipboard gets no key: the
  // result window instead, as above.
  core::PasteMark mark;
  const capture::ClipboardPaste pasted =
      capture::paste_through_clipboard(s, result, std::nullopt, capture::BeforePaste::kNothing, target, &mark);
  push_undo(mark);
  if (pasted == capture::ClipboardPaste::kTargetLeft) {
    input.release();
    end_delivery(r);
    capture::show_result_fallback(r.delivery, result, c.text, mode, !c.removed.empty());
    return;
  }
  std::optional<std::string> read;
  if (pasted == capture::ClipboardPaste::kPasted) read = capture::read_focused_text_after_delay(s, target);
  input.release();
  const char* outcome = pasted == capture::ClipboardPaste::kNotWritten ? "failed"
                        : !read                                        ? "unverified"
                        : capture::texts_match(*read, result)          ? "verified"
                                                                       : "failed";
  end_delivery(r);
  const std::size_t chars = utf8::char_count(result);
  if (std::string_view(outcome) != "failed") {
    core::log_deliver(outcome, chars);
    emit_action_done(r, mode, c.text, result);
    return;
  }
  core::log_deliver(outcome, chars);
  capture::report_palette_paste_failed(r.delivery, result, std::string(utf8::first_chars(c.text, kPreviewChars)), mode);
  report(r, ActionError::delivery(capture::manual_paste_hint(s, mode)));
}

}  // namespace twk::actions
