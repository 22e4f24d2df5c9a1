// Region text and clipboard-image text over the simulated engine: the
// recogniser's checks and error texts, the finish of a region selection
// (quiet cancel, expiry, outside, nothing read, the centred pop-up and the
// action-error report), the clipboard commands, and the commands answering
// a page through the bridge.
#include "clipboard/ocr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/fixture_apps.h"
#include "support/data_dir.h"
#include "support/sim_env.h"
#include "unit/clipboard/clip_images.h"
#include "unit/host/support/host_fixture.h"

namespace twk::clipboard {
namespace {

using platform::Rect;
using platform::sim::Fault;
using platform::sim::SimOp;
using test_images::solid;

TEST(RecognizeText, ChecksTheImageBeforeTheEngineSeesIt) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    std::uint64_t bytes;
    std::string_view error;  // empty: read
  };
  const Case cases[] = {
      {"0 x 0", 0, 0, 0, kImageEmpty},
      {"0 wide", 0, 5, 64, kImageEmpty},
      {"0 high", 5, 0, 64, kImageEmpty},
      {"1 x 1", 1, 1, 4, ""},
      {"10,000 wide", 10000, 1, rgba_bytes(10000, 1), ""},
      {"10,000 high", 1, 10000, rgba_bytes(1, 10000), ""},
      {"10,001 wide", 10001, 1, rgba_bytes(10001, 1), kImageTooLarge},
      {"10,001 high", 1, 10001, rgba_bytes(1, 10001), kImageTooLarge},
      {"too large wins over short data", 10001, 10001, 4, kImageTooLarge},
      {"one byte short", 3, 2, 23, kImageIncomplete},
      {"65,536 x 65,536 is refused before its size is multiplied", 65536, 65536, 16, kImageTooLarge},
      {"surplus bytes ignored", 3, 2, 40, ""},
  };
  for (const Case& c : cases) {
    testing::SimEnv env;
    env.desk.set_ocr_text("  hello\n");
    const std::vector<std::uint8_t> px(c.bytes, 9);
    auto text = recognize_text(env.desk.ocr(), px, c.w, c.h);
    if (c.error.empty()) {
      ASSERT_TRUE(text.ok()) << c.name << ": " << text.error();
      EXPECT_EQ(*text, "hello") << c.name;
      ASSERT_EQ(env.desk.ocr_inputs().size(), 1u) << c.name;
      EXPECT_EQ(env.desk.ocr_inputs()[0].bgra.size(), rgba_bytes(c.w, c.h)) << c.name;
    } else {
      ASSERT_FALSE(text.ok()) << c.name;
      EXPECT_EQ(text.error(), c.error) << c.name;
      EXPECT_TRUE(env.desk.ocr_inputs().empty()) << c.name;
    }
  }
}

TEST(RecognizeText, HandsTheEngineOpaqueBgraOfExactlyTheImage) {
  testing::SimEnv env;
  env.desk.set_ocr_text("x");
  const std::vector<std::uint8_t> rgba = {1, 2, 3, 0, 4, 5, 6, 128, 99, 99};  // two pixels and a surplus
  ASSERT_TRUE(recognize_text(env.desk.ocr(), rgba, 2, 1).ok());
  const auto inputs = env.desk.ocr_inputs();
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0].bgra, (std::vector<std::uint8_t>{3, 2, 1, 255, 6, 5, 4, 255}));
  EXPECT_EQ(rgba[3], 0);  // the source is left as it was
}

TEST(RecognizeText, EngineFailuresAndWhiteSpace) {
  struct Case {
    const char* name;
    SimOp op;
    std::string expected;
  };
  const Case cases[] = {
      {"buffer", SimOp::kOcrBuffer, "Could not prepare the image: error 0x00000005"},
      {"bitmap", SimOp::kOcrBitmap, "Could not read the image: error 0x00000005"},
      {"no engine", SimOp::kOcrEngine, std::string(kOcrNotAvailable)},
      {"recognise", SimOp::kOcrRecognize, "Text recognition failed: error 0x00000005"},
      {"result text", SimOp::kOcrResultText, "Could not read the recognized text: error 0x00000005"},
  };
  const auto img = solid(4, 4, 200);
  for (const Case& c : cases) {
    testing::SimEnv env;
    env.desk.inject(c.op, Fault::fail_once());
    env.desk.set_ocr_text("text");
    auto failed = recognize_text(env.desk.ocr(), img.rgba, 4, 4);
    ASSERT_FALSE(failed.ok()) << c.name;
    EXPECT_EQ(failed.error(), c.expected) << c.name;
    // The next reading is not affected.
    EXPECT_EQ(recognize_text(env.desk.ocr(), img.rgba, 4, 4).value_or("?"), "text") << c.name;
  }
  testing::SimEnv env;
  env.desk.set_ocr_text("\u3000\t\n \u00a0");  // ideographic space, no-break space
  EXPECT_EQ(recognize_text(env.desk.ocr(), img.rgba, 4, 4).value_or("?"), "");
  env.desk.set_ocr_text("\u2003Gr\u00fc\u00dfe\nzwei\u2003");
  EXPECT_EQ(recognize_text(env.desk.ocr(), img.rgba, 4, 4).value_or("?"), "Gr\u00fc\u00dfe\nzwei");
}

// A region flow on the simulated desktop with every hook recorded in order.
struct FinishFixture : ::testing::Test {
  testing::SimEnv env;
  core::SharedState state;
  std::vector<std::string> trace;
  bool overlay_open = false;
  Status popup_result;
  ScreenTextDeps deps{state, env.desk.screen(), env.desk.clipboard(), env.desk.ocr(), {}, {}, {}, {}, {}, {}};

  FinishFixture() {
    platform::sim::apps::two_monitors_second_left(env.desk);
    deps.overlay.exists = [this] { return overlay_open; };
    deps.overlay.open = [this](const Rect&) {
      overlay_open = true;
      return Status();
    };
    deps.overlay.close = [this] {
      trace.push_back("close overlay");
      overlay_open = false;
    };
    deps.usage = [this](std::string_view event, Json props) {
      trace.push_back("usage " + std::string(event) + " " + props.dump());
    };
    deps.center_next_actions_popup = [this] { trace.push_back("centre next"); };
    deps.show_actions_popup_for_text = [this](const std::string& text) {
      trace.push_back("popup \"" + text + "\"");
      return popup_result;
    };
    deps.report_action_error = [this](const std::string& error) { trace.push_back("report " + error); };
  }

  void open_overlay() {
    ASSERT_TRUE(show_region_overlay(state, env.desk.screen(), deps.overlay).ok());
    trace.clear();
  }
  bool held() { return held_capture(state).has_value(); }
};

TEST_F(FinishFixture, ReadsTheSelectionOnceAndOpensTheCentredPopup) {
  env.desk.paint(Rect::from_size(-1920, 0, 1920, 1080), 0xFFFFFFFF);
  env.desk.paint(Rect::from_size(-1910, 5, 20, 10), 0xFF000000);
  env.desk.set_ocr_text("  Invoice 2047\n");
  open_overlay();
  ASSERT_TRUE(finish_region_ocr(deps, -50, -50, 100, 80).ok());
  EXPECT_EQ(trace, (std::vector<std::string>{"usage action_used {\"mode\":\"ocr\",\"surface\":\"screen_text\"}",
                                             "close overlay", "centre next", "popup \"Invoice 2047\""}));
  // The cut starts at the capture's (0, 0), which is the left monitor's
  // corner; a negative start is moved to 0 with the size kept.
  const auto inputs = env.desk.ocr_inputs();
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0].width, 100u);
  EXPECT_EQ(inputs[0].height, 80u);
  EXPECT_EQ(inputs[0].bgra[0], 0xFF);
  EXPECT_EQ(inputs[0].bgra[(std::size_t{5} * 100 + 10) * 4], 0x00);
  EXPECT_FALSE(held());

  // The same capture a second time: gone, reported, no second reading.
  trace.clear();
  EXPECT_EQ(finish_region_ocr(deps, 0, 0, 100, 100).error(), kScreenshotExpired);
  EXPECT_EQ(trace.back(), "report " + std::string(kScreenshotExpired));
  EXPECT_EQ(env.desk.ocr_inputs().size(), 1u);
}

TEST_F(FinishFixture, OutcomesOfAFinish) {
  struct Case {
    const char* name;
    std::int32_t x, y;
    std::uint32_t w, h;
    std::string ocr_text;
    std::string error;  // empty: success
    bool reported;
    bool held_after;
    bool popup;
  };
  const Case cases[] = {
      {"7 x 200 cancels quietly", 0, 0, 7, 200, "text", "", false, false, false},
      {"200 x 7 cancels quietly", 0, 0, 200, 7, "text", "", false, false, false},
      {"0 x 0 cancels quietly", 0, 0, 0, 0, "text", "", false, false, false},
      {"8 x 8 is read", 0, 0, 8, 8, "ok", "", false, false, true},
      {"outside keeps the capture", 5000, 0, 100, 100, "text", std::string(kSelectionOutside), true, true, false},
      {"wrapping width reads to the edge", 3800, 0, 0xFFFFFFF0u, 20, "edge", "", false, false, true},
      {"blank area", 10, 10, 300, 100, " \n", std::string(kNoTextInArea), true, false, false},
  };
  for (const Case& c : cases) {
    open_overlay();
    env.desk.set_ocr_text(c.ocr_text);
    Status done = finish_region_ocr(deps, c.x, c.y, c.w, c.h);
    EXPECT_EQ(done.ok() ? "" : done.error(), c.error) << c.name;
    EXPECT_EQ(trace.front(), "usage action_used {\"mode\":\"ocr\",\"surface\":\"screen_text\"}") << c.name;
    EXPECT_EQ(trace.back() == "report " + c.error, c.reported) << c.name;
    EXPECT_EQ(held(), c.held_after) << c.name;
    EXPECT_FALSE(overlay_open) << c.name;
    const bool popped = std::any_of(trace.begin(), trace.end(), [](const auto& t) { return t.rfind("popup", 0) == 0; });
    EXPECT_EQ(popped, c.popup) << c.name;
    close_region_ocr(state, deps.overlay);
  }
}

TEST_F(FinishFixture, PopupAndEngineErrorsAreReportedAndReplied) {
  const std::string busy = "Tarnwick is still finishing the last action. Give it a moment, then try again.";
  popup_result = fail(busy);
  env.desk.set_ocr_text("hello");
  open_overlay();
  EXPECT_EQ(finish_region_ocr(deps, 0, 0, 50, 50).error(), busy);
  EXPECT_EQ(trace.back(), "report " + busy);

  open_overlay();
  env.desk.inject(SimOp::kOcrEngine, Fault::fail_once());
  EXPECT_EQ(finish_region_ocr(deps, 0, 0, 50, 50).error(), kOcrNotAvailable);
  EXPECT_EQ(trace.back(), "report " + std::string(kOcrNotAvailable));
  EXPECT_FALSE(held());

  // No pop-up wired: an error, not lost text.
  deps.show_actions_popup_for_text = nullptr;
  popup_result = {};
  open_overlay();
  EXPECT_EQ(finish_region_ocr(deps, 0, 0, 50, 50).error(), kPopupMissing);
}

TEST_F(FinishFixture, TheShortcutReportsWhatTheCommandWouldReply) {
  env.desk.inject(SimOp::kScreenCopy, Fault::fail_once());
  region_ocr_shortcut(deps);
  EXPECT_EQ(trace, (std::vector<std::string>{"report " + std::string(kCaptureFailed)}));
  EXPECT_FALSE(held());
  trace.clear();
  region_ocr_shortcut(deps);
  EXPECT_TRUE(trace.empty());
  EXPECT_TRUE(overlay_open);
  EXPECT_TRUE(held());
}

TEST_F(FinishFixture, ClipboardImageCommands) {
  // No image: plain text, then an empty clipboard.
  env.desk.set_clipboard_text("just text");
  EXPECT_EQ(ocr_clipboard_image(deps).error(), kNoClipboardImage);
  EXPECT_EQ(run_screenshot_ocr(deps).error(), kNoClipboardImage);
  EXPECT_TRUE(trace.empty());  // no usage event, no report, no pop-up

  env.desk.set_clipboard_image(solid(20, 10, 255));
  env.desk.set_ocr_text("\n");
  EXPECT_EQ(ocr_clipboard_image(deps).error(), kNoTextInImage);
  EXPECT_EQ(run_screenshot_ocr(deps).error(), kNoTextInImage);
  EXPECT_TRUE(trace.empty());

  env.desk.set_ocr_text(" Meeting at noon \n");
  EXPECT_EQ(ocr_clipboard_image(deps).value_or("?"), "Meeting at noon");
  EXPECT_TRUE(trace.empty());
  ASSERT_TRUE(run_screenshot_ocr(deps).ok());
  EXPECT_EQ(trace, (std::vector<std::string>{"centre next", "popup \"Meeting at noon\""}));

  // A clipboard read that fails is "no image" too.
  env.desk.inject(SimOp::kClipboardReadImage, Fault::fail_always());
  EXPECT_EQ(ocr_clipboard_image(deps).error(), kNoClipboardImage);
}

TEST(ScreenTextCommands, AnswerAPageThroughTheBridge) {
  testing::DataDirScope data;
  platform::FakeClock clock;
  platform::sim::SimDesktop desk(clock);
  platform::sim::apps::one_monitor(desk);
  desk.set_ocr_text("Hello from the screen");
  core::SharedState state;
  std::vector<std::string> popups;
  ScreenTextDeps deps{state, desk.screen(), desk.clipboard(), desk.ocr(), {}, {}, {}, {}, {}, {}};
  deps.show_actions_popup_for_text = [&popups](const std::string& text) {
    popups.push_back(text);
    return Status();
  };
  testing::BridgeRig rig;
  register_screen_text_commands(rig.table(), deps);
  ASSERT_TRUE(rig.connect(1, "ocr-overlay"));
  int id = 0;
  auto call = [&](const std::string& cmd, const std::string& args) {
    const std::string reply = rig.call(
        1, R"({"kind":"call","id":)" + std::to_string(++id) + R"(,"cmd":")" + cmd + R"(","args":)" + args + "}");
    EXPECT_FALSE(reply.empty()) << cmd;
    return reply.empty() ? Json() : Json::parse(reply);
  };

  EXPECT_EQ(call("get_region_ocr_frame", "{}")["err"], kNothingCaptured);
  EXPECT_EQ(call("start_region_ocr", "{}")["ok"], nullptr);
  const Json frame = call("get_region_ocr_frame", "{}")["ok"];
  EXPECT_EQ(frame["width"], 1920);
  EXPECT_EQ(frame["height"], 1080);
  auto picture = test_images::decode_jpeg_data_url(frame["image"].get<std::string>());
  ASSERT_TRUE(picture.ok()) << picture.error();
  EXPECT_EQ(picture->width, 1920u);
  EXPECT_EQ(call("finish_region_ocr", R"({"x":-4,"y":10,"width":300,"height":40})")["ok"], nullptr);
  EXPECT_EQ(popups, (std::vector<std::string>{"Hello from the screen"}));
  EXPECT_EQ(call("finish_region_ocr", R"({"x":0,"y":0,"width":300,"height":40})")["err"], kScreenshotExpired);
  EXPECT_EQ(call("close_region_ocr", "{}")["ok"], nullptr);
  EXPECT_EQ(call("ocr_clipboard_image", "{}")["err"], kNoClipboardImage);
  desk.set_clipboard_image(solid(30, 30, 0));
  EXPECT_EQ(call("ocr_clipboard_image", "{}")["ok"], "Hello from the screen");
  EXPECT_EQ(call("run_screenshot_ocr", "{}")["ok"], nullptr);
  EXPECT_EQ(popups.size(), 2u);
  // A y that does not fit a signed 32-bit number is an argument error.
  const Json bad = call("finish_region_ocr", R"({"x":0,"y":4294967296,"width":30,"height":30})");
  EXPECT_NE(bad["err"].get<std::string>().find("invalid args `y`"), std::string::npos) << bad.dump();
}

}  // namespace
}  // namespace twk::clipboard
