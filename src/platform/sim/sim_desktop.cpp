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
  f.single_line = spec.single_line;
  f.enter_delay = spec.enter_delay;
  f.caret_key_delay = spec.caret_key_delay;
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

void SimDesktop::switch_keys_first_after(WindowHandle window, Nanos delay, Nanos name_delay) {
  auto lk = model_->lock();
  model_->after_locked(delay, [m = model_.get(), window] {
    m->keyboard = window;
    m->log_locked(JournalKind::kForeground, "keyboard " + handle_text(window));
  });
  model_->after_locked(delay + name_delay, [m = model_.get(), window] { m->set_foreground_locked(window); });
}

void SimDesktop::set_title(WindowHandle window, std::string_view title) {
  auto lk = model_->lock();
  model_->window_any_locked(window).title = utf8::to_utf16(title);
  model_->announce_locked(SimModel::Watched::kForegroundTitle);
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
  if (message == hook_msg::kLeftDown || message == hook_msg::kRightDown || message == hook_msg::kMiddleDown) {
    ++model_->user_presses;
  }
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

void SimDesktop::set_enter(FieldId field, bool line_break, Nanos delay) {
  auto lk = model_->lock();
  SimField& f = model_->field_locked(field);
  f.single_line = !line_break;
  f.enter_delay = delay;
}

void SimDesktop::set_caret_key_delay(FieldId field, Nanos delay) {
  auto lk = model_->lock();
  model_->field_locked(field).caret_key_delay = delay;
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

}  // namespace twk::platform::sim
