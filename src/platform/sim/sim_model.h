// Inside of the simulated desktop: the model behind every interface of
// SimDesktop. One mutex guards all of it; functions named *_locked expect it
// held. Latencies are waited on `cond` with the mutex released, so other
// threads keep using the desktop meanwhile.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <variant>
#include <vector>

#include "platform/sim/sim_desktop.h"

namespace twk::platform::sim {

struct SimWindow {
  WindowHandle handle = kNoWindow;
  WindowHandle parent = kNoWindow;
  std::uint32_t tid = 0;
  std::uint32_t pid = 0;
  std::u16string class_name;
  std::u16string title;
  Rect rect;
  bool visible = true;
  bool alive = true;
  std::uint32_t ex_style = 0;
  ControlKind control = ControlKind::kPlain;
  std::vector<FieldId> fields;  // one for text controls, the web fields of a render widget
  FieldId focused_field = kNoField;
  std::vector<WindowHandle> children;
  bool hung = false;
  Nanos latency{0};
  std::set<std::uint32_t> failing_messages;
  std::set<std::uint32_t> ignored_messages;  // answered 0 without effect
  bool refuse_foreground = false;
  ElementId focused_element = kNoElement;             // override of the focused field's element
  std::map<std::uint32_t, std::uint32_t> attributes;  // window-manager attributes set on it
  std::optional<AccentPolicy> accent;                 // the last accent the desktop accepted
};

struct SimThread {
  std::uint32_t tid = 0;
  std::uint32_t pid = 0;
  WindowHandle focus = kNoWindow;
  WindowHandle active = kNoWindow;
};

struct SimProcess {
  std::uint32_t pid = 0;
  std::u16string image;
  bool can_open = true;
};

struct SimField {
  FieldId id = kNoField;
  WindowHandle owner = kNoWindow;
  ControlKind kind = ControlKind::kEdit;
  std::u16string text;
  std::size_t anchor = 0;
  std::size_t caret = 0;
  bool read_only = false;
  bool single_line = false;
  Nanos enter_delay{0};
  Nanos caret_key_delay{0};
  PasteMode paste_mode = PasteMode::kAccept;
  Nanos paste_delay{0};
  Nanos copy_latency{0};
  bool cut_ignored = false;
  bool text_read_refused = false;
  std::optional<std::string> html;
  bool keeps_html = false;
  UiaSpec uia;
  ElementId element = kNoElement;

  std::size_t sel_min() const { return std::min(anchor, caret); }
  std::size_t sel_max() const { return std::max(anchor, caret); }
};

struct SimElement {
  ElementId id = kNoElement;
  ElementId parent = kNoElement;
  std::vector<ElementId> children;
  std::int32_t control_type = uia::kPane;
  bool text_pattern2 = false;
  bool text_pattern = false;
  bool value_pattern = false;
  FieldId field = kNoField;
  std::optional<std::u16string> text;
};

struct FaultHit {
  Nanos delay{0};
  bool hang = false;
  bool fail = false;
  std::uint32_t code = 0;
};

struct HookThread {
  std::thread::id thread;
  InputHooks::KeyboardProc keyboard;
  InputHooks::MouseProc mouse;
  std::deque<std::variant<KeyboardRecord, MouseRecord>> queue;
};

struct RegKey {
  RegHive hive;
  std::u16string key;   // lower-cased
  std::u16string name;  // lower-cased
  auto operator<=>(const RegKey&) const = default;
};

class SimModel {
 public:
  explicit SimModel(Clock& clock);
  ~SimModel();

  // Locks and applies every effect that is due.
  std::unique_lock<std::mutex> lock();
  void pump_locked();
  Nanos offset_locked() const;
  void log_locked(JournalKind kind, std::string text);
  // Runs `fn` (under the lock) once `delay` has passed; at once for 0.
  void after_locked(Nanos delay, std::function<void()> fn);
  std::optional<Instant> next_due_locked() const;

  FaultHit take_fault_locked(SimOp op);
  // Waits out a fault's latency or hang with the lock released; false when
  // the operation must fail.
  bool endure_locked(std::unique_lock<std::mutex>& lk, const FaultHit& hit);
  void wait_locked(std::unique_lock<std::mutex>& lk, Nanos d);
  void wait_hang_locked(std::unique_lock<std::mutex>& lk);

  // --- change notices (watch_foreground, watch_foreground_title, watch_changes) ---
  // kForegroundTitle: a foreground change or any window's title change.
  enum class Watched { kForeground, kForegroundTitle, kClipboard };
  std::unique_ptr<ChangeWatch> add_watch(Watched what, ChangeListener listener);
  // Calls the listeners of `what` (of a foreground change: the title
  // watchers too).
  void announce_locked(Watched what);

  // --- windows ---
  SimWindow* window_locked(WindowHandle h);      // alive windows only
  SimWindow& window_any_locked(WindowHandle h);  // throws for unknown handles (test misuse)
  void set_foreground_locked(WindowHandle h);
  void close_locked(WindowHandle h);

  // --- fields and keys (sim_text.cpp) ---
  SimField& field_locked(FieldId id);
  const SimField& field_locked(FieldId id) const;
  FieldId focused_field_locked() const;
  void set_field_text_locked(SimField& f, std::u16string_view text);
  void insert_locked(SimField& f, std::u16string_view units);
  std::u16string selected_units_locked(const SimField& f) const;
  // The line around the caret, without its line break.
  std::u16string paragraph_locked(const SimField& f) const;
  void apply_key_locked(const KeyInput& e, bool injected);
  void copy_locked(FieldId id, bool cut, Nanos latency, const char* how);
  void paste_locked(FieldId id, Nanos delay, const char* how);
  bool key_down_locked(std::uint32_t vk) const;
  void user_keys_locked(const std::vector<KeyInput>& events);
  // A hold past its limit ends, its keys dropped with a journal line.
  void expire_key_hold_locked();
  // A key press of the user while a hold is on: held (true), or not.
  bool hold_key_locked(const KeyInput& e);

  // --- clipboard (sim_clipboard.cpp) ---
  // Empties every format (a new content follows); the sequence moves on.
  void clip_clear_locked();
  void clip_set_text_locked(std::u16string text);
  void clip_set_html_locked(std::string_view fragment, std::u16string alt);
  std::optional<std::u16string> clip_text_locked() const;
  std::uint32_t format_id_locked(std::string_view name);
  std::optional<std::string> block_locked(std::string_view name) const;

  // --- hooks (sim_hooks.cpp) ---
  void feed_hooks_locked(const std::variant<KeyboardRecord, MouseRecord>& record);

  Clock& clock;
  mutable std::mutex m;
  ClockCondition cond;
  Instant start;
  SimJournal journal;

  WindowHandle next_handle = 0x10010;
  std::uint32_t next_pid = 1000;
  std::uint32_t next_tid = 2000;
  FieldId next_field = 1;
  ElementId next_element = 1;
  std::map<WindowHandle, SimWindow> windows;
  std::map<std::uint32_t, SimThread> threads;
  std::map<std::uint32_t, SimProcess> processes;
  std::map<FieldId, SimField> fields;
  std::map<ElementId, SimElement> elements;
  WindowHandle foreground = kNoWindow;
  // Where typed keys go while the window manager has not named it in front
  // yet; kNoWindow: the foreground window.
  WindowHandle keyboard = kNoWindow;
  std::array<bool, 256> keys{};

  struct Watcher {
    Watched what;
    ChangeListener listener;
  };
  std::map<std::uint64_t, Watcher> watchers;
  std::uint64_t next_watcher = 1;

  std::multimap<Instant, std::function<void()>> timers;
  std::uint64_t timer_generation = 0;
  std::optional<Instant> effect_time;  // due time of the effect being applied

  std::map<SimOp, Fault> faults;
  std::map<SimOp, std::size_t> call_counts;
  std::uint64_t hang_generation = 0;

  // The clipboard: text, image and named blocks by format number.
  std::optional<std::u16string> clip_text;
  std::optional<ClipboardImage> clip_image;
  std::map<std::uint32_t, std::string> clip_blocks;
  std::map<std::uint32_t, std::size_t> clip_slack;
  std::map<std::string, std::uint32_t, std::less<>> format_ids;
  std::uint32_t next_format = 0xC000;
  std::uint32_t clip_sequence = 1;
  std::size_t clip_opens = 0;
  std::size_t clip_closes = 0;
  int clip_open_depth = 0;
  bool clip_short_image = false;  // image reads answer half of the pixels
  // The processes whose fields pasted the current content, told only when
  // clip_takers_known.
  bool clip_takers_known = false;
  std::vector<std::uint32_t> clip_taker_pids;

  std::vector<HookThread> hook_threads;
  bool quit_pending = false;
  std::size_t hook_pass_through = 0;
  // Key and button presses of the simulated user (never send_input's).
  std::uint64_t user_presses = 0;

  std::vector<MonitorInfo> monitors;
  Point cursor{960, 540};
  // Painted areas, later ones on top: one colour, or a picture of the
  // area's size (BGRA, rows top-down) when `pixels` is set.
  struct Paint {
    Rect area;
    std::uint32_t bgra = 0;
    std::shared_ptr<const std::vector<std::uint32_t>> pixels;
  };
  std::vector<Paint> paints;

  std::vector<std::pair<Hotkey, GlobalHotkeys::Handler>> hotkeys;
  std::vector<Hotkey> holding_hotkeys;  // of `hotkeys`: their press holds the keys
  KeyHold key_hold;
  std::vector<Hotkey> foreign_hotkeys;
  EventLoop* hotkey_loop = nullptr;

  std::string ocr_text;
  std::vector<SimDesktop::OcrInput> ocr_inputs;

  std::map<RegKey, RegValue> registry;
  std::set<std::pair<RegHive, std::u16string>> denied_keys;
  std::size_t registry_writes = 0;

  bool composition_entry = true;    // the desktop offers the composition entry
  bool accent_accepted = true;      // and accepts accents through it
  bool attributes_accepted = true;  // the window-manager attributes are set (none on X11)

  FakeClock* sleep_clock = nullptr;  // whose sleeps the journal records

  std::unique_ptr<WindowSystem> windows_api;
  std::unique_ptr<ProcessTable> processes_api;
  std::unique_ptr<KeyboardInput> keyboard_api;
  std::unique_ptr<InputHooks> hooks_api;
  std::unique_ptr<Clipboard> clipboard_api;
  std::unique_ptr<Automation> automation_api;
  std::unique_ptr<Screen> screen_api;
  std::unique_ptr<Registry> registry_api;
  std::unique_ptr<GlobalHotkeys> hotkeys_api;
  std::unique_ptr<TextRecognition> ocr_api;
  std::unique_ptr<WindowComposition> composition_api;
};

// Adapters, each in its own source file.
std::unique_ptr<WindowSystem> make_sim_windows(SimModel& model);
std::unique_ptr<ProcessTable> make_sim_processes(SimModel& model);
std::unique_ptr<KeyboardInput> make_sim_keyboard(SimModel& model);
std::unique_ptr<InputHooks> make_sim_hooks(SimModel& model);
std::unique_ptr<Clipboard> make_sim_clipboard(SimModel& model);
std::unique_ptr<Automation> make_sim_automation(SimModel& model);
std::unique_ptr<Screen> make_sim_screen(SimModel& model);
std::unique_ptr<Registry> make_sim_registry(SimModel& model);
std::unique_ptr<GlobalHotkeys> make_sim_hotkeys(SimModel& model);
std::unique_ptr<TextRecognition> make_sim_ocr(SimModel& model);
std::unique_ptr<WindowComposition> make_sim_composition(SimModel& model);

// Window messages (sim_messages.cpp).
std::optional<std::int64_t> sim_send_message(SimModel& model, WindowHandle window, const WindowMessage& message,
                                             std::chrono::milliseconds timeout);

// A rich edit control's text as it hands it out (copies, text messages):
// every CR written as CR LF.
std::u16string cr_to_crlf(std::u16string_view units);

// Registry keys and value names compare without regard to ASCII case.
std::u16string ascii_lower16(std::u16string_view s);

// Journal forms.
std::string quoted(std::u16string_view units);  // "\"abc\"" with controls escaped, cut at 60 characters
std::string quoted(std::string_view utf8);

}  // namespace twk::platform::sim
