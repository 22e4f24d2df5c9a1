#include "host/x11_windows.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/x11/xlib_handlers.h"

// Xlib last: its macros (Status, None, Bool) must not reach other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace twk::host {
namespace {

struct Atoms {
  Atom client_list, active, state, above, skip_taskbar, skip_pager, hidden, wm_state, motif, wm_name, utf8, user_time;
};

class X11Windows final : public NativeWindows {
 public:
  explicit X11Windows(Display* d) : d_(d), root_(DefaultRootWindow(d)) {
    // Before the first request: a display lost under any of them would
    // otherwise end the process through Xlib's own exit.
    XSetIOErrorExitHandler(d_, &X11Windows::on_io_exit, this);
    platform::x11::set_display_handles_its_loss(d_, true);
    a_.client_list = XInternAtom(d_, "_NET_CLIENT_LIST", False);
    a_.active = XInternAtom(d_, "_NET_ACTIVE_WINDOW", False);
    a_.state = XInternAtom(d_, "_NET_WM_STATE", False);
    a_.above = XInternAtom(d_, "_NET_WM_STATE_ABOVE", False);
    a_.skip_taskbar = XInternAtom(d_, "_NET_WM_STATE_SKIP_TASKBAR", False);
    a_.skip_pager = XInternAtom(d_, "_NET_WM_STATE_SKIP_PAGER", False);
    a_.hidden = XInternAtom(d_, "_NET_WM_STATE_HIDDEN", False);
    a_.wm_state = XInternAtom(d_, "WM_STATE", False);
    a_.motif = XInternAtom(d_, "_MOTIF_WM_HINTS", False);
    a_.wm_name = XInternAtom(d_, "_NET_WM_NAME", False);
    a_.utf8 = XInternAtom(d_, "UTF8_STRING", False);
    a_.user_time = XInternAtom(d_, "_NET_WM_USER_TIME", False);
    // The root's own properties (client list, active window), and every new
    // top-level window: a watched one is named before it is mapped. A round
    // trip, so that a window another client makes once this returns is seen.
    XSelectInput(d_, root_, PropertyChangeMask | SubstructureNotifyMask);
    XSync(d_, False);
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { run(); });
  }

  ~X11Windows() override {
    stop_ = true;
    wake();
    if (thread_.joinable()) thread_.join();
    // After a lost connection the display is unusable; it is left as it is.
    platform::x11::set_display_handles_its_loss(d_, false);
    if (!lost_) XCloseDisplay(d_);
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
  }

  bool available() const override { return !lost_; }

  void set_listener(NativeListener* listener) override {
    std::lock_guard g(m_);
    listener_ = listener;
  }

  void watch(const std::string& instance, const std::string& title) override {
    queue([this, instance, title] {
      watched_[instance] = title;
      ever_watched_.insert(instance);
      for (auto& [w, name] : named_) {
        if (instance_of(w) == instance) {
          name = title;
          keep_name(w);
        }
      }
      scan_clients();
    });
  }

  void watch_hidden(const std::string& instance, const std::string& title) override {
    queue([this, instance] { hidden_.insert(instance); });
    watch(instance, title);
  }

  void watch_unfocused(const std::string& instance, const std::string& title) override {
    queue([this, instance] { unfocused_.insert(instance); });
    watch(instance, title);
  }

  void place_at_map(const std::string& instance, NativeRect rect, NativeColour background, NativeFlags flags) override {
    queue([this, instance, rect, background, flags] { placements_[instance] = Placement{rect, background, flags}; });
  }

  void place_hidden(NativeId id, NativeRect rect, NativeColour background) override {
    queue([this, id, rect, background] {
      const Window w = static_cast<Window>(id);
      // A window on the screen is the window manager's: the browser moves it.
      if (withdrawn_.count(w) == 0 && iconic_.count(w) == 0) return;
      place_before_map(w, rect, background);
    });
  }

  void unwatch(const std::string& instance) override {
    queue([this, instance] {
      watched_.erase(instance);
      hidden_.erase(instance);
      unfocused_.erase(instance);
      placements_.erase(instance);
    });
  }

  void show(NativeId id, bool activate_it) override {
    queue([this, id, activate_it] { show_now(static_cast<Window>(id), activate_it); });
  }

  // The browser takes a window that is merely unmapped for one still shown:
  // its page stays visible to itself, draws frames and blinks a focused
  // caret at rest. Once withdrawn and let go by the window manager (which
  // clears the window's state then), the window's state says hidden, which
  // the browser reads as minimized: the page is hidden and draws nothing.
  void hide(NativeId id) override {
    queue([this, id] {
      const Window w = static_cast<Window>(id);
      withdrawn_.insert(w);
      // One that started iconic and was never shown is withdrawn as it maps
      // (see MapNotify): it may not be mapped yet. A withdrawal then reaches
      // the window manager while it takes the window on, and it let go of
      // it mapped, on the screen at its frame's place, until the map's own
      // withdrawal took it off again: a window kept ready in sight briefly.
      if (iconic_.count(w) != 0) return;
      XWithdrawWindow(d_, w, DefaultScreen(d_));
    });
  }

  void activate(NativeId id) override {
    queue([this, id] {
      const Window w = static_cast<Window>(id);
      // Not shown since it was asked to start iconic (or withdrawn as it
      // came on the screen all the same): the window manager activates only
      // the windows it shows.
      if (iconic_.count(w) != 0) {
        show_now(w, true);
        return;
      }
      may_take_focus(static_cast<Window>(id));
      XRaiseWindow(d_, static_cast<Window>(id));
      request_active(static_cast<Window>(id));
    });
  }

  void return_focus() override {
    queue([this] {
      // A window that has vanished meanwhile only makes an ignored error.
      if (last_foreign_ != 0) request_active(last_foreign_);
    });
  }

  void set_flags(NativeId id, NativeFlags flags) override {
    queue([this, id, flags] {
      const Window w = static_cast<Window>(id);
      const NativeFlags before = flags_.count(w) != 0 ? flags_[w] : NativeFlags{false, false, !flags.decorations};
      flags_[w] = flags;
      // Both forms: the message for a window the manager holds, the
      // property for one it does not (withdrawn, or not mapped yet).
      write_state_property(w);
      if (flags.always_on_top != before.always_on_top || flags.skip_taskbar != before.skip_taskbar ||
          !known_flags_.count(w)) {
        send_state(w, flags.always_on_top, a_.above, 0);
        send_state(w, flags.skip_taskbar, a_.skip_taskbar, a_.skip_pager);
      }
      known_flags_.insert(w);
      if (flags.decorations != before.decorations) write_decorations(w, flags.decorations);
    });
  }

  void set_title(NativeId id, const std::string& title) override {
    queue([this, id, title] {
      const Window w = static_cast<Window>(id);
      named_[w] = title;
      write_name(w, title);
    });
  }

 private:
  void show_now(Window w, bool activate_it) {
    const bool mapping = iconic_.count(w) != 0 || withdrawn_.count(w) != 0;
    // A window that started iconic maps as a normal one from now on.
    if (iconic_.erase(w) != 0) set_initial_state(w, NormalState);
    withdrawn_.erase(w);
    // A withdrawn window lost its state to the window manager: it goes
    // back on the window before the map, as the hints say (without the
    // hidden state, so the browser draws the page again as it maps).
    write_state_property(w);
    // Mapped without the focus, it takes none, even a window that had it
    // before (a ready window that held a pop-up): the person's keys stay
    // where they go. A window already on the screen keeps what it has (a
    // late show must not undo the activation that came before it).
    if (activate_it) {
      may_take_focus(w);
    } else if (mapping) {
      not_focused_at_map(w);
    } else {
      no_user_time(w);
    }
    XMapRaised(d_, w);
    if (activate_it) request_active(w);
  }

  static void on_io_exit(Display*, void* self) {
    // Returning keeps the process alive; the display is not touched again.
    static_cast<X11Windows*>(self)->lost_ = true;
  }

  void queue(std::function<void()> fn) {
    if (lost_) return;
    {
      std::lock_guard g(m_);
      work_.push_back(std::move(fn));
    }
    wake();
  }

  bool run_queued() {
    std::vector<std::function<void()>> work;
    {
      std::lock_guard g(m_);
      work.swap(work_);
    }
    for (auto& fn : work) {
      if (!lost_) fn();
    }
    return !work.empty();
  }

  void wake() {
    if (wake_[1] < 0) return;
    const char c = 1;
    (void)!::write(wake_[1], &c, 1);
  }

  NativeListener* listener() {
    std::lock_guard g(m_);
    return listener_;
  }

  void request_active(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = a_.active;
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;  // from a pager: the window manager obeys
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  }

  void send_state(Window w, bool on, Atom first, Atom second) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = a_.state;
    e.xclient.format = 32;
    e.xclient.data.l[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD / _REMOVE
    e.xclient.data.l[1] = static_cast<long>(first);
    e.xclient.data.l[2] = static_cast<long>(second);
    e.xclient.data.l[3] = 2;
    XSendEvent(d_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  }

  void write_state_property(Window w) {
    auto it = flags_.find(w);
    const bool hidden = withdrawn_.count(w) != 0;
    if (it == flags_.end() && !hidden) return;
    const NativeFlags flags = it != flags_.end() ? it->second : NativeFlags{false, false, true};
    // Keep the states others set (maximized, ...), replace ours.
    std::vector<long> states;
    for (Atom a : read_atoms(w, a_.state)) {
      if (a != a_.above && a != a_.skip_taskbar && a != a_.skip_pager && a != a_.hidden) {
        states.push_back(static_cast<long>(a));
      }
    }
    if (flags.always_on_top) states.push_back(static_cast<long>(a_.above));
    if (hidden) states.push_back(static_cast<long>(a_.hidden));
    if (flags.skip_taskbar) {
      states.push_back(static_cast<long>(a_.skip_taskbar));
      states.push_back(static_cast<long>(a_.skip_pager));
    }
    XChangeProperty(d_, w, a_.state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(states.data()),
                    static_cast<int>(states.size()));
  }

  void write_decorations(Window w, bool decorations) {
    // flags: decorations given; decorations: all or none.
    long hints[5] = {2, 0, decorations ? 1 : 0, 0, 0};
    XChangeProperty(d_, w, a_.motif, a_.motif, 32, PropModeReplace, reinterpret_cast<unsigned char*>(hints), 5);
  }

  // The browser writes its own decorations hint as it makes a window (after
  // ours, before its map): ours goes back.
  void keep_decorations(Window w) {
    auto it = flags_.find(w);
    if (it == flags_.end()) return;
    const std::vector<Atom> hints = read_atoms(w, a_.motif);
    const bool ours = hints.size() >= 3 && (hints[0] & 2) != 0 && (hints[2] != 0) == it->second.decorations;
    if (!ours) write_decorations(w, it->second.decorations);
  }

  // A window not yet mapped takes its hints from its properties alone: the
  // window manager reads them as it takes the window.
  void style_before_map(Window w, NativeFlags flags) {
    flags_[w] = flags;
    write_state_property(w);
    write_decorations(w, flags.decorations);
  }

  bool window_manager_running() {
    Atom check = XInternAtom(d_, "_NET_SUPPORTING_WM_CHECK", False);
    return !read_atoms(root_, check).empty();
  }

  std::vector<Atom> read_atoms(Window w, Atom property) {
    std::vector<Atom> out;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, w, property, 0, 1024, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
      if (format == 32) {
        const auto* v = reinterpret_cast<const unsigned long*>(data);
        out.assign(v, v + count);
      }
      XFree(data);
    }
    return out;
  }

  std::string instance_of(Window w) {
    XClassHint hint{};
    std::string out;
    if (XGetClassHint(d_, w, &hint) != 0) {
      if (hint.res_name != nullptr) out = hint.res_name;
      if (hint.res_name != nullptr) XFree(hint.res_name);
      if (hint.res_class != nullptr) XFree(hint.res_class);
    }
    return out;
  }

  // Both names a window manager or a task list reads.
  void write_name(Window w, const std::string& title) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(title.data());
    const int size = static_cast<int>(title.size());
    XChangeProperty(d_, w, a_.wm_name, a_.utf8, 8, PropModeReplace, bytes, size);
    XChangeProperty(d_, w, XA_WM_NAME, a_.utf8, 8, PropModeReplace, bytes, size);
  }

  std::string read_text(Window w, Atom property) {
    std::string out;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, w, property, 0, 4096, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
      if (format == 8) out.assign(reinterpret_cast<const char*>(data), count);
      XFree(data);
    }
    return out;
  }

  // The browser names a window after its launch file, then after each page's
  // address while it loads: a named window gets its own name back at once.
  void keep_name(Window w) {
    auto it = named_.find(w);
    if (it == named_.end()) return;
    if (read_text(w, a_.wm_name) != it->second || read_text(w, XA_WM_NAME) != it->second) write_name(w, it->second);
  }

  // A new top-level window: named as soon as its class says it is watched
  // (the class comes before the window is mapped). Another program's window
  // is let go once its class says so: its property changes (a toolkit
  // stamps its user time at every key a person types) must not wake this
  // thread.
  void follow_new_window(Window w) {
    if (ever_watched_.empty() || named_.count(w) != 0) return;
    XSelectInput(d_, w, PropertyChangeMask | StructureNotifyMask);
    created_.insert(w);
    name_if_watched(w);
  }

  // A followed window whose class is known and is none of ours.
  void let_go_if_foreign(Window w, const std::string& instance) {
    if (instance.empty() || created_.count(w) == 0 || ever_watched_.count(instance) != 0 ||
        watched_.count(instance) != 0) {
      return;
    }
    created_.erase(w);
    if (found_.count(w) == 0) XSelectInput(d_, w, NoEventMask);
  }

  // The window's hints as they stand (none set: no flags).
  XWMHints wm_hints(Window w) {
    XWMHints hints{};
    if (XWMHints* had = XGetWMHints(d_, w)) {
      hints = *had;
      XFree(had);
    }
    return hints;
  }

  // The state the window manager gives the window at its first map.
  void set_initial_state(Window w, int state) {
    XWMHints hints = wm_hints(w);
    hints.flags |= StateHint;
    hints.initial_state = state;
    XSetWMHints(d_, w, &hints);
  }

  // A window that takes no input (the input hint off, and the browser
  // asks for no focus messages) is never given the keyboard focus by the
  // window manager, mapped active or not; the hint goes back on when the
  // window is shown with the focus or activated. A user time of 0 says the
  // same to a window manager that reads only that; the browser stamps its
  // own just before the map, so that alone loses the race on a busy
  // machine (it is set back to 0 as it comes, all the same).
  void not_focused_at_map(Window w) {
    unfocused_windows_.insert(w);
    set_input_hint(w, false);
    no_user_time(w);
  }

  // An unmapped window is not the window manager's yet: it is moved
  // itself, and its size hints say the place is the user's, so that the
  // window manager maps it there (as the browser's own hints would say of
  // the place the browser picked). Its background is what the display
  // paints it with at the map, until the browser's first frame: the
  // browser's own is its toolkit theme's window colour (a light grey).
  void place_before_map(Window w, const NativeRect& r, NativeColour background) {
    XWindowAttributes at{};
    if (XGetWindowAttributes(d_, w, &at) != 0 && at.visual != nullptr) {
      XSetWindowBackground(d_, w, pixel_of(at, background));
    }
    XFlush(d_);
    if (r.width == 0 || r.height == 0) return;
    XMoveResizeWindow(d_, w, r.x, r.y, r.width, r.height);
    XSizeHints* hints = XAllocSizeHints();
    if (hints == nullptr) return;
    long supplied = 0;
    if (XGetWMNormalHints(d_, w, hints, &supplied) == 0) hints->flags = 0;
    hints->flags |= USPosition | USSize;
    hints->x = r.x;
    hints->y = r.y;
    hints->width = static_cast<int>(r.width);
    hints->height = static_cast<int>(r.height);
    XSetWMNormalHints(d_, w, hints);
    XFree(hints);
    XFlush(d_);
  }

  // The pixel value of a colour in a true-colour window (the browser's are
  // 24-bit, or 32-bit with alpha under a compositor: made opaque there).
  static unsigned long pixel_of(const XWindowAttributes& at, NativeColour colour) {
    const Visual* v = at.visual;
    const auto channel = [](unsigned long mask, unsigned value) {
      if (mask == 0) return 0UL;
      int shift = 0;
      while (((mask >> shift) & 1UL) == 0) ++shift;
      const unsigned long max = mask >> shift;
      return ((value * max + 127) / 255) << shift;
    };
    const unsigned long rgb = v->red_mask | v->green_mask | v->blue_mask;
    const unsigned long alpha = at.depth == 32 ? 0xffffffffUL & ~rgb : 0UL;
    return channel(v->red_mask, (colour >> 16) & 0xffU) | channel(v->green_mask, (colour >> 8) & 0xffU) |
           channel(v->blue_mask, colour & 0xffU) | alpha;
  }

  // The window may take the focus from now on (before asking for it).
  void may_take_focus(Window w) {
    if (unfocused_windows_.erase(w) != 0) set_input_hint(w, true);
  }

  void set_input_hint(Window w, bool input) {
    XWMHints hints = wm_hints(w);
    hints.flags |= InputHint;
    hints.input = input ? True : False;
    XSetWMHints(d_, w, &hints);
    XFlush(d_);
  }

  bool takes_input(Window w) {
    const XWMHints hints = wm_hints(w);
    return (hints.flags & InputHint) == 0 || hints.input != False;
  }

  void no_user_time(Window w) {
    long zero = 0;
    XChangeProperty(d_, w, a_.user_time, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&zero), 1);
    XFlush(d_);
  }

  bool has_user_time(Window w) {
    const auto v = read_atoms(w, a_.user_time);
    return !v.empty() && v.front() != 0;
  }

  bool starts_iconic(Window w) {
    XWMHints* had = XGetWMHints(d_, w);
    const bool iconic = had != nullptr && (had->flags & StateHint) != 0 && had->initial_state == IconicState;
    if (had != nullptr) XFree(had);
    return iconic;
  }

  void name_if_watched(Window w) {
    if (named_.count(w) != 0) return;
    const std::string instance = instance_of(w);
    auto it = watched_.find(instance);
    if (it == watched_.end()) {
      // A window of ours whose page closed before the browser made it (a
      // pop-up over before it came): nobody wants it, and it goes as soon
      // as it is found; it must not take the focus meanwhile.
      if (ever_watched_.count(instance) != 0) not_focused_at_map(w);
      let_go_if_foreign(w, instance);
      return;
    }
    // Named before its first map: a window to keep off the screen starts
    // iconic (the browser maps it; the window manager leaves it unseen),
    // and must not take the focus from the window the person is in as the
    // browser maps it (a window kept ready is made while a pop-up is open).
    if (hidden_.count(instance) != 0) {
      iconic_.insert(w);
      set_initial_state(w, IconicState);
    }
    if (unfocused_.count(instance) != 0 || hidden_.count(instance) != 0) not_focused_at_map(w);
    if (auto place = placements_.find(instance); place != placements_.end()) {
      style_before_map(w, place->second.flags);
      place_before_map(w, place->second.rect, place->second.background);
      placements_.erase(place);
    }
    created_.erase(w);
    named_[w] = it->second;
    keep_name(w);
  }

  void scan_clients() {
    if (watched_.empty()) return;
    for (Atom a : read_atoms(root_, a_.client_list)) find_window(static_cast<Window>(a));
  }

  // A window of a watched instance becomes one of ours: its events are
  // followed and the driver hears of it, once.
  void find_window(Window w) {
    if (found_.count(w) != 0) return;
    const std::string instance = instance_of(w);
    if (watched_.count(instance) == 0) return;
    found_[w] = instance;
    XSelectInput(d_, w, StructureNotifyMask | PropertyChangeMask);
    name_if_watched(w);
    if (NativeListener* l = listener()) {
      l->native_found(instance, w);
      report_geometry(w);
    }
  }

  void report_geometry(Window w) {
    XWindowAttributes at{};
    if (XGetWindowAttributes(d_, w, &at) == 0) return;
    int x = 0, y = 0;
    Window child = 0;
    if (XTranslateCoordinates(d_, w, root_, 0, 0, &x, &y, &child) == 0) return;
    if (NativeListener* l = listener()) {
      l->native_geometry(w, x, y, static_cast<std::uint32_t>(at.width), static_cast<std::uint32_t>(at.height));
    }
  }

  void report_active() {
    auto list = read_atoms(root_, a_.active);
    const Window w = list.empty() ? 0 : static_cast<Window>(list.front());
    if (w == last_active_) return;
    last_active_ = w;
    if (w != 0 && found_.count(w) == 0) {
      if (ever_watched_.count(instance_of(w)) != 0) {
        // A window of ours nobody wants any more: the browser mapped (and
        // activated) it only after its page was closed, a pop-up that was
        // over before it came. It goes; the focus goes back.
        if (last_foreign_ != 0) request_active(last_foreign_);
        return;
      }
      last_foreign_ = w;
    }
    if (NativeListener* l = listener()) l->native_active(w == 0 ? 0 : found_.count(w) != 0 ? w : 1);
  }

  void handle(const XEvent& e) {
    switch (e.type) {
      case PropertyNotify:
        if (e.xproperty.window != root_) {
          // The window manager let go of a window we withdrew (it clears
          // these as it does): the hidden state goes on now, after it.
          if ((e.xproperty.atom == a_.state || e.xproperty.atom == a_.wm_state) &&
              e.xproperty.state == PropertyDelete && withdrawn_.count(e.xproperty.window) != 0) {
            write_state_property(e.xproperty.window);
            break;
          }
          if (e.xproperty.atom == XA_WM_CLASS && created_.count(e.xproperty.window) != 0) {
            name_if_watched(e.xproperty.window);
          } else if (e.xproperty.atom == XA_WM_HINTS) {
            // The browser wrote its own hints after ours, before the map.
            const Window w = e.xproperty.window;
            if (iconic_.count(w) != 0 && !starts_iconic(w)) set_initial_state(w, IconicState);
            if (unfocused_windows_.count(w) != 0 && takes_input(w)) set_input_hint(w, false);
          } else if (e.xproperty.atom == a_.user_time && e.xproperty.state == PropertyNewValue &&
                     unfocused_windows_.count(e.xproperty.window) != 0 && has_user_time(e.xproperty.window)) {
            no_user_time(e.xproperty.window);
          } else if (e.xproperty.atom == a_.wm_name || e.xproperty.atom == XA_WM_NAME) {
            keep_name(e.xproperty.window);
          } else if (e.xproperty.atom == a_.motif) {
            keep_decorations(e.xproperty.window);
          }
          break;
        }
        if (e.xproperty.atom == a_.client_list) scan_clients();
        if (e.xproperty.atom == a_.active) report_active();
        break;
      case CreateNotify:
        if (e.xcreatewindow.parent == root_ && e.xcreatewindow.override_redirect == 0) {
          follow_new_window(e.xcreatewindow.window);
        }
        break;
      case ConfigureNotify:
        if (found_.count(e.xconfigure.window) != 0) report_geometry(e.xconfigure.window);
        break;
      case MapNotify:
      case UnmapNotify: {
        const Window w = e.type == MapNotify ? e.xmap.window : e.xunmap.window;
        if (e.type == MapNotify && iconic_.count(w) != 0) {
          // Asked to start iconic, and mapped on the screen all the same:
          // the browser rewrote its hints right before its map, too late to
          // put ours back. It leaves the screen at once, not once found.
          withdrawn_.insert(w);
          XWithdrawWindow(d_, w, DefaultScreen(d_));
          // The window manager lets go of it for that, maybe before its
          // client list's change is read here (it is found from that list):
          // it is found now, or the driver would never hear of it.
          if (found_.count(w) == 0) {
            find_window(w);
            break;
          }
        }
        if (found_.count(w) == 0) break;
        // Without a window manager nothing clears the state: it is written
        // once the window is off the screen.
        if (e.type == UnmapNotify && withdrawn_.count(w) != 0 && !window_manager_running()) write_state_property(w);
        if (NativeListener* l = listener()) l->native_mapped(w, e.type == MapNotify);
        if (e.type == MapNotify) report_geometry(w);
        break;
      }
      case DestroyNotify: {
        const Window w = e.xdestroywindow.window;
        named_.erase(w);
        created_.erase(w);
        iconic_.erase(w);
        unfocused_windows_.erase(w);
        if (w == last_foreign_) last_foreign_ = 0;
        if (found_.erase(w) == 0) break;
        flags_.erase(w);
        known_flags_.erase(w);
        withdrawn_.erase(w);
        if (w == last_active_) last_active_ = 0;
        if (NativeListener* l = listener()) l->native_gone(w);
        break;
      }
      default:
        break;
    }
  }

  void run() {
    const int fd = ConnectionNumber(d_);
    while (!stop_ && !lost_) {
      // Queued work runs after every read from the display, before the
      // events read: a window watched just before another client made it
      // (the browser) is named as its creation is handled, not missed.
      while (!lost_) {
        const bool pending = XPending(d_) > 0;
        // The work's own requests may read events: Xlib's queue is looked
        // at again, so that nothing waits in it while the loop polls.
        if (run_queued()) continue;
        if (!pending) break;
        XEvent e;
        XNextEvent(d_, &e);
        handle(e);
      }
      if (lost_) break;
      // No Xlib call from the last look at the queue (XPending, which sent
      // what was asked) to the poll: even a flush reads what the server
      // sent meanwhile into Xlib's queue, where the poll never sees it, and
      // a window made right then waited for whatever came next.
      {
        std::lock_guard g(m_);
        if (!work_.empty()) continue;
      }
      pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(p, wake_[0] >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
      if ((p[1].revents & POLLIN) != 0) {
        char buf[64];
        while (::read(wake_[0], buf, sizeof buf) > 0) {
        }
      }
      if ((p[0].revents & (POLLHUP | POLLERR)) != 0) {
        // Let Xlib see the end, so that it reports it through the handler.
        (void)XPending(d_);
        if (!lost_) lost_ = true;
      }
    }
    if (lost_) {
      if (NativeListener* l = listener()) l->native_lost();
    }
  }

  Display* d_;
  Window root_;
  Atoms a_{};
  std::atomic<bool> stop_{false};
  std::atomic<bool> lost_{false};
  int wake_[2] = {-1, -1};
  std::mutex m_;
  NativeListener* listener_ = nullptr;       // under m_
  std::vector<std::function<void()>> work_;  // under m_
  // The display thread's own state.
  std::map<std::string, std::string> watched_;  // class instance -> the window's name
  std::set<std::string> ever_watched_;          // the class instances of every window of ours
  std::map<Window, std::string> found_;
  std::map<Window, std::string> named_;  // windows whose name is kept, with it
  std::set<Window> created_;             // new top-level windows whose class is not known yet
  std::set<std::string> hidden_;         // watched instances that start iconic
  std::set<std::string> unfocused_;      // watched instances the window manager is not to focus at map
  struct Placement {
    NativeRect rect;
    NativeColour background = 0;
    NativeFlags flags;
  };
  std::map<std::string, Placement> placements_;  // where and how the next window of an instance appears
  std::set<Window> unfocused_windows_;           // their windows, not activated since
  std::set<Window> iconic_;                      // windows asked to start iconic, not shown since
  std::map<Window, NativeFlags> flags_;
  std::set<Window> known_flags_;
  std::set<Window> withdrawn_;  // hidden by us: their state says hidden until shown again
  Window last_active_ = 0;
  Window last_foreign_ = 0;  // the last active window not of ours
  std::thread thread_;
};

}  // namespace

std::unique_ptr<NativeWindows> open_x11_windows(std::string* why) {
  // Errors of requests on windows that vanished meanwhile (BadWindow and
  // the like) are expected: they are ignored, not Xlib's exit.
  platform::x11::install_xlib_handlers();
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    if (why != nullptr) *why = "no X11 display (DISPLAY is not set)";
    return nullptr;
  }
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    if (why != nullptr) *why = std::string("cannot open the X11 display ") + name;
    return nullptr;
  }
  return std::make_unique<X11Windows>(d);
}

}  // namespace twk::host
