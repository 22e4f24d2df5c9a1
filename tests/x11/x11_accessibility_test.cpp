// Other applications' text through the accessibility bus, against real
// applications: GTK 3 fields, a Chromium text area, and a Tk window (which
// exposes nothing). The window in front is given by the case, as the window
// system gives it to the layer in the program.
#include "platform/x11/x11_accessibility.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "platform/x11/x11_windows.h"
#include "x11/support/x11_session.h"

namespace twk::platform::x11 {
namespace {

using namespace std::chrono_literals;
using x11test::Child;
using x11test::wait_for;

// One accessibility layer for the whole suite, as in the program: the
// process in front is the case's, the window in front the window system's.
struct Shared {
  std::unique_ptr<X11Accessibility> layer;
  std::unique_ptr<X11Windows> windows;
  std::atomic<std::uint32_t> foreground{0};
};

Shared& shared() {
  static Shared* s = [] {
    auto* made = new Shared;
    auto opened = X11Accessibility::open();
    if (opened.ok()) {
      made->layer = std::move(opened).value();
      made->layer->set_foreground_pid([made] { return made->foreground.load(); });
      if (auto windows = X11Windows::open("", {}); windows.ok()) {
        made->windows = std::move(windows).value();
        X11Windows* w = made->windows.get();
        made->layer->set_foreground_frame([w]() -> std::optional<X11Accessibility::ForegroundFrame> {
          const WindowHandle front = w->foreground_window();
          const auto rect = front != kNoWindow ? w->window_rect(front) : std::nullopt;
          if (!rect) return std::nullopt;
          return X11Accessibility::ForegroundFrame{utf8::from_utf16(w->window_text(front, 1024)), *rect};
        });
      }
    }
    return made;
  }();
  return *s;
}

std::string app(const std::string& name) { return x11test::apps_dir() + "/" + name; }

class X11Accessibility_ : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(shared().layer, nullptr) << "the accessibility layer did not open"; }
  X11Accessibility& layer() { return *shared().layer; }
  void put_in_front(const Child& child) { shared().foreground = static_cast<std::uint32_t>(child.pid()); }

  // The focused element once its application is on the bus and its field
  // reads `expected` as its whole text.
  ElementPtr focused_with_text(const std::u16string& expected, std::chrono::milliseconds limit = 60s) {
    ElementPtr found;
    wait_for(
        [&] {
          auto client = layer().create_client();
          found = client ? client->focused_element() : nullptr;
          return found && found->document_text(uia::kTextPattern) == expected;
        },
        limit);
    return found;
  }

  // The focused element once its application is on the bus with a text
  // interface, read for nothing else.
  ElementPtr focused_text_element() {
    ElementPtr found;
    wait_for(
        [&] {
          auto client = layer().create_client();
          found = client ? client->focused_element() : nullptr;
          return found != nullptr && found->has_pattern(uia::kTextPattern);
        },
        60s);
    return found;
  }

  // A Chromium app window on `page` (a data: address) with its pages'
  // accessibility forced on, in a profile of its own named `profile`.
  static Child start_chromium(const std::string& profile, const std::string& page) {
    const std::string dir = ::testing::TempDir() + profile;
    std::filesystem::remove_all(dir);
    return Child({"chromium", "--no-sandbox", "--force-renderer-accessibility", "--no-first-run", "--disable-gpu",
                  "--user-data-dir=" + dir, "--proxy-server=127.0.0.1:9", "--app=" + page});
  }

  std::optional<std::int64_t> send(WindowHandle control, std::uint32_t id, std::uint64_t wparam = 0,
                                   std::int64_t lparam = 0, std::u16string* out = nullptr,
                                   const std::u16string* in = nullptr) {
    return layer().send_control_message(control, WindowMessage{id, wparam, lparam, out, in}, 1000ms);
  }
};

TEST_F(X11Accessibility_, AGtkEntryAnswersItsSelectionTextAndTheEditMessages) {
  Child gtk({"/usr/bin/python3", app("gtk_text.py"), "TwkA11yEntry", "entry", "hello wörld 😀 end", "6", "11"});
  put_in_front(gtk);
  ElementPtr e = focused_with_text(u"hello wörld 😀 end");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->control_type(), uia::kEdit);
  EXPECT_TRUE(e->has_pattern(uia::kTextPattern2));
  EXPECT_EQ(e->first_selection_text(uia::kTextPattern2), u"wörld");
  EXPECT_EQ(e->text_before_selection(uia::kTextPattern2), u"hello ");

  const WindowHandle control = layer().focused_control(static_cast<std::uint32_t>(gtk.pid()));
  ASSERT_TRUE(is_control_handle(control));
  EXPECT_EQ(layer().control_class_name(control), u"Edit");
  EXPECT_EQ(layer().control_process(control).process_id, static_cast<std::uint32_t>(gtk.pid()));
  // Lengths and offsets in UTF-16 units: the emoji is two.
  EXPECT_EQ(send(control, wm::kGetTextLength), 18);
  std::u16string out;
  EXPECT_EQ(send(control, wm::kGetText, 6, 0, &out), 5);
  EXPECT_EQ(out, u"hello");
  const auto sel = send(control, wm::kGetSel);
  ASSERT_TRUE(sel.has_value());
  EXPECT_EQ(sel_start_of(*sel), 6u);
  EXPECT_EQ(sel_end_of(*sel), 11u);

  // A range after the emoji, set and read back in UTF-16 units.
  ASSERT_EQ(send(control, wm::kSetSel, 15, 18), 1);
  EXPECT_TRUE(wait_for([&] {
    auto now = send(control, wm::kGetSel);
    return now && sel_start_of(*now) == 15u && sel_end_of(*now) == 18u;
  }));
  EXPECT_EQ(e->first_selection_text(uia::kTextPattern), u"end");

  const std::u16string replaced = u"new text";
  ASSERT_EQ(send(control, wm::kSetText, 0, 0, nullptr, &replaced), 1);
  EXPECT_TRUE(wait_for([&] { return e->document_text(uia::kTextPattern) == u"new text"; }));
  // Paste, copy and the object request are left to the callers' own roads.
  EXPECT_FALSE(send(control, wm::kPaste).has_value());
  EXPECT_FALSE(send(control, wm::kCopy).has_value());
}

TEST_F(X11Accessibility_, AGtkTextViewGivesTheLineAroundTheCaretAndTheWholeText) {
  const std::u16string text = u"first line\nsecond line here\nthird";
  Child gtk({"/usr/bin/python3", app("gtk_text.py"), "TwkA11yView", "view", utf8::from_utf16(text), "15", "15"});
  put_in_front(gtk);
  ElementPtr e = focused_with_text(text);
  ASSERT_NE(e, nullptr);
  // GTK 3 has no paragraph boundary: the line is derived from the text.
  EXPECT_EQ(e->caret_paragraph_text(), u"second line here");
  // A caret without selection is one empty range.
  EXPECT_EQ(e->first_selection_text(uia::kTextPattern2), u"");
  EXPECT_EQ(e->text_before_selection(uia::kTextPattern2), u"first line\nseco");
  EXPECT_TRUE(is_control_handle(layer().focused_control(static_cast<std::uint32_t>(gtk.pid()))));
}

// A key grab (a shortcut still held down, ours or another program's) takes
// the focus from the window until it ends, and GTK clears its field's
// focused state meanwhile. The window is still in front and its field is
// where the keys go after the grab: it is still the focused control, read
// as before, not a field nothing can read.
TEST_F(X11Accessibility_, AGtkFieldIsStillReadWhileAKeyGrabHoldsItsWindowsFocus) {
  const std::string focus_file = ::testing::TempDir() + "twk-a11y-grab-focus";
  std::filesystem::remove(focus_file);
  Child gtk({"/usr/bin/python3", app("gtk_text.py"), "TwkA11yGrab", "entry", "hello world", "6", "11", focus_file});
  put_in_front(gtk);
  ASSERT_NE(focused_with_text(u"hello world"), nullptr);
  ASSERT_TRUE(wait_for([&] { return x11test::read_file(focus_file) == "in"; })) << "the field never had the focus";

  const auto pid = static_cast<std::uint32_t>(gtk.pid());
  ASSERT_TRUE(wait_for([&] { return is_control_handle(layer().focused_control(pid)); }))
      << "the field is not the focused control before the grab";
  // The application selects its range once it is idle, which a busy machine
  // puts off: the grab comes after it.
  ASSERT_TRUE(wait_for([&] {
    const auto now = send(layer().focused_control(pid), wm::kGetSel);
    return now && sel_start_of(*now) == 6u && sel_end_of(*now) == 11u;
  })) << "the field never had its range selected";

  // The grab ends with its connection, whatever the case's end: a grab
  // left behind would take every later case's keys.
  std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> grabber(xcb_connect(nullptr, nullptr),
                                                                         &xcb_disconnect);
  xcb_connection_t* c = grabber.get();
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  auto* grab = xcb_grab_keyboard_reply(
      c, xcb_grab_keyboard(c, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
  const bool grabbed = grab != nullptr && grab->status == XCB_GRAB_STATUS_SUCCESS;
  std::free(grab);
  EXPECT_TRUE(grabbed);
  EXPECT_TRUE(wait_for([&] { return x11test::read_file(focus_file) == "out"; })) << "GTK kept its focus under the grab";

  const WindowHandle control = layer().focused_control(pid);
  EXPECT_TRUE(is_control_handle(control));
  const auto sel = send(control, wm::kGetSel);
  ASSERT_TRUE(sel.has_value());
  EXPECT_EQ(sel_start_of(*sel), 6u);
  EXPECT_EQ(sel_end_of(*sel), 11u);
  auto client = layer().create_client();
  ElementPtr e = client ? client->focused_element() : nullptr;
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->first_selection_text(uia::kTextPattern2), u"world");

  xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
  xcb_flush(c);
  EXPECT_TRUE(wait_for([&] { return x11test::read_file(focus_file) == "in"; }));
}

// Another window of the same application, with nothing focusable in it, in
// front of the field's window: the field the application last reported
// focused is behind, and nobody's focus. It is neither the focused element
// nor the focused control (a whole-text write would rewrite a field the
// person does not see).
TEST_F(X11Accessibility_, AFieldOfAWindowBehindAnotherWindowOfItsApplicationIsNotTheFocus) {
  ASSERT_NE(shared().windows, nullptr);
  const std::string state_file = ::testing::TempDir() + "twk-a11y-two-windows";
  std::filesystem::remove(state_file);
  Child gtk({"/usr/bin/python3", app("two_windows_gtk.py"), "TwkA11yTwo", "keep this", state_file});
  put_in_front(gtk);
  const auto pid = static_cast<std::uint32_t>(gtk.pid());
  ASSERT_NE(focused_with_text(u"keep this"), nullptr);
  ASSERT_TRUE(wait_for([&] { return is_control_handle(layer().focused_control(pid)); }))
      << "the field is not the focused control while its window is in front";

  ASSERT_EQ(::kill(gtk.pid(), SIGUSR1), 0);
  ASSERT_TRUE(wait_for([&] { return x11test::read_file(state_file) == "second"; }))
      << "the second window never became the active one";
  X11Windows& windows = *shared().windows;
  ASSERT_TRUE(wait_for([&] { return windows.window_text(windows.foreground_window(), 256) == u"TwkA11yTwo second"; }));

  auto nothing_focused = [&] {
    auto client = layer().create_client();
    return client && client->focused_element() == nullptr && !is_control_handle(layer().focused_control(pid));
  };
  EXPECT_TRUE(wait_for(nothing_focused)) << "the field behind is still taken for the focus";
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(nothing_focused()) << i;
}

TEST_F(X11Accessibility_, APasswordFieldAnswersNothing) {
  Child gtk({"/usr/bin/python3", app("gtk_text.py"), "TwkA11yPassword", "password", "secret", "0", "6"});
  put_in_front(gtk);
  ElementPtr e;
  ASSERT_TRUE(wait_for([&] {
    auto client = layer().create_client();
    e = client ? client->focused_element() : nullptr;
    return e != nullptr;
  }));
  EXPECT_FALSE(e->has_pattern(uia::kTextPattern));
  EXPECT_FALSE(e->document_text(uia::kTextPattern).has_value());
  EXPECT_FALSE(e->first_selection_text(uia::kTextPattern).has_value());
  EXPECT_FALSE(e->value().has_value());
  EXPECT_EQ(layer().focused_control(static_cast<std::uint32_t>(gtk.pid())), kNoWindow);
}

TEST_F(X11Accessibility_, AnApplicationThatGoesAwayAnswersNothingInTime) {
  auto gtk = std::make_unique<Child>(
      std::vector<std::string>{"/usr/bin/python3", app("gtk_text.py"), "TwkA11yGone", "entry", "going away", "0", "5"});
  put_in_front(*gtk);
  ElementPtr e = focused_with_text(u"going away");
  ASSERT_NE(e, nullptr);
  const WindowHandle control = layer().focused_control(static_cast<std::uint32_t>(gtk->pid()));
  ASSERT_TRUE(is_control_handle(control));
  gtk.reset();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(e->document_text(uia::kTextPattern).has_value());
  EXPECT_FALSE(send(control, wm::kGetTextLength).has_value());
  EXPECT_FALSE(layer().is_control(control));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// An application answers what it likes (tests/x11/apps/lying_text.py). The
// layer asks for no more than a text it reads at all (4 Mi characters),
// drops an answer longer than the range it asked for, and keeps of a long
// text before the selection the part nearest the selection.
TEST_F(X11Accessibility_, WhatALyingOrHugeFieldAnswersIsReadWithinTheRangeAskedAndTheLimit) {
  constexpr int kLimit = 4 * 1024 * 1024;
  constexpr int kHuge = 5'000'000;
  // The characters a..z, over and over, from `start` on.
  auto letters = [](int start, int count) {
    std::u16string out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) out.push_back(static_cast<char16_t>(u'a' + (start + i) % 26));
    return out;
  };
  struct Case {
    const char* name;
    int chars, start, end;
    const char* mode;
    std::optional<std::u16string> selection, before, whole;
    // The range the text before the selection is asked for; none: not asked.
    std::optional<std::pair<int, int>> before_asked;
  };
  const Case cases[] = {
      // A million characters for a range of 10 (and of 5, and the whole
      // 20): dropped.
      {"lie", 20, 5, 15, "lie", std::nullopt, std::nullopt, std::nullopt, std::pair{0, 5}},
      // A selection longer than the limit reads as unreadable, as the whole
      // text does; nothing of it is asked for.
      {"huge selection", kHuge, 0, kHuge, "honest", std::nullopt, u"", std::nullopt, std::nullopt},
      // The text before the caret is cut at its start.
      {"huge before", kHuge, kHuge, kHuge, "honest", u"", letters(kHuge - kLimit, kLimit), std::nullopt,
       std::pair{kHuge - kLimit, kHuge}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string asked = ::testing::TempDir() + "twk-lying-asked-" + std::to_string(::getpid());
    std::filesystem::remove(asked);
    const std::string title = std::string("TwkLying") + (c.name[0] == 'l' ? "Lie" : std::to_string(c.start));
    Child app_child({"/usr/bin/python3", app("lying_text.py"), title, std::to_string(c.chars), std::to_string(c.start),
                     std::to_string(c.end), c.mode, asked});
    put_in_front(app_child);
    const ElementPtr e = focused_text_element();
    ASSERT_NE(e, nullptr);
    // Every range asked for so far, in order.
    auto ranges = [&asked] {
      std::vector<std::pair<int, int>> out;
      std::istringstream lines(x11test::read_file(asked));
      for (int from = 0, to = 0; lines >> from >> to;) out.emplace_back(from, to);
      return out;
    };
    EXPECT_EQ(e->first_selection_text(uia::kTextPattern), c.selection);
    const std::size_t asked_before = ranges().size();
    const auto before = e->text_before_selection(uia::kTextPattern);
    // Four million characters cross the bus within its time-out on a quiet
    // machine, not always on a busy one: there the answer may come too late
    // and read as none, and what was asked for says what was meant.
    if (c.name != std::string("huge before") || before) {
      EXPECT_EQ(before, c.before);
    }
    const auto all = ranges();
    const std::vector<std::pair<int, int>> for_before(all.begin() + static_cast<std::ptrdiff_t>(asked_before),
                                                      all.end());
    const std::vector<std::pair<int, int>> meant =
        c.before_asked ? std::vector<std::pair<int, int>>{*c.before_asked} : std::vector<std::pair<int, int>>{};
    EXPECT_EQ(for_before, meant);
    EXPECT_EQ(e->document_text(uia::kTextPattern), c.whole);
    // No range asked for was longer than the limit.
    for (const auto& [from, to] : ranges()) EXPECT_LE(to - from, kLimit) << from << " " << to;
  }
}

// An application that answers only after the bus time-out: what did not
// come in time is no text read, never an empty field (the library answers a
// call that failed with an empty text).
TEST_F(X11Accessibility_, AFieldThatAnswersTooLateIsNotReadAsEmpty) {
  const std::string asked = ::testing::TempDir() + "twk-stall-asked-" + std::to_string(::getpid());
  Child app_child({"/usr/bin/python3", app("lying_text.py"), "TwkLyingStall", "20", "5", "15", "stall", asked});
  put_in_front(app_child);
  const ElementPtr e = focused_text_element();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->first_selection_text(uia::kTextPattern), std::nullopt);
  EXPECT_EQ(e->text_before_selection(uia::kTextPattern), std::nullopt);
  EXPECT_EQ(e->document_text(uia::kTextPattern), std::nullopt);
  std::filesystem::remove(asked);
}

// Chromium: the text area is read through automation, has no editable-text
// interface (so no edit control handle: writes go the clipboard road), and
// a Tk window put in front afterwards is not read as Chromium's field.
TEST_F(X11Accessibility_, AChromiumTextAreaIsReadAndATkWindowInFrontIsNotTakenForIt) {
  if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "no Chromium";
  Child chromium =
      start_chromium("twk-a11y-chromium",
                     "data:text/html,<title>TwkA11yChromium</title><textarea id=t autofocus>first para%0A%0Asecond para"
                     "</textarea><script>t.focus();t.setSelectionRange(12,18)</script>");
  // The renderer's tree belongs to the browser's process for the desktop.
  // Its text reaches the bus before the page's selection may have: the
  // wait is for both.
  ElementPtr e;
  std::u16string text;
  std::u16string selected;
  ASSERT_TRUE(wait_for(
      [&] {
        // Chromium's accessible objects carry the browser process's id.
        shared().foreground = static_cast<std::uint32_t>(chromium.pid());
        auto client = layer().create_client();
        e = client ? client->focused_element() : nullptr;
        if (!e) return false;
        text = e->document_text(uia::kTextPattern).value_or(u"(none)");
        selected = e->first_selection_text(uia::kTextPattern).value_or(u"(none)");
        return text == u"first para\n\nsecond para" && selected == u"second";
      },
      60s))
      << "Chromium's text area never had the focus on the bus with its selection (text " << utf8::from_utf16(text)
      << ", selected " << utf8::from_utf16(selected) << ")";
  EXPECT_EQ(layer().focused_control(static_cast<std::uint32_t>(chromium.pid())), kNoWindow);

  Child tk({"/usr/bin/python3", app("tk_text.py"), "TwkA11yTk", "tk text"});
  put_in_front(tk);
  auto client = layer().create_client();
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->focused_element(), nullptr);
  EXPECT_EQ(layer().focused_control(static_cast<std::uint32_t>(tk.pid())), kNoWindow);
}

// A Chromium editable block with paragraphs answers its text with an object
// replacement character for each paragraph after the first: read so, an
// action over the whole block would get "first line" and replace all three
// lines with its answer. Such a text is not read; the capture takes the
// clipboard road, which copies what a person sees. With the caret in the
// second paragraph, the block puts its caret at that paragraph's character:
// the text before it ("first line") is not the text before the caret.
TEST_F(X11Accessibility_, AChromiumEditableBlockWithParagraphsIsNotReadAsItsFirstLine) {
  if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "no Chromium";
  struct Case {
    const char* name;
    const char* place;  // the page's script: where its selection or caret goes
    std::optional<std::u16string> selected;
    std::optional<std::u16string> before;
  };
  for (const Case& c : {Case{"all selected", "getSelection().selectAllChildren(r)", std::nullopt, u""},
                        Case{"caret in the second paragraph", "getSelection().collapse(r.children[0].firstChild,3)",
                             u"", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    Child chromium = start_chromium(
        std::string("twk-a11y-chromium-block-") + (c.selected ? "caret" : "all"),
        std::string("data:text/html,<title>TwkA11yBlock</title><div id=r contenteditable>first line<div>second "
                    "line</div><div>third</div></div><script>r.focus();") +
            c.place + "</script>");
    // The block focused on the bus, read until its caret or selection is
    // where the page put it (the bus learns of the focus and of the caret
    // one after the other): the state read last is given on failure.
    const auto show = [](const std::optional<std::u16string>& t) {
      return t ? "\"" + utf8::from_utf16(*t) + "\"" : std::string("nothing");
    };
    std::string last = "no focused block";
    EXPECT_TRUE(wait_for(
        [&] {
          shared().foreground = static_cast<std::uint32_t>(chromium.pid());
          auto client = layer().create_client();
          ElementPtr e = client ? client->focused_element() : nullptr;
          if (!e || e->control_type() == uia::kDocument || !e->has_pattern(uia::kTextPattern)) return false;
          const auto selected = e->first_selection_text(uia::kTextPattern);
          const auto before = e->text_before_selection(uia::kTextPattern);
          const auto whole = e->document_text(uia::kTextPattern);
          const auto paragraph = e->caret_paragraph_text();
          last = "selected " + show(selected) + ", before it " + show(before) + ", whole " + show(whole) +
                 ", paragraph " + show(paragraph);
          return selected == c.selected && before == c.before && !whole && !paragraph;
        },
        60s))
        << last;
  }
}

}  // namespace
}  // namespace twk::platform::x11
