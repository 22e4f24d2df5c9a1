// The clipboard monitor, tick by tick on the simulated clipboard, and once on
// its own thread with a stop.
#include "clipboard/monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/state/app_state.h"
#include "support/data_dir.h"
#include "support/sim_env.h"
#include "unit/clipboard/clip_images.h"
#include "unit/core/log_lines.h"

namespace twk::clipboard {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_images::solid;

struct MonitorFixture : ::testing::Test {
  testing::SimEnv env;
  testing::DataDirScope scope{&env.clock};
  core::SharedState state;
  fs::path root = scope.root() / "runtime";
  ImageFolder folder{root};
  core::RecordingEventSink events;
  ClipboardMonitor monitor{MonitorDeps{env.desk.clipboard(), env.clock, state, folder, &events}};

  // The entries after one more tick: texts, images by their label.
  std::vector<std::string> tick() {
    monitor.tick();
    return entries();
  }
  std::vector<std::string> entries() {
    return state.with([](core::AppState& s) {
      std::vector<std::string> out;
      for (const auto& i : s.clipboard_history.items) out.push_back(i.kind == "image" ? i.preview : i.text);
      return out;
    });
  }
  // Ticks until the next image check has run.
  std::vector<std::string> tick_to_image_check() {
    do monitor.tick();
    while (monitor.ticks() % kImageCheckEvery != 0);
    return entries();
  }
  void set_paused(bool paused) {
    state.with([paused](core::AppState& s) { s.clipboard_monitor_paused = paused; });
  }
  std::size_t log_count(const std::string& part) {
    const auto lines = core::log_messages(scope.log());
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; }));
  }
  std::vector<fs::path> files() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root / "tarnwick-clips", ec)) out.push_back(e.path());
    return out;
  }
};

using V = std::vector<std::string>;

TEST_F(MonitorFixture, TextTickScript) {
  state.with([](core::AppState& s) { s.app_context = core::AppContext{"notepad.exe", "Untitled", {}}; });
  env.desk.set_clipboard_text("A");
  EXPECT_EQ(tick(), V{"A"});
  EXPECT_EQ(tick(), V{"A"}) << "the same text again";
  env.desk.set_clipboard_text(" \r\n\t");
  EXPECT_EQ(tick(), V{"A"}) << "white space only";
  set_paused(true);
  env.desk.set_clipboard_text("B");
  EXPECT_EQ(tick(), V{"A"}) << "paused";
  EXPECT_EQ(monitor.ticks(), 4u) << "paused periods still count";
  set_paused(false);
  EXPECT_EQ(tick(), (V{"B", "A"}));
  env.desk.set_clipboard_text("A");
  EXPECT_EQ(tick(), (V{"A", "B", "A"}));

  // A locked clipboard costs one tick and nothing else.
  env.desk.inject(platform::sim::SimOp::kClipboardRead, platform::sim::Fault::fail_once());
  env.desk.set_clipboard_text("C");
  EXPECT_EQ(tick(), (V{"A", "B", "A"}));
  EXPECT_EQ(tick(), (V{"C", "A", "B", "A"}));
  EXPECT_EQ(state.with([](core::AppState& s) { return s.clipboard_history.items.back().source_app; }), "notepad.exe");
}

// The panel hears of each recorded entry, text or image, with the whole
// list; a tick that records nothing sends nothing.
TEST_F(MonitorFixture, EachRecordedEntryIsSentToThePanel) {
  const auto updates = [this] {
    std::vector<std::size_t> sizes;
    for (const auto& e : events.named("clipboard-update")) {
      EXPECT_EQ(e.label, std::optional<std::string>("clipboard"));
      sizes.push_back(e.payload.size());
    }
    return sizes;
  };
  env.desk.set_clipboard_text("A");
  tick();
  tick();
  env.desk.set_clipboard_text("   ");
  tick();
  env.desk.set_clipboard_image(solid(4, 4, 7));
  tick_to_image_check();
  tick_to_image_check();
  EXPECT_EQ(updates(), (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(events.emitted().back().payload[0]["kind"], "image");
}

TEST_F(MonitorFixture, TheSameTextForAMinuteIsOneEntry) {
  env.desk.set_clipboard_text("steady");
  for (int i = 0; i < 75; ++i) monitor.tick();
  EXPECT_EQ(entries(), V{"steady"});
}

TEST_F(MonitorFixture, ImagesAreCheckedEveryThirdTickOnlyWithoutText) {
  env.desk.set_clipboard_image(solid(8, 4, 10));
  EXPECT_EQ(tick(), V{});
  EXPECT_EQ(tick(), V{});
  EXPECT_EQ(tick(), V{"Image 8\u00D74"}) << "the third tick";
  ASSERT_EQ(files().size(), 1u);
  EXPECT_EQ(state.with([](core::AppState& s) { return *s.clipboard_history.items.front().image_path; }),
            files().front().string());
  EXPECT_EQ(tick_to_image_check(), V{"Image 8\u00D74"}) << "the same image again";

  // A, then an image, then A again: A once, the image once.
  env.desk.set_clipboard_text("A");
  EXPECT_EQ(tick(), (V{"A", "Image 8\u00D74"}));
  env.desk.set_clipboard_image(solid(2, 2, 99));
  EXPECT_EQ(tick_to_image_check(), (V{"Image 2\u00D72", "A", "Image 8\u00D74"}));
  env.desk.set_clipboard_text("A");
  EXPECT_EQ(tick(), (V{"Image 2\u00D72", "A", "Image 8\u00D74"}));
}

TEST_F(MonitorFixture, AnImageThatFailedToSaveIsNotTriedAgainButTheNextOneIs) {
  fs::create_directories(root);
  testing::write_all(root / "tarnwick-clips", "a file in the folder's place");
  env.desk.set_clipboard_text("earlier");
  tick();
  env.desk.set_clipboard_image(solid(6, 6, 1));
  EXPECT_EQ(tick_to_image_check(), V{"earlier"});
  EXPECT_EQ(log_count("[clipboard] image not recorded: Could not create " + (root / "tarnwick-clips").string()), 1u)
      << scope.log();

  fs::remove(root / "tarnwick-clips");
  EXPECT_EQ(tick_to_image_check(), V{"earlier"}) << "the failed image is not tried again";
  EXPECT_TRUE(files().empty());
  env.desk.set_clipboard_image(solid(6, 6, 2));
  EXPECT_EQ(tick_to_image_check(), (V{"Image 6\u00D76", "earlier"}));
}

TEST_F(MonitorFixture, BadClipboardContentIsSkippedWithOneLogLineAndTheHistoryKept) {
  env.desk.set_clipboard_text("earlier");
  tick();
  struct Row {
    std::string what;
    std::function<void()> put;
    std::string logged;
  } rows[] = {
      {"short pixels", [&] { env.desk.set_short_image_read(true), env.desk.set_clipboard_image(solid(16, 16, 3)); },
       "The image data is shorter than its size."},
      {"0 x 0", [&] { env.desk.set_short_image_read(false), env.desk.set_clipboard_image(solid(0, 0, 0)); },
       "The image is empty."},
      {"too large",
       [&] {
         platform::ClipboardImage huge;  // claims 20,000 x 20,000 over a small buffer
         huge.width = 20000;
         huge.height = 20000;
         huge.rgba.assign(64, 1);
         env.desk.set_clipboard_image(huge);
       },
       "The image is too large (20000\u00D720000)."},
      {"oversized text", [&] { env.desk.set_clipboard_text(std::string(kMaxRecordedTextBytes + 1, 'x')); },
       "[clipboard] text of 1048577 bytes not recorded"},
  };
  for (const auto& r : rows) {
    r.put();
    for (int i = 0; i < 6; ++i) monitor.tick();
    EXPECT_EQ(entries(), V{"earlier"}) << r.what;
    EXPECT_EQ(log_count(r.logged), 1u) << r.what << "\n" << scope.log();
  }
  EXPECT_TRUE(files().empty());
  const std::string log = scope.log();
  EXPECT_EQ(log.find("xxxx"), std::string::npos) << "the text itself is never logged";

  // A text of the greatest size taken is still recorded.
  env.desk.set_clipboard_text(std::string(kMaxRecordedTextBytes, 'y'));
  tick();
  EXPECT_EQ(entries().size(), 2u);
}

TEST(MonitorThread, RunsOnItsOwnThreadAndEndsWhenStopped) {
  testing::SimEnv env;
  testing::DataDirScope scope{&env.clock};
  core::SharedState state;
  ImageFolder folder(scope.root() / "runtime");
  env.desk.set_clipboard_text("first");
  auto thread = start_clipboard_monitor(env.threads, MonitorDeps{env.desk.clipboard(), env.clock, state, folder});
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(env.threads.started(), std::vector<std::string>{"clipboard-monitor"});

  env.clock.advance(kMonitorPeriod - 1ms);
  EXPECT_TRUE(state.with([](core::AppState& s) { return s.clipboard_history.items.empty(); }));
  env.clock.advance(1ms);
  EXPECT_EQ(state.with([](core::AppState& s) { return s.clipboard_history.items.size(); }), 1u);

  thread->stop();
  env.clock.advance(kMonitorPeriod);
  EXPECT_TRUE(env.threads.wait_all_ended(std::chrono::milliseconds(2000)));
  env.desk.set_clipboard_text("after the stop");
  env.clock.advance(kMonitorPeriod * 2);
  EXPECT_EQ(state.with([](core::AppState& s) { return s.clipboard_history.items.size(); }), 1u);
}

// On its thread the monitor reads nothing while the clipboard stays as it
// was, and takes each change at the tick where 800 ms polling would have
// taken it: texts at the next period, images at the next third period
// counted from the start, a clipboard that could not be read again a period
// later.
TEST(MonitorThread, RestsWhileTheClipboardStaysAndTicksWherePollingWould) {
  testing::SimEnv env;
  testing::DataDirScope scope{&env.clock};
  core::SharedState state;
  ImageFolder folder(scope.root() / "runtime");
  const auto entries = [&state] {
    return state.with([](core::AppState& s) { return s.clipboard_history.items.size(); });
  };
  const auto reads = [&env] { return env.desk.calls(platform::sim::SimOp::kClipboardRead); };
  env.desk.set_clipboard_text("first");
  auto thread = start_clipboard_monitor(env.threads, MonitorDeps{env.desk.clipboard(), env.clock, state, folder});
  ASSERT_NE(thread, nullptr);
  env.clock.advance(kMonitorPeriod);
  ASSERT_EQ(entries(), 1u);

  const std::size_t read_before = reads();
  env.clock.advance(60s);  // to 60.8 s
  EXPECT_EQ(reads(), read_before) << "no read while the clipboard stays";

  env.clock.advance(300ms);
  env.desk.set_clipboard_text("second");  // at 61.1 s: the tick of 61.6 s takes it
  env.clock.advance(499ms);
  EXPECT_EQ(entries(), 1u);
  env.clock.advance(1ms);
  EXPECT_EQ(entries(), 2u);

  // Image checks run at the ticks of 2.4 s, 4.8 s, ... 64.8 s.
  env.clock.advance(900ms);  // to 62.5 s
  env.desk.set_clipboard_image(solid(4, 4, 5));
  env.clock.advance(2299ms);
  EXPECT_EQ(entries(), 2u);
  env.clock.advance(1ms);
  EXPECT_EQ(entries(), 3u);

  // Locked twice: the ticks of 65.6 s and 66.4 s fail, the one of 67.2 s reads.
  env.clock.advance(200ms);
  env.desk.inject(platform::sim::SimOp::kClipboardRead, platform::sim::Fault::fail_times(2));
  env.desk.set_clipboard_text("third");
  env.clock.advance(2199ms);
  EXPECT_EQ(entries(), 3u);
  env.clock.advance(1ms);
  EXPECT_EQ(entries(), 4u);

  // An empty clipboard is settled by the next image check; then rest again.
  env.desk.empty_clipboard();
  env.clock.advance(kMonitorPeriod * 3);
  const std::size_t read_empty = reads();
  env.clock.advance(30s);
  EXPECT_EQ(reads(), read_empty);
  thread->stop();
  env.clock.advance(kMonitorPeriod);
  EXPECT_TRUE(env.threads.wait_all_ended(std::chrono::milliseconds(2000)));
}

}  // namespace
}  // namespace twk::clipboard
