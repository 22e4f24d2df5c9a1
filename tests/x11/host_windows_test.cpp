// The window host's own handling of the browser's windows on a real display
// (Xvfb and openbox): a window kept ready starts iconic, so that the
// browser's map of it never puts it on the screen, and it shows as a normal
// window when asked. The browser is played by a raw window of this process
// that names itself and maps itself as the browser does. A window opened
// without the focus never takes it from the application a person types in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "host/x11_windows.h"
#include "x11/support/x11_session.h"

// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace twk::host {
namespace {

using x11test::wait_for;

class Found final : public NativeListener {
 public:
  void native_found(const std::string& instance, NativeId id) override {
    std::lock_guard g(m_);
    found_.emplace_back(instance, id);
  }
  void native_active(NativeId) override {}
  void native_geometry(NativeId, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t) override {}
  void native_mapped(NativeId, bool) override {}
  void native_gone(NativeId) override {}
  void native_lost() override {}
  NativeId id_of(const std::string& instance) {
    std::lock_guard g(m_);
    for (const auto& [i, id] : found_) {
      if (i == instance) return id;
    }
    return 0;
  }

 private:
  std::mutex m_;
  std::vector<std::pair<std::string, NativeId>> found_;
};

bool starts_iconic(Display* d, Window w) {
  XWMHints* h = XGetWMHints(d, w);
  const bool iconic = h != nullptr && (h->flags & StateHint) != 0 && h->initial_state == IconicState;
  if (h != nullptr) XFree(h);
  return iconic;
}

bool viewable(Display* d, Window w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(d, w, &a) != 0 && a.map_state == IsViewable;
}

// Whether a MapNotify of the window has arrived since the last look.
bool mapped_since(Display* d, Window w) {
  bool mapped = false;
  XSync(d, False);
  XEvent e;
  while (XCheckWindowEvent(d, w, StructureNotifyMask, &e)) mapped = mapped || e.type == MapNotify;
  return mapped;
}

// The cases' own client: one connection for the whole suite, opened before
// its first case and closed after its last. The X server gives a new
// connection the ids of the last one closed, so that a case's first window
// took the id of the window the case before had just destroyed; the window
// manager, still letting that one go, then cleared the new window's state.
class Client final : public ::testing::Environment {
 public:
  static Display* display() { return display_; }
  void SetUp() override { display_ = XOpenDisplay(nullptr); }
  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
    display_ = nullptr;
  }

 private:
  static inline Display* display_ = nullptr;
};
[[maybe_unused]] ::testing::Environment* const kClient = ::testing::AddGlobalTestEnvironment(new Client);

// Each case's windows go with it, whether it passed or not.
class HostWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    d = Client::display();
    ASSERT_NE(d, nullptr);
    XSync(d, True);  // no event of an earlier case's windows
  }
  void TearDown() override {
    if (d == nullptr) return;
    for (Window w : made_) XDestroyWindow(d, w);
    XSync(d, True);
  }

  // A top-level window of this process, not yet mapped.
  Window plain_window(int x, int y, unsigned width, unsigned height, unsigned long background) {
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, width, height, 0, 0, background);
    made_.push_back(w);
    return w;
  }

  // One named as the browser names its app windows (class instance, class
  // "Chromium").
  Window browser_like_window(const std::string& instance, int x) {
    const Window w = plain_window(x, 60, 300, 200, 0xffffff);
    XSelectInput(d, w, StructureNotifyMask | PropertyChangeMask);
    XClassHint cls{};
    std::string res_name = instance;
    std::string res_class = "Chromium";
    cls.res_name = res_name.data();
    cls.res_class = res_class.data();
    XSetClassHint(d, w, &cls);
    XSync(d, False);
    return w;
  }

  // Whether the host has named the window as the program's.
  bool named(Window w) {
    XTextProperty name{};
    const bool is = XGetWMName(d, w, &name) != 0 && name.value != nullptr &&
                    std::string(reinterpret_cast<char*>(name.value)) == "Tarnwick AI";
    if (name.value != nullptr) XFree(name.value);
    return is;
  }

  void destroy(Window w) {
    XDestroyWindow(d, w);
    made_.erase(std::remove(made_.begin(), made_.end(), w), made_.end());
  }

  Display* d = nullptr;

 private:
  std::vector<Window> made_;
};

TEST_F(HostWindows, AReadyWindowNeverReachesTheScreenUntilShown) {
  std::string why;
  auto native = open_x11_windows(&why);
  ASSERT_NE(native, nullptr) << why;
  Found found;
  native->set_listener(&found);
  const std::string instance = "twk-ready-window-test";
  native->watch_hidden(instance, "Tarnwick AI");

  const Window w = browser_like_window(instance, 40);
  // Named before its first map: it is to start iconic.
  ASSERT_TRUE(wait_for([&] { return starts_iconic(d, w); }));
  EXPECT_TRUE(wait_for([&] { return named(w); }));

  // The browser maps it: the window manager takes it, and it stays off the
  // screen (never mapped, never viewable) while the host finds it.
  XMapWindow(d, w);
  XSync(d, False);
  ASSERT_TRUE(wait_for([&] { return found.id_of(instance) != 0; }));
  EXPECT_EQ(found.id_of(instance), w);
  for (int i = 0; i < 20; ++i) {
    EXPECT_FALSE(viewable(d, w));
    EXPECT_FALSE(mapped_since(d, w)) << "the ready window reached the screen";
    XFlush(d);
    usleep(10000);
  }

  // Shown: a normal window on the screen, and it maps as one from now on.
  native->show(w, false);
  ASSERT_TRUE(wait_for([&] { return viewable(d, w); }));
  EXPECT_FALSE(starts_iconic(d, w));
  native->hide(w);
  ASSERT_TRUE(wait_for([&] { return !viewable(d, w); }));
  native->show(w, false);
  ASSERT_TRUE(wait_for([&] { return viewable(d, w); }));

  destroy(w);
  native->set_listener(nullptr);
}

// The browser may write its own hints right before it maps a window, after
// the host asked the window to start iconic and too late for the host to
// put that back: the window manager maps it on the screen. The host takes it
// off at once (not once the driver has found it), and it shows when asked.
TEST_F(HostWindows, AWindowToStartIconicMappedAllTheSameLeavesTheScreenAtOnce) {
  std::string why;
  auto native = open_x11_windows(&why);
  ASSERT_NE(native, nullptr) << why;
  Found found;
  native->set_listener(&found);
  const std::string instance = "twk-hidden-race-test";
  native->watch_hidden(instance, "Tarnwick AI");
  const Window w = browser_like_window(instance, 40);
  ASSERT_TRUE(wait_for([&] { return starts_iconic(d, w); }));
  // The browser's own hints, then its map, in one go.
  XWMHints hints{};
  hints.flags = StateHint | InputHint;
  hints.initial_state = NormalState;
  hints.input = True;
  XSetWMHints(d, w, &hints);
  XMapWindow(d, w);
  XSync(d, False);
  ASSERT_TRUE(wait_for([&] { return found.id_of(instance) != 0; }));
  // Off the screen, with nobody but the host asking.
  EXPECT_TRUE(wait_for([&] { return !viewable(d, w); })) << "the window stayed on the screen";
  native->activate(w);
  EXPECT_TRUE(wait_for([&] { return viewable(d, w); })) << "activated, it did not come back";
  destroy(w);
  native->set_listener(nullptr);
}

// A window built at the moment it is shown (no window kept ready) is put
// where it belongs before its first map: the browser maps its new windows
// at a place and size of its own, which flashed the pop-up there before it
// moved beside the pointer.
TEST_F(HostWindows, AWindowOpenedWithItsPlaceIsThereAtItsFirstMap) {
  std::string why;
  auto native = open_x11_windows(&why);
  ASSERT_NE(native, nullptr) << why;
  Found found;
  native->set_listener(&found);
  const std::string instance = "twk-placed-window-test";
  const NativeRect place{700, 420, 420, 260};
  // A pop-up's style: no frame, above the others, out of the task list.
  native->place_at_map(instance, place, 0x1b1c20, NativeFlags{true, true, false});
  native->watch(instance, "Tarnwick AI");

  const Window w = browser_like_window(instance, 40);
  // Moved and sized while still unmapped.
  const auto geometry = [&] {
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(d, w, &root, &x, &y, &width, &height, &border, &depth);
    return NativeRect{x, y, width, height};
  };
  // The place goes in two requests, the move and then the hints that make
  // the window manager keep it: the browser's map is played once both are in.
  const auto hinted = [&] {
    XSizeHints hints{};
    long supplied = 0;
    return XGetWMNormalHints(d, w, &hints, &supplied) != 0 && (hints.flags & USPosition) != 0 && hints.x == place.x &&
           hints.y == place.y;
  };
  ASSERT_TRUE(wait_for([&] { return geometry() == place && hinted(); })) << geometry().x << "," << geometry().y;
  // Its hints are there before the map: the window manager frames a
  // window by what it reads as it takes it.
  const auto longs = [&](const char* property) {
    std::vector<long> out;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 64, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
      const auto* v = reinterpret_cast<const long*>(data);
      out.assign(v, v + count);
      XFree(data);
    }
    return out;
  };
  const auto has_state = [&](const char* state) {
    const auto states = longs("_NET_WM_STATE");
    return std::find(states.begin(), states.end(), static_cast<long>(XInternAtom(d, state, False))) != states.end();
  };
  const std::vector<long> motif = longs("_MOTIF_WM_HINTS");
  ASSERT_EQ(motif.size(), 5u) << "no decorations hint before the map";
  EXPECT_EQ(motif[0] & 2, 2) << "decorations given";
  EXPECT_EQ(motif[2], 0) << "no decorations";
  EXPECT_TRUE(has_state("_NET_WM_STATE_ABOVE"));
  EXPECT_TRUE(has_state("_NET_WM_STATE_SKIP_TASKBAR"));
  // The browser writes its own decorations hint as it makes its window, after
  // the host's and before its map: the host's goes back.
  const Atom motif_atom = XInternAtom(d, "_MOTIF_WM_HINTS", False);
  long framed[5] = {2, 0, 1, 0, 0};
  XChangeProperty(d, w, motif_atom, motif_atom, 32, PropModeReplace, reinterpret_cast<unsigned char*>(framed), 5);
  XSync(d, False);
  ASSERT_TRUE(wait_for([&] {
    const auto now = longs("_MOTIF_WM_HINTS");
    return now.size() == 5u && now[2] == 0;
  })) << "the browser's own decorations hint stayed";

  // Mapped by the browser: the window manager keeps the place and the size,
  // and gives it no frame from its first map on.
  XMapWindow(d, w);
  XSync(d, False);
  ASSERT_TRUE(wait_for([&] { return viewable(d, w); }));
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  XWindowAttributes a{};
  XGetWindowAttributes(d, w, &a);
  EXPECT_EQ(x, place.x);
  EXPECT_EQ(y, place.y);
  EXPECT_EQ(a.width, static_cast<int>(place.width));
  EXPECT_EQ(a.height, static_cast<int>(place.height));
  ASSERT_TRUE(wait_for([&] { return longs("_NET_FRAME_EXTENTS").size() == 4u; }));
  EXPECT_EQ(longs("_NET_FRAME_EXTENTS"), (std::vector<long>{0, 0, 0, 0})) << "framed at its first map";

  destroy(w);
  native->set_listener(nullptr);
}

// The colour the display shows in the middle of a window.
NativeColour colour_in(Display* d, Window w) {
  XWindowAttributes a{};
  if (XGetWindowAttributes(d, w, &a) == 0) return 0xdead;
  XImage* image = XGetImage(d, w, a.width / 2, a.height / 2, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return 0xdead;
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return static_cast<NativeColour>(pixel & 0xffffffUL);
}

// Until the browser's first frame, a window it maps shows its background:
// the browser's own is a light grey, a white flash before a dark page. The
// host gives it the pages' colour before the map. The browser is played by
// a window that never draws, created white.
TEST_F(HostWindows, AWindowShowsTheColourAskedFromItsFirstMap) {
  std::string why;
  auto native = open_x11_windows(&why);
  ASSERT_NE(native, nullptr) << why;
  Found found;
  native->set_listener(&found);
  ASSERT_EQ(DefaultDepth(d, DefaultScreen(d)), 24);

  struct Case {
    const char* name;
    const char* instance;
    NativeColour colour;
  } const cases[] = {
      {"the dark theme", "twk-dark-prepaint-test", 0x1b1c20},
      {"the light theme", "twk-light-prepaint-test", 0xeff0f4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NativeRect place{300, 200, 320, 180};
    native->place_at_map(c.instance, place, c.colour, NativeFlags{});
    native->watch(c.instance, "Tarnwick AI");
    const Window w = browser_like_window(c.instance, 40);
    // Placed (and painted) while unmapped, in one step.
    ASSERT_TRUE(wait_for([&] {
      Window root = 0;
      int x = 0, y = 0;
      unsigned width = 0, height = 0, border = 0, depth = 0;
      XGetGeometry(d, w, &root, &x, &y, &width, &height, &border, &depth);
      return width == place.width && height == place.height;
    }));
    XMapWindow(d, w);
    XSync(d, False);
    ASSERT_TRUE(wait_for([&] { return viewable(d, w); }));
    EXPECT_EQ(colour_in(d, w), c.colour) << std::hex << colour_in(d, w);
    destroy(w);
    XSync(d, False);
  }
  native->set_listener(nullptr);
}

// The server's time now, from the property change it stamps.
Time server_time(Display* d, Window w) {
  const Atom probe = XInternAtom(d, "TWK_TIME_PROBE", False);
  XChangeProperty(d, w, probe, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent e;
  XWindowEvent(d, w, PropertyChangeMask, &e);
  return e.xproperty.time;
}

Window input_focus(Display* d) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  return focus;
}

// Source 2 asks as a pager does (obeyed); 1 as an application, with its
// user time, as the browser asks for a window it just made.
void ask_active(Display* d, Window w, long source = 2, Time when = CurrentTime) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = source;
  e.xclient.data.l[1] = static_cast<long>(when);
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XSync(d, False);
}

// The browser stamps a window it maps with a fresh user time: answers it.
Time stamp_user_time(Display* d, Window w) {
  long now = static_cast<long>(server_time(d, w));
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&now), 1);
  return static_cast<Time>(now);
}

// The keyboard focus stays with `person` for as long as a person would type
// on (a focus that does not come can only be shown by waiting).
void focus_stays_with(Display* d, Window person, const char* why) {
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(input_focus(d), person) << why;
    usleep(10000);
  }
}

bool takes_input(Display* d, Window w) {
  XWMHints* h = XGetWMHints(d, w);
  const bool input = h == nullptr || (h->flags & InputHint) == 0 || h->input != False;
  if (h != nullptr) XFree(h);
  return input;
}

// A window of ours the browser opens while a person types in another
// application: it stamps the window with a fresh user time and maps it as
// the active one, and the window manager would give it the keyboard focus
// until the host gave it back, taking the keys typed meanwhile. A pop-up
// opened without the focus (the typing indicator, a notification), one
// whose page closed before the browser made its window, and a window kept
// ready (made while a pop-up may be in use) never have the focus, nor does a
// ready window that held a pop-up before when it is shown without it; asked
// for it later (shown with it, or activated), the wanted ones take it.
TEST_F(HostWindows, AWindowOpenedWithoutTheFocusNeverTakesTheKeys) {
  std::string why;
  auto native = open_x11_windows(&why);
  ASSERT_NE(native, nullptr) << why;
  Found found;
  native->set_listener(&found);

  // The person's application, in front with the keyboard focus.
  const Window person = browser_like_window("twk-person-editor", 40);
  XMapWindow(d, person);
  XSync(d, False);
  ASSERT_TRUE(wait_for([&] {
    if (input_focus(d) == person) return true;
    ask_active(d, person);
    return false;
  }));

  struct Case {
    const char* name;
    const char* instance;
    bool wanted;  // still watched when the browser makes it
    bool ready;   // a window kept ready (made while a pop-up may be in use)
  } const cases[] = {
      {"a pop-up shown without the focus", "twk-unfocused-popup-test", true, false},
      {"a pop-up over before its window came", "twk-gone-popup-test", false, false},
      {"a window kept ready", "twk-ready-focus-test", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ready) {
      native->watch_hidden(c.instance, "Tarnwick AI");
    } else if (c.wanted) {
      native->watch_unfocused(c.instance, "Tarnwick AI");
    } else {
      native->watch(c.instance, "Tarnwick AI");
      native->unwatch(c.instance);
    }
    const Window w = browser_like_window(c.instance, 400);
    // The browser maps a window a good while after it named it (its page
    // loads meanwhile): a host that looks at new windows has seen it by
    // then. Its user time comes right before the map.
    ASSERT_TRUE(wait_for([&] { return !takes_input(d, w); })) << "the host never saw the window made";
    const Time now = stamp_user_time(d, w);
    XMapWindow(d, w);
    XSync(d, False);
    // The browser asks for its new window to be active, as an application.
    ask_active(d, w, 1, now);
    ASSERT_TRUE(wait_for([&] { return (c.ready || viewable(d, w)) && (!c.wanted || found.id_of(c.instance) != 0); }))
        << "viewable " << viewable(d, w) << ", found by the host " << found.id_of(c.instance);
    // The window manager has taken it; the focus stays with the person.
    ASSERT_NO_FATAL_FAILURE(focus_stays_with(d, person, "the pop-up took the keyboard focus"));
    if (c.wanted) {
      // Asked for the focus (a ready window shown with it), it takes it;
      // and gives it back.
      if (c.ready) {
        native->show(w, true);
      } else {
        native->activate(w);
      }
      EXPECT_TRUE(wait_for([&] { return input_focus(d) == w; }));
      ask_active(d, person);
      ASSERT_TRUE(wait_for([&] { return input_focus(d) == person; }));
    }
    if (c.ready) {
      // Kept ready again after a pop-up held it with the focus, and taken
      // by one shown without it (the quick actions while their capture
      // copies the person's selection): the browser stamps and asks as it
      // restores the window, and the person keeps the keys all the same.
      native->hide(w);
      ASSERT_TRUE(wait_for([&] { return !viewable(d, w); }));
      native->show(w, false);
      ASSERT_TRUE(wait_for([&] { return viewable(d, w); }));
      ask_active(d, w, 1, stamp_user_time(d, w));
      ASSERT_NO_FATAL_FAILURE(focus_stays_with(d, person, "the pop-up shown without the focus took it"));
      // Activated, and shown once more without the focus right after (its
      // opening's own show, late on a busy machine): it takes the focus.
      native->activate(w);
      native->show(w, false);
      EXPECT_TRUE(wait_for([&] { return input_focus(d) == w; })) << "a late show undid the activation";
      ask_active(d, person);
      ASSERT_TRUE(wait_for([&] { return input_focus(d) == person; }));
    }
    destroy(w);
    XSync(d, False);
  }

  destroy(person);
  native->set_listener(nullptr);
}

// Every key a person types in a GTK application rewrites a property of its
// window (its user time): the host follows the property changes of its own
// windows only, and lets another program's window go as soon as its class
// says it is not ours, so that typing elsewhere never wakes its thread.
TEST_F(HostWindows, AnotherProgramsWindowIsLetGoOnceItsClassIsKnown) {
  std::string why;
  auto native = open_x11_windows(&why);
  ASSERT_NE(native, nullptr) << why;
  Found found;
  native->set_listener(&found);
  const std::string ours = "twk-own-window-select-test";
  native->watch(ours, "Tarnwick AI");
  const auto selected_by_others = [&](Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(d, w, &a) != 0 ? a.all_event_masks & ~a.your_event_mask : 0L;
  };

  struct Case {
    const char* name;
    bool class_at_creation;
  } const cases[] = {{"class set at once", true}, {"class set a moment later", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Another program's top-level window, never mapped (so no window
    // manager selects anything on it), selecting nothing itself.
    const Window other = plain_window(10, 10, 100, 100, 0);
    XClassHint cls{};
    std::string res_name = "gedit";
    std::string res_class = "Gedit";
    cls.res_name = res_name.data();
    cls.res_class = res_class.data();
    if (c.class_at_creation) XSetClassHint(d, other, &cls);
    XSync(d, False);
    if (!c.class_at_creation) {
      // The host has followed it by now: it is a new top-level window.
      ASSERT_TRUE(wait_for([&] { return (selected_by_others(other) & PropertyChangeMask) != 0; }));
      XSetClassHint(d, other, &cls);
      XSync(d, False);
    }
    // One of ours made after it: once the host has named it, it has handled
    // everything about the other window before.
    const Window own = browser_like_window(ours, 40);
    ASSERT_TRUE(wait_for([&] { return named(own); }));
    EXPECT_EQ(selected_by_others(other) & PropertyChangeMask, 0L) << "the host still follows another program's window";
    destroy(own);
    destroy(other);
    XSync(d, False);
  }
  native->set_listener(nullptr);
}

// The browser makes its windows one after another, each as the host is
// still busy with what came before (the last one's end, its title). Each
// new window is named as it comes: none waits until something else
// happens on the display.
TEST_F(HostWindows, EveryWindowMadeRightAfterAnotherIsNamed) {
  std::string why;
  auto native = open_x11_windows(&why);
  ASSERT_NE(native, nullptr) << why;
  const std::string ours = "twk-window-after-window-test";
  native->watch(ours, "Tarnwick AI");
  Window last = 0;
  for (int i = 0; i < 400; ++i) {
    if (last != 0) destroy(last);
    last = browser_like_window(ours, 40);
    ASSERT_TRUE(wait_for([&] { return named(last); })) << "window " << i << " never named";
  }
}

}  // namespace
}  // namespace twk::host
