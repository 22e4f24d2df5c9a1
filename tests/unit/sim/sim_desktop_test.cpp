// Windows, processes, clipboard, automation, screen and registry of the
// simulated desktop, and its journal.
#include <gtest/gtest.h>

#include <atomic>

#include "base/utf8.h"
#include "platform/event_loop.h"
#include "platform/keys.h"
#include "platform/sim/fixture_apps.h"
#include "support/sim_env.h"

namespace twk::platform::sim {
namespace {

using namespace std::chrono_literals;
using testing::SimEnv;

TEST(SimWindows, HandlesAreNeverReusedAndClosedWindowsVanish) {
  SimEnv env;
  WindowSystem& w = env.desk.windows();
  SimApp a = apps::notepad(env.desk, "a");
  EXPECT_EQ(w.foreground_window(), a.window);
  env.desk.close_window(a.window);
  EXPECT_FALSE(w.is_window(a.window));
  EXPECT_FALSE(w.is_window(a.control));
  EXPECT_EQ(w.foreground_window(), kNoWindow);
  EXPECT_EQ(w.window_thread_process_id(a.window).thread_id, 0u);
  SimApp b = apps::notepad(env.desk, "b");
  EXPECT_NE(b.window, a.window);
  EXPECT_NE(b.control, a.control);
  EXPECT_GT(b.window, a.control);
}

// Watchers hear of each foreground switch and clipboard change (and of a
// delayed effect, which they must look for by its time) until they drop
// their watch.
TEST(SimWatches, ChangesAreAnnouncedUntilTheWatchIsDropped) {
  SimEnv env;
  int foreground = 0;
  int clipboard = 0;
  auto on_front = env.desk.windows().watch_foreground([&] { ++foreground; });
  auto on_clip = env.desk.clipboard().watch_changes([&] { ++clipboard; });
  ASSERT_NE(on_front, nullptr);
  ASSERT_NE(on_clip, nullptr);
  EXPECT_EQ(on_front->look_by(), std::nullopt);

  SimApp a = apps::notepad(env.desk, "a");
  SimApp b = apps::notepad(env.desk, "b", false);
  EXPECT_EQ(foreground, 1);
  env.desk.bring_to_front(b.window);
  env.desk.close_window(b.window);  // the window in front goes
  env.desk.close_window(a.window);  // nothing in front changes
  EXPECT_EQ(foreground, 3);

  env.desk.set_clipboard_text("x");
  ASSERT_TRUE(env.desk.clipboard().write_text("y").ok());
  env.desk.clipboard_restore(env.desk.clipboard_snapshot());
  EXPECT_EQ(clipboard, 3);
  EXPECT_EQ(foreground, 3);

  SimApp c = apps::notepad(env.desk, "c", false);
  env.desk.bring_to_front_after(c.window, 100ms);
  EXPECT_EQ(on_front->look_by(), env.clock.now() + 100ms);
  EXPECT_EQ(on_clip->look_by(), env.clock.now() + 100ms);
  EXPECT_EQ(foreground, 4) << "a scheduled effect wakes every watcher";
  EXPECT_EQ(clipboard, 4);
  env.clock.advance(100ms);
  EXPECT_EQ(env.desk.windows().foreground_window(), c.window);
  EXPECT_EQ(foreground, 5);
  EXPECT_EQ(on_front->look_by(), std::nullopt);

  on_front.reset();
  on_clip.reset();
  apps::notepad(env.desk, "d");
  env.desk.set_clipboard_text("z");
  EXPECT_EQ(foreground, 5);
  EXPECT_EQ(clipboard, 4);
}

// The title watch hears of each foreground change and each title change,
// set by the desktop or by a WM_SETTEXT.
TEST(SimWatches, TheTitleWatchHearsForegroundAndTitleChanges) {
  SimEnv env;
  int heard = 0;
  auto watch = env.desk.windows().watch_foreground_title([&] { ++heard; });
  ASSERT_NE(watch, nullptr);
  SimApp a = apps::notepad(env.desk, "a");
  EXPECT_EQ(heard, 1);
  env.desk.set_title(a.window, "a - renamed");
  EXPECT_EQ(heard, 2);
  const std::u16string text = u"by message";
  WindowMessage set;
  set.id = wm::kSetText;
  set.in_text = &text;
  ASSERT_TRUE(env.desk.windows().send_message_timeout(a.window, set, 100ms));
  EXPECT_EQ(heard, 3);
  EXPECT_EQ(env.desk.windows().window_text(a.window, 64), u"by message");
  watch.reset();
  env.desk.set_title(a.window, "quiet");
  EXPECT_EQ(heard, 3);
}

TEST(SimClipboard, HasFormatTellsAnAbsentFormatFromAnUnreadableOne) {
  SimEnv env;
  Clipboard& c = env.desk.clipboard();
  const std::uint32_t html = c.register_format(kHtmlFormatName);
  EXPECT_FALSE(c.has_format(clip_format::kUnicodeText));
  EXPECT_FALSE(c.has_format(clip_format::kDib));
  env.desk.set_clipboard_html("<b>x</b>", "x");
  EXPECT_TRUE(c.has_format(clip_format::kUnicodeText));
  EXPECT_TRUE(c.has_format(html));
  EXPECT_FALSE(c.has_format(clip_format::kDib));
  env.desk.set_clipboard_image(ClipboardImage{1, 1, {1, 2, 3, 4}});
  EXPECT_TRUE(c.has_format(clip_format::kDib));
  EXPECT_FALSE(c.has_format(clip_format::kUnicodeText));
  env.desk.inject(SimOp::kClipboardReadImage, Fault::fail_always());
  EXPECT_FALSE(c.read_image().ok());
  EXPECT_TRUE(c.has_format(clip_format::kDib)) << "there, but it could not be read";
}

TEST(SimWindows, TheUserClosesAndSwitchesWindowsMidFlow) {
  SimEnv env;
  WindowSystem& w = env.desk.windows();
  SimApp a = apps::notepad(env.desk, "a");
  SimApp b = apps::notepad(env.desk, "b", false);
  env.desk.bring_to_front_after(b.window, 100ms);
  env.desk.close_window_after(a.window, 250ms);
  env.clock.advance(99ms);
  EXPECT_EQ(w.foreground_window(), a.window);
  env.clock.advance(1ms);
  EXPECT_EQ(w.foreground_window(), b.window);
  EXPECT_TRUE(w.is_window(a.window));
  env.clock.advance(150ms);
  EXPECT_FALSE(w.is_window(a.window));
  for (const JournalEntry& e : env.desk.journal().entries()) {
    if (e.text == "window close " + handle_text(a.window)) {
      EXPECT_EQ(e.at, 250ms);
    }
  }
}

TEST(SimWindows, FindByTitleAndChildClass) {
  SimEnv env;
  WindowSystem& w = env.desk.windows();
  SimApp fake = apps::impostor(env.desk);
  apps::OwnWindows own = apps::own_windows(env.desk);
  apps::Browser web = apps::browser(env.desk);
  // Creation order decides between two windows of the same title.
  EXPECT_EQ(w.find_window(std::nullopt, u"tarnwick ai"), fake.window);
  EXPECT_EQ(w.find_window(u"Tauri Window", u"Tarnwick AI"), own.main());
  EXPECT_EQ(w.find_window(std::nullopt, u"Preview"), own.labels.at("preview"));
  EXPECT_EQ(w.find_window(std::nullopt, u"nothing"), kNoWindow);
  EXPECT_EQ(w.find_child_window(web.window, kNoWindow, u"Chrome_RenderWidgetHostHWND", std::nullopt),
            web.render_widget);
  EXPECT_EQ(w.find_child_window(web.window, web.render_widget, u"Chrome_RenderWidgetHostHWND", std::nullopt),
            kNoWindow);
  EXPECT_EQ(w.find_child_window(fake.window, kNoWindow, u"Chrome_RenderWidgetHostHWND", std::nullopt), kNoWindow);
}

TEST(SimWindows, ForegroundSwitchesCanBeRefused) {
  SimEnv env;
  WindowSystem& w = env.desk.windows();
  SimApp a = apps::notepad(env.desk, "a");
  SimApp b = apps::notepad(env.desk, "b");
  EXPECT_TRUE(w.set_foreground_window(a.window));
  EXPECT_EQ(w.foreground_window(), a.window);
  env.desk.set_refuse_foreground(b.window, true);
  EXPECT_FALSE(w.set_foreground_window(b.window));
  env.desk.inject(SimOp::kSetForeground, Fault::fail_once());
  env.desk.set_refuse_foreground(b.window, false);
  EXPECT_FALSE(w.set_foreground_window(b.window));
  EXPECT_EQ(w.foreground_window(), a.window);
  EXPECT_TRUE(w.set_foreground_window(b.window));
  EXPECT_FALSE(w.set_foreground_window(a.control + 0x1000));  // not a window
  const std::string ha = handle_text(a.window), hb = handle_text(b.window);
  EXPECT_EQ(
      env.desk.journal().lines({JournalKind::kForeground}),
      (std::vector<std::string>{"foreground " + ha, "foreground " + hb, "foreground " + ha,
                                "foreground " + hb + " refused", "foreground " + hb + " refused", "foreground " + hb,
                                "foreground " + handle_text(a.control + 0x1000) + " refused"}));
}

TEST(SimWindows, ThreadsProcessesFocusAndNames) {
  SimEnv env;
  WindowSystem& w = env.desk.windows();
  SimApp app = apps::notepad(env.desk, "");
  const ThreadProcess tp = w.window_thread_process_id(app.control);
  EXPECT_EQ(tp.thread_id, app.tid);
  EXPECT_EQ(tp.process_id, app.pid);
  EXPECT_EQ(w.gui_thread_info(app.tid)->focus, app.control);
  EXPECT_EQ(w.gui_thread_info(app.tid)->active, app.window);
  EXPECT_FALSE(w.gui_thread_info(12345));
  env.desk.inject(SimOp::kGuiThreadInfo, Fault::fail_once());
  EXPECT_FALSE(w.gui_thread_info(app.tid));

  EXPECT_EQ(w.class_name(app.control, 128), u"Edit");
  EXPECT_EQ(w.class_name(app.window, 4), u"Not");  // cut to the buffer less its terminator
  env.desk.inject(SimOp::kClassName, Fault::fail_once());
  EXPECT_FALSE(w.class_name(app.control, 128));

  SimApp long_app = apps::long_names(env.desk);
  EXPECT_EQ(w.window_text(long_app.window, 256).size(), 255u);
  EXPECT_EQ(w.window_text(long_app.window, 1024).size(), 300u);
  ProcessTable& p = env.desk.processes();
  EXPECT_FALSE(p.image_path(long_app.pid, 260));  // 300 units do not fit
  EXPECT_EQ(p.image_path(long_app.pid, 301)->size(), 300u);
  EXPECT_EQ(p.image_path(app.pid, 260), u"C:\\Windows\\System32\\notepad.exe");
  SimApp admin = apps::elevated_app(env.desk);
  EXPECT_FALSE(p.image_path(admin.pid, 260));
  EXPECT_FALSE(p.image_path(99999, 260));

  apps::OwnWindows own = apps::own_windows(env.desk, {"main"});
  EXPECT_EQ(w.window_thread_process_id(own.dialog).process_id, w.current_process_id());
  EXPECT_EQ(w.current_process_id(), SimDesktop::kOwnPid);
}

TEST(SimWindows, RectanglesAndStyles) {
  SimEnv env;
  WindowSystem& w = env.desk.windows();
  SimApp app = apps::notepad(env.desk, "");
  EXPECT_EQ(w.window_rect(app.window), Rect::from_size(100, 100, 800, 600));
  EXPECT_TRUE(w.set_window_rect(app.window, Rect::from_size(-10, 5, 300, 200)));
  EXPECT_EQ(w.window_rect(app.window), Rect::from_size(-10, 5, 300, 200));
  env.desk.inject(SimOp::kWindowRect, Fault::fail_once());
  EXPECT_FALSE(w.window_rect(app.window));
  EXPECT_TRUE(w.set_ex_style(app.window, ex_style::kToolWindow | ex_style::kNoActivate));
  EXPECT_EQ(w.ex_style(app.window), ex_style::kToolWindow | ex_style::kNoActivate);
  EXPECT_TRUE(env.desk.journal().contains("window ex_style " + handle_text(app.window) + " 0x08000080"));
  EXPECT_TRUE(w.is_window_visible(app.window));
}

TEST(SimClipboard, TextHtmlRtfAndImages) {
  SimEnv env;
  Clipboard& c = env.desk.clipboard();
  EXPECT_FALSE(c.read_text().ok());  // empty at start
  const auto s0 = c.sequence_number();
  ASSERT_TRUE(c.write_text("caf\xC3\xA9").ok());
  EXPECT_EQ(*c.read_text(), "caf\xC3\xA9");
  EXPECT_GT(c.sequence_number(), s0);

  ASSERT_TRUE(c.write_html("<b>bold</b><img src=\"x.png\">", "bold").ok());
  EXPECT_EQ(*c.read_text(), "bold");
  const auto block = env.desk.clipboard_format(kHtmlFormatName);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->rfind("Version:0.9\r\nStartHTML:", 0), 0u);
  EXPECT_EQ(cf_html_fragment(*block), "<b>bold</b><img src=\"x.png\">");

  env.desk.set_clipboard_rtf("{\\rtf1 hi}", "hi");
  EXPECT_EQ(env.desk.clipboard_format(kRtfFormatName), "{\\rtf1 hi}");
  EXPECT_FALSE(env.desk.clipboard_format(kHtmlFormatName));  // a write replaces every format

  ClipboardImage img{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
  ASSERT_TRUE(c.write_image(img).ok());
  EXPECT_FALSE(c.read_text().ok());
  EXPECT_EQ(*c.read_image(), img);
  env.desk.set_short_image_read(true);
  EXPECT_EQ(c.read_image()->rgba.size(), 4u);
  ASSERT_TRUE(c.clear().ok());
  EXPECT_FALSE(c.read_image().ok());
}

TEST(SimClipboard, DirectAccessSeesWholeBlocksWhileOpen) {
  SimEnv env;
  Clipboard& c = env.desk.clipboard();
  env.desk.set_clipboard_html("<i>x</i>", "x");
  const std::uint32_t html = c.register_format(kHtmlFormatName);
  EXPECT_EQ(c.register_format(kHtmlFormatName), html);
  EXPECT_FALSE(c.get_data(html));  // not open
  env.desk.set_block_slack(kHtmlFormatName, 7);
  env.desk.set_block_slack("", 4);
  ASSERT_TRUE(c.open());
  const auto bytes = c.get_data(html);
  ASSERT_TRUE(bytes);
  const std::string expected = make_cf_html("<i>x</i>");
  EXPECT_EQ(bytes->size(), expected.size() + 1 + 7);  // data, NUL, slack
  EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
  EXPECT_EQ(c.get_data(clip_format::kUnicodeText)->size(), 2u + 2 + 4);  // "x", NUL, slack
  EXPECT_FALSE(c.get_data(c.register_format(kRtfFormatName)));
  c.close();
  EXPECT_EQ(env.desk.clipboard_opens(), 1u);
  EXPECT_EQ(env.desk.clipboard_closes(), 1u);
}

TEST(SimClipboard, FailuresAndABlockedOpen) {
  SimEnv env;
  Clipboard& c = env.desk.clipboard();
  env.desk.inject(SimOp::kClipboardWrite, Fault::fail_once());
  EXPECT_FALSE(c.write_text("a").ok());
  EXPECT_TRUE(c.write_text("b").ok());
  env.desk.inject(SimOp::kClipboardRead, Fault::fail_on_call(2));
  EXPECT_TRUE(c.read_text().ok());
  EXPECT_FALSE(c.read_text().ok());
  EXPECT_TRUE(c.read_text().ok());

  env.desk.inject(SimOp::kClipboardOpen, Fault::slow(450ms));  // another program holds it
  const auto t0 = env.now_ms();
  EXPECT_TRUE(c.open());
  EXPECT_EQ(env.now_ms() - t0, 450);
  c.close();
  env.desk.inject(SimOp::kClipboardOpen, Fault::fail_always());
  EXPECT_FALSE(c.open());
  EXPECT_EQ(env.desk.clipboard_opens(), 1u);
}

TEST(SimClipboard, SnapshotAndRestore) {
  SimEnv env;
  env.desk.set_clipboard_html("<p>keep</p>", "keep");
  const ClipboardSnapshot snap = env.desk.clipboard_snapshot();
  ASSERT_TRUE(env.desk.clipboard().write_text("scratch").ok());
  env.desk.clipboard_restore(snap);
  EXPECT_EQ(env.desk.clipboard_text(), "keep");
  EXPECT_EQ(cf_html_fragment(*env.desk.clipboard_format(kHtmlFormatName)), "<p>keep</p>");
}

TEST(SimClipboard, RichFieldCopiesAndKeepsHtml) {
  SimEnv env;
  SimApp app = apps::rich_field(env.desk, "pic", "<p>pic <img src=\"a.png\"></p>");
  env.desk.select(app.field, 0, 3);
  env.desk.keyboard().send_input(testing::key_script("+Ctrl +C -C -Ctrl"));
  env.clock.advance(120ms);
  EXPECT_EQ(env.desk.clipboard_text(), "pic");
  EXPECT_EQ(cf_html_fragment(*env.desk.clipboard_format(kHtmlFormatName)), "<p>pic <img src=\"a.png\"></p>");
  ASSERT_TRUE(env.desk.clipboard().write_html("<b>new</b>", "new").ok());
  env.desk.keyboard().send_input(testing::key_script("+Ctrl +V -V -Ctrl"));
  env.clock.advance(60ms);
  EXPECT_EQ(env.desk.text(app.field), "new");
  EXPECT_EQ(env.desk.html(app.field), "<b>new</b>");
}

// Reads the focused element through the automation interfaces.
struct UiaRead {
  std::optional<std::string> selection, paragraph, document, value;
  std::optional<std::int32_t> type;
};

UiaRead read_focused(SimDesktop& desk) {
  UiaRead out;
  auto client = desk.automation().create_client();
  ElementPtr e = client->focused_element();
  if (!e) return out;
  auto str = [](std::optional<std::u16string> u) -> std::optional<std::string> {
    if (!u) return std::nullopt;
    return utf8::from_utf16(*u);
  };
  out.type = e->control_type();
  const std::int32_t p = e->has_pattern(uia::kTextPattern2) ? uia::kTextPattern2 : uia::kTextPattern;
  out.selection = str(e->first_selection_text(p));
  out.paragraph = str(e->caret_paragraph_text());
  out.document = str(e->document_text(p));
  out.value = str(e->value());
  return out;
}

TEST(SimAutomation, ElementsReadTheLiveFieldThroughTheirPatterns) {
  SimEnv env;
  apps::Browser web = apps::browser(env.desk, "Mail - Google Chrome", "page", "first line\nsecond line");
  env.desk.select(web.input, 14, 14);
  UiaRead r = read_focused(env.desk);
  EXPECT_EQ(r.type, uia::kEdit);
  EXPECT_EQ(r.selection, "");  // a caret is one empty range
  EXPECT_EQ(r.paragraph, "second line");
  EXPECT_EQ(r.document, "first line\nsecond line");
  EXPECT_EQ(r.value, "first line\nsecond line");

  // Edits by keys show at once.
  env.desk.keyboard().send_input(testing::key_script("+Ctrl +A -A -Ctrl U+0078"));
  r = read_focused(env.desk);
  EXPECT_EQ(r.document, "x");
  env.desk.select(web.input, 0, 1);
  EXPECT_EQ(read_focused(env.desk).selection, "x");

  // Notepad's edit control has no text pattern 2 and no caret paragraph.
  SimApp pad = apps::notepad(env.desk, "plain");
  env.desk.select(pad.field, 0, 2);
  r = read_focused(env.desk);
  EXPECT_EQ(r.selection, "pl");
  EXPECT_FALSE(r.paragraph);

  apps::code_editor(env.desk, "let x = 1;");
  r = read_focused(env.desk);
  EXPECT_EQ(r.type, uia::kPane);
  EXPECT_FALSE(r.selection);
  EXPECT_FALSE(r.document);
  EXPECT_FALSE(r.value);
}

TEST(SimAutomation, CustomTreesAndTheWalker) {
  SimEnv env;
  SimApp app = apps::unreadable_field(env.desk, "hidden");
  const ElementId pane = env.desk.add_element({.parent = kNoElement, .control_type = uia::kPane});
  const ElementId a = env.desk.add_element({.parent = pane, .control_type = uia::kGroup});
  env.desk.add_element({.parent = pane, .control_type = uia::kText, .value_pattern = true, .text = "label"});
  env.desk.add_element({.parent = a, .control_type = uia::kText, .value_pattern = true, .text = "deep"});
  env.desk.set_focused_element(app.window, pane);

  auto client = env.desk.automation().create_client();
  ElementPtr focused = client->focused_element();
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->control_type(), uia::kPane);
  auto walker = client->create_tree_walker();
  ElementPtr first = walker->first_child(focused);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->control_type(), uia::kGroup);
  EXPECT_FALSE(first->value());
  ElementPtr second = walker->next_sibling(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(utf8::from_utf16(*second->value()), "label");
  EXPECT_FALSE(walker->next_sibling(second));
  EXPECT_EQ(utf8::from_utf16(*walker->first_child(first)->value()), "deep");
  EXPECT_FALSE(walker->first_child(second));
}

TEST(SimAutomation, LatencyNeverAnswersAndFailures) {
  SimEnv env;
  SimApp app = apps::notepad(env.desk, "abc");
  UiaSpec slow;
  slow.latency = 300ms;
  env.desk.set_uia(app.field, slow);
  auto client = env.desk.automation().create_client();
  EXPECT_TRUE(client->focused_element());
  EXPECT_EQ(env.now_ms(), 300);

  env.desk.inject(SimOp::kUiaInit, Fault::fail_once());
  EXPECT_FALSE(env.desk.automation().initialize_thread());
  EXPECT_TRUE(env.desk.automation().initialize_thread());
  env.desk.inject(SimOp::kUiaCreate, Fault::fail_once());
  EXPECT_FALSE(env.desk.automation().create_client());

  // A hung application: the query blocks until the hang is released.
  SimApp frozen = apps::hung_app(env.desk, "frozen");
  std::atomic<bool> done{false};
  env.threads.spawn("uia-probe", [&] {
    auto c = env.desk.automation().create_client();
    EXPECT_FALSE(c->focused_element());
    done = true;
  });
  env.clock.advance(10s);
  EXPECT_FALSE(done);
  env.desk.release_hangs();
  env.clock.settle();
  while (!done) env.clock.advance(1ms);
  (void)frozen;
}

TEST(SimScreen, MonitorsCursorAndFramebuffer) {
  SimEnv env;
  Screen& s = env.desk.screen();
  apps::two_monitors_second_left(env.desk);
  EXPECT_EQ(s.virtual_screen(), (Rect{-1920, 0, 1920, 1080}));
  EXPECT_EQ(s.monitor_from_point({-5, 10}, MonitorDefault::kNull)->rect.left, -1920);
  EXPECT_FALSE(s.monitor_from_point({0, 5000}, MonitorDefault::kNull));
  EXPECT_TRUE(s.monitor_from_point({0, 5000}, MonitorDefault::kPrimary)->primary);
  EXPECT_EQ(s.monitor_from_point({-100, 5000}, MonitorDefault::kNearest)->rect.left, -1920);
  env.desk.set_cursor({-100, 20});
  EXPECT_EQ(s.cursor_pos(), (Point{-100, 20}));
  env.desk.inject(SimOp::kCursorPos, Fault::fail_once());
  EXPECT_FALSE(s.cursor_pos());

  env.desk.paint(Rect::from_size(-1, 0, 1, 1), 0xFF112233);
  const ScreenPixels px = s.capture(Rect::from_size(-2, 0, 3, 2));
  ASSERT_TRUE(px.ok());
  ASSERT_EQ(px.bgra.size(), 3u * 2 * 4);
  auto pixel = [&](int col, int row) {
    const std::size_t i = (static_cast<std::size_t>(row) * 3 + static_cast<std::size_t>(col)) * 4;
    return static_cast<std::uint32_t>(px.bgra[i]) | (px.bgra[i + 1] << 8) | (px.bgra[i + 2] << 16) |
           (static_cast<std::uint32_t>(px.bgra[i + 3]) << 24);
  };
  EXPECT_EQ(pixel(0, 0), SimDesktop::pattern_pixel(-2, 0));
  EXPECT_EQ(pixel(1, 0), 0xFF112233u);
  EXPECT_EQ(pixel(2, 1), SimDesktop::pattern_pixel(0, 1));

  const std::pair<SimOp, ScreenCaptureStep> steps[] = {{SimOp::kScreenAccess, ScreenCaptureStep::kAccess},
                                                       {SimOp::kScreenPrepare, ScreenCaptureStep::kPrepare},
                                                       {SimOp::kScreenCopy, ScreenCaptureStep::kCopy}};
  for (const auto& [op, step] : steps) {
    env.desk.inject(op, Fault::fail_once());
    EXPECT_EQ(s.capture(Rect::from_size(0, 0, 2, 2)).failed_at, step);
  }
  env.desk.inject(SimOp::kScreenMeasure, Fault::fail_once());
  EXPECT_TRUE(s.virtual_screen().empty());
  apps::no_monitor(env.desk);
  EXPECT_TRUE(s.monitors().empty());
  EXPECT_FALSE(s.monitor_from_point({0, 0}, MonitorDefault::kPrimary));
}

TEST(SimRegistry, TypedValuesStatusCodesAndWrites) {
  SimEnv env;
  Registry& r = env.desk.registry();
  const std::u16string run = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  EXPECT_EQ(r.read_value(RegHive::kCurrentUser, run, u"ZuvuzereRO").status, reg_status::kNotFound);
  EXPECT_EQ(r.set_value(RegHive::kCurrentUser, run, u"ZuvuzereRO", std::u16string(u"\"C:\\app.exe\"")), 0u);
  const RegRead read =
      r.read_value(RegHive::kCurrentUser, u"software\\microsoft\\windows\\currentversion\\run", u"zuvuzerero");
  EXPECT_EQ(read.status, reg_status::kOk);
  EXPECT_EQ(std::get<std::u16string>(read.value), u"\"C:\\app.exe\"");
  EXPECT_EQ(r.set_value(RegHive::kCurrentUser, u"Control Panel\\Accessibility", u"TextScaleFactor", 125u), 0u);
  EXPECT_EQ(std::get<std::uint32_t>(
                *env.desk.registry_value(RegHive::kCurrentUser, u"Control Panel\\Accessibility", u"TextScaleFactor")),
            125u);
  EXPECT_EQ(r.delete_value(RegHive::kCurrentUser, run, u"ZuvuzereRO"), 0u);
  EXPECT_EQ(r.delete_value(RegHive::kCurrentUser, run, u"ZuvuzereRO"), reg_status::kNotFound);
  env.desk.deny_registry_key(RegHive::kLocalMachine, u"SOFTWARE\\Locked");
  EXPECT_EQ(r.read_value(RegHive::kLocalMachine, u"software\\locked", u"x").status, reg_status::kAccessDenied);
  env.desk.inject(SimOp::kRegistryWrite, Fault::fail_once(1));
  EXPECT_EQ(r.set_value(RegHive::kCurrentUser, run, u"x", 1u), 1u);
  EXPECT_EQ(env.desk.registry_writes(), 3u);
}

TEST(SimJournal, RecordsEffectsAndSleepsInOrderWithVirtualTime) {
  SimEnv env;
  SimApp app = apps::notepad(env.desk, "text");
  env.desk.journal().clear();
  env.clock.sleep_for(30ms);
  env.desk.select(app.field, 0, 4);
  env.desk.keyboard().send_input(testing::key_script("+Delete -Delete"));
  ASSERT_TRUE(env.desk.clipboard().write_text("answer").ok());
  env.clock.sleep_for(100ms);
  env.desk.keyboard().send_input(testing::key_script("+Ctrl +V -V -Ctrl"));
  env.desk.note("done");
  const auto entries = env.desk.journal().entries();
  std::vector<std::string> lines;
  for (const auto& e : entries)
    lines.push_back(std::to_string(std::chrono::duration_cast<Millis>(e.at).count()) + " " + e.text);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"0 sleep 30ms", "30 keys +Delete -Delete", "30 clipboard write_text \"answer\"",
                                      "30 sleep 100ms", "130 keys +Ctrl +V -V -Ctrl",
                                      "130 effect paste \"answer\" field " + std::to_string(app.field) + " (Ctrl+V)",
                                      "130 note done"}))
      << env.desk.journal().dump();
  EXPECT_EQ(env.desk.text(app.field), "answer");
  EXPECT_LT(*env.desk.journal().find("keys +Delete"), *env.desk.journal().find("keys +Ctrl +V"));
}

// A program polls the clipboard for as long as it runs: a bounded journal
// keeps the newest entries in order and drops the oldest, however many come.
TEST(SimJournal, ABoundedJournalKeepsTheNewestEntries) {
  SimJournal journal;
  for (int i = 0; i < 5; ++i) journal.add(Nanos(i), JournalKind::kNote, "early " + std::to_string(i));
  journal.keep_newest(3);
  EXPECT_EQ(journal.lines(), (std::vector<std::string>{"early 2", "early 3", "early 4"}));
  for (int i = 0; i < 10000; ++i) journal.add(Nanos(i), JournalKind::kClipboard, "tick " + std::to_string(i));
  EXPECT_EQ(journal.lines(), (std::vector<std::string>{"tick 9997", "tick 9998", "tick 9999"}));
  EXPECT_EQ(journal.entries().size(), 3u);
  EXPECT_EQ(journal.find("tick 9998"), 1u);
  journal.keep_newest(0);  // no limit again
  for (int i = 0; i < 5; ++i) journal.add(Nanos(i), JournalKind::kNote, "late");
  EXPECT_EQ(journal.size(), 8u);
}

}  // namespace
}  // namespace twk::platform::sim

namespace twk::platform::sim {
namespace {

TEST(SimHotkeys, RefusalsOrderAndHandlersOnTheLoop) {
  SimEnv env;
  EventLoop loop(env.clock);
  env.desk.set_hotkey_loop(loop);
  GlobalHotkeys& hk = env.desk.hotkeys();
  const Hotkey actions{hotkey_mod::kControl | hotkey_mod::kShift, vk::kA};
  const Hotkey taken{hotkey_mod::kControl | hotkey_mod::kAlt, vk::kA + 11};  // Ctrl+Alt+L
  env.desk.hold_hotkey_elsewhere(taken);
  std::vector<HotkeyState> seen;
  ASSERT_TRUE(hk.register_hotkey(actions, [&](HotkeyState s) { seen.push_back(s); }).ok());
  const Status again = hk.register_hotkey(actions, [](HotkeyState) {});
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.error().find("already in use"), std::string::npos);
  const Status elsewhere = hk.register_hotkey(taken, [](HotkeyState) {});
  ASSERT_FALSE(elsewhere.ok());
  EXPECT_EQ(elsewhere.error().rfind("Could not register hotkey Ctrl+Alt+L", 0), 0u);

  EXPECT_TRUE(env.desk.press_hotkey(actions, HotkeyState::kPressed));
  EXPECT_TRUE(env.desk.press_hotkey(actions, HotkeyState::kReleased));
  EXPECT_TRUE(seen.empty());  // posted, not called
  loop.run_pending();
  EXPECT_EQ(seen, (std::vector<HotkeyState>{HotkeyState::kPressed, HotkeyState::kReleased}));

  hk.unregister_all();
  EXPECT_FALSE(env.desk.press_hotkey(actions, HotkeyState::kPressed));
  EXPECT_EQ(env.desk.journal().lines({JournalKind::kHotkey}),
            (std::vector<std::string>{"hotkey register Ctrl+Shift+A", "hotkey register Ctrl+Shift+A refused",
                                      "hotkey register Ctrl+Alt+L refused", "hotkey unregister all"}));
}

TEST(SimHotkeys, SlowRegistrationsRace) {
  SimEnv env;
  env.desk.inject(SimOp::kHotkeyRegister, Fault::slow(100ms));
  const Hotkey key{hotkey_mod::kControl, vk::kA + 6};
  std::atomic<int> ok{0}, done{0};
  for (const char* name : {"register-1", "register-2"}) {
    env.threads.spawn(name, [&] {
      if (env.desk.hotkeys().register_hotkey(key, [](HotkeyState) {}).ok()) ++ok;
      ++done;
    });
  }
  while (done < 2) env.clock.advance(10ms);
  EXPECT_EQ(ok, 1);  // both waited, then one found the other's registration
  EXPECT_EQ(env.desk.registered_hotkeys().size(), 1u);
}

TEST(SimOcr, ReadsTheSetTextRecordsPixelsAndFailsAtEachStep) {
  SimEnv env;
  TextRecognition& ocr = env.desk.ocr();
  env.desk.set_ocr_text(" Hello \n world ");
  const std::vector<std::uint8_t> px(std::size_t{2} * 1 * 4, 7);
  OcrOutcome out = ocr.recognize_bgra(px, 2, 1);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.text, " Hello \n world ");
  const std::pair<SimOp, OcrStep> steps[] = {{SimOp::kOcrBuffer, OcrStep::kBuffer},
                                             {SimOp::kOcrBitmap, OcrStep::kBitmap},
                                             {SimOp::kOcrEngine, OcrStep::kEngine},
                                             {SimOp::kOcrRecognize, OcrStep::kRecognize},
                                             {SimOp::kOcrResultText, OcrStep::kResultText}};
  for (const auto& [op, step] : steps) {
    env.desk.inject(op, Fault::fail_once(0x80004005));
    out = ocr.recognize_bgra(px, 2, 1);
    EXPECT_EQ(out.failed_at, step);
    EXPECT_EQ(out.error, "error 0x80004005");
  }
  EXPECT_EQ(env.desk.calls(SimOp::kOcrEngine), 3u);  // a new engine for each call that got that far
  const auto inputs = env.desk.ocr_inputs();
  ASSERT_EQ(inputs.size(), 6u);
  EXPECT_EQ(inputs[0].bgra, px);
  EXPECT_EQ(inputs[0].width, 2u);
}

}  // namespace
}  // namespace twk::platform::sim
