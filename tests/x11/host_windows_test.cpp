// The window host's own handling of the browser's windows on a real display
// (Xvfb and openbox): a window kept ready starts iconic, so that the
// browser's map of it never puts it on the screen, and it shows as a normal
// window when asked. The browser is played by a raw window of this process
// that names itself and maps itself as the browser does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "host/x11_windows.h"
#include "x11/support/x11_session.h"

// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace twk::host {
namespace {

using x11test::wait_until;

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
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 40, 40, 300, 200, 0, 0, 0xffffff);
  XSelectInput(d, w, StructureNotifyMask);
  XClassHint cls{};
  std::string res_name = instance;
  std::string res_class = "Chromium";
  cls.res_name = res_name.data();
  cls.res_class = res_class.data();
  XSetClassHint(d, w, &cls);
  XSync(d, False);
  // Named before its first map: it is to start iconic.
  ASSERT_TRUE(wait_until([&] { return starts_iconic(d, w); }));
  EXPECT_TRUE(wait_until([&] {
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
  ASSERT_TRUE(wait_until([&] { return found.id_of(instance) != 0; }));
  EXPECT_EQ(found.id_of(instance), w);
  for (int i = 0; i < 20; ++i) {
    EXPECT_FALSE(viewable(d, w));
    EXPECT_FALSE(mapped_since(d, w)) << "the ready window reached the screen";
    XFlush(d);
    usleep(10000);
  }

  // Shown: a normal window on the screen, and it maps as one from now on.
  native->show(w, false);
  ASSERT_TRUE(wait_until([&] { return viewable(d, w); }));
  EXPECT_FALSE(starts_iconic(d, w));
  native->hide(w);
  ASSERT_TRUE(wait_until([&] { return !viewable(d, w); }));
  native->show(w, false);
  ASSERT_TRUE(wait_until([&] { return viewable(d, w); }));

  XDestroyWindow(d, w);
  XCloseDisplay(d);
  native->set_listener(nullptr);
}

}  // namespace
}  // namespace twk::host
