// The X11 desktop's windows, foreground, own windows, screen and the lost
// display, against the session's Xvfb and openbox with GTK and Tk windows
// and raw windows of this process (an xterm-like window with WM_NAME only,
// malformed properties, drawn pixels).
#include "platform/x11/x11_windows.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_screen.h"
#include "x11/support/x11_session.h"

extern char** environ;

namespace twk::platform::x11 {
namespace {

using namespace std::chrono_literals;
using x11test::Child;
using x11test::wait_for;

std::string app(const char* name) { return x11test::apps_dir() + "/" + name; }

std::unique_ptr<X11Windows> open_windows(std::function<void()> lost = {}) {
  auto w = X11Windows::open("", std::move(lost));
  EXPECT_TRUE(w.ok()) << (w.ok() ? "" : w.error());
  return w.ok() ? std::move(w).value() : nullptr;
}

WindowHandle wait_for_window(X11Windows& w, std::u16string_view cls, std::u16string_view title) {
  WindowHandle found = kNoWindow;
  wait_for([&] { return (found = w.find_window(cls, title)) != kNoWindow; });
  return found;
}

// Brings a window to the front. The desktop waits a moment for the window
// manager's answer; a busy one answers later, and asking again is harmless.
// Once it says yes, the window is in front.
bool bring_to_front(X11Windows& w, WindowHandle h) {
  return wait_for([&] { return w.set_foreground_window(h); });
}

// A window of this process, made with raw requests: what a test sets is
// exactly what the desktop reads.
class RawWindow {
 public:
  RawWindow(Connection& c, Rect r, std::uint32_t background, bool managed) : c_(c) {
    id_ = xcb_generate_id(c.get());
    const std::uint32_t values[] = {background, managed ? 0u : 1u};
    xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, id_, c.root(), static_cast<std::int16_t>(r.left),
                      static_cast<std::int16_t>(r.top), static_cast<std::uint16_t>(r.width()),
                      static_cast<std::uint16_t>(r.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  }
  ~RawWindow() {
    if (id_ != 0) destroy();
  }
  void set(std::string_view name, xcb_atom_t type, std::uint8_t format, const void* data, std::uint32_t count) {
    xcb_change_property(c_.get(), XCB_PROP_MODE_REPLACE, id_, c_.atom(name), type, format, count, data);
  }
  void set_text(std::string_view name, xcb_atom_t type, std::string_view text) {
    set(name, type, 8, text.data(), static_cast<std::uint32_t>(text.size()));
  }
  // Maps it and waits until the server has done everything asked so far,
  // so another connection reads what was set.
  void map() {
    xcb_map_window(c_.get(), id_);
    std::free(xcb_get_input_focus_reply(c_.get(), xcb_get_input_focus(c_.get()), nullptr));
  }
  void destroy() {
    xcb_destroy_window(c_.get(), id_);
    std::free(xcb_get_input_focus_reply(c_.get(), xcb_get_input_focus(c_.get()), nullptr));  // a round trip
    id_ = 0;
  }
  xcb_window_t id() const { return id_; }

 private:
  Connection& c_;
  xcb_window_t id_ = 0;
};

std::unique_ptr<Connection> connect() {
  auto c = Connection::open("");
  EXPECT_TRUE(c.ok());
  return c.ok() ? std::move(c).value() : nullptr;
}

TEST(X11Windows, AForegroundSwitchIsAnnouncedOnceAndSetForegroundWaitsForIt) {
  auto w = open_windows();
  ASSERT_TRUE(w);
  Child a({app("windows_gtk.py"), "Switch A", "TwkSwitch"});
  const WindowHandle ha = wait_for_window(*w, u"TwkSwitch", u"Switch A");
  ASSERT_NE(ha, kNoWindow);
  ASSERT_TRUE(wait_for([&] { return w->foreground_window() == ha; }));
  Child b({app("windows_gtk.py"), "Switch B", "TwkSwitch"});
  const WindowHandle hb = wait_for_window(*w, u"TwkSwitch", u"Switch B");
  ASSERT_NE(hb, kNoWindow);
  // openbox gives a new window the focus once it is mapped: wait for that
  // before any switch of ours is counted.
  ASSERT_TRUE(wait_for([&] { return w->foreground_window() == hb; }));
  ASSERT_TRUE(bring_to_front(*w, ha));
  EXPECT_EQ(w->foreground_window(), ha);

  std::atomic<int> switches{0};
  auto watch = w->watch_foreground([&] { ++switches; });
  ASSERT_TRUE(watch);
  const std::uint32_t xa = w->x_window_of(ha);
  const std::uint32_t xb = w->x_window_of(hb);
  ASSERT_TRUE(bring_to_front(*w, hb));
  EXPECT_EQ(w->foreground_window(), hb);
  ASSERT_TRUE(wait_for([&] { return w->last_announced_foreground() == xb; }));
  ASSERT_TRUE(bring_to_front(*w, ha));
  ASSERT_TRUE(wait_for([&] { return w->last_announced_foreground() == xa; }));
  // A switch by another client is announced too.
  x11test::run({"xdotool", "windowactivate", "--sync", std::to_string(xb)});
  ASSERT_TRUE(wait_for([&] { return w->last_announced_foreground() == xb; }));
  EXPECT_EQ(w->foreground_window(), hb);
  EXPECT_GE(switches.load(), 3);

  // The None a window manager sets between two windows is no switch, nor is
  // the same window named again: None, B again, then A is one switch.
  auto c = connect();
  const int before_none = switches.load();
  const xcb_atom_t active = c->atom("_NET_ACTIVE_WINDOW");
  for (std::uint32_t value : {0u, xb, xa}) {
    xcb_change_property(c->get(), XCB_PROP_MODE_REPLACE, c->root(), active, XCB_ATOM_WINDOW, 32, 1, &value);
  }
  c->flush();
  ASSERT_TRUE(wait_for([&] { return w->last_announced_foreground() == xa; }));
  EXPECT_EQ(switches.load(), before_none + 1);
  // The truth back: B has the focus.
  xcb_change_property(c->get(), XCB_PROP_MODE_REPLACE, c->root(), active, XCB_ATOM_WINDOW, 32, 1, &xb);
  c->flush();

  // A window that vanished cannot come to the front; the dropped watch hears nothing.
  b.stop();
  ASSERT_TRUE(wait_for([&] { return !w->is_window(hb); }));
  EXPECT_FALSE(w->set_foreground_window(hb));
  watch.reset();
  const int before = switches.load();
  ASSERT_TRUE(bring_to_front(*w, ha));
  EXPECT_EQ(switches.load(), before);
}

// Keys reach a window while it is named in front and the keyboard is in it
// or in a window inside it; a name that still says the window the keyboard
// left (the window manager names the new one a moment later) is not enough.
TEST(X11Windows, KeysReachAWindowOnlyWhileTheKeyboardIsInIt) {
  auto w = open_windows();
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->keys_reach(kNoWindow));
  Child a({app("windows_gtk.py"), "Keys A", "TwkKeysReach"});
  const WindowHandle ha = wait_for_window(*w, u"TwkKeysReach", u"Keys A");
  ASSERT_NE(ha, kNoWindow);
  Child b({app("windows_gtk.py"), "Keys B", "TwkKeysReach"});
  const WindowHandle hb = wait_for_window(*w, u"TwkKeysReach", u"Keys B");
  ASSERT_NE(hb, kNoWindow);
  // The window manager may give B the focus once it has taken it on, after
  // A was put in front: A is asked for again until it has the keyboard.
  ASSERT_TRUE(wait_for([&] { return w->set_foreground_window(ha) && w->keys_reach(ha); }));
  EXPECT_FALSE(w->keys_reach(hb));

  // The keyboard in a window inside A (as Tk and xterm hold it).
  auto c = connect();
  const xcb_window_t inner = xcb_generate_id(c->get());
  xcb_create_window(c->get(), XCB_COPY_FROM_PARENT, inner, w->x_window_of(ha), 0, 0, 10, 10, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_map_window(c->get(), inner);
  xcb_set_input_focus(c->get(), XCB_INPUT_FOCUS_PARENT, inner, XCB_CURRENT_TIME);
  std::free(xcb_get_input_focus_reply(c->get(), xcb_get_input_focus(c->get()), nullptr));
  EXPECT_TRUE(w->keys_reach(ha));

  // The keyboard moves to B; whatever the name says meanwhile, keys no
  // longer reach A.
  xcb_set_input_focus(c->get(), XCB_INPUT_FOCUS_PARENT, w->x_window_of(hb), XCB_CURRENT_TIME);
  std::free(xcb_get_input_focus_reply(c->get(), xcb_get_input_focus(c->get()), nullptr));
  EXPECT_FALSE(w->keys_reach(ha));
}

// A switch comes while another thread waits on the watch's connection for
// a reply (a window's first handle): that thread may read the switch's
// event off the socket into the library's queue, where the watch's rest
// never sees it. Every switch is announced all the same, without waiting
// for another event. The switches are written to the root's active-window
// name directly, one after another, while threads ask for the handles of
// new windows (each a round trip on that connection, and no event of its
// own to wake the watch).
TEST(X11Windows, ASwitchIsAnnouncedWhileAnotherThreadWaitsOnTheWatchsConnection) {
  auto w = open_windows();
  ASSERT_TRUE(w);
  auto c = connect();
  ASSERT_TRUE(c);
  const xcb_atom_t active = c->atom("_NET_ACTIVE_WINDOW");
  auto before = c->property(c->root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
  const std::vector<std::uint32_t> was = before ? before->items32() : std::vector<std::uint32_t>{};
  const auto make_window = [](Connection& on) {
    const xcb_window_t id = xcb_generate_id(on.get());
    xcb_create_window(on.get(), XCB_COPY_FROM_PARENT, id, on.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    on.flush();
    return id;
  };
  const xcb_window_t named[2] = {make_window(*c), make_window(*c)};
  // Each asker's windows are new to the watch (a handle it has is no round
  // trip); they go with the asker's connection.
  std::atomic<bool> done{false};
  std::vector<std::thread> askers;
  for (int n = 0; n < 3; ++n) {
    askers.emplace_back([&] {
      auto own = connect();
      while (own && !done) (void)w->window_of(make_window(*own));
    });
  }
  int missed = 0;
  for (int n = 0; n < 300 && missed == 0; ++n) {
    xcb_change_property(c->get(), XCB_PROP_MODE_REPLACE, c->root(), active, XCB_ATOM_WINDOW, 32, 1, &named[n % 2]);
    c->flush();
    if (!wait_for([&] { return w->last_announced_foreground() == named[n % 2]; }, std::chrono::seconds(5))) {
      missed = n + 1;
    }
  }
  done = true;
  for (std::thread& t : askers) t.join();
  if (!was.empty()) {
    xcb_change_property(c->get(), XCB_PROP_MODE_REPLACE, c->root(), active, XCB_ATOM_WINDOW, 32, 1, was.data());
  }
  c->flush();
  EXPECT_EQ(missed, 0) << "switch " << missed << " not announced within 5 s";
}

// The title watch hears of every change of the active window and of the
// active window's title, never of another window's title (the app-context
// tracker rests on it). A window that becomes active before it has a handle
// keeps its title watched once it gets one.
TEST(X11Windows, TheActiveWindowsTitleChangesAreAnnouncedOthersAreNot) {
  auto w = open_windows();
  ASSERT_TRUE(w);
  std::atomic<int> heard{0};
  auto watch = w->watch_foreground_title([&] { ++heard; });
  ASSERT_TRUE(watch);
  // A switch is announced to the switch watch and then, for the same
  // change, to the title watch; the window manager's None between two
  // windows is one more title announcement, which may come after the case
  // sees the new window in front. What the title watch had heard at the
  // switch, plus one, is its count once the switch is fully announced. The
  // case makes the switches it counts on itself: a new window may reuse the
  // id of the window last in front, whose coming is then no switch.
  std::atomic<int> switches{0};
  std::atomic<int> heard_at_switch{0};
  auto switch_watch = w->watch_foreground([&] {
    heard_at_switch = heard.load();
    ++switches;
  });
  ASSERT_TRUE(switch_watch);
  const auto switch_to = [&](WindowHandle h) {
    const int switches_before = switches.load();
    if (!bring_to_front(*w, h)) return -1;
    if (!wait_for([&] { return switches.load() > switches_before; })) return -1;
    const int count = heard_at_switch.load() + 1;
    return wait_for([&] { return heard.load() >= count; }) ? count : -1;
  };
  Child a({app("windows_gtk.py"), "Title A", "TwkTitle"});
  const WindowHandle ha = wait_for_window(*w, u"TwkTitle", u"Title A");
  ASSERT_TRUE(wait_for([&] { return w->foreground_window() == ha; }));
  Child b({app("windows_gtk.py"), "Title B", "TwkTitle"});
  const WindowHandle hb = wait_for_window(*w, u"TwkTitle", u"Title B");
  // Whether the window manager gives a new window the focus is its own
  // policy (openbox weighs the window's user time): where it did not, the
  // case puts B in front itself, asking again while the window manager may
  // not have taken B yet (a request for a window it does not manage is lost).
  ASSERT_TRUE(wait_for([&] {
    return w->last_announced_foreground() == w->x_window_of(hb) ||
           (w->set_foreground_window(hb) && w->last_announced_foreground() == w->x_window_of(hb));
  }));
  EXPECT_TRUE(wait_for([&] { return heard.load() >= 2; }));  // A, then B in front
  ASSERT_GT(switch_to(ha), 0);
  int before = switch_to(hb);
  ASSERT_GT(before, 0);

  auto c = connect();
  const xcb_atom_t net_name = c->atom("_NET_WM_NAME");
  const xcb_atom_t utf8 = c->atom("UTF8_STRING");
  const auto retitle = [&](WindowHandle h, const std::string& title) {
    xcb_change_property(c->get(), XCB_PROP_MODE_REPLACE, w->x_window_of(h), net_name, utf8, 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    c->flush();
  };
  // The window behind first, then the one in front: the server keeps the
  // order, so by the second announcement the first would have come.
  retitle(ha, "A renamed behind");
  retitle(hb, "B renamed in front");
  ASSERT_TRUE(wait_for([&] { return heard.load() > before; }));
  ASSERT_TRUE(wait_for([&] { return w->window_text(hb, 256) == u"B renamed in front"; }));
  EXPECT_EQ(heard.load(), before + 1);

  // A in front: its title is watched now, B's no longer.
  before = switch_to(ha);
  ASSERT_GT(before, 0);
  retitle(hb, "B renamed behind");
  retitle(ha, "A renamed in front");
  ASSERT_TRUE(wait_for([&] { return heard.load() > before; }));
  EXPECT_EQ(heard.load(), before + 1);

  // A dropped watch hears nothing.
  watch.reset();
  before = heard.load();
  retitle(ha, "A once more");
  ASSERT_TRUE(wait_for([&] { return w->window_text(ha, 256) == u"A once more"; }));
  EXPECT_EQ(heard.load(), before);
}

TEST(X11Windows, ClassTitleAndProcessOfGtkTkAndAnXtermLikeWindow) {
  auto w = open_windows();
  ASSERT_TRUE(w);
  Child gtk({app("windows_gtk.py"), "Grüße GTK", "TwkGtkFacts"});
  Child tk({app("windows_tk.py"), "Tk facts", "twktkfacts"});  // Tk capitalises the class: "Twktkfacts"
  const WindowHandle g = wait_for_window(*w, u"TwkGtkFacts", u"Grüße GTK");
  const WindowHandle t = wait_for_window(*w, u"Twktkfacts", u"Tk facts");
  ASSERT_NE(g, kNoWindow);
  ASSERT_NE(t, kNoWindow);
  EXPECT_EQ(w->class_name(g, 256), u"TwkGtkFacts");
  EXPECT_EQ(w->class_name(g, 4), u"Twk");  // cut to the buffer
  EXPECT_EQ(w->window_text(g, 256), u"Grüße GTK");
  const ThreadProcess gp = w->window_thread_process_id(g);
  EXPECT_EQ(gp.process_id, static_cast<std::uint32_t>(gtk.pid()));
  EXPECT_NE(gp.thread_id, 0u);
  // Tk sets no _NET_WM_PID: the server's client pid.
  const ThreadProcess tp = w->window_thread_process_id(t);
  EXPECT_EQ(tp.process_id, static_cast<std::uint32_t>(tk.pid()));
  EXPECT_NE(tp.thread_id, 0u);
  EXPECT_EQ(w->find_child_window(g, kNoWindow, std::nullopt, std::nullopt), kNoWindow);
  auto rect = w->window_rect(g);
  ASSERT_TRUE(rect);
  EXPECT_GE(rect->width(), 300);  // the frame's extents included
  EXPECT_TRUE(w->is_window_visible(g));

  // An xterm-like client: WM_NAME in Latin-1 only, no WM_CLASS.
  auto c = connect();
  RawWindow raw(*c, Rect::from_size(10, 10, 50, 50), 0, false);
  raw.set_text("WM_NAME", XCB_ATOM_STRING, "caf\xE9 - bash");
  raw.map();
  const WindowHandle r = w->window_of(raw.id());
  ASSERT_NE(r, kNoWindow);
  EXPECT_EQ(w->window_text(r, 256), u"caf\u00E9 - bash");
  EXPECT_EQ(w->class_name(r, 256), std::nullopt);
  // A window of this very process is one of ours.
  EXPECT_EQ(w->window_thread_process_id(r).process_id, w->current_process_id());

  // The foreground's thread: the window in front is its active window.
  ASSERT_TRUE(bring_to_front(*w, g));
  auto info = w->gui_thread_info(gp.thread_id);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->active, g);
  EXPECT_EQ(info->focus, kNoWindow);  // no accessibility layer given
}

// A window's _NET_WM_PID is its client's word: another client may write
// anything there. The server's own answer for the window's client wins, so
// a window naming this program's process is not ours, and one naming
// another process is still its client's.
TEST(X11Windows, AWindowsProcessIsTheServersAnswerWhateverItsNetWmPidClaims) {
  auto w = open_windows();
  ASSERT_TRUE(w);
  Child gtk({app("windows_gtk.py"), "Pid claims", "TwkPidClaims"});
  const WindowHandle g = wait_for_window(*w, u"TwkPidClaims", u"Pid claims");
  ASSERT_NE(g, kNoWindow);
  const auto found = x11test::run({"xdotool", "search", "--name", "^Pid claims$"});
  const std::string xid = found.out.substr(0, found.out.find('\n'));
  ASSERT_FALSE(xid.empty());
  for (const std::uint32_t claimed : {w->current_process_id(), 1u}) {
    SCOPED_TRACE(claimed);
    ASSERT_EQ(
        x11test::run({"xprop", "-id", xid, "-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID", std::to_string(claimed)})
            .exit_code,
        0);
    ASSERT_TRUE(wait_for([&] {
      return x11test::run({"xprop", "-id", xid, "_NET_WM_PID"}).out.find(" = " + std::to_string(claimed)) !=
             std::string::npos;
    }));
    EXPECT_EQ(w->window_thread_process_id(g).process_id, static_cast<std::uint32_t>(gtk.pid()));
  }
}

TEST(X11Windows, MalformedPropertiesAndVanishedWindowsReadAsAbsent) {
  auto w = open_windows();
  ASSERT_TRUE(w);
  auto c = connect();
  RawWindow raw(*c, Rect::from_size(20, 20, 50, 50), 0, false);
  raw.set_text("_NET_WM_NAME", c->atom("UTF8_STRING"), "bad \xC3\x28 title");
  raw.set_text("WM_NAME", XCB_ATOM_STRING, "fallback");
  const std::string huge = "i" + std::string(1, '\0') + std::string(200000, 'C') + std::string(1, '\0');
  raw.set_text("WM_CLASS", XCB_ATOM_STRING, huge);
  raw.set_text("_NET_WM_PID", XCB_ATOM_STRING, "1234");  // the wrong type: no pid
  raw.map();
  const WindowHandle h = w->window_of(raw.id());
  ASSERT_NE(h, kNoWindow);
  EXPECT_EQ(w->window_text(h, 256), u"fallback");
  EXPECT_EQ(w->class_name(h, 256), std::nullopt);
  // The server's pid stands in for the malformed one.
  EXPECT_EQ(w->window_thread_process_id(h).process_id, w->current_process_id());

  // A window that vanishes between the handle and the reads.
  raw.destroy();
  ASSERT_TRUE(wait_for([&] { return !w->is_window(h); }));
  EXPECT_EQ(w->window_text(h, 256), u"");
  EXPECT_EQ(w->class_name(h, 256), std::nullopt);
  EXPECT_EQ(w->window_thread_process_id(h).thread_id, 0u);
  EXPECT_EQ(w->window_rect(h), std::nullopt);
  std::u16string out;
  EXPECT_EQ(w->send_message_timeout(h, WindowMessage{wm::kGetText, 64, 0, &out, nullptr}, 200ms), std::nullopt);
  // Its X id never comes back as the old handle.
  EXPECT_EQ(w->window_of(raw.id()), kNoWindow);
}

TEST(X11Windows, TitleMessagesAnswerUntilTheClientHangs) {
  auto w = open_windows();
  ASSERT_TRUE(w);
  Child gtk({app("windows_gtk.py"), "Ping me", "TwkPing"});
  const WindowHandle g = wait_for_window(*w, u"TwkPing", u"Ping me");
  ASSERT_NE(g, kNoWindow);
  EXPECT_EQ(w->send_message_timeout(g, WindowMessage{wm::kGetTextLength}, 2000ms), 7);
  std::u16string out;
  EXPECT_EQ(w->send_message_timeout(g, WindowMessage{wm::kGetText, 5, 0, &out, nullptr}, 2000ms), 4);
  EXPECT_EQ(out, u"Ping");
  // Paste, copy and the accessibility object go unanswered.
  for (std::uint32_t id : {wm::kPaste, wm::kCopy, wm::kGetObject, wm::kSetText}) {
    EXPECT_EQ(w->send_message_timeout(g, WindowMessage{id}, 200ms), std::nullopt) << id;
  }
  // A client whose loop hangs fails the window manager's ping: no answer.
  // (The signal reaches its loop soon, not at once: wait for the state.)
  ::kill(gtk.pid(), SIGUSR1);
  EXPECT_TRUE(wait_for([&] { return !w->send_message_timeout(g, WindowMessage{wm::kGetTextLength}, 300ms); }));
}

TEST(X11Windows, TheProgramsOwnPopUpInFrontIsItsOwnHandle) {
  auto w = open_windows();
  ASSERT_TRUE(w);
  // The host's window, then its real window found by the host's native layer.
  const WindowHandle own = w->add_own_window("Quick actions");
  w->set_window_visible(own, true);
  EXPECT_TRUE(w->is_window(own));
  EXPECT_EQ(w->window_text(own, 64), u"Quick actions");
  EXPECT_EQ(w->window_thread_process_id(own).process_id, w->current_process_id());
  // A browser's window: another process (a GTK window stands in for it).
  Child browser({app("windows_gtk.py"), "Quick actions", "TwkBrowserPopup"});
  const WindowHandle seen = wait_for_window(*w, u"TwkBrowserPopup", u"Quick actions");
  ASSERT_NE(seen, kNoWindow);
  const std::uint32_t xid = w->x_window_of(seen);
  EXPECT_EQ(w->window_thread_process_id(seen).process_id, static_cast<std::uint32_t>(browser.pid()));
  w->bind_native_window(own, xid);
  // In front it is the host's handle, of this process, as are the browser's
  // other windows.
  ASSERT_TRUE(bring_to_front(*w, own));
  EXPECT_EQ(w->foreground_window(), own);
  EXPECT_EQ(w->window_thread_process_id(w->foreground_window()).process_id, w->current_process_id());
  EXPECT_FALSE(w->is_window(seen));  // the handle met before the binding is retired
  Child other({app("windows_gtk.py"), "Another", "TwkOtherApp"});
  const WindowHandle o = wait_for_window(*w, u"TwkOtherApp", u"Another");
  ASSERT_NE(o, kNoWindow);
  EXPECT_EQ(w->window_thread_process_id(o).process_id, static_cast<std::uint32_t>(other.pid()));
  // The browser's window closes: the host's handle stays until the host closes it.
  browser.stop();
  ASSERT_TRUE(wait_for([&] { return w->x_window_of(own) == 0; }));
  EXPECT_TRUE(w->is_window(own));
  w->close_window(own);
  EXPECT_FALSE(w->is_window(own));
}

TEST(X11Screen, MonitorsWorkAreasScaleAndPointer) {
  auto c = connect();
  ASSERT_TRUE(c);
  X11Screen screen(*c);
  auto one = screen.monitors();
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].rect, Rect::from_size(0, 0, 1440, 900));
  EXPECT_TRUE(one[0].primary);
  EXPECT_EQ(screen.virtual_screen(), Rect::from_size(0, 0, 1440, 900));

  ASSERT_EQ(x11test::run({"xrandr", "--setmonitor", "LEFT", "720/190x900/238+0+0", "screen"}).exit_code, 0);
  ASSERT_EQ(x11test::run({"xrandr", "--setmonitor", "RIGHT", "720/190x900/238+720+0", "none"}).exit_code, 0);
  Child dock({app("windows_gtk.py"), "Dock", "TwkDock", "dock"});
  std::vector<MonitorInfo> two;
  ASSERT_TRUE(wait_for([&] {
    two = screen.monitors();
    return two.size() == 2 && two[0].work != two[0].rect;
  }));
  const auto left = two[0].rect.left == 0 ? two[0] : two[1];
  const auto right = two[0].rect.left == 0 ? two[1] : two[0];
  EXPECT_EQ(left.rect, Rect::from_size(0, 0, 720, 900));
  EXPECT_EQ(left.work, Rect::from_size(0, 40, 720, 860));
  EXPECT_EQ(right.rect, Rect::from_size(720, 0, 720, 900));
  EXPECT_EQ(right.work, right.rect);
  EXPECT_EQ(static_cast<int>(left.primary) + static_cast<int>(right.primary), 1);
  EXPECT_TRUE(left.primary);  // none is marked: the one holding (0,0)
  EXPECT_EQ(screen.monitor_from_point({1000, 10}, MonitorDefault::kNull), right);
  EXPECT_EQ(screen.monitor_from_point({5000, 10}, MonitorDefault::kNull), std::nullopt);
  EXPECT_EQ(screen.monitor_from_point({5000, 10}, MonitorDefault::kNearest), right);
  EXPECT_EQ(screen.monitor_from_point({5000, 10}, MonitorDefault::kPrimary), left);
  dock.stop();
  x11test::run({"xrandr", "--delmonitor", "RIGHT"});
  x11test::run({"xrandr", "--delmonitor", "LEFT"});

  EXPECT_DOUBLE_EQ(screen.monitors().front().scale, 1.0);
  ASSERT_EQ(x11test::run_with_input({"xrdb", "-merge"}, "Xft.dpi: 144\n").exit_code, 0);
  EXPECT_DOUBLE_EQ(screen.monitors().front().scale, 1.5);
  x11test::run({"xrdb", "-remove"});

  ASSERT_EQ(x11test::run({"xdotool", "mousemove", "321", "123"}).exit_code, 0);
  EXPECT_EQ(screen.cursor_pos(), (Point{321, 123}));
}

TEST(X11Screen, PanelsThatAreNoDocksAndTheWindowManagersOwnCutTheWorkArea) {
  auto c = connect();
  ASSERT_TRUE(c);
  X11Screen screen(*c);
  // A window manager that draws its own panel (a bottom strip of 30) says
  // so in its work area alone; no client reserves it.
  ASSERT_EQ(
      x11test::run({"xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", "0,0,1440,870"}).exit_code,
      0);
  std::vector<MonitorInfo> one;
  const bool cut = wait_for([&] {
    one = screen.monitors();
    return one.size() == 1 && one[0].work == Rect::from_size(0, 0, 1440, 870);
  });
  x11test::run({"xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", "0,0,1440,900"});
  EXPECT_TRUE(cut) << "work area bottom " << (one.empty() ? -1 : one[0].work.bottom);

  ASSERT_EQ(x11test::run({"xrandr", "--setmonitor", "LEFT", "720/190x900/238+0+0", "screen"}).exit_code, 0);
  ASSERT_EQ(x11test::run({"xrandr", "--setmonitor", "RIGHT", "720/190x900/238+720+0", "none"}).exit_code, 0);
  // A panel that is no dock: a plain window reserving the top 40 pixels,
  // which the window manager honours.
  Child panel({app("windows_gtk.py"), "Panel", "TwkPanel", "strut"});
  std::vector<MonitorInfo> two;
  const bool moved = wait_for([&] {
    two = screen.monitors();
    return two.size() == 2 && two[0].work != two[0].rect && two[1].work != two[1].rect;
  });
  panel.stop();
  x11test::run({"xrandr", "--delmonitor", "RIGHT"});
  x11test::run({"xrandr", "--delmonitor", "LEFT"});
  ASSERT_TRUE(moved) << "work areas " << two.size();
  const auto left = two[0].rect.left == 0 ? two[0] : two[1];
  const auto right = two[0].rect.left == 0 ? two[1] : two[0];
  EXPECT_EQ(left.work, Rect::from_size(0, 40, 720, 860));
  EXPECT_EQ(right.work, Rect::from_size(720, 40, 720, 860));
}

TEST(X11Screen, TheVirtualScreenAndItsCapturesFollowTheRootsSize) {
  auto c = connect();
  ASSERT_TRUE(c);
  X11Screen screen(*c);
  ASSERT_EQ(screen.virtual_screen(), Rect::from_size(0, 0, 1440, 900));
  // RandR makes the screen smaller while the program runs (xrandr --fb).
  x11test::run({"xrandr", "--newmode", "twk-small", "0", "1024", "0", "0", "0", "768", "0", "0", "0"});
  x11test::run({"xrandr", "--addmode", "screen", "twk-small"});
  const auto resize = [](const char* mode, const char* fb) {
    return x11test::run({"xrandr", "--output", "screen", "--mode", mode, "--fb", fb}).exit_code == 0;
  };
  ASSERT_TRUE(resize("twk-small", "1024x768"));
  const bool shrunk = wait_for([&] { return screen.virtual_screen() == Rect::from_size(0, 0, 1024, 768); });
  // A capture across the new edge is cut at it; the work area ends there.
  const ScreenPixels across = screen.capture(Rect::from_size(1000, 700, 100, 100));
  const std::vector<MonitorInfo> small = screen.monitors();
  // A connection opened on the small screen, which then grows back.
  auto later = connect();
  ASSERT_TRUE(later);
  X11Screen grown(*later);
  const bool back = resize("1440x900", "1440x900");
  x11test::run({"xrandr", "--delmode", "screen", "twk-small"});
  x11test::run({"xrandr", "--rmmode", "twk-small"});
  ASSERT_TRUE(back);
  EXPECT_TRUE(shrunk) << "virtual screen " << screen.virtual_screen().width();
  EXPECT_TRUE(across.ok());
  EXPECT_EQ(across.area, Rect::from_size(1000, 700, 24, 68));
  ASSERT_EQ(small.size(), 1u);
  EXPECT_EQ(small[0].work.right, 1024);
  // Grown: the whole screen can be captured again, beyond the size the
  // connection started with.
  ASSERT_TRUE(wait_for([&] { return grown.virtual_screen() == Rect::from_size(0, 0, 1440, 900); }));
  const ScreenPixels corner = grown.capture(Rect::from_size(1400, 860, 40, 40));
  EXPECT_TRUE(corner.ok());
  EXPECT_EQ(corner.area, Rect::from_size(1400, 860, 40, 40));
}

TEST(X11Screen, ACapturedRegionIsThePixelsAWindowDrew) {
  auto c = connect();
  ASSERT_TRUE(c);
  X11Screen screen(*c);
  const Rect area = Rect::from_size(200, 150, 64, 32);
  RawWindow win(*c, area, 0x336699, false);  // an override-redirect window: no frame, no move
  win.map();
  // A red bar drawn over its background.
  const xcb_gcontext_t gc = xcb_generate_id(c->get());
  const std::uint32_t red = 0xCC0000;
  xcb_create_gc(c->get(), gc, win.id(), XCB_GC_FOREGROUND, &red);
  auto drawn = [&](const ScreenPixels& px) {
    if (!px.ok() || px.bgra.size() != std::size_t{64} * 32 * 4) return false;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 64; ++x) {
        const std::uint8_t* p = &px.bgra[(static_cast<std::size_t>(y) * 64 + x) * 4];
        const bool bar = x >= 8 && x < 24 && y >= 4 && y < 12;
        const std::uint8_t want[4] = {static_cast<std::uint8_t>(bar ? 0x00 : 0x99),
                                      static_cast<std::uint8_t>(bar ? 0x00 : 0x66),
                                      static_cast<std::uint8_t>(bar ? 0xCC : 0x33), 0xFF};
        if (std::memcmp(p, want, 4) != 0) return false;
      }
    }
    return true;
  };
  ScreenPixels got;
  ASSERT_TRUE(wait_for([&] {
    const xcb_rectangle_t bar{8, 4, 16, 8};
    xcb_poly_fill_rectangle(c->get(), win.id(), gc, 1, &bar);
    c->flush();
    got = screen.capture(area);
    return drawn(got);
  }));
  EXPECT_EQ(got.area, area);
  // A region partly off the screen is cut to it; one wholly off fails.
  auto edge = screen.capture(Rect::from_size(1400, 880, 100, 100));
  EXPECT_TRUE(edge.ok());
  EXPECT_EQ(edge.area, Rect::from_size(1400, 880, 40, 20));
  EXPECT_EQ(edge.bgra.size(), 40u * 20u * 4u);
  EXPECT_FALSE(screen.capture(Rect::from_size(3000, 3000, 10, 10)).ok());
}

// A display of its own, killed under the desktop: the loss is reported
// once, and nothing hangs afterwards.
TEST(X11Windows, ALostDisplayIsReportedOnceAndNothingHangs) {
  char dir[] = "/tmp/twk-lost.XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string number_file = std::string(dir) + "/display";
  Child xvfb({"sh", "-c", "exec Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>" + number_file});
  std::string number;
  ASSERT_TRUE(wait_for([&] {
    std::ifstream in(number_file);
    return static_cast<bool>(std::getline(in, number)) && !number.empty();
  }));
  std::atomic<int> lost{0};
  auto opened = X11Windows::open(":" + number, [&] { ++lost; });
  ASSERT_TRUE(opened.ok()) << opened.error();
  auto w = std::move(opened).value();
  EXPECT_EQ(w->foreground_window(), kNoWindow);
  xvfb.stop();
  ASSERT_TRUE(wait_for([&] { return lost.load() == 1; }));
  EXPECT_EQ(w->foreground_window(), kNoWindow);
  EXPECT_FALSE(w->set_foreground_window(w->add_own_window("x")));
  EXPECT_EQ(w->find_window(u"X", std::nullopt), kNoWindow);
  w.reset();
  EXPECT_EQ(lost.load(), 1);
  std::filesystem::remove_all(dir);
}

// The assembled program on its own Xvfb, whose display is killed once
// `lose_when` answers true (it is given the log so far).
struct LostDisplayRun {
  bool lost = false;       // the display was killed
  bool ended = false;      // the program ended within 30 s of it
  bool simulated = false;  // it never had the display: it runs on the simulated desktop
  int status = -1;
  std::string log;
};

LostDisplayRun run_and_lose_display(const std::function<bool(const std::string&)>& lose_when) {
  LostDisplayRun out;
  // build/tests/x11/x11_suite -> build/tarnwick
  const auto program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "../../tarnwick";
  char dir[] = "/tmp/twk-lost-program.XXXXXX";
  if (::mkdtemp(dir) == nullptr) return out;
  const std::string root(dir);
  Child xvfb({"sh", "-c", "exec Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>" + root + "/display"});
  std::string number;
  if (!wait_for([&] {
        std::ifstream in(root + "/display");
        return static_cast<bool>(std::getline(in, number)) && !number.empty();
      })) {
    return out;
  }
  std::vector<std::string> args = {program.string(), "--test-mode", "--desktop=x11", "--port=0", "--data-root=" + root};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with("DISPLAY=")) continue;
    env_text.emplace_back(*e);
  }
  env_text.push_back("DISPLAY=:" + number);
  std::vector<char*> envp;
  envp.reserve(env_text.size() + 1);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return out;
  const std::string log = root + "/tarnwick-ai/logs/tarnwick.log";
  auto log_text = [&] {
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  out.lost = wait_for([&] { return lose_when(log_text()); }, std::chrono::seconds(60), std::chrono::milliseconds(2));
  xvfb.stop();
  const std::string_view fell_back = "running on the simulated desktop";
  out.ended = wait_for(
      [&] {
        if (::waitpid(pid, &out.status, WNOHANG) == pid) return true;
        out.simulated = log_text().find(fell_back) != std::string::npos;
        return out.simulated;
      },
      std::chrono::seconds(30));
  if (out.simulated) out.ended = false;
  if (!out.ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &out.status, 0);
  }
  out.log = log_text();
  std::filesystem::remove_all(root);
  return out;
}

constexpr std::string_view kEndLine = "the X11 display went away: the program ends";

// A display killed under the running program ends it cleanly, once, with
// exit code 0 and a log line.
TEST(X11Windows, TheProgramEndsCleanlyWhenItsDisplayIsKilled) {
  // The desktop's line (written once start-up is done), or the line of a
  // desktop that could not be opened on the new display, which fails the
  // case at once.
  const auto run = run_and_lose_display([](const std::string& log) {
    return log.find("[desktop] the X11 desktop\n") != std::string::npos ||
           log.find("running on the simulated desktop") != std::string::npos;
  });
  ASSERT_TRUE(run.lost) << run.log;
  ASSERT_FALSE(run.simulated) << "the X11 desktop could not be opened on a new Xvfb display:\n" << run.log;
  ASSERT_TRUE(run.ended) << "the program still ran 30 s after its display went away\n" << run.log;
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << "\n" << run.log;
  ASSERT_NE(run.log.find(kEndLine), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find(kEndLine), run.log.rfind(kEndLine));  // once
}

// A display killed while the program starts: it either never had the
// display (and runs on the simulated desktop, saying so) or ends as at a
// quit, never as a failed start (exit 101). The moments, 10 ms apart from
// the program's start, span the desktop's opening and the setup that
// follows it (on this machine the loss lands between the two near 100 ms).
TEST(X11Windows, ADisplayLostDuringStartUpIsAQuitNotAFailedStart) {
  for (int after_ms = 0; after_ms <= 250; after_ms += 10) {
    SCOPED_TRACE(after_ms);
    std::optional<std::chrono::steady_clock::time_point> since;
    const auto run = run_and_lose_display([&](const std::string& /*log*/) {
      if (!since) since = std::chrono::steady_clock::now();  // the first look comes right after the start
      return std::chrono::steady_clock::now() - *since >= std::chrono::milliseconds(after_ms);
    });
    ASSERT_TRUE(run.lost) << run.log;
    if (run.simulated) continue;
    ASSERT_TRUE(run.ended) << run.log;
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << "\n" << run.log;
    // No log line is asked for here (the case above asks): a display lost
    // inside libatspi's own lookup ends the program before its log is written.
  }
}

}  // namespace
}  // namespace twk::platform::x11
