// The simulated desktop: one deterministic model of the other applications
// the system drives, shared by every test (and the stand-in for the Windows
// desktop in the running program). It answers every desktop interface of
// platform/desktop.h:
//
// - windows with class, title, owning process and thread, rectangle, visible
//   and alive; handles never reused; the foreground window (a switch can be
//   refused); the focused control of each GUI thread;
// - processes with their image path (or "cannot be opened");
// - controls that answer window messages each with its quirks: Edit, RichEdit
//   (stores CR, answers CRLF, offsets on the CR form), Scintilla (selection
//   messages only when its text read is refused), the browser render widget
//   (no edit messages; copy, cut and paste act on the focused web field after
//   the field's latency), console and plain windows (default answers);
// - synthesised key batches and the user's own keys, with their effects on
//   the focused field and a key-state table;
// - the hook feed: every key reaches installed hooks, injected or not, on the
//   hook thread's message loop (never inside the sender's call);
// - the clipboard, UI Automation elements per field, monitors, cursor, a
//   screen framebuffer and an in-memory registry;
// - faults per operation (slow, hung, failing) and per control (hung, slow,
//   one message kind failing);
// - one journal of every effect (sim_journal.h).
//
// Time: every latency is charged to the clock given at construction (a
// FakeClock in tests, so nothing costs real time). Delayed effects (a paste
// 200 ms after Ctrl+V, a key the user releases later) are due at a virtual
// instant and take effect at that instant as seen by the next operation on
// the desktop; the journal carries their due time.
//
// Thread safety: every method may be called from any thread. No operation
// calls code of its caller synchronously; hook procedures run only inside
// InputHooks::run_message_loop on the thread that installed them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/automation.h"
#include "platform/clipboard.h"
#include "platform/composition.h"
#include "platform/desktop.h"
#include "platform/desktop_platform.h"
#include "platform/screen.h"
#include "platform/sim/sim_journal.h"

namespace twk::platform {
class EventLoop;
class FakeClock;
}  // namespace twk::platform

namespace twk::platform::sim {

using FieldId = std::uint64_t;
using ElementId = std::uint64_t;
inline constexpr FieldId kNoField = 0;
inline constexpr ElementId kNoElement = 0;

// How a window answers messages and where keys go.
enum class ControlKind {
  kPlain,         // a window without text control: default answers (its title)
  kEdit,          // classic edit control
  kRichEdit,      // rich edit control: CR line breaks inside, CRLF outside
  kScintilla,     // code-editor control
  kRenderWidget,  // browser content: web fields, no edit messages
  kConsole,       // a terminal: takes keys, answers no edit messages
};

enum class PasteMode {
  kAccept,  // pastes the clipboard text after the field's paste delay
  kIgnore,  // Ctrl+V and WM_PASTE do nothing
  kGarble,  // pastes the text with every non-space unit turned into '#'
};

// What UI Automation sees of a field.
struct UiaSpec {
  bool readable = true;  // false: the element offers no pattern at all
  std::int32_t control_type = uia::kEdit;
  bool text_pattern2 = false;
  bool text_pattern = true;
  bool value_pattern = true;
  Nanos latency{0};            // charged to each focused-element query
  bool never_answers = false;  // the focused-element query blocks until release_hangs()
};

struct FieldSpec {
  std::string text;  // UTF-8; stored in the control's own line-break form
  // (anchor, caret) in UTF-16 units of the stored text; default: caret at the end.
  std::optional<std::pair<std::size_t, std::size_t>> selection{};
  bool read_only = false;    // takes selection and copy, ignores typing, cut and paste
  bool single_line = false;  // Enter inserts nothing (a one-line field, or one where Enter sends)
  Nanos enter_delay{0};      // a line break typed with Enter lands this long after the key
  Nanos caret_key_delay{0};  // Left and Right (with Shift or not) move the caret this long after the key
  PasteMode paste_mode = PasteMode::kAccept;
  Nanos paste_delay{0};   // Ctrl+V, and WM_PASTE on a render widget
  Nanos copy_latency{0};  // Ctrl+C/Ctrl+X, and WM_COPY/WM_CUT on a render widget
  bool cut_ignored = false;
  bool text_read_refused = false;  // WM_GETTEXTLENGTH and WM_GETTEXT answer 0
  // Rich content: copying the whole text also puts this on the clipboard as
  // "HTML Format"; a paste that finds "HTML Format" replaces it when
  // keeps_html is set.
  std::optional<std::string> html{};
  bool keeps_html = false;
  UiaSpec uia;
};

struct WindowSpec {
  WindowHandle parent = kNoWindow;  // children share the parent's thread and process
  std::uint32_t thread_id = 0;      // required for a top-level window
  std::string class_name;
  std::string title;                            // UTF-8
  std::optional<std::u16string> title_units{};  // exact units instead (long or ill-formed titles)
  Rect rect;
  bool visible = true;
  ControlKind control = ControlKind::kPlain;
  std::uint32_t ex_style = 0;
};

// A free-standing automation element (a pane, a group, static text) for
// trees that are not one field.
struct ElementSpec {
  ElementId parent = kNoElement;
  std::int32_t control_type = uia::kPane;
  bool text_pattern2 = false;
  bool text_pattern = false;
  bool value_pattern = false;
  FieldId field = kNoField;           // live text source
  std::optional<std::string> text{};  // fixed text source when no field
};

// Operations that can be made slow, hung or failing as a whole.
enum class SimOp {
  kSetForeground,
  kGuiThreadInfo,
  kClassName,
  kWindowRect,
  kProcessOpen,
  kSendInput,
  kSimulatorCreate,
  kClipboardOpen,   // direct open: slow = held by another program for that long
  kClipboardRead,   // host-level text read
  kClipboardWrite,  // host-level text or HTML write and clear
  kClipboardReadImage,
  kClipboardWriteImage,
  kHookKeyboard,  // failing: install_keyboard answers the fault's code
  kHookMouse,
  kUiaInit,
  kUiaCreate,
  kUiaFocused,
  kUiaTreeWalker,
  kMonitors,
  kCursorPos,
  kScreenMeasure,
  kScreenAccess,
  kScreenPrepare,
  kScreenCopy,
  kRegistryRead,
  kRegistryWrite,
  kHotkeyRegister,  // failing: refused with the fault's code; slow: registrations can race
  kOcrBuffer,
  kOcrBitmap,
  kOcrEngine,  // failing: no engine for the user's languages
  kOcrRecognize,
  kOcrResultText,
};

// How an operation misbehaves. Calls are counted from 1 per operation.
struct Fault {
  Nanos latency{0};            // charged before the operation acts
  bool hang = false;           // blocks until release_hangs(), then fails
  std::size_t fail_from = 0;   // 0: never fails; N: the Nth call and later ones fail...
  std::size_t fail_count = 0;  // ...this many of them (0: all)
  std::uint32_t code = 5;      // the status a failing call reports where it has one

  static Fault fail_always(std::uint32_t code = 5) { return {Nanos{0}, false, 1, 0, code}; }
  static Fault fail_once(std::uint32_t code = 5) { return {Nanos{0}, false, 1, 1, code}; }
  static Fault fail_times(std::size_t n, std::uint32_t code = 5) { return {Nanos{0}, false, 1, n, code}; }
  static Fault fail_on_call(std::size_t nth, std::uint32_t code = 5) { return {Nanos{0}, false, nth, 1, code}; }
  static Fault fail_from_call(std::size_t nth, std::uint32_t code = 5) { return {Nanos{0}, false, nth, 0, code}; }
  static Fault slow(Nanos latency) { return {latency, false, 0, 0, 5}; }
  static Fault hangs() { return {Nanos{0}, true, 0, 0, 5}; }
};

struct AppSpec {
  std::string exe_path;  // "C:\\Windows\\System32\\notepad.exe"
  bool can_open = true;  // false: an elevated process
  std::string window_class;
  std::string title;
  std::optional<std::u16string> title_units{};
  Rect rect = Rect::from_size(100, 100, 800, 600);
  // The focused control inside the top-level window; kPlain means the
  // top-level window itself has the focus and there is no child control.
  ControlKind control = ControlKind::kEdit;
  std::string control_class = "Edit";
  std::string control_title;
  FieldSpec field;
  bool foreground = true;
};

struct SimApp {
  std::uint32_t pid = 0;
  std::uint32_t tid = 0;
  WindowHandle window = kNoWindow;   // top level
  WindowHandle control = kNoWindow;  // the focused control (== window without child)
  FieldId field = kNoField;          // the focused field (kNoField: none)
};

// A full copy of the clipboard's content.
struct ClipboardSnapshot {
  std::optional<std::u16string> text;
  std::optional<ClipboardImage> image;
  std::map<std::uint32_t, std::vector<std::uint8_t>> blocks;
};

class SimModel;

class SimDesktop final : public DesktopPlatform {
 public:
  static constexpr std::uint32_t kOwnPid = 4242;
  static constexpr std::uint32_t kOwnThread = 4244;

  explicit SimDesktop(Clock& clock);
  ~SimDesktop() override;
  SimDesktop(const SimDesktop&) = delete;
  SimDesktop& operator=(const SimDesktop&) = delete;

  // --- the interfaces ---
  Desktop desktop() override;
  WindowSystem& windows();
  ProcessTable& processes();
  KeyboardInput& keyboard();
  InputHooks& hooks();
  Clipboard& clipboard();
  Automation& automation();
  Screen& screen();
  Registry& registry();
  GlobalHotkeys& hotkeys();
  TextRecognition& ocr();
  WindowComposition& composition() override;
  // Our own windows, for the host's mirror (add_own_window and the user's
  // operations below).
  OwnWindows& own_windows() override;
  Clock& clock();

  // --- building the desktop ---
  std::uint32_t add_process(std::string_view exe_path, bool can_open = true);
  std::uint32_t add_process_units(std::u16string exe_path, bool can_open = true);
  std::uint32_t add_thread(std::uint32_t pid);
  WindowHandle add_window(const WindowSpec& spec);
  // A field of a control window. A render widget may hold several (the
  // first becomes focused); other text controls hold exactly one.
  FieldId add_field(WindowHandle control, const FieldSpec& spec);
  ElementId add_element(const ElementSpec& spec);
  // The automation element of a field (made with the field).
  ElementId element_of(FieldId field) const;
  // Automation reports `element` as focused while `window`'s thread has
  // the focus in it, instead of the focused field's element.
  void set_focused_element(WindowHandle window, ElementId element);
  // A top-level window with its process, thread and focused control.
  SimApp launch(const AppSpec& spec);
  // A window of this process (own pid and thread).
  WindowHandle add_own_window(std::string_view title, std::string_view class_name = "Tauri Window");

  // --- the simulated user and the desktop itself (never refused) ---
  void bring_to_front(WindowHandle window);
  void focus_control(WindowHandle control);  // keyboard focus of its thread
  void focus_field(FieldId field);           // and, in a render widget, its web field
  void close_window(WindowHandle window);    // with its children
  // The same, done by the user while a flow runs.
  void close_window_after(WindowHandle window, Nanos delay);
  void bring_to_front_after(WindowHandle window, Nanos delay);
  // The user switches to `window` `delay` from now: the keys go there at
  // once, and the window manager names it in front `name_delay` later (as
  // on X11, where the name follows the keyboard).
  void switch_keys_first_after(WindowHandle window, Nanos delay, Nanos name_delay);
  void set_title(WindowHandle window, std::string_view title);
  // Shows or hides a window (the window layer mirrors its own windows so).
  void set_window_visible(WindowHandle window, bool visible);
  void user_press(std::uint32_t vk);
  void user_release(std::uint32_t vk);
  void user_tap(std::uint32_t vk);
  // Types on the US layout (Shift as needed); characters without a key go
  // as Unicode events. Not injected.
  void user_type(std::string_view text);
  void user_release_after(std::uint32_t vk, Nanos delay);
  void user_type_after(Nanos delay, const std::string& text);
  void user_mouse(std::uint32_t message);

  // --- fields ---
  std::string text(FieldId field) const;  // UTF-8 of the stored units
  std::u16string units(FieldId field) const;
  void set_text(FieldId field, std::string_view text);
  void select(FieldId field, std::size_t anchor, std::size_t caret);
  std::pair<std::size_t, std::size_t> selection(FieldId field) const;  // (anchor, caret)
  std::string selected_text(FieldId field) const;
  std::optional<std::string> html(FieldId field) const;
  FieldId focused_field() const;  // of the foreground window; kNoField when none
  void set_paste_mode(FieldId field, PasteMode mode, Nanos delay = Nanos{0});
  void set_copy_latency(FieldId field, Nanos latency);
  void set_cut_ignored(FieldId field, bool ignored);
  // What Enter does in the field: a line break or nothing (a one-line field,
  // one where Enter sends), at once or `delay` after the key.
  void set_enter(FieldId field, bool line_break, Nanos delay = Nanos{0});
  // A busy application: Left and Right move the caret `delay` after the key.
  void set_caret_key_delay(FieldId field, Nanos delay);
  void set_uia(FieldId field, const UiaSpec& spec);

  // --- control behaviour ---
  void set_hung(WindowHandle window, bool hung);  // every message times out, charged to the clock
  void set_message_latency(WindowHandle window, Nanos latency);
  void fail_message(WindowHandle window, std::uint32_t message_id);  // fails at once, every time
  // Answers 0 at once and does nothing (a render widget that takes WM_COPY
  // without copying).
  void ignore_message(WindowHandle window, std::uint32_t message_id);
  void set_refuse_foreground(WindowHandle window, bool refuse);
  // The whole application: its windows hang and automation never answers.
  void hang_app(const SimApp& app);

  // --- faults ---
  void inject(SimOp op, const Fault& fault);
  void clear_fault(SimOp op);
  std::size_t calls(SimOp op) const;
  // Ends every hang now and later ones stay hung until the next release.
  void release_hangs();

  // --- clipboard, test side (not journalled, no faults) ---
  std::optional<std::string> clipboard_text() const;
  std::optional<std::string> clipboard_format(std::string_view name) const;  // the block's bytes
  std::optional<ClipboardImage> clipboard_image() const;
  void set_clipboard_text(std::string_view text);
  void set_clipboard_html(std::string_view fragment, std::string_view alt_text);
  void set_clipboard_rtf(std::string_view rtf, std::string_view alt_text);
  void set_clipboard_image(const ClipboardImage& image);
  void empty_clipboard();
  // Whether the clipboard tells which applications took its content (the
  // X11 owner's record of being asked); off, as on the system it models.
  void set_clipboard_takers_known(bool known);
  // Extra zero bytes at the end of a format's block as direct reads see it
  // (its allocated size exceeds the data); "" names the plain text.
  void set_block_slack(std::string_view format_name, std::size_t bytes);
  // Image reads answer a buffer shorter than width * height * 4.
  void set_short_image_read(bool short_read);
  ClipboardSnapshot clipboard_snapshot() const;
  void clipboard_restore(const ClipboardSnapshot& snapshot);
  std::uint32_t clipboard_sequence() const;
  std::size_t clipboard_opens() const;
  std::size_t clipboard_closes() const;

  // --- keys and hooks, test side ---
  bool key_down(std::uint32_t vk) const;
  std::size_t hook_pass_through_count() const;  // records handed on to the next hook
  std::size_t installed_keyboard_hooks() const;

  // --- screen ---
  void set_monitors(std::vector<MonitorInfo> monitors);
  void set_cursor(Point p);
  void paint(const Rect& area, std::uint32_t bgra);  // over the framebuffer
  // A picture over the framebuffer: `bgra` holds the area's pixels, rows
  // top-down; a count that does not match the area paints nothing.
  void paint_picture(const Rect& area, std::vector<std::uint32_t> bgra);
  // The framebuffer's pixel where nothing was painted: blue = x & 0xFF,
  // green = y & 0xFF, red = ((x >> 8) & 0x0F) | (((y >> 8) & 0x0F) << 4),
  // alpha 0xFF (coordinates of the virtual screen).
  static std::uint32_t pattern_pixel(std::int32_t x, std::int32_t y);

  // --- global hotkeys, test side ---
  // Another application holds the combination: registering it is refused.
  void hold_hotkey_elsewhere(const Hotkey& hotkey);
  // Handlers are posted to this loop (they never run inside press_hotkey).
  void set_hotkey_loop(EventLoop& loop);
  // The user presses or releases a registered combination; false when none
  // is registered.
  bool press_hotkey(const Hotkey& hotkey, HotkeyState state);
  std::vector<Hotkey> registered_hotkeys() const;

  // --- text recognition, test side ---
  // What the engine reads from any picture (default: nothing).
  void set_ocr_text(std::string text);
  struct OcrInput {
    std::vector<std::uint8_t> bgra;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };
  // Every picture handed to the engine, in order.
  std::vector<OcrInput> ocr_inputs() const;

  // --- registry, test side ---
  std::optional<RegValue> registry_value(RegHive hive, std::u16string_view key, std::u16string_view name) const;
  void deny_registry_key(RegHive hive, std::u16string_view key);
  std::size_t registry_writes() const;

  // --- window composition, test side ---
  // The value of a window-manager attribute last set on the window.
  std::optional<std::uint32_t> window_attribute(WindowHandle window, std::uint32_t attribute) const;
  // The accent last accepted for the window (an all-zero one after "off").
  std::optional<AccentPolicy> accent_policy(WindowHandle window) const;
  // The desktop lacks the composition entry (no backdrop at all).
  void set_composition_entry(bool available);
  // The composition entry refuses every accent.
  void set_accent_accepted(bool accepted);
  // Every window-manager attribute is refused (as on X11: no cloaking).
  void set_window_attributes_accepted(bool accepted);

  // --- journal ---
  SimJournal& journal();
  // Records every sleep of any thread on `clock` as "sleep Nms".
  void journal_sleeps(FakeClock& clock);
  void note(const std::string& text);
  Nanos elapsed() const;

 private:
  std::unique_ptr<SimModel> model_;
  std::unique_ptr<OwnWindows> own_windows_;
};

}  // namespace twk::platform::sim
