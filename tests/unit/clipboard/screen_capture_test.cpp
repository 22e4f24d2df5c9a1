// The whole-screen capture of region text: the picture of a multi-monitor
// desktop, its failures, the overlay page's JPEG (encoded outside the state
// lock), the clipping of selections (no sum can wrap) and the life of the
// held capture from the overlay's opening to its close.
#include "clipboard/screen_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/images.h"
#include "platform/sim/fixture_apps.h"
#include "support/sim_env.h"
#include "support/wait.h"
#include "unit/clipboard/clip_images.h"

namespace twk::clipboard {
namespace {

using platform::Rect;
using platform::sim::Fault;
using platform::sim::SimDesktop;
using platform::sim::SimOp;

// The RGBA bytes the framebuffer's BGRA pattern pixel at (x, y) becomes.
std::vector<std::uint8_t> pattern_rgba(std::int32_t x, std::int32_t y) {
  const std::uint32_t px = SimDesktop::pattern_pixel(x, y);
  return {static_cast<std::uint8_t>(px >> 16), static_cast<std::uint8_t>(px >> 8), static_cast<std::uint8_t>(px), 255};
}

std::vector<std::uint8_t> pixel_at(const core::ScreenCapture& c, std::uint32_t x, std::uint32_t y) {
  const auto at = (std::size_t{y} * c.width + x) * 4;
  return {c.rgba->begin() + static_cast<std::ptrdiff_t>(at), c.rgba->begin() + static_cast<std::ptrdiff_t>(at + 4)};
}

// A small capture whose pixel (x, y) has red = x, green = y.
core::ScreenCapture grid_capture(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(rgba_bytes(w, h));
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = &px[(std::size_t{y} * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = 7;
      p[3] = 255;
    }
  }
  core::ScreenCapture c;
  c.rgba = std::make_shared<const std::vector<std::uint8_t>>(std::move(px));
  c.width = w;
  c.height = h;
  return c;
}

TEST(ScreenCapture, CoversEveryMonitorFromANegativeOriginWithOpaqueRgbaRows) {
  testing::SimEnv env;
  platform::sim::apps::two_monitors_second_left(env.desk);
  env.desk.paint(Rect::from_size(-1920, 0, 2, 1), 0x80102030);  // translucent BGRA
  auto shot = capture_screen_region(env.desk.screen());
  ASSERT_TRUE(shot.ok()) << shot.error();
  EXPECT_EQ(shot->x, -1920);
  EXPECT_EQ(shot->y, 0);
  EXPECT_EQ(shot->width, 3840u);
  EXPECT_EQ(shot->height, 1080u);
  ASSERT_EQ(shot->rgba->size(), rgba_bytes(3840, 1080));
  // Pixel (0, 0) of the capture is the left monitor's top-left corner; the
  // paint's alpha is replaced by 255 and blue and red are swapped.
  EXPECT_EQ(pixel_at(*shot, 0, 0), (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 255}));
  EXPECT_EQ(pixel_at(*shot, 2, 0), pattern_rgba(-1918, 0));
  EXPECT_EQ(pixel_at(*shot, 1920, 0), pattern_rgba(0, 0));
  EXPECT_EQ(pixel_at(*shot, 3839, 1079), pattern_rgba(1919, 1079));
}

TEST(ScreenCapture, SpansMonitorsOfMixedSizesAndScales) {
  testing::SimEnv env;
  platform::sim::apps::mixed_scale(env.desk);
  auto shot = capture_screen_region(env.desk.screen());
  ASSERT_TRUE(shot.ok()) << shot.error();
  EXPECT_EQ(shot->width, 1920u + 1366u + 3840u);
  EXPECT_EQ(shot->height, 2160u);
  EXPECT_EQ(pixel_at(*shot, 3286 + 3839, 2159), pattern_rgba(3286 + 3839, 2159));
}

TEST(ScreenCapture, EachFailingStepHasItsText) {
  struct Case {
    const char* name;
    void (*setup)(SimDesktop&);
    std::string_view error;
  };
  const Case cases[] = {
      {"measure fails", [](SimDesktop& d) { d.inject(SimOp::kScreenMeasure, Fault::fail_always()); }, kMeasureFailed},
      {"no monitor", [](SimDesktop& d) { platform::sim::apps::no_monitor(d); }, kMeasureFailed},
      {"access", [](SimDesktop& d) { d.inject(SimOp::kScreenAccess, Fault::fail_always()); }, kAccessFailed},
      {"prepare", [](SimDesktop& d) { d.inject(SimOp::kScreenPrepare, Fault::fail_always()); }, kPrepareFailed},
      {"copy", [](SimDesktop& d) { d.inject(SimOp::kScreenCopy, Fault::fail_always()); }, kCaptureFailed},
  };
  for (const Case& c : cases) {
    testing::SimEnv env;
    platform::sim::apps::one_monitor(env.desk);
    c.setup(env.desk);
    core::SharedState state;
    auto shot = capture_screen_region(env.desk.screen());
    ASSERT_FALSE(shot.ok()) << c.name;
    EXPECT_EQ(shot.error(), c.error) << c.name;
    // Through the overlay: nothing stored, no window.
    int opened = 0;
    OverlayWindowCalls overlay{[] { return false; },
                               [&opened](const Rect&) {
                                 ++opened;
                                 return Status();
                               },
                               {},
                               {}};
    EXPECT_EQ(show_region_overlay(state, env.desk.screen(), overlay).error(), c.error) << c.name;
    EXPECT_FALSE(held_capture(state).has_value()) << c.name;
    EXPECT_EQ(opened, 0) << c.name;
  }
}

TEST(ScreenCaptureFrame, DecodesToTheCaptureSizeWithoutAlpha) {
  testing::SimEnv env;
  platform::sim::apps::two_monitors_second_left(env.desk);
  env.desk.paint(Rect::from_size(-1920, 0, 64, 64), 0x00FF0000);  // red, alpha 0
  core::SharedState state;
  ASSERT_TRUE(show_region_overlay(state, env.desk.screen(), {}).ok());
  auto frame = region_ocr_frame(state);
  ASSERT_TRUE(frame.ok()) << frame.error();
  EXPECT_EQ((*frame)["width"], 3840);
  EXPECT_EQ((*frame)["height"], 1080);
  const std::string url = (*frame)["image"].get<std::string>();
  auto decoded = test_images::decode_jpeg_data_url(url);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->width, 3840u);
  EXPECT_EQ(decoded->height, 1080u);
  // The red corner stays red and opaque: the alpha byte was dropped, not blended.
  constexpr std::size_t kCorner = (std::size_t{32} * 3840 + 32) * 4;
  EXPECT_GT(decoded->rgba[kCorner], 230);
  EXPECT_LT(decoded->rgba[kCorner + 1], 25);
  EXPECT_EQ(decoded->rgba[kCorner + 3], 255);
  // Asking again gives the same picture; the capture stays held.
  EXPECT_EQ((*region_ocr_frame(state))["image"], url);
  EXPECT_TRUE(held_capture(state).has_value());
}

TEST(ScreenCaptureFrame, EncodesOutsideTheStateLock) {
  core::SharedState state;
  state.with([](core::AppState& s) { s.region_ocr_capture = grid_capture(16, 16); });
  std::mutex mu;
  std::condition_variable cv;
  bool encoding = false;
  bool other_done = false;
  ScreenshotEncoder slow = [&](std::span<const std::uint8_t> rgba, std::uint32_t w, std::uint32_t h) {
    std::unique_lock lk(mu);
    encoding = true;
    cv.notify_all();
    // Waits until another thread has taken the state lock; with the lock
    // held here this would never end (bounded so a fault fails, not hangs).
    cv.wait_for(lk, twk::testing::kStateLimit, [&] { return other_done; });
    return encode_screenshot(rgba, w, h);
  };
  std::thread other([&] {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return encoding; });
    lk.unlock();
    state.with([](core::AppState& s) { s.default_language = "German"; });
    lk.lock();
    other_done = true;
    cv.notify_all();
  });
  auto frame = region_ocr_frame(state, slow);
  other.join();
  ASSERT_TRUE(frame.ok()) << frame.error();
  EXPECT_TRUE(other_done);
  EXPECT_EQ(state.with([](core::AppState& s) { return s.default_language; }), "German");
}

TEST(ScreenCaptureFrame, FailsWithNothingCapturedOrTheEncodersText) {
  core::SharedState state;
  EXPECT_EQ(region_ocr_frame(state).error(), kNothingCaptured);
  state.with([](core::AppState& s) { s.region_ocr_capture = grid_capture(4, 4); });
  auto failed =
      region_ocr_frame(state, [](std::span<const std::uint8_t>, std::uint32_t, std::uint32_t) -> Result<std::string> {
        return fail(std::string("Could not encode the screenshot: disk on fire"));
      });
  EXPECT_EQ(failed.error(), "Could not encode the screenshot: disk on fire");
  EXPECT_TRUE(held_capture(state).has_value());
  // The real encoder names itself in the text when JPEG cannot hold the size.
  const std::vector<std::uint8_t> wide(rgba_bytes(70000, 1), 0);
  auto too_wide = encode_screenshot(wide, 70000, 1);
  ASSERT_FALSE(too_wide.ok());
  EXPECT_EQ(too_wide.error().rfind("Could not encode the screenshot: ", 0), 0u) << too_wide.error();
}

TEST(CheckOcrRegion, ClipsToTheCaptureWithoutWrapping) {
  struct Case {
    const char* name;
    std::int32_t x, y;
    std::uint32_t w, h;
    bool inside;
    std::uint32_t left, top, out_w, out_h;  // expected cut
  };
  constexpr std::uint32_t kMax = 0xFFFFFFFFu;
  const Case cases[] = {
      {"inside", 3, 4, 5, 6, true, 3, 4, 5, 6},
      {"whole", 0, 0, 40, 30, true, 0, 0, 40, 30},
      // The start moves to 0 and the size is kept (the overlay never sends
      // a negative start; the rule only keeps the cut inside).
      {"negative start clipped at 0", -5, -2, 10, 10, true, 0, 0, 10, 10},
      {"past the right and bottom", 35, 25, 100, 100, true, 35, 25, 5, 5},
      {"x 10 with a width that wraps 32 bits", 10, 0, kMax - 5, 3, true, 10, 0, 30, 3},
      {"y with a height that wraps 32 bits", 0, 20, 2, kMax, true, 0, 20, 2, 10},
      {"both maximal from the largest start", INT32_MAX, INT32_MAX, kMax, kMax, false, 0, 0, 0, 0},
      {"most negative start, full sizes", INT32_MIN, INT32_MIN, kMax, kMax, true, 0, 0, 40, 30},
      {"right of the capture", 40, 0, 5, 5, false, 0, 0, 0, 0},
      {"below the capture", 0, 30, 5, 5, false, 0, 0, 0, 0},
      {"zero width", 1, 1, 0, 5, false, 0, 0, 0, 0},
      {"zero by zero", 0, 0, 0, 0, false, 0, 0, 0, 0},
      {"one by one", 39, 29, 1, 1, true, 39, 29, 1, 1},
      {"10,001 wide", 0, 0, 10001, 2, true, 0, 0, 40, 2},
  };
  const core::ScreenCapture cap = grid_capture(40, 30);
  for (const Case& c : cases) {
    auto cut = check_ocr_region(cap, c.x, c.y, c.w, c.h);
    if (!c.inside) {
      ASSERT_FALSE(cut.ok()) << c.name;
      EXPECT_EQ(cut.error(), kSelectionOutside) << c.name;
      continue;
    }
    ASSERT_TRUE(cut.ok()) << c.name << ": " << cut.error();
    EXPECT_EQ(cut->width, c.out_w) << c.name;
    EXPECT_EQ(cut->height, c.out_h) << c.name;
    ASSERT_EQ(cut->rgba.size(), rgba_bytes(c.out_w, c.out_h)) << c.name;
    // First and last pixel of the cut carry their capture coordinates.
    EXPECT_EQ(cut->rgba[0], c.left) << c.name;
    EXPECT_EQ(cut->rgba[1], c.top) << c.name;
    EXPECT_EQ(cut->rgba[cut->rgba.size() - 4], c.left + c.out_w - 1) << c.name;
    EXPECT_EQ(cut->rgba[cut->rgba.size() - 3], c.top + c.out_h - 1) << c.name;
  }
}

TEST(RegionOverlay, HeldCaptureFollowsTheOverlaysLife) {
  testing::SimEnv env;
  platform::sim::apps::two_monitors_second_left(env.desk);
  core::SharedState state;
  bool open = false;
  std::vector<std::string> calls;
  OverlayWindowCalls overlay;
  overlay.exists = [&open] { return open; };
  overlay.open = [&](const Rect& area) {
    calls.push_back("open " + std::to_string(area.left) + "," + std::to_string(area.top) + " " +
                    std::to_string(area.width()) + "x" + std::to_string(area.height()));
    open = true;
    return Status();
  };
  overlay.focus = [&] { calls.push_back("focus"); };
  overlay.close = [&] {
    calls.push_back("close");
    open = false;
  };

  // empty: nothing to serve, closing changes nothing.
  EXPECT_EQ(region_ocr_frame(state).error(), kNothingCaptured);
  close_region_ocr(state, overlay);
  EXPECT_TRUE(calls.empty());

  // empty -> held: the overlay covers the virtual screen at its origin.
  ASSERT_TRUE(show_region_overlay(state, env.desk.screen(), overlay).ok());
  const auto first = held_capture(state);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(calls, (std::vector<std::string>{"open -1920,0 3840x1080"}));

  // While open: only focused, no new picture.
  env.desk.paint(Rect::from_size(0, 0, 10, 10), 0xFF000000);
  ASSERT_TRUE(show_region_overlay(state, env.desk.screen(), overlay).ok());
  EXPECT_EQ(calls.back(), "focus");
  EXPECT_EQ(held_capture(state)->rgba, first->rgba);

  // held -> held: the frame leaves it unchanged.
  ASSERT_TRUE(region_ocr_frame(state).ok());
  EXPECT_EQ(held_capture(state)->rgba, first->rgba);

  // held -> empty: close drops the window and the capture; a reader that
  // took the pixels before keeps them intact.
  close_region_ocr(state, overlay);
  EXPECT_EQ(calls.back(), "close");
  EXPECT_FALSE(held_capture(state).has_value());
  EXPECT_EQ(region_ocr_frame(state).error(), kNothingCaptured);
  EXPECT_EQ(first->rgba->size(), rgba_bytes(3840, 1080));

  // Opened again after closing: a new picture replaces nothing stale.
  ASSERT_TRUE(show_region_overlay(state, env.desk.screen(), overlay).ok());
  ASSERT_TRUE(held_capture(state).has_value());
  EXPECT_NE(held_capture(state)->rgba, first->rgba);
  EXPECT_EQ(pixel_at(*held_capture(state), 1920, 0), (std::vector<std::uint8_t>{0, 0, 0, 255}));

  // A window that cannot be built: the selector's text as it is, and the
  // new capture still held.
  open = false;
  overlay.open = [](const Rect&) { return fail(std::string("Could not open the selector: no display")); };
  EXPECT_EQ(show_region_overlay(state, env.desk.screen(), overlay).error(), "Could not open the selector: no display");
  ASSERT_TRUE(held_capture(state).has_value());
  EXPECT_NE(held_capture(state)->rgba, first->rgba);
}

}  // namespace
}  // namespace twk::clipboard
