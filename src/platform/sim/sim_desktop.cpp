#include "platform/sim/sim_desktop.h"

#include <cstdio>
#include <stdexcept>

#include "base/utf8.h"
#include "platform/event_loop.h"
#include "platform/keys.h"
#include "platform/sim/fake_clock.h"
#include "platform/sim/sim_model.h"
#include "platform/us_keyboard.h"

namespace twk::platform::sim {
namespace {

bool holds_text(ControlKind k) { return k != ControlKind::kPlain; }

KeyInput key_event(std::uint32_t vk, bool up) {
  KeyInput e;
  e.vk = static_cast<std::uint16_t>(vk);
  e.scan = static_cast<std::uint16_t>(us_scan_code(vk));
  e.flags = up ? key_flag::kKeyUp : 0;
  return e;
}

// The user's typing holds the left Shift key, as a keyboard reports it.
std::vector<KeyInput> typing_events(std::string_view text) {
  std::vector<KeyInput> events;
  for (std::size_t i = 0; i < text.size();) {
    auto more = us_char_events(utf8::decode(text, i), true, true);
    for (KeyInput& e : more) {
      if (e.vk == vk::kShift) e.vk = static_cast<std::uint16_t>(vk::kLShift);
    }
    events.insert(events.end(), more.begin(), more.end());
  }
  return events;
}

void apply_uia(SimElement& e, const UiaSpec& spec) {
  e.control_type = spec.control_type;
  e.text_pattern2 = spec.readable && spec.text_pattern2;
  e.text_pattern = spec.readable && spec.text_pattern;
  e.value_pattern = spec.readable && spec.value_pattern;
}

}  // namespace

namespace {

class SimOwnWindows final : public OwnWindows {
 public:
  explicit SimOwnWindows(SimDesktop& desk) : desk_(desk) {}
  WindowHandle add_own_window(std::string_view title) override { return desk_.add_own_window(title); }
  void set_window_visible(WindowHandle window, bool visible) override { desk_.set_window_visible(window, visible); }
  void bring_to_front(WindowHandle window) override { desk_.bring_to_front(window); }
  void set_title(WindowHandle window, std::string_view title) override { desk_.set_title(window, title); }
  void close_window(WindowHandle window) override { desk_.close_window(window); }

 private:
  SimDesktop& desk_;
};

}  // namespace

SimDesktop::SimDesktop(Clock& clock)
    : model_(std::make_unique<SimModel>(clock)), own_windows_(std::make_unique<SimOwnWindows>(*this)) {}

SimDesktop::~SimDesktop() {
  if (model_->sleep_clock) model_->sleep_clock->set_sleep_observer(nullptr);
}

Desktop SimDesktop::desktop() {
  return Desktop{*model_->windows_api,   *model_->processes_api,  *model_->keyboard_api, *model_->hooks_api,
                 *model_->clipboard_api, *model_->automation_api, *model_->screen_api,   *model_->registry_api,
                 *model_->hotkeys_api,   *model_->ocr_api};
}
WindowSystem& SimDesktop::windows() { return *model_->windows_api; }
ProcessTable& SimDesktop::processes() { return *model_->processes_api; }
KeyboardInput& SimDesktop::keyboard() { return *model_->keyboard_api; }
InputHooks& SimDesktop::hooks() { return *model_->hooks_api; }
Clipboard& SimDesktop::clipboard() { return *model_->clipboard_api; }
Automation& SimDesktop::automation() { return *model_->automation_api; }
Screen& SimDesktop::screen() { return *model_->screen_api; }
Registry& SimDesktop::registry() { return *model_->registry_api; }
GlobalHotkeys& SimDesktop::hotkeys() { return *model_->hotkeys_api; }
TextRecognition& SimDesktop::ocr() { return *model_->ocr_api; }
WindowComposition& SimDesktop::composition() { return *model_->composition_api; }
OwnWindows& SimDesktop::own_windows() { return *own_windows_; }
Clock& SimDesktop::clock() { return model_->clock; }

// --- building ---

std::uint32_t SimDesktop::add_process(std::string_view exe_path, bool can_open) {
  return add_process_units(utf8::to_utf16(exe_path), can_open);
}

std::uint32_t SimDesktop::add_process_units(std::u16string exe_path, bool can_open) {
  auto lk = model_->lock();
  const std::uint32_t pid = model_->next_pid;
  model_->next_pid += 4;
  model_->processes[pid] = SimProcess{pid, std::move(exe_path), can_open};
  return pid;
}

std::uint32_t SimDesktop::add_thread(std::uint32_t pid) {
  auto lk = model_->lock();
  if (model_->processes.count(pid) == 0) throw std::logic_error("simulated desktop: unknown process");
  const std::uint32_t tid = model_->next_tid;
  model_->next_tid += 4;
  model_->threads[tid] = SimThread{tid, pid, kNoWindow, kNoWindow};
  return tid;
}

WindowHandle SimDesktop::add_window(const WindowSpec& spec) {
  auto lk = model_->lock();
  SimWindow w;
  w.handle = model_->next_handle;
  model_->next_handle += 0x10;
  w.parent = spec.parent;
  if (spec.parent != kNoWindow) {
    SimWindow& parent = model_->window_any_locked(spec.parent);
    w.tid = parent.tid;
    w.pid = parent.pid;
    parent.children.push_back(w.handle);
  } else {
    auto t = model_->threads.find(spec.thread_id);
    if (t == model_->threads.end()) throw std::logic_error("simulated desktop: a top-level window needs a thread");
    w.tid = t->second.tid;
    w.pid = t->second.pid;
  }
  w.class_name = utf8::to_utf16(spec.class_name);
  w.title = spec.title_units ? *spec.title_units : utf8::to_utf16(spec.title);
  w.rect = spec.rect;
  w.visible = spec.visible;
  w.control = spec.control;
  w.ex_style = spec.ex_style;
  const WindowHandle h = w.handle;
  model_->windows[h] = std::move(w);
  model_->log_locked(JournalKind::kWindow, "window create " + handle_text(h) + " " + quoted(spec.class_name));
  return h;
}

FieldId SimDesktop::add_field(WindowHandle control, const FieldSpec& spec) {
  auto lk = model_->lock();
  SimWindow& w = model_->window_any_locked(control);
  if (!holds_text(w.control)) throw std::logic_error("simulated desktop: a plain window holds no field");
  if (w.control != ControlKind::kRenderWidget && !w.fields.empty()) {
    throw std::logic_error("simulated desktop: a text control holds one field");
  }
  SimField f;
  f.id = model_->next_field++;
  f.owner = control;
  f.kind = w.control;
  model_->set_field_text_locked(f, utf8::to_utf16(spec.text));
  if (spec.selection) {
    f.anchor = std::min(spec.selection->first, f.text.size());
    f.caret = std::min(spec.selection->second, f.text.size());
  }
  f.read_only = spec.read_only;
  f.paste_mode = spec.paste_mode;
  f.paste_delay = spec.paste_delay;
  f.copy_latency = spec.copy_latency;
  f.cut_ignored = spec.cut_ignored;
  f.text_read_refused = spec.text_read_refused;
  f.html = spec.html;
  f.keeps_html = spec.keeps_html;
  f.uia = spec.uia;
  SimElement e;
  e.id = model_->next_element++;
  e.field = f.id;
  apply_uia(e, spec.uia);
  f.element = e.id;
  model_->elements[e.id] = e;
  w.fields.push_back(f.id);
  if (w.focused_field == kNoField) w.focused_field = f.id;
  const FieldId id = f.id;
  model_->fields[id] = std::move(f);
  return id;
}

ElementId SimDesktop::add_element(const ElementSpec& spec) {
  auto lk = model_->lock();
  SimElement e;
  e.id = model_->next_element++;
  e.parent = spec.parent;
  e.control_type = spec.control_type;
  e.text_pattern2 = spec.text_pattern2;
  e.text_pattern = spec.text_pattern;
  e.value_pattern = spec.value_pattern;
  e.field = spec.field;
  if (spec.text) e.text = utf8::to_utf16(*spec.text);
  if (spec.parent != kNoElement) {
    auto p = model_->elements.find(spec.parent);
    if (p == model_->elements.end()) throw std::logic_error("simulated desktop: unknown parent element");
    p->second.children.push_back(e.id);
  }
  const ElementId id = e.id;
  model_->elements[id] = std::move(e);
  return id;
}

ElementId SimDesktop::element_of(FieldId field) const {
  std::lock_guard g(model_->m);
  return model_->field_locked(field).element;
}

void SimDesktop::set_focused_element(WindowHandle window, ElementId element) {
  auto lk = model_->lock();
  model_->window_any_locked(window).focused_element = element;
}

SimApp SimDesktop::launch(const AppSpec& spec) {
  SimApp app;
  app.pid = add_process(spec.exe_path, spec.can_open);
  app.tid = add_thread(app.pid);
  WindowSpec top;
  top.thread_id = app.tid;
  top.class_name = spec.window_class;
  top.title = spec.title;
  top.title_units = spec.title_units;
  top.rect = spec.rect;
  app.window = add_window(top);
  app.control = app.window;
  if (spec.control != ControlKind::kPlain) {
    WindowSpec child;
    child.parent = app.window;
    child.class_name = spec.control_class;
    child.title = spec.control_title;
    child.rect = spec.rect;
    child.control = spec.control;
    app.control = add_window(child);
    app.field = add_field(app.control, spec.field);
  }
  auto lk = model_->lock();
  model_->threads[app.tid].focus = app.control;
  model_->threads[app.tid].active = app.window;
  if (spec.foreground) model_->set_foreground_locked(app.window);
  return app;
}

WindowHandle SimDesktop::add_own_window(std::string_view title, std::string_view class_name) {
  WindowSpec spec;
  spec.thread_id = kOwnThread;
  spec.class_name = std::string(class_name);
  spec.title = std::string(title);
  spec.rect = Rect::from_size(200, 200, 600, 400);
  return add_window(spec);
}

// --- the user and the desktop ---

void SimDesktop::bring_to_front(WindowHandle window) {
  auto lk = model_->lock();
  model_->set_foreground_locked(window);
}

void SimDesktop::focus_control(WindowHandle control) {
  auto lk = model_->lock();
  SimWindow& w = model_->window_any_locked(control);
  model_->threads[w.tid].focus = control;
}

void SimDesktop::focus_field(FieldId field) {
  auto lk = model_->lock();
  SimField& f = model_->field_locked(field);
  SimWindow& w = model_->window_any_locked(f.owner);
  w.focused_field = field;
  model_->threads[w.tid].focus = f.owner;
}

void SimDesktop::close_window(WindowHandle window) {
  auto lk = model_->lock();
  model_->close_locked(window);
}

void SimDesktop::close_window_after(WindowHandle window, Nanos delay) {
  auto lk = model_->lock();
  model_->after_locked(delay, [m = model_.get(), window] { m->close_locked(window); });
}

void SimDesktop::bring_to_front_after(WindowHandle window, Nanos delay) {
  auto lk = model_->lock();
  model_->after_locked(delay, [m = model_.get(), window] { m->set_foreground_locked(window); });
}

void SimDesktop::set_title(WindowHandle window, std::string_view title) {
  auto lk = model_->lock();
  model_->window_any_locked(window).title = utf8::to_utf16(title);
}

void SimDesktop::set_window_visible(WindowHandle window, bool visible) {
  auto lk = model_->lock();
  SimWindow* w = model_->window_locked(window);
  if (!w || w->visible == visible) return;
  w->visible = visible;
  model_->log_locked(JournalKind::kWindow,
                     std::string(visible ? "window show " : "window hide ") + handle_text(window));
}

void SimDesktop::user_press(std::uint32_t vk) {
  auto lk = model_->lock();
  model_->user_keys_locked({key_event(vk, false)});
}

void SimDesktop::user_release(std::uint32_t vk) {
  auto lk = model_->lock();
  model_->user_keys_locked({key_event(vk, true)});
}

void SimDesktop::user_tap(std::uint32_t vk) {
  auto lk = model_->lock();
  model_->user_keys_locked({key_event(vk, false), key_event(vk, true)});
}

void SimDesktop::user_type(std::string_view text) {
  auto lk = model_->lock();
  model_->user_keys_locked(typing_events(text));
}

void SimDesktop::user_release_after(std::uint32_t vk, Nanos delay) {
  auto lk = model_->lock();
  model_->after_locked(delay, [m = model_.get(), vk] { m->user_keys_locked({key_event(vk, true)}); });
}

void SimDesktop::user_type_after(Nanos delay, const std::string& text) {
  auto lk = model_->lock();
  model_->after_locked(delay, [m = model_.get(), events = typing_events(text)] { m->user_keys_locked(events); });
}

void SimDesktop::user_mouse(std::uint32_t message) {
  auto lk = model_->lock();
  char buf[32];
  std::snprintf(buf, sizeof buf, "user mouse 0x%X", message);
  model_->log_locked(JournalKind::kUser, buf);
  MouseRecord rec;
  rec.message = message;
  model_->feed_hooks_locked(rec);
}

// --- fields ---

std::string SimDesktop::text(FieldId field) const { return utf8::from_utf16(units(field)); }

std::u16string SimDesktop::units(FieldId field) const {
  auto lk = model_->lock();
  return model_->field_locked(field).text;
}

void SimDesktop::set_text(FieldId field, std::string_view text) {
  auto lk = model_->lock();
  model_->set_field_text_locked(model_->field_locked(field), utf8::to_utf16(text));
  model_->log_locked(JournalKind::kUser, "user text field " + std::to_string(field) + " " + quoted(text));
}

void SimDesktop::select(FieldId field, std::size_t anchor, std::size_t caret) {
  auto lk = model_->lock();
  SimField& f = model_->field_locked(field);
  f.anchor = std::min(anchor, f.text.size());
  f.caret = std::min(caret, f.text.size());
}

std::pair<std::size_t, std::size_t> SimDesktop::selection(FieldId field) const {
  auto lk = model_->lock();
  const SimField& f = model_->field_locked(field);
  return {f.anchor, f.caret};
}

std::string SimDesktop::selected_text(FieldId field) const {
  auto lk = model_->lock();
  return utf8::from_utf16(model_->selected_units_locked(model_->field_locked(field)));
}

std::optional<std::string> SimDesktop::html(FieldId field) const {
  auto lk = model_->lock();
  return model_->field_locked(field).html;
}

FieldId SimDesktop::focused_field() const {
  auto lk = model_->lock();
  return model_->focused_field_locked();
}

void SimDesktop::set_paste_mode(FieldId field, PasteMode mode, Nanos delay) {
  auto lk = model_->lock();
  SimField& f = model_->field_locked(field);
  f.paste_mode = mode;
  f.paste_delay = delay;
}

void SimDesktop::set_copy_latency(FieldId field, Nanos latency) {
  auto lk = model_->lock();
  model_->field_locked(field).copy_latency = latency;
}

void SimDesktop::set_cut_ignored(FieldId field, bool ignored) {
  auto lk = model_->lock();
  model_->field_locked(field).cut_ignored = ignored;
}

void SimDesktop::set_uia(FieldId field, const UiaSpec& spec) {
  auto lk = model_->lock();
  SimField& f = model_->field_locked(field);
  f.uia = spec;
  apply_uia(model_->elements[f.element], spec);
}

// --- control behaviour ---

void SimDesktop::set_hung(WindowHandle window, bool hung) {
  auto lk = model_->lock();
  model_->window_any_locked(window).hung = hung;
}

void SimDesktop::set_message_latency(WindowHandle window, Nanos latency) {
  auto lk = model_->lock();
  model_->window_any_locked(window).latency = latency;
}

void SimDesktop::fail_message(WindowHandle window, std::uint32_t message_id) {
  auto lk = model_->lock();
  model_->window_any_locked(window).failing_messages.insert(message_id);
}

void SimDesktop::ignore_message(WindowHandle window, std::uint32_t message_id) {
  auto lk = model_->lock();
  model_->window_any_locked(window).ignored_messages.insert(message_id);
}

void SimDesktop::set_refuse_foreground(WindowHandle window, bool refuse) {
  auto lk = model_->lock();
  model_->window_any_locked(window).refuse_foreground = refuse;
}

void SimDesktop::hang_app(const SimApp& app) {
  auto lk = model_->lock();
  for (auto& [h, w] : model_->windows) {
    if (w.pid != app.pid) continue;
    w.hung = true;
    for (FieldId id : w.fields) model_->field_locked(id).uia.never_answers = true;
  }
}

// --- faults ---

void SimDesktop::inject(SimOp op, const Fault& fault) {
  auto lk = model_->lock();
  model_->faults[op] = fault;
  model_->call_counts[op] = 0;
}

void SimDesktop::clear_fault(SimOp op) {
  auto lk = model_->lock();
  model_->faults.erase(op);
}

std::size_t SimDesktop::calls(SimOp op) const {
  auto lk = model_->lock();
  auto it = model_->call_counts.find(op);
  return it == model_->call_counts.end() ? 0 : it->second;
}

void SimDesktop::release_hangs() {
  std::lock_guard g(model_->m);
  ++model_->hang_generation;
  model_->cond.notify_all();
}

// --- clipboard ---

std::optional<std::string> SimDesktop::clipboard_text() const {
  auto lk = model_->lock();
  if (!model_->clip_text) return std::nullopt;
  return utf8::from_utf16(*model_->clip_text);
}

std::optional<std::string> SimDesktop::clipboard_format(std::string_view name) const {
  auto lk = model_->lock();
  return model_->block_locked(name);
}

std::optional<ClipboardImage> SimDesktop::clipboard_image() const {
  auto lk = model_->lock();
  return model_->clip_image;
}

void SimDesktop::set_clipboard_text(std::string_view text) {
  auto lk = model_->lock();
  model_->clip_set_text_locked(utf8::to_utf16(text));
}

void SimDesktop::set_clipboard_html(std::string_view fragment, std::string_view alt_text) {
  auto lk = model_->lock();
  model_->clip_set_html_locked(fragment, utf8::to_utf16(alt_text));
}

void SimDesktop::set_clipboard_rtf(std::string_view rtf, std::string_view alt_text) {
  auto lk = model_->lock();
  model_->clip_set_text_locked(utf8::to_utf16(alt_text));
  model_->clip_blocks[model_->format_id_locked(kRtfFormatName)] = std::string(rtf);
}

void SimDesktop::set_clipboard_image(const ClipboardImage& image) {
  auto lk = model_->lock();
  model_->clip_clear_locked();
  model_->clip_image = image;
}

void SimDesktop::empty_clipboard() {
  auto lk = model_->lock();
  model_->clip_clear_locked();
}

void SimDesktop::set_block_slack(std::string_view format_name, std::size_t bytes) {
  auto lk = model_->lock();
  const std::uint32_t id = format_name.empty() ? clip_format::kUnicodeText : model_->format_id_locked(format_name);
  model_->clip_slack[id] = bytes;
}

void SimDesktop::set_short_image_read(bool short_read) {
  auto lk = model_->lock();
  model_->clip_short_image = short_read;
}

ClipboardSnapshot SimDesktop::clipboard_snapshot() const {
  auto lk = model_->lock();
  return ClipboardSnapshot{model_->clip_text, model_->clip_image, [&] {
                             std::map<std::uint32_t, std::vector<std::uint8_t>> out;
                             for (const auto& [id, bytes] : model_->clip_blocks)
                               out[id].assign(bytes.begin(), bytes.end());
                             return out;
                           }()};
}

void SimDesktop::clipboard_restore(const ClipboardSnapshot& snapshot) {
  auto lk = model_->lock();
  model_->clip_text = snapshot.text;
  model_->clip_image = snapshot.image;
  model_->clip_blocks.clear();
  for (const auto& [id, bytes] : snapshot.blocks) model_->clip_blocks[id].assign(bytes.begin(), bytes.end());
  ++model_->clip_sequence;
}

std::uint32_t SimDesktop::clipboard_sequence() const {
  auto lk = model_->lock();
  return model_->clip_sequence;
}

std::size_t SimDesktop::clipboard_opens() const {
  auto lk = model_->lock();
  return model_->clip_opens;
}

std::size_t SimDesktop::clipboard_closes() const {
  auto lk = model_->lock();
  return model_->clip_closes;
}

// --- keys and hooks ---

bool SimDesktop::key_down(std::uint32_t vk) const {
  auto lk = model_->lock();
  return model_->key_down_locked(vk);
}

std::size_t SimDesktop::hook_pass_through_count() const {
  auto lk = model_->lock();
  return model_->hook_pass_through;
}

std::size_t SimDesktop::installed_keyboard_hooks() const {
  auto lk = model_->lock();
  std::size_t n = 0;
  for (const HookThread& h : model_->hook_threads) n += h.keyboard ? 1 : 0;
  return n;
}

// --- screen ---

void SimDesktop::set_monitors(std::vector<MonitorInfo> monitors) {
  auto lk = model_->lock();
  model_->monitors = std::move(monitors);
}

void SimDesktop::set_cursor(Point p) {
  auto lk = model_->lock();
  model_->cursor = p;
}

void SimDesktop::paint(const Rect& area, std::uint32_t bgra) {
  auto lk = model_->lock();
  model_->paints.push_back({area, bgra, nullptr});
}

void SimDesktop::paint_picture(const Rect& area, std::vector<std::uint32_t> bgra) {
  const auto count = static_cast<std::uint64_t>(area.width()) * static_cast<std::uint64_t>(area.height());
  if (area.empty() || bgra.size() != count) return;
  auto lk = model_->lock();
  model_->paints.push_back({area, 0, std::make_shared<const std::vector<std::uint32_t>>(std::move(bgra))});
}

std::uint32_t SimDesktop::pattern_pixel(std::int32_t x, std::int32_t y) {
  const auto ux = static_cast<std::uint32_t>(x);
  const auto uy = static_cast<std::uint32_t>(y);
  const std::uint32_t blue = ux & 0xFF;
  const std::uint32_t green = uy & 0xFF;
  const std::uint32_t red = ((ux >> 8) & 0x0F) | (((uy >> 8) & 0x0F) << 4);
  return blue | (green << 8) | (red << 16) | (0xFFu << 24);
}

// --- global hotkeys ---

void SimDesktop::hold_hotkey_elsewhere(const Hotkey& hotkey) {
  auto lk = model_->lock();
  model_->foreign_hotkeys.push_back(hotkey);
}

void SimDesktop::set_hotkey_loop(EventLoop& loop) {
  auto lk = model_->lock();
  model_->hotkey_loop = &loop;
}

bool SimDesktop::press_hotkey(const Hotkey& hotkey, HotkeyState state) {
  GlobalHotkeys::Handler handler;
  EventLoop* loop = nullptr;
  {
    auto lk = model_->lock();
    for (const auto& [h, fn] : model_->hotkeys) {
      if (h == hotkey) handler = fn;
    }
    model_->log_locked(JournalKind::kUser, "user hotkey " + hotkey_text(hotkey) +
                                               (state == HotkeyState::kPressed ? " pressed" : " released") +
                                               (handler ? "" : " (not registered)"));
    loop = model_->hotkey_loop;
  }
  if (!handler) return false;
  if (!loop) throw std::logic_error("simulated desktop: set_hotkey_loop before pressing hotkeys");
  loop->post([handler, state] { handler(state); });
  return true;
}

std::vector<Hotkey> SimDesktop::registered_hotkeys() const {
  auto lk = model_->lock();
  std::vector<Hotkey> out;
  for (const auto& [h, fn] : model_->hotkeys) out.push_back(h);
  return out;
}

// --- text recognition ---

void SimDesktop::set_ocr_text(std::string text) {
  auto lk = model_->lock();
  model_->ocr_text = std::move(text);
}

std::vector<SimDesktop::OcrInput> SimDesktop::ocr_inputs() const {
  auto lk = model_->lock();
  return model_->ocr_inputs;
}

// --- registry ---

std::optional<RegValue> SimDesktop::registry_value(RegHive hive, std::u16string_view key,
                                                   std::u16string_view name) const {
  auto lk = model_->lock();
  auto it = model_->registry.find(RegKey{hive, ascii_lower16(key), ascii_lower16(name)});
  if (it == model_->registry.end()) return std::nullopt;
  return it->second;
}

void SimDesktop::deny_registry_key(RegHive hive, std::u16string_view key) {
  auto lk = model_->lock();
  model_->denied_keys.insert({hive, ascii_lower16(key)});
}

std::size_t SimDesktop::registry_writes() const {
  auto lk = model_->lock();
  return model_->registry_writes;
}

// --- journal ---

SimJournal& SimDesktop::journal() { return model_->journal; }

void SimDesktop::journal_sleeps(FakeClock& clock) {
  {
    auto lk = model_->lock();
    model_->sleep_clock = &clock;
  }
  clock.set_sleep_observer([m = model_.get()](Nanos d) {
    auto lk = m->lock();
    const auto ms = std::chrono::duration_cast<Millis>(d).count();
    m->log_locked(JournalKind::kSleep, "sleep " + std::to_string(ms) + "ms");
  });
}

void SimDesktop::note(const std::string& text) {
  auto lk = model_->lock();
  model_->log_locked(JournalKind::kNote, "note " + text);
}

Nanos SimDesktop::elapsed() const {
  auto lk = model_->lock();
  return model_->offset_locked();
}

}  // namespace twk::platform::sim
