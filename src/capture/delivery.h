// Verified delivery: putting a result back into the application the text
// came from, and reading the field back to tell whether it arrived.
//
// Three roads lead in: the edit control remembered at capture is changed in
// place; or the source text is selected again (or removed) and pasted over;
// or the result is pasted at the caret through the clipboard. Every road
// ends with a read-back (UI Automation, then window messages) that decides
// the DeliveryOutcome.
//
// Safety rules no caller can turn off:
// - keys go only to the recorded target: when the target window is gone, or
//   another window than the target (or one of our own) is in front when the
//   keys are due, nothing is typed and the outcome is unverified;
// - Ctrl+V is sent only after the result was written to the clipboard, so a
//   clipboard held by another program never makes us paste stale content;
// - every delivery leaves the result on the clipboard when it can be written.
//
// Every operation blocks the calling worker thread for its fixed pauses
// (on the services' clock) and must not run on the event loop. The state
// lock is taken for short copies, and during each UI Automation read (the
// detector lives in the state), never across keys or pauses. The
// operations marked "phase" hold the input lock for their keys and
// clipboard work; the others are steps of such a phase and take nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capture/capture_services.h"

namespace twk::capture {

enum class DeliveryOutcome : std::uint8_t {
  kVerified = 0,    // changed in place, read back, or unreadable but still in front
  kUnverified = 1,  // nothing read back and the target is gone, behind, unknown, or never took the paste
  kFailed = 2,      // the field was read back and does not hold the result
};

// "verified", "unverified", "failed".
std::string_view outcome_word(DeliveryOutcome outcome);

// --- mode groups ---

// "ask", "gen", "natural": the result is new text, never a replacement.
bool is_answer_mode(std::string_view mode);
// "reply", "quick_reply", "email_reply", "decline_reply".
bool is_reply_mode(std::string_view mode);

// --- fixed pauses ---
using namespace std::chrono_literals;
inline constexpr auto kBeforePasteSettle = 300ms;      // after the focus went back to the source
inline constexpr auto kAfterForegroundSwitch = 250ms;  // after SetForegroundWindow of the target
inline constexpr auto kMessagingTargetSettle = 200ms;  // the extra wait of a messaging target
inline constexpr auto kAfterClipboardWrite = 100ms;    // before the paste keys
inline constexpr auto kAfterModifierRelease = 30ms;    // after releasing held modifiers
inline constexpr auto kAfterPasteKeys = 100ms;         // after Ctrl+V
inline constexpr auto kAfterSelectOrDelete = 80ms;     // after Ctrl+A or Delete
inline constexpr auto kAfterCopyProbe = 150ms;         // after the Ctrl+C of the selection probe
inline constexpr auto kAfterProbeClear = 30ms;         // after emptying the clipboard for the probe
inline constexpr auto kPasteTargetRefocus = 200ms;     // paste_into_target, after the refocus
inline constexpr auto kReadBackSettle = 450ms;         // before the first read-back
inline constexpr auto kReadBackRetry = 400ms;          // before the second read-back
inline constexpr auto kClipboardWriteRetry = 50ms;     // between writes refused by a busy clipboard
// An application that cannot be read back may still show whether it took
// the paste (X11: it asks us, the clipboard's owner, for the answer). A
// busy one asks late: it is looked for this often, this long after the
// read-back.
inline constexpr auto kPasteTakePoll = 20ms;
inline constexpr auto kPasteTakeWait = 2000ms;
inline constexpr int kClipboardWriteAttempts = 3;
// A window named in front whose keyboard is not in it yet: looked at again
// this often, this long, before the keys are given up on. Some clients take
// the keyboard themselves a moment after the window manager names them.
inline constexpr auto kKeyboardAgreePoll = 20ms;
inline constexpr auto kKeyboardAgreeWait = 500ms;
// A copy probe that holds the source text and at most this many more bytes
// still counts as the source selection; a read-back of the whole field no
// longer than the source plus this many bytes means the field held only it.
inline constexpr std::size_t kSelectionSlackBytes = 24;
// Rule 4 of texts_match: the first characters of the expected text.
inline constexpr std::size_t kMatchPrefixChars = 56;
inline constexpr std::size_t kMatchPrefixMinChars = 12;
inline constexpr std::size_t kMatchWordMinBytes = 3;

// --- comparing ---

// Whether a read-back holds the expected text, first rule that holds:
// 1. both trimmed (Unicode white space, line breaks unified); an empty one
//    never matches; 2. equal; 3. one contains the other; 4. the read text
//    contains the first 56 characters of the expected one when they are at
//    least 12; 5. of the expected text's white-space separated words (at
//    least two), all but one occur in the lower-cased read text, words under
//    3 bytes counting as misses. Linear in the two lengths.
bool texts_match(std::string_view read, std::string_view expected);

// --- the target ---

// True for null; otherwise the handle is a window and is the foreground one.
bool is_target_foreground(const CaptureServices& s, WindowHandle window);
// The window a delivery starting now is for: the recorded delivery target,
// else the dictation target (none when neither is recorded). A delivery
// takes it once, at its start: a later opening of a pop-up records another
// target, which never steers the keys or the read-back of this one.
WindowHandle delivery_target_now(const CaptureServices& s);
// Keys sent now reach the window the result is meant for: something other
// than our own windows is in front, it is `target` when one is given, and
// the keyboard is in it (waited for up to kKeyboardAgreeWait). A target that
// closed, or a person who moved on to another application, never receives
// keys.
bool keys_reach_target(const CaptureServices& s, WindowHandle target);
// Brings the target to the front and waits 250 ms; returns at once for none.
void refocus_target_window(const CaptureServices& s, WindowHandle target);
// The second refocus, for messaging targets only (category 0): refocus and
// 200 ms more.
void restore_target_window(const CaptureServices& s, WindowHandle target);

// --- clipboard and keys ---

// HTML with the text as its plain alternative when the HTML is not blank,
// else the text alone. A clipboard held by another program is tried again
// twice, 50 ms apart. True when written.
bool write_clipboard(const CaptureServices& s, std::string_view text, std::optional<std::string_view> html = {});

// What the paste does to the field first, once the answer is on the
// clipboard: never before, so that a clipboard that cannot be written leaves
// the person's text as it was.
enum class BeforePaste : std::uint8_t {
  kNothing,          // the source is selected (again), or the answer goes in at the caret
  kSelectAll,        // the field holds little more than the source: all of it is replaced
  kDeleteSelection,  // the source is still selected, in a field whose paste keeps a selection (Tk's)
};

// What the paste must do first: kNothing when the source text was selected
// again or nothing can be read back (the result goes in at the caret).
BeforePaste prepare_selection_for_paste(const CaptureServices& s, std::string_view source_text, WindowHandle target);

// Whether `target` (in front) still has `source_text` selected: the field's
// own selection where it can be read; else the desktop's selection (X11:
// the target's application owns PRIMARY and PRIMARY holds the text). None
// when neither can tell.
std::optional<bool> source_still_selected(const CaptureServices& s, WindowHandle target, std::string_view source_text);

// How a paste through the clipboard ended.
enum class ClipboardPaste : std::uint8_t {
  kPasted,      // written, and Ctrl+V sent to the target
  kNotWritten,  // the clipboard could not be written: no key sent
  kTargetLeft,  // written, but the target was not in front when its keys were due: no key sent
};
// The clipboard road: the text (HTML too, as write_clipboard) on the
// clipboard, then Ctrl+A or Delete as `before` says, Ctrl+V, with their
// pauses. Whether the keys reach the target is asked again right before each
// key: the write and the pauses take time (another program's clipboard may
// hold the write), and the person may have moved on to another application
// meanwhile.
// `mark`, when given, receives where the paste key went (left as it was when
// none was sent).
ClipboardPaste paste_through_clipboard(const CaptureServices& s, std::string_view text,
                                       std::optional<std::string_view> html, BeforePaste before, WindowHandle target,
                                       core::PasteMark* mark = nullptr);

// --- reading back ---

// What the target's field holds once the paste settled: two UI Automation
// reads (450 ms, then 400 ms before the second), then the target's focused
// control through window messages. Only the target is read: none when
// another window is in front at a read (whatever has the focus then is not
// where the paste went), and when nothing could be read.
std::optional<std::string> read_focused_text_after_delay(const CaptureServices& s, WindowHandle target);
// One read of the focused field now: UI Automation, then the focused
// control of `window` (the window in front for none) through messages.
std::optional<std::string> read_focused_text_now(const CaptureServices& s, WindowHandle window);
// Whether a paste of `text` landed between the reads `before` and `after`:
// the field holds it once more than it did.
bool paste_landed(const std::optional<std::string>& before, const std::optional<std::string>& after,
                  std::string_view text);

// What one delivery did.
struct Delivery {
  DeliveryOutcome outcome = DeliveryOutcome::kFailed;
  // The window it was for, recorded at its start.
  WindowHandle target = platform::kNoWindow;
  // Another window was in front when its keys or its read-back were due:
  // nothing was typed, or the paste could not be checked; the answer waits
  // on the clipboard and the outcome is unverified.
  bool target_left = false;
  // Where the answer's paste key went (window none: nothing was pasted).
  core::PasteMark pasted;
};

// The read-back after a paste into `target`: the text read decides; with
// another window in front it is unverified (target_left), never failed.
Delivery verify_paste(const CaptureServices& s, std::string_view text, WindowHandle target);

// --- whole deliveries (phases) ---

// The launcher's, the retry's and the result window's delivery. Sets
// delivery_mode, and records the window last in front as its target.
// `source_text` is the text the action started from.
Delivery deliver_with_verification(const CaptureServices& s, std::string_view text, std::string_view mode,
                                   std::string_view source_text);
// The quick-actions pop-up's delivery into `target` (its caller's
// delivery_target_now, taken when the person chose the action): refocus,
// the captured selection `source_text` deleted first where the field cannot
// be read and the desktop shows it still selected, clipboard (with HTML),
// Ctrl+V, verify. Reads delivery_mode.
Delivery paste_into_target(const CaptureServices& s, std::string_view text, WindowHandle target,
                           std::optional<std::string_view> html = {}, std::string_view source_text = {});

}  // namespace twk::capture
