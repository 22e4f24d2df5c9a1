#include "platform/x11/x11_accessibility.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>

#include "base/utf8.h"
#include "platform/diag.h"
#include "platform/x11/accessibility_switch.h"
#include "platform/x11/atspi_text.h"
#include "platform/x11/atspi_thread.h"
#include "platform/x11/xlib_handlers.h"

namespace twk::platform::x11 {

namespace {

using namespace std::chrono_literals;

// Each bus call of the library gives up after this long, so a hung
// application holds the accessibility thread no longer than that per call.
constexpr int kBusCallTimeoutMs = 400;
// The first call to an application that has just started may take longer.
constexpr int kBusStartupTimeoutMs = 3000;
// How long a caller waits for one element call (a few bus calls).
constexpr auto kElementCallLimit = 1500ms;
// A search for the focused element of an application that sent no focus
// event (it had the focus before we started) looks at this many nodes.
constexpr int kFocusSearchNodes = 600;
constexpr int kFocusSearchDepth = 40;
// The accessibility tree and the window system may round a frame's place
// and size differently by this many pixels.
constexpr int kFrameSlack = 2;
// Control handles kept for the focused text controls met lately.
constexpr std::size_t kControlHandlesKept = 32;
// Texts longer than this (characters) read as unreadable: no field a
// person edits holds more, and a page's whole document may.
// Every read asks for at most this many.
constexpr int kMaxTextChars = 4 * 1024 * 1024;

// ---- on the accessibility thread only ----

struct Unref {
  void operator()(gpointer p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <class T>
using GRef = std::unique_ptr<T, Unref>;

void clear_error(GError*& error) {
  if (error != nullptr) g_error_free(error);
  error = nullptr;
}

std::uint32_t process_of(AtspiAccessible* acc) {
  GError* error = nullptr;
  const guint pid = atspi_accessible_get_process_id(acc, &error);
  const bool failed = error != nullptr;
  clear_error(error);
  return failed ? 0 : pid;
}

int role_of(AtspiAccessible* acc) {
  GError* error = nullptr;
  const AtspiRole role = atspi_accessible_get_role(acc, &error);
  const bool failed = error != nullptr;
  clear_error(error);
  return failed ? ATSPI_ROLE_INVALID : role;
}

bool has_state(AtspiAccessible* acc, AtspiStateType state) {
  GRef<AtspiStateSet> set(atspi_accessible_get_state_set(acc));
  return set && atspi_state_set_contains(set.get(), state);
}

bool is_password(AtspiAccessible* acc) { return role_of(acc) == ATSPI_ROLE_PASSWORD_TEXT; }

// The characters [start, end) of a text as UTF-16; nullopt when they
// cannot be read, or when the answer is not readable as it stands (more
// characters than asked, an embedded object: see readable_text).
std::optional<std::u16string> read_chars(AtspiText* text, int start, int end) {
  GError* error = nullptr;
  gchar* raw = atspi_text_get_text(text, start, end, &error);
  // A call that failed (no answer within the bus time-out among them) still
  // answers an empty text: that is no text read, never an empty field.
  const bool failed = error != nullptr;
  clear_error(error);
  if (failed || raw == nullptr) {
    g_free(raw);
    return std::nullopt;
  }
  auto out = readable_text(raw, static_cast<std::size_t>(end - start));
  g_free(raw);
  return out;
}

// A text of the application's own making (a paragraph, a value) as UTF-16;
// nullopt when absent, longer than a text read at all, or holding an
// embedded object.
std::optional<std::u16string> bounded_text(const gchar* raw) {
  if (raw == nullptr) return std::nullopt;
  return readable_text(raw, kMaxTextChars);
}

// Whether the character at `offset` stands for an object embedded in the
// text. A browser's editable block puts its caret there when the caret is
// in one of its paragraphs after the first: the text before that offset is
// then not what a person sees before the caret.
bool object_at(AtspiText* text, int offset) {
  GError* error = nullptr;
  const guint c = atspi_text_get_character_at_offset(text, offset, &error);
  clear_error(error);
  return c == kObjectReplacement;
}

// The whole text as UTF-16; nullopt when it cannot be read or is too long.
std::optional<std::u16string> whole_text(AtspiAccessible* acc) {
  GRef<AtspiText> text(atspi_accessible_get_text_iface(acc));
  if (!text) return std::nullopt;
  GError* error = nullptr;
  const gint count = atspi_text_get_character_count(text.get(), &error);
  if (error != nullptr || count < 0 || count > kMaxTextChars) {
    clear_error(error);
    return std::nullopt;
  }
  auto read = read_chars(text.get(), 0, count);
  if (!read) return std::nullopt;
  // An application that has just gone away may still answer an empty text
  // before the library notices: an empty answer counts only from a live one.
  if (read->empty() && process_of(acc) == 0) return std::nullopt;
  return read;
}

struct CharRange {
  int start = 0;
  int end = 0;
};

// The first selection, or the caret as an empty range.
std::optional<CharRange> selection_of(AtspiAccessible* acc) {
  GRef<AtspiText> text(atspi_accessible_get_text_iface(acc));
  if (!text) return std::nullopt;
  GError* error = nullptr;
  const gint n = atspi_text_get_n_selections(text.get(), &error);
  clear_error(error);
  if (n > 0) {
    AtspiRange* range = atspi_text_get_selection(text.get(), 0, &error);
    clear_error(error);
    if (range != nullptr) {
      CharRange out{std::min(range->start_offset, range->end_offset), std::max(range->start_offset, range->end_offset)};
      g_free(range);
      if (out.start >= 0 && out.end > out.start) return out;
    }
  }
  const gint caret = atspi_text_get_caret_offset(text.get(), &error);
  const bool failed = error != nullptr || caret < 0;
  clear_error(error);
  if (failed) return std::nullopt;
  return CharRange{caret, caret};
}

// The state every call shares, owned jointly by the interface object and
// by work still queued on the thread.
struct Core {
  AtspiThread thread;
  std::mutex foreground_mutex;
  std::function<std::uint32_t()> foreground_pid;
  std::function<std::optional<X11Accessibility::ForegroundFrame>()> foreground_frame;

  // On the thread.
  AtspiEventListener* focus_listener = nullptr;
  AtspiAccessible* last_focus = nullptr;                           // the source of the last focus event (a reference)
  std::uint32_t last_focus_pid = 0;                                // its process, asked once per event
  std::deque<std::pair<WindowHandle, AtspiAccessible*>> controls;  // referenced
  std::uint64_t next_control = 1;

  std::uint32_t foreground() {
    std::lock_guard lock(foreground_mutex);
    return foreground_pid ? foreground_pid() : 0;
  }

  std::optional<X11Accessibility::ForegroundFrame> front_frame() {
    std::lock_guard lock(foreground_mutex);
    return foreground_frame ? foreground_frame() : std::nullopt;
  }

  void remember_focus(AtspiAccessible* acc) {
    if (last_focus != nullptr) g_object_unref(last_focus);
    last_focus = acc != nullptr ? static_cast<AtspiAccessible*>(g_object_ref(acc)) : nullptr;
    last_focus_pid = acc != nullptr ? process_of(acc) : 0;
  }

  // The element with the keyboard focus in process `pid` (a new reference);
  // `front` is the window in front.
  AtspiAccessible* focused_in(std::uint32_t pid, const std::optional<X11Accessibility::ForegroundFrame>& front) {
    if (pid == 0) return nullptr;
    if (last_focus != nullptr && last_focus_pid == pid && has_state(last_focus, ATSPI_STATE_FOCUSED)) {
      return static_cast<AtspiAccessible*>(g_object_ref(last_focus));
    }
    if (AtspiAccessible* found = search_focus(pid)) {
      // Kept as if it had announced itself: under a key grab later on it
      // is still the field found here, event or not.
      remember_focus(found);
      return found;
    }
    // Nothing in the application claims the focus while its window is in
    // front: the window is getting its focus back. A key grab (a shortcut
    // held down, ours or another program's) takes the focus from the window
    // until the keys are let go, and the toolkit clears its field's focused
    // state meanwhile; the field is still the one it last reported focused,
    // and it is where keys go once the grab ends. Only while its own window
    // is the one in front, though: another window of the same application
    // with nothing focusable in it may be in front, and a field behind it
    // is nobody's focus.
    if (last_focus != nullptr && last_focus_pid == pid && still_shown(last_focus) &&
        frame_in_front(last_focus, front)) {
      return static_cast<AtspiAccessible*>(g_object_ref(last_focus));
    }
    return nullptr;
  }

  // Whether the top-level window of `acc` is the window in front: it says
  // it is active, or it has the title and the place of the window in front.
  static bool frame_in_front(AtspiAccessible* acc, const std::optional<X11Accessibility::ForegroundFrame>& front) {
    GRef<AtspiAccessible> frame(top_level_of(acc));
    if (!frame) return false;
    GRef<AtspiStateSet> set(atspi_accessible_get_state_set(frame.get()));
    if (set && atspi_state_set_contains(set.get(), ATSPI_STATE_ACTIVE)) return true;
    if (!front) return false;
    GError* error = nullptr;
    gchar* name = atspi_accessible_get_name(frame.get(), &error);
    clear_error(error);
    const bool same_title = name != nullptr && front->title == name;
    g_free(name);
    if (!same_title) return false;
    GRef<AtspiComponent> component(atspi_accessible_get_component_iface(frame.get()));
    if (!component) return false;
    AtspiRect* at = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, &error);
    clear_error(error);
    if (at == nullptr) return false;
    const Rect& r = front->rect;
    const bool same = std::abs(at->x - r.left) <= kFrameSlack && std::abs(at->y - r.top) <= kFrameSlack &&
                      std::abs(at->width - r.width()) <= kFrameSlack &&
                      std::abs(at->height - r.height()) <= kFrameSlack;
    g_free(at);
    return same;
  }

  // The child of the application that holds `acc` (a new reference): its
  // top-level window.
  static AtspiAccessible* top_level_of(AtspiAccessible* acc) {
    auto* node = static_cast<AtspiAccessible*>(g_object_ref(acc));
    for (int depth = 0; depth <= kFocusSearchDepth; ++depth) {
      GError* error = nullptr;
      AtspiAccessible* parent = atspi_accessible_get_parent(node, &error);
      clear_error(error);
      if (parent == nullptr) break;
      if (atspi_accessible_get_role(parent, &error) == ATSPI_ROLE_APPLICATION) {
        clear_error(error);
        g_object_unref(parent);
        return node;
      }
      clear_error(error);
      g_object_unref(node);
      node = parent;
    }
    g_object_unref(node);
    return nullptr;
  }

  static bool still_shown(AtspiAccessible* acc) {
    GRef<AtspiStateSet> set(atspi_accessible_get_state_set(acc));
    return set && !atspi_state_set_contains(set.get(), ATSPI_STATE_DEFUNCT) &&
           atspi_state_set_contains(set.get(), ATSPI_STATE_SHOWING);
  }

  // An application that had the focus before we listened sent no event:
  // search its tree for the deepest focused element.
  static AtspiAccessible* search_focus(std::uint32_t pid) {
    GRef<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return nullptr;
    GError* error = nullptr;
    const gint apps = atspi_accessible_get_child_count(desktop.get(), &error);
    clear_error(error);
    for (gint i = 0; i < apps; ++i) {
      GRef<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), i, &error));
      clear_error(error);
      if (!app || process_of(app.get()) != pid) continue;
      int budget = kFocusSearchNodes;
      return deepest_focused(app.get(), 0, budget);
    }
    return nullptr;
  }

  static AtspiAccessible* deepest_focused(AtspiAccessible* node, int depth, int& budget) {
    if (--budget < 0 || depth > kFocusSearchDepth) return nullptr;
    GRef<AtspiStateSet> states(atspi_accessible_get_state_set(node));
    // Hidden parts of the tree hold no focus.
    if (states && depth > 0 && !atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING) &&
        !atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED)) {
      return nullptr;
    }
    GError* error = nullptr;
    const gint children = atspi_accessible_get_child_count(node, &error);
    clear_error(error);
    for (gint i = 0; i < children && budget > 0; ++i) {
      GRef<AtspiAccessible> child(atspi_accessible_get_child_at_index(node, i, &error));
      clear_error(error);
      if (!child) continue;
      if (AtspiAccessible* found = deepest_focused(child.get(), depth + 1, budget)) return found;
    }
    if (states && atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED)) {
      return static_cast<AtspiAccessible*>(g_object_ref(node));
    }
    return nullptr;
  }

  WindowHandle handle_for(AtspiAccessible* acc) {
    for (const auto& [handle, held] : controls) {
      if (held == acc) return handle;
    }
    const WindowHandle handle = kControlHandleBit | next_control++;
    controls.emplace_back(handle, static_cast<AtspiAccessible*>(g_object_ref(acc)));
    if (controls.size() > kControlHandlesKept) {
      g_object_unref(controls.front().second);
      controls.pop_front();
    }
    return handle;
  }

  AtspiAccessible* control(WindowHandle handle) {
    for (const auto& [h, held] : controls) {
      if (h == handle) return held;
    }
    return nullptr;
  }

  void release_all() {
    if (focus_listener != nullptr) {
      atspi_event_listener_deregister(focus_listener, "object:state-changed:focused", nullptr);
      g_object_unref(focus_listener);
      focus_listener = nullptr;
    }
    remember_focus(nullptr);
    for (auto& [handle, held] : controls) g_object_unref(held);
    controls.clear();
  }
};

// A reference to an accessible held outside the accessibility thread: the
// last holder, on whatever thread, hands the release to that thread, which
// owns the library's caches.
using AccRef = std::shared_ptr<AtspiAccessible>;

AccRef hold(const std::shared_ptr<Core>& core, AtspiAccessible* acc) {
  std::weak_ptr<Core> weak = core;
  return AccRef(acc, [weak](AtspiAccessible* p) {
    if (p == nullptr) return;
    if (auto alive = weak.lock()) {
      if (alive->thread.on_thread()) {
        g_object_unref(p);
      } else {
        alive->thread.post([p] { g_object_unref(p); });
      }
    }
    // With the thread gone the library is gone with it: nothing to release.
  });
}

void on_focus_event(AtspiEvent* event, void* data) {
  auto* core = static_cast<Core*>(data);
  if (event->detail1 == 1 && event->source != nullptr) core->remember_focus(event->source);
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

// ---- the automation interface ----

class AtspiElement final : public AutomationElement {
 public:
  AtspiElement(std::shared_ptr<Core> core, AccRef acc) : core_(std::move(core)), acc_(std::move(acc)) {}

  std::optional<std::int32_t> control_type() override {
    return on_thread<std::int32_t>([](AtspiAccessible* acc) -> std::optional<std::int32_t> {
      const int role = role_of(acc);
      if (role == ATSPI_ROLE_INVALID) return std::nullopt;
      return control_type_of_role(role);
    });
  }

  bool has_pattern(std::int32_t pattern) override {
    return on_thread<bool>([pattern](AtspiAccessible* acc) -> std::optional<bool> {
             if (is_password(acc)) return false;
             if (pattern == uia::kTextPattern || pattern == uia::kTextPattern2) {
               GRef<AtspiText> text(atspi_accessible_get_text_iface(acc));
               return text != nullptr;
             }
             if (pattern == uia::kValuePattern) {
               GRef<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(acc));
               GRef<AtspiValue> value(atspi_accessible_get_value_iface(acc));
               return editable != nullptr || value != nullptr;
             }
             return false;
           })
        .value_or(false);
  }

  std::optional<std::u16string> first_selection_text(std::int32_t) override {
    return on_thread<std::u16string>([](AtspiAccessible* acc) -> std::optional<std::u16string> {
      if (is_password(acc)) return std::nullopt;
      auto range = selection_of(acc);
      if (!range) return std::nullopt;
      if (range->end == range->start) return std::u16string();
      // A longer selection reads as unreadable, as a longer whole text does.
      if (range->end - range->start > kMaxTextChars) return std::nullopt;
      GRef<AtspiText> text(atspi_accessible_get_text_iface(acc));
      if (!text) return std::nullopt;
      return read_chars(text.get(), range->start, range->end);
    });
  }

  std::optional<std::u16string> text_before_selection(std::int32_t) override {
    return on_thread<std::u16string>([](AtspiAccessible* acc) -> std::optional<std::u16string> {
      if (is_password(acc)) return std::nullopt;
      auto range = selection_of(acc);
      if (!range) return std::nullopt;
      GRef<AtspiText> text(atspi_accessible_get_text_iface(acc));
      if (!text || object_at(text.get(), range->start)) return std::nullopt;
      if (range->start == 0) return std::u16string();
      // The text nearest the selection is what its readers look at: a
      // longer text before it is cut at its start.
      return read_chars(text.get(), std::max(0, range->start - kMaxTextChars), range->start);
    });
  }

  std::optional<std::u16string> caret_paragraph_text() override {
    return on_thread<std::u16string>([](AtspiAccessible* acc) -> std::optional<std::u16string> {
      if (is_password(acc)) return std::nullopt;
      GRef<AtspiText> text(atspi_accessible_get_text_iface(acc));
      if (!text) return std::nullopt;
      GError* error = nullptr;
      const gint caret = atspi_text_get_caret_offset(text.get(), &error);
      clear_error(error);
      if (caret < 0 || object_at(text.get(), caret)) return std::nullopt;
      // The toolkit's own paragraph where it has one; GTK 3 answers none,
      // and the line around the caret is derived from the whole text.
      AtspiTextRange* range =
          atspi_text_get_string_at_offset(text.get(), caret, ATSPI_TEXT_GRANULARITY_PARAGRAPH, &error);
      clear_error(error);
      if (range != nullptr) {
        std::optional<std::u16string> found;
        if (range->content != nullptr && range->content[0] != '\0') {
          found = bounded_text(range->content);
          while (found && !found->empty() && (found->back() == u'\n' || found->back() == u'\r')) found->pop_back();
        }
        g_boxed_free(ATSPI_TYPE_TEXT_RANGE, range);
        if (found) return found;
      }
      auto whole = whole_text(acc);
      if (!whole) return std::nullopt;
      return paragraph_around(*whole, utf16_offset_of_char(*whole, static_cast<std::size_t>(caret)));
    });
  }

  std::optional<std::u16string> document_text(std::int32_t) override {
    return on_thread<std::u16string>([](AtspiAccessible* acc) -> std::optional<std::u16string> {
      if (is_password(acc)) return std::nullopt;
      return whole_text(acc);
    });
  }

  std::optional<std::u16string> value() override {
    return on_thread<std::u16string>([](AtspiAccessible* acc) -> std::optional<std::u16string> {
      if (is_password(acc)) return std::nullopt;
      GRef<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(acc));
      if (editable) return whole_text(acc);
      GRef<AtspiValue> value(atspi_accessible_get_value_iface(acc));
      if (!value) return std::nullopt;
      GError* error = nullptr;
      gchar* raw = atspi_value_get_text(value.get(), &error);
      clear_error(error);
      auto text = bounded_text(raw);
      g_free(raw);
      if (text && !text->empty()) return text;
      const double number = atspi_value_get_current_value(value.get(), &error);
      const bool failed = error != nullptr || !std::isfinite(number);
      clear_error(error);
      if (failed) return std::nullopt;
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%g", number);
      return utf8::to_utf16(buffer);
    });
  }

 private:
  template <class T>
  std::optional<T> on_thread(std::function<std::optional<T>(AtspiAccessible*)> fn) {
    auto answer = core_->thread.call<std::optional<T>>([fn = std::move(fn), acc = acc_] { return fn(acc.get()); },
                                                       kElementCallLimit);
    if (!answer) return std::nullopt;
    return std::move(*answer);
  }

  std::shared_ptr<Core> core_;
  AccRef acc_;
};

class AtspiClient final : public AutomationClient {
 public:
  explicit AtspiClient(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  ElementPtr focused_element() override {
    // Asked before the work is posted: the window system is not called
    // from the accessibility thread.
    const std::uint32_t pid = core_->foreground();
    if (pid == 0) return nullptr;
    auto front = core_->front_frame();
    // The reference is held as soon as it is taken, so one found after the
    // caller gave up is released with the unread answer.
    auto found = core_->thread.call<AccRef>(
        [core = core_, pid, front = std::move(front)]() -> AccRef {
          AtspiAccessible* acc = core->focused_in(pid, front);
          return acc != nullptr ? hold(core, acc) : nullptr;
        },
        kElementCallLimit);
    if (!found || !*found) return nullptr;
    return std::make_shared<AtspiElement>(core_, std::move(*found));
  }

  // The walk of the raw view is not offered: the focused element answers
  // for its own text, and a web page's tree is too large to walk per call.
  std::unique_ptr<AutomationTreeWalker> create_tree_walker() override { return nullptr; }

 private:
  std::shared_ptr<Core> core_;
};

class AtspiAccessibility final : public X11Accessibility {
 public:
  AtspiAccessibility(std::shared_ptr<Core> core, std::unique_ptr<AccessibilitySwitch> setting)
      : core_(std::move(core)), setting_(std::move(setting)) {}
  ~AtspiAccessibility() override {
    core_->thread.stop();
    setting_->end(DesktopEnding::kQuit, std::chrono::steady_clock::now() + kSwitchEndTimeout);
  }

  void end(DesktopEnding how, Instant deadline) override { setting_->end(how, deadline); }

  bool initialize_thread() override { return true; }
  void uninitialize_thread() override {}
  std::unique_ptr<AutomationClient> create_client() override { return std::make_unique<AtspiClient>(core_); }

  void set_foreground_pid(std::function<std::uint32_t()> source) override {
    std::lock_guard lock(core_->foreground_mutex);
    core_->foreground_pid = std::move(source);
  }

  void set_foreground_frame(std::function<std::optional<ForegroundFrame>()> source) override {
    std::lock_guard lock(core_->foreground_mutex);
    core_->foreground_frame = std::move(source);
  }

  WindowHandle focused_control(std::uint32_t pid) override {
    if (pid == 0) return kNoWindow;
    Core* core = core_.get();
    auto front = core_->front_frame();
    return core_->thread
        .call<WindowHandle>(
            [core, pid, front = std::move(front)]() -> WindowHandle {
              GRef<AtspiAccessible> acc(core->focused_in(pid, front));
              if (!acc || !is_plain_text_role(role_of(acc.get()))) return kNoWindow;
              // Only controls that take whole-text writes are edit controls;
              // a web field (no editable text) goes the automation road.
              GRef<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(acc.get()));
              GRef<AtspiText> text(atspi_accessible_get_text_iface(acc.get()));
              if (!editable || !text) return kNoWindow;
              return core->handle_for(acc.get());
            },
            kElementCallLimit)
        .value_or(kNoWindow);
  }

  bool is_control(WindowHandle control) override {
    Core* core = core_.get();
    return core_->thread
        .call<bool>([core, control] { return core->control(control) != nullptr && control_alive(core, control); },
                    kElementCallLimit)
        .value_or(false);
  }

  ThreadProcess control_process(WindowHandle control) override {
    Core* core = core_.get();
    return core_->thread
        .call<ThreadProcess>(
            [core, control]() -> ThreadProcess {
              AtspiAccessible* acc = core->control(control);
              if (acc == nullptr) return {};
              const std::uint32_t pid = process_of(acc);
              if (pid == 0) return {};
              // One GUI thread per application, as the window system says too.
              return ThreadProcess{pid, pid};
            },
            kElementCallLimit)
        .value_or(ThreadProcess{});
  }

  std::optional<std::u16string> control_class_name(WindowHandle control) override {
    Core* core = core_.get();
    return core_->thread
        .call<std::optional<std::u16string>>(
            [core, control]() -> std::optional<std::u16string> {
              if (core->control(control) == nullptr) return std::nullopt;
              return std::u16string(u"Edit");
            },
            kElementCallLimit)
        .value_or(std::nullopt);
  }

  std::optional<std::int64_t> send_control_message(WindowHandle control, const WindowMessage& message,
                                                   std::chrono::milliseconds timeout) override {
    Core* core = core_.get();
    // The message's text buffers live with the caller, who may give up:
    // the work reads and writes copies.
    const WindowMessage copy{message.id, message.wparam, message.lparam, nullptr, nullptr};
    std::optional<std::u16string> in;
    if (message.in_text != nullptr) in = *message.in_text;
    struct Answer {
      std::optional<std::int64_t> value;
      std::u16string out;
    };
    auto answer = core_->thread.call<Answer>(
        [core, control, copy, in]() -> Answer {
          AtspiAccessible* acc = core->control(control);
          if (acc == nullptr) return {};
          Answer a;
          a.value = answer_message(acc, copy, in, a.out);
          return a;
        },
        timeout);
    if (!answer || !answer->value) return std::nullopt;
    if (message.out_text != nullptr) *message.out_text = std::move(answer->out);
    return answer->value;
  }

 private:
  static bool control_alive(Core* core, WindowHandle control) {
    AtspiAccessible* acc = core->control(control);
    return acc != nullptr && !has_state(acc, ATSPI_STATE_DEFUNCT) && process_of(acc) != 0;
  }

  // The edit messages, answered from the accessible's text. Offsets at the
  // message are UTF-16 units, on the bus characters.
  static std::optional<std::int64_t> answer_message(AtspiAccessible* acc, const WindowMessage& m,
                                                    const std::optional<std::u16string>& in, std::u16string& out) {
    switch (m.id) {
      case wm::kGetTextLength: {
        auto text = whole_text(acc);
        if (!text) return std::nullopt;
        return static_cast<std::int64_t>(text->size());
      }
      case wm::kGetText: {
        auto text = whole_text(acc);
        if (!text || m.wparam == 0) return std::nullopt;
        out = text->substr(0, std::min<std::size_t>(text->size(), m.wparam - 1));
        return static_cast<std::int64_t>(out.size());
      }
      case wm::kGetSel: {
        auto text = whole_text(acc);
        auto range = selection_of(acc);
        if (!text || !range) return std::nullopt;
        const auto start = utf16_offset_of_char(*text, static_cast<std::size_t>(range->start));
        const auto end = utf16_offset_of_char(*text, static_cast<std::size_t>(range->end));
        return static_cast<std::int64_t>((std::min<std::size_t>(start, 0xFFFF)) |
                                         (std::min<std::size_t>(end, 0xFFFF) << 16));
      }
      case wm::kSetSel: {
        auto text = whole_text(acc);
        GRef<AtspiText> iface(atspi_accessible_get_text_iface(acc));
        if (!text || !iface) return std::nullopt;
        // -1 as the end selects to the end of the text.
        const std::size_t start_units = static_cast<std::size_t>(m.wparam);
        const std::size_t end_units = m.lparam < 0 ? text->size() : static_cast<std::size_t>(m.lparam);
        const auto start = static_cast<gint>(char_offset_of_utf16(*text, std::min(start_units, end_units)));
        const auto end = static_cast<gint>(char_offset_of_utf16(*text, std::max(start_units, end_units)));
        GError* error = nullptr;
        gboolean ok = FALSE;
        if (start == end) {
          ok = atspi_text_set_caret_offset(iface.get(), start, &error);
        } else {
          const gint n = atspi_text_get_n_selections(iface.get(), &error);
          clear_error(error);
          ok = n > 0 ? atspi_text_set_selection(iface.get(), 0, start, end, &error)
                     : atspi_text_add_selection(iface.get(), start, end, &error);
        }
        clear_error(error);
        if (!ok) return std::nullopt;
        return 1;
      }
      case wm::kSetText: {
        GRef<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(acc));
        if (!editable || !in) return std::nullopt;
        std::u16string units = *in;
        if (auto nul = units.find(u'\0'); nul != std::u16string::npos) units.resize(nul);
        GError* error = nullptr;
        const gboolean ok =
            atspi_editable_text_set_text_contents(editable.get(), utf8::from_utf16(units).c_str(), &error);
        clear_error(error);
        if (!ok) return std::nullopt;
        return 1;
      }
      default:
        // Paste, copy and the object request get no answer here, so the
        // callers' own roads (keys, the clipboard) run.
        return std::nullopt;
    }
  }

  std::shared_ptr<Core> core_;
  std::unique_ptr<AccessibilitySwitch> setting_;
};

}  // namespace

Result<std::unique_ptr<X11Accessibility>> X11Accessibility::open(const std::filesystem::path& records) {
  auto core = std::make_shared<Core>();
  // Before the library connects: applications started from now on expose
  // their text (those already running need a restart).
  auto setting = std::make_unique<AccessibilitySwitch>(records);
  Core* raw = core.get();
  // libatspi opens an Xlib display of its own to find the bus: its loss
  // must not end the program through Xlib's exit(1).
  install_xlib_handlers();
  Status started = core->thread.start(
      [raw]() -> Status {
        if (atspi_init() > 1) return fail("the accessibility bus cannot be reached");
        atspi_set_timeout(kBusCallTimeoutMs, kBusStartupTimeoutMs);
        raw->focus_listener = atspi_event_listener_new(on_focus_event, raw, nullptr);
        GError* error = nullptr;
        if (!atspi_event_listener_register(raw->focus_listener, "object:state-changed:focused", &error)) {
          std::string why = error != nullptr ? error->message : "unknown";
          clear_error(error);
          return fail("the accessibility focus events cannot be followed: " + why);
        }
        return {};
      },
      [raw] { raw->release_all(); });
  if (!started.ok()) {
    setting->end(DesktopEnding::kQuit, std::chrono::steady_clock::now() + kSwitchEndTimeout);
    return fail(started.error());
  }
  return std::unique_ptr<X11Accessibility>(new AtspiAccessibility(std::move(core), std::move(setting)));
}

}  // namespace twk::platform::x11
