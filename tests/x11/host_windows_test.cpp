// The window host's own handling of the browser's windows on a real display
// (Xvfb and openbox): a window kept ready starts iconic, so that the
// browser's map of it never puts it on the screen, and it shows as a normal
// window when asked. The browser is played by a raw window of this process
// that names itself and maps itself as the browser does. A window opened
// without the focus never takes it from the application a person types in.
#include <gtest/gtest.h>
#include <unistd.h>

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

// A top-level window of this process named as the browser names its app
// windows (class instance, class "Chromium"), not yet mapped.
Window browser_like_window(Display* d, const std::string& instance, int x) {
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), x, 60, 300, 200, 0, 0, 0xffffff);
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

TEST(HostWindows, AReadyWindowNeverReachesTheScreenUntilShown) {
  std::string why;
  auto native = open_x11_windows(&why);
  ASSERT_NE(native, nullptr) << why;
  Found found;
  native->set_listener(&found);
  const std::string instance = "twk-ready-window-test";
  native->watch_hidden(instance, "Tarnwick AI");

  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const Window w = browser_like_window(d, instance, 40);
  // Named before its first map: it is to start iconic.
  ASSERT_TRUE(wait_for([&] { return starts_iconic(d, w); }));
  EXPECT_TRUE(wait_for([&] {
    XTextProperty name{};
    const bool named = XGetWMName(d, w, &name) != 0 && name.value != nullptr &&
                       std::string(reinterpret_cast<char*>(name.value)) == "Tarnwick AI";
    if (name.value != nullptr) XFree(name.value);
    return named;
  }));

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

  XDestroyWindow(d, w);
  XCloseDisplay(d);
  native->set_listener(nullptr);
}

// A window built at the moment it is shown (no window kept ready) is put
// where it belongs before its first map: the browser maps its new windows
// at a place and size of its own, which flashed the pop-up there before it
// moved beside the pointer.
TEST(HostWindows, AWindowOpenedWithItsPlaceIsThereAtItsFirstMap) {
  std::string why;
  auto native = open_x11_windows(&why);
  ASSERT_NE(native, nullptr) << why;
  Found found;
  native->set_listener(&found);
  const std::string instance = "twk-placed-window-test";
  const NativeRect place{700, 420, 420, 260};
  native->place_at_map(instance, place, 0x1b1c20);
  native->watch(instance, "Tarnwick AI");

  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const Window w = browser_like_window(d, instance, 40);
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

  // Mapped by the browser: the window manager keeps the place (its frame,
  // if any, around it) and the size.
  XMapWindow(d, w);
  XSync(d, False);
  ASSERT_TRUE(wait_for([&] { return viewable(d, w); }));
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  XWindowAttributes a{};
  XGetWindowAttributes(d, w, &a);
  EXPECT_NEAR(x, place.x, 40);
  EXPECT_NEAR(y, place.y, 40);
  EXPECT_EQ(a.width, static_cast<int>(place.width));
  EXPECT_EQ(a.height, static_cast<int>(place.height));

  XDestroyWindow(d, w);
  XCloseDisplay(d);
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
TEST(HostWindows, AWindowShowsTheColourAskedFromItsFirstMap) {
  std::string why;
  auto native = open_x11_windows(&why);
  ASSERT_NE(native, nullptr) << why;
  Found found;
  native->set_listener(&found);
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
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
    native->place_at_map(c.instance, place, c.colour);
    native->watch(c.instance, "Tarnwick AI");
    const Window w = browser_like_window(d, c.instance, 40);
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
    XDestroyWindow(d, w);
    XSync(d, False);
  }
  XCloseDisplay(d);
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
// ready (made while a pop-up may be in use) never have the focus; asked for
// it later (shown with it, for the ready window), the wanted ones take it.
TEST(HostWindows, AWindowOpenedWithoutTheFocusNeverTakesTheKeys) {
  std::string why;
  auto native = open_x11_windows(&why);
  ASSERT_NE(native, nullptr) << why;
  Found found;
  native->set_listener(&found);
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);

  // The person's application, in front with the keyboard focus.
  const Window person = browser_like_window(d, "twk-person-editor", 40);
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
    const Window w = browser_like_window(d, c.instance, 400);
    // The browser maps a window a good while after it named it (its page
    // loads meanwhile): a host that looks at new windows has seen it by
    // then. Its user time comes right before the map.
    ASSERT_TRUE(wait_for([&] { return !takes_input(d, w); })) << "the host never saw the window made";
    long now = static_cast<long>(server_time(d, w));
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&now), 1);
    XMapWindow(d, w);
    XSync(d, False);
    // The browser asks for its new window to be active, as an application.
    ask_active(d, w, 1, static_cast<Time>(now));
    ASSERT_TRUE(wait_for([&] { return (c.ready || viewable(d, w)) && (!c.wanted || found.id_of(c.instance) != 0); }))
        << "viewable " << viewable(d, w) << ", found by the host " << found.id_of(c.instance);
    // The window manager has taken it; the focus stays with the person
    // for as long as a person would type on.
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(input_focus(d), person) << "the pop-up took the keyboard focus";
      usleep(10000);
    }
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
    XDestroyWindow(d, w);
    XSync(d, False);
  }

  XDestroyWindow(d, person);
  XCloseDisplay(d);
  native->set_listener(nullptr);
}

}  // namespace
}  // namespace twk::host
