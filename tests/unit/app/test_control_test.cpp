// The test control channel's requests against a simulated desktop: what a
// test does through it lands on the desktop as the user's own doing, and
// every bad request is an error reply, never a crash of the program.
#include "app/test_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/event_loop.h"
#include "platform/keys.h"
#include "platform/worker_pool.h"
#include "support/sim_env.h"

namespace twk::app {
namespace {

struct ControlRig {
  testing::SimEnv env;
  core::SharedState state;
  TestControl control{&env.desk, env.clock, state, "abc123"};

  OrderedJson ok(const std::string& request) {
    auto out = control.run(Json::parse(request));
    EXPECT_TRUE(out) << request << ": " << (out ? "" : out.error());
    return out ? *out : OrderedJson();
  }
  std::string err(const std::string& request) {
    auto out = control.run(Json::parse(request));
    EXPECT_FALSE(out) << request;
    return out ? std::string() : out.error();
  }
};

TEST(TestControl, FillsFocusesTypesSelectsAndReadsBack) {
  ControlRig r;
  auto editor = r.ok(R"({"op":"launch","app":"notepad","text":"teh cat","name":"editor"})");
  EXPECT_EQ(editor["app"], "editor");
  auto browser = r.ok(R"({"op":"launch","app":"browser","text":"","page":"Page body."})");
  // The browser came up in front; focusing the editor brings it back.
  EXPECT_EQ(r.env.desk.windows().foreground_window(), browser["window"].get<platform::WindowHandle>());
  r.ok(R"({"op":"focus","app":"editor"})");
  EXPECT_EQ(r.env.desk.windows().foreground_window(), editor["window"].get<platform::WindowHandle>());

  auto sel = r.ok(R"({"op":"select","app":"editor","text":"teh"})");
  EXPECT_EQ(sel["selected"], "teh");
  EXPECT_EQ(sel["anchor"], 0);
  EXPECT_EQ(sel["caret"], 3);
  r.ok(R"({"op":"type","text":"the"})");
  EXPECT_EQ(r.ok(R"({"op":"field","app":"editor"})")["text"], "the cat");
  EXPECT_EQ(r.ok(R"({"op":"select","app":"editor","anchor":7,"caret":4})")["selected"], "cat");
  EXPECT_EQ(r.ok(R"({"op":"field","app":"browser","field":"page"})")["text"], "Page body.");

  r.ok(R"({"op":"set_clipboard","text":"clip"})");
  EXPECT_EQ(r.ok(R"({"op":"clipboard"})"), "clip");
  auto journal = r.ok(R"({"op":"journal"})");
  EXPECT_FALSE(journal["lines"].empty());
  const auto next = journal["next"].get<std::size_t>();
  r.ok(R"({"op":"type","text":"!"})");
  auto later = r.ok(R"({"op":"journal","from":)" + std::to_string(next) + "}");
  ASSERT_FALSE(later["lines"].empty());
  EXPECT_EQ(later["lines"][0].get<std::string>().rfind("user keys", 0), 0u) << later.dump();
}

// What the clipboard monitor sees: a copy made with the user's keys in the
// application in front, and a picture put on the clipboard.
TEST(TestControl, CopiesWithTheUsersKeysAndPutsAPictureOnTheClipboard) {
  ControlRig r;
  r.ok(R"({"op":"launch","app":"notepad","text":"copy me","name":"editor"})");
  r.ok(R"({"op":"select","app":"editor","text":"copy"})");
  r.ok(R"({"op":"keys","keys":"Ctrl+C"})");
  EXPECT_EQ(r.ok(R"({"op":"clipboard"})"), "copy");
  EXPECT_FALSE(r.env.desk.key_down(platform::vk::kControl)) << "Ctrl is released";

  r.ok(R"({"op":"set_clipboard_image","width":3,"height":2,"rgb":[200,100,50]})");
  EXPECT_EQ(r.ok(R"({"op":"clipboard"})"), nullptr) << "the picture replaced the text";
  const auto image = r.env.desk.clipboard_image();
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 3u);
  EXPECT_EQ(image->height, 2u);
  ASSERT_EQ(image->rgba.size(), 24u);
  EXPECT_EQ((std::vector<int>{image->rgba[0], image->rgba[1], image->rgba[2], image->rgba[3]}),
            (std::vector<int>{200, 100, 50, 255}))
      << "full colour at the top";
  EXPECT_EQ(image->rgba[12], 100) << "half way down, half the colour";
}

TEST(TestControl, ReadsAndSetsTheSharedStateItOffers) {
  ControlRig r;
  auto s = r.ok(R"({"op":"state"})");
  EXPECT_EQ(s["signedIn"], false);
  EXPECT_EQ(s["undoDepth"], 0);
  // The time since the last action, on the program's clock.
  r.state.with([&](core::AppState& st) { st.action_started_at = r.env.clock.now(); });
  r.env.clock.advance_ms(499);
  EXPECT_EQ(r.ok(R"({"op":"state"})")["sinceActionMs"], 499);
  // What is left of the main window's hide-on-blur suppression.
  EXPECT_EQ(r.ok(R"({"op":"state"})")["mainHideSuppressedMs"], 0);
  r.state.with([&](core::AppState& st) {
    st.main_window_hide_suppressed_until = r.env.clock.now() + std::chrono::milliseconds(900);
  });
  r.env.clock.advance_ms(300);
  EXPECT_EQ(r.ok(R"({"op":"state"})")["mainHideSuppressedMs"], 600);
  r.env.clock.advance_ms(600);
  EXPECT_EQ(r.ok(R"({"op":"state"})")["mainHideSuppressedMs"], 0);
  // The launched application the foreground tracker saw in front last.
  EXPECT_EQ(r.ok(R"({"op":"state"})")["foregroundApp"], "");
  auto editor = r.ok(R"({"op":"launch","app":"notepad","text":"x","name":"editor"})");
  r.ok(R"({"op":"launch","app":"notepad","text":"y","name":"other"})");
  r.state.with([&](core::AppState& st) { st.last_foreground_window = editor["window"].get<platform::WindowHandle>(); });
  EXPECT_EQ(r.ok(R"({"op":"state"})")["foregroundApp"], "editor");
  r.ok(R"({"op":"sign_in","token":" tok "})");
  EXPECT_EQ(r.state.auth_token(), "tok");
  EXPECT_EQ(r.ok(R"({"op":"state"})")["signedIn"], true);
}

// The jobs of the program's task pool still queued or running, and the
// threads of its runs: what a test waits to be none before its next step,
// so that no work of the last one sends a request or delivers an answer
// into it.
TEST(TestControl, TheStateCountsTheTaskPoolsJobsUntilTheyHaveEnded) {
  ControlRig r;
  EXPECT_EQ(r.ok(R"({"op":"state"})")["tasksRunning"], 0) << "no pool yet";
  platform::WorkerPool pool(r.env.threads, "task", 1);
  r.control.set_work(&pool, &r.env.threads);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<bool> started{false};
  pool.submit([&started, gate] {
    started = true;
    gate.wait();
  });
  pool.submit([] {});
  EXPECT_EQ(r.ok(R"({"op":"state"})")["tasksRunning"], 2) << "one running or about to, one queued";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!started && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(started);
  EXPECT_EQ(r.ok(R"({"op":"state"})")["tasksRunning"], 2) << "one running, one queued";
  release.set_value();
  while (r.ok(R"({"op":"state"})")["tasksRunning"] != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(r.ok(R"({"op":"state"})")["tasksRunning"], 0) << "both ended";
  pool.stop();
}

TEST(TestControl, TheStateCountsTheRunsUntilTheyHaveEnded) {
  ControlRig r;
  r.control.set_work(nullptr, &r.env.threads);
  EXPECT_EQ(r.ok(R"({"op":"state"})")["runsRunning"], 0);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> started{0};
  for (const char* name : {"trigger-exec", "action-execute", "palette-process", "typing-popup"}) {
    ASSERT_TRUE(r.env.threads.spawn(name, [&started, gate] {
      ++started;
      gate.wait();
    }));
  }
  EXPECT_EQ(r.ok(R"({"op":"state"})")["runsRunning"], 3) << "a pop-up's thread is no run";
  release.set_value();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (r.ok(R"({"op":"state"})")["runsRunning"] != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(r.ok(R"({"op":"state"})")["runsRunning"], 0) << "all ended";
  EXPECT_TRUE(r.env.threads.wait_all_ended());
}

// On another desktop (the X11 display's) the channel still attaches: the
// simulated user's operations are refused by name, the others work.
TEST(TestControl, OnAnotherDesktopOnlyTheSimulatedUserIsRefused) {
  platform::FakeClock clock;
  core::SharedState state;
  TestControl control{nullptr, clock, state, "abc123"};
  for (const char* op : {"launch", "focus", "close", "type", "keys", "paint", "set_text", "select", "field",
                         "hold_elsewhere", "press", "clipboard", "set_clipboard", "set_clipboard_image", "journal"}) {
    SCOPED_TRACE(op);
    auto out = control.run(Json{{"op", op}, {"app", "notepad"}, {"text", "x"}, {"keys", "Ctrl+A"}});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "not on this desktop");
  }
  ASSERT_TRUE(control.run(Json{{"op", "sign_in"}, {"token", "tok"}}));
  EXPECT_EQ(state.auth_token(), "tok");
  auto s = control.run(Json{{"op", "state"}});
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)["signedIn"], true);
  control.set_window_control(WindowControl{
      nullptr, [](const std::string& command, const Json&) -> Result<OrderedJson> { return OrderedJson(command); },
      nullptr});
  auto invoked = control.run(Json{{"op", "invoke"}, {"command", "get_settings"}});
  ASSERT_TRUE(invoked);
  EXPECT_EQ(*invoked, "get_settings");
  control.set_bind_shortcut(
      [](const std::string&, const std::string&, const std::optional<std::string>&) -> Status { return {}; });
  EXPECT_TRUE(control.run(Json{{"op", "bind_shortcut"}, {"keys", "Ctrl+Shift+K"}, {"mode", "fix"}}));
  auto unknown = control.run(Json{{"op", "nothing"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown op \"nothing\"");
}

TEST(TestControl, BadRequestsAreErrorReplies) {
  ControlRig r;
  r.ok(R"({"op":"launch","app":"notepad","text":"abc"})");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"op":"fly"})", "unknown op \"fly\""},
      {R"({"op":"launch","app":"mainframe"})", "no fixture application \"mainframe\""},
      {R"({"op":"focus","app":"nope"})", "no application named \"nope\""},
      {R"({"op":"select","app":"notepad","text":"xyz"})", "the field does not hold the text to select"},
      {R"({"op":"select","app":"notepad","anchor":-1,"caret":2})", "`anchor` must be an offset in UTF-16 units"},
      {R"({"op":"select","app":"notepad","anchor":1.5,"caret":2})", "`anchor` must be an offset in UTF-16 units"},
      {R"({"op":"field","app":"notepad","field":"page"})", "the application has no such field"},
      {R"({"op":"press","keys":"Shift"})", "not a shortcut: \"Shift\""},
      {R"({"op":"sign_in","token":""})", "`token` must not be empty"},
      {R"({"op":"sign_in","token":" \t "})", "`token` must not be empty"},
      {R"({"op":"sign_in","token":"a\nb"})", "`token` must be at most 4096 bytes without control characters"},
      {R"({"op":"sign_in","token":"a\u0085b"})", "`token` must be at most 4096 bytes without control characters"},
      {R"({"op":"sign_in","token":")" + std::string(4097, 't') + "\"}",
       "`token` must be at most 4096 bytes without control characters"},
      {R"({"op":"bind_shortcut","keys":"Ctrl+Alt+F","mode":"fix"})", "shortcuts cannot be bound in this build"},
      {R"({"op":"set_clipboard_image","width":0,"height":4})",
       "`width` and `height` must be whole numbers from 1 to 4096"},
      {R"({"op":"set_clipboard_image","width":4097,"height":4})",
       "`width` and `height` must be whole numbers from 1 to 4096"},
      {R"({"op":"set_clipboard_image","width":2,"height":2,"rgb":[1,2,256]})",
       "`rgb` must be three numbers from 0 to 255"},
      {R"({"op":"set_clipboard_image","width":2,"height":2,"rgb":[1,2]})", "`rgb` must be three numbers from 0 to 255"},
      {R"({"op":"keys","keys":"Ctrl+F5"})", R"(not a key chord: "Ctrl+F5")"},
  };
  for (const auto& [request, message] : cases) {
    SCOPED_TRACE(request);
    EXPECT_EQ(r.err(request), message);
  }
  // Through the channel: the reply carries the request's id, or null when
  // the message is not a request at all.
  EXPECT_EQ(r.control.handle(R"({"id":7,"op":"fly"})"), R"({"id":7,"err":"unknown op \"fly\""})");
  EXPECT_EQ(r.control.handle("[1]"), R"({"id":null,"err":"a request is one JSON object"})");
  EXPECT_EQ(r.control.handle("{"), R"({"id":null,"err":"a request is one JSON object"})");
  EXPECT_TRUE(r.control.accept("abc123"));
  EXPECT_FALSE(r.control.accept("abc12"));
  EXPECT_FALSE(r.control.accept(""));
}

TEST(TestControl, PressesARegisteredShortcutAndBindsModes) {
  ControlRig r;
  platform::EventLoop loop(r.env.clock);
  r.env.desk.set_hotkey_loop(loop);
  std::atomic<int> pressed{0};
  ASSERT_TRUE(r.env.desk.hotkeys().register_hotkey(
      platform::Hotkey{platform::hotkey_mod::kControl | platform::hotkey_mod::kAlt, 'F'},
      [&pressed](platform::HotkeyState s) {
        if (s == platform::HotkeyState::kPressed) ++pressed;
      }));
  EXPECT_EQ(r.ok(R"({"op":"press","keys":"Ctrl+Alt+F"})")["registered"], true);
  EXPECT_EQ(r.ok(R"({"op":"press","keys":"Ctrl+Alt+G"})")["registered"], false);
  loop.run_pending();
  EXPECT_EQ(pressed.load(), 1);

  std::vector<std::string> bound;
  r.control.set_bind_shortcut(
      [&bound](const std::string& keys, const std::string& mode, const std::optional<std::string>& language) -> Status {
        if (mode.empty()) return fail("a shortcut needs a mode");
        bound.push_back(keys + " " + mode + " " + language.value_or("-"));
        return {};
      });
  r.ok(R"({"op":"bind_shortcut","keys":"Ctrl+Alt+T","mode":"translate","language":"German"})");
  EXPECT_EQ(r.err(R"({"op":"bind_shortcut","keys":"Ctrl+Alt+T"})"), "a shortcut needs a mode");
  EXPECT_EQ(bound, (std::vector<std::string>{"Ctrl+Alt+T translate German"}));
}

TEST(TestControl, KeyChordsReachTheFieldInFront) {
  ControlRig r;
  r.ok(R"({"op":"launch","app":"notepad","text":"the cats","name":"editor"})");
  r.ok(R"({"op":"select","app":"editor","anchor":8,"caret":8})");
  r.ok(R"({"op":"keys","keys":"Backspace"})");
  EXPECT_EQ(r.ok(R"({"op":"field","app":"editor"})")["text"], "the cat");
  r.ok(R"({"op":"keys","keys":"Ctrl+A"})");
  EXPECT_EQ(r.ok(R"({"op":"field","app":"editor"})")["selected"], "the cat");
  const auto before = r.env.desk.journal().lines().size();
  r.ok(R"({"op":"keys","keys":"Escape"})");
  std::string since;
  const auto lines = r.env.desk.journal().lines();
  for (auto i = before; i < lines.size(); ++i) since += lines[i] + "\n";
  EXPECT_NE(since.find("+Esc"), std::string::npos) << since;
  EXPECT_NE(since.find("-Esc"), std::string::npos) << since;
  for (const char* bad : {R"({"op":"keys","keys":"Ctrl+Banana"})", R"({"op":"keys","keys":""})"}) {
    EXPECT_NE(r.err(bad).find("not a key chord"), std::string::npos) << bad;
  }
}

TEST(TestControl, PaintsPicturesAndColoursOverTheScreen) {
  ControlRig r;
  // 2 x 1 pixels: red, then green (RGBA), as base64.
  r.ok(R"({"op":"paint","x":10,"y":20,"width":2,"height":1,"rgba":"/wAA/wD/AP8="})");
  r.ok(R"({"op":"paint","x":11,"y":20,"width":1,"height":1,"bgra":4278190335})");  // blue, on top
  auto px = r.env.desk.screen().capture(platform::Rect{9, 20, 12, 21});
  ASSERT_EQ(px.bgra.size(), 12u);
  const std::vector<std::uint8_t> red{0, 0, 255, 255};
  const std::vector<std::uint8_t> blue{255, 0, 0, 255};
  EXPECT_EQ(std::vector<std::uint8_t>(px.bgra.begin() + 4, px.bgra.begin() + 8), red);
  EXPECT_EQ(std::vector<std::uint8_t>(px.bgra.begin() + 8, px.bgra.end()), blue);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"op":"paint","x":0,"y":0,"width":2,"height":1,"rgba":"AAAA"})",
       "`rgba` must be base64 of width x height x 4 bytes"},
      {R"({"op":"paint","x":0,"y":0,"width":1,"height":1,"rgba":"not base64!"})",
       "`rgba` must be base64 of width x height x 4 bytes"},
      {R"({"op":"paint","x":0,"y":0,"width":0,"height":1,"bgra":1})", "`width` must be a whole number of pixels"},
      {R"({"op":"paint","x":0.5,"y":0,"width":1,"height":1,"bgra":1})", "`x` must be a whole number of pixels"},
      {R"({"op":"paint","x":0,"y":0,"width":9000,"height":1,"bgra":1})", "`width` must be a whole number of pixels"},
      {R"({"op":"paint","x":0,"y":0,"width":1,"height":1})", "`bgra` or `rgba` is needed"},
  };
  for (const auto& [request, message] : cases) {
    SCOPED_TRACE(request);
    EXPECT_EQ(r.err(request), message);
  }
}

}  // namespace
}  // namespace twk::app
