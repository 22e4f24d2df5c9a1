// The clipboard history commands: replies in their key order (also through
// the bridge), the image commands' errors, and the order of a paste.
#include "clipboard/history_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture/input_lock.h"
#include "clipboard/history_store.h"
#include "clipboard/images.h"
#include "support/data_dir.h"
#include "support/sim_env.h"
#include "unit/clipboard/clip_images.h"
#include "unit/host/support/host_fixture.h"

namespace twk::clipboard {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::commands::CommandTable;

using test_images::solid;

struct CommandsFixture : ::testing::Test {
  testing::SimEnv env;
  testing::DataDirScope scope{&env.clock};
  core::SharedState state;
  ImageFolder folder{scope.root() / "runtime"};
  capture::InputLock input_lock{env.clock};
  std::vector<std::string> trace;
  core::RecordingEventSink events;
  CommandTable table;

  CommandsFixture() {
    HistoryCommandDeps deps{state, env.desk.clipboard(), env.clock, nullptr, nullptr, &input_lock, &events};
    deps.usage = [this](std::string_view event, Json props) {
      trace.push_back("usage " + std::string(event) + " " + props.dump() + " at " + std::to_string(env.now_ms()));
    };
    deps.refocus_and_paste = [this] {
      const auto on_clipboard = env.desk.clipboard_image();
      trace.push_back("paste at " + std::to_string(env.now_ms()) + " lock " + (input_lock.held() ? "held" : "free") +
                      " clipboard " + (on_clipboard ? std::to_string(on_clipboard->width) : "empty"));
    };
    register_history_commands(table, deps);
  }

  core::commands::Reply call(const std::string& name, Json args = Json::object()) {
    const auto* c = table.find(name);
    EXPECT_NE(c, nullptr) << name;
    return c->invoke(args);
  }
  std::string ok(const std::string& name, Json args = Json::object()) {
    auto r = call(name, std::move(args));
    return r.ok() ? r->dump() : "error: " + r.error();
  }
  std::string err(const std::string& name, Json args) {
    auto r = call(name, std::move(args));
    return r.ok() ? "ok: " + r->dump() : r.error();
  }
  // An image entry saved as the monitor saves it; its id.
  std::uint64_t add_image(const platform::ClipboardImage& img, std::uint64_t fingerprint) {
    auto saved = save_clip_image(folder, env.clock.wall_ms(), img.rgba, img.width, img.height);
    EXPECT_TRUE(saved.ok()) << saved.error();
    return state.with([&](core::AppState& s) {
      add_image_clip(s.clipboard_history, fingerprint, saved->path, saved->thumb, img.width, img.height, std::nullopt,
                     1000);
      return s.clipboard_history.items.front().id;
    });
  }
  std::uint64_t add_text(const std::string& text, std::optional<std::string> app = std::nullopt) {
    return state.with([&](core::AppState& s) {
      add_text_clip(s.clipboard_history, text, std::move(app), 1735689600123);
      return s.clipboard_history.items.front().id;
    });
  }
};

TEST_F(CommandsFixture, RepliesCarryEveryFieldInDeclarationOrderAndNothingElse) {
  const std::uint64_t id = add_text("  Hello ", "word.exe");
  const std::string want = R"([{"id":)" + std::to_string(id) +
                           R"(,"text":"  Hello ","timestamp":1735689600123,"source_app":"word.exe","pinned":false,)"
                           R"("preview":"Hello","kind":"text","image_path":null,"thumb":null}])";
  EXPECT_EQ(ok("get_clipboard_history"), want);
  EXPECT_EQ(ok("search_clipboard", {{"query", "HELL"}}), want);
  EXPECT_EQ(ok("search_clipboard", {{"query", "bye"}}), "[]");
  EXPECT_EQ(ok("toggle_clipboard_pin", {{"id", id + 1000}}), want) << "an unknown id changes nothing";
  EXPECT_EQ(ok("remove_clipboard_item", {{"id", id + 1000}}), want);
  EXPECT_EQ(err("toggle_clipboard_pin", {{"id", "1"}}).rfind("invalid args `id` for command `toggle_clipboard_pin`", 0),
            0u);
  EXPECT_EQ(err("search_clipboard", Json::object()),
            "invalid args `query` for command `search_clipboard`: command search_clipboard missing required key query");
}

TEST_F(CommandsFixture, PinRemoveClearAndSignOut) {
  const std::uint64_t image = add_image(solid(8, 4, 50), 1);
  const std::uint64_t a = add_text("a");
  add_text("b");
  const std::string image_path = *state.with([](core::AppState& s) { return s.clipboard_history.items[2].image_path; });

  auto pinned = Json::parse(ok("toggle_clipboard_pin", {{"id", a}}));
  EXPECT_EQ(pinned[1]["pinned"], true);
  EXPECT_EQ(pinned.size(), 3u);
  EXPECT_EQ(ok("clear_clipboard_history"), "null");
  auto left = Json::parse(ok("get_clipboard_history"));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["id"], a);
  EXPECT_FALSE(fs::exists(image_path)) << "the unpinned image's file went with it";

  const std::uint64_t second = add_image(solid(4, 4, 9), 2);
  const std::string second_path =
      *state.with([](core::AppState& s) { return s.clipboard_history.items[0].image_path; });
  EXPECT_EQ(Json::parse(ok("toggle_clipboard_pin", {{"id", second}}))[0]["pinned"], true);
  empty_history_for_sign_out(state, nullptr);
  EXPECT_EQ(ok("get_clipboard_history"), "[]");
  EXPECT_FALSE(fs::exists(second_path)) << "sign-out takes pinned images' files too";
  EXPECT_GT(add_text("a"), image) << "ids go on growing";
}

// Every change a command or sign-out makes reaches the panel (and only the
// panel) as the whole list, the same list get_clipboard_history answers;
// reads and searches send nothing.
TEST_F(CommandsFixture, ChangesAreSentToThePanel) {
  const std::uint64_t a = add_text("alpha");
  const std::uint64_t b = add_text("beta");
  struct Step {
    const char* what;
    std::function<void()> run;
  };
  const std::vector<Step> steps = {
      {"pin",
       [&] {
         ok("toggle_clipboard_pin", {{"id", a}});
       }},
      {"remove",
       [&] {
         ok("remove_clipboard_item", {{"id", b}});
       }},
      {"clear", [&] { ok("clear_clipboard_history"); }},
      {"sign-out", [&] { empty_history_for_sign_out(state, &events); }},
  };
  for (const Step& step : steps) {
    events.clear();
    step.run();
    const auto sent = events.emitted();
    ASSERT_EQ(sent.size(), 1u) << step.what;
    EXPECT_EQ(sent[0].label, std::optional<std::string>("clipboard")) << step.what;
    EXPECT_EQ(sent[0].event, "clipboard-update") << step.what;
    EXPECT_EQ(sent[0].payload.dump(), ok("get_clipboard_history")) << step.what;
  }
  EXPECT_EQ(events.emitted().back().payload.dump(), "[]");

  events.clear();
  add_text("gamma");
  ok("get_clipboard_history");
  ok("search_clipboard", {{"query", "gam"}});
  ok("toggle_clipboard_pin", {{"id", 999999}});
  EXPECT_EQ(events.emitted().size(), 1u) << "only the pin of an unknown id, which answers the list unchanged";
}

TEST_F(CommandsFixture, CopyImageErrors) {
  const std::uint64_t text = add_text("not an image");
  const std::uint64_t image = add_image(solid(8, 4, 200), 1);
  EXPECT_EQ(err("copy_clipboard_image", {{"id", text}}), "That image is no longer in the history.");
  EXPECT_EQ(err("copy_clipboard_image", {{"id", 424242}}), "That image is no longer in the history.");

  env.desk.inject(platform::sim::SimOp::kClipboardWriteImage, platform::sim::Fault::fail_once());
  EXPECT_EQ(err("copy_clipboard_image", {{"id", image}}),
            "Could not copy the image: The clipboard could not be opened.");
  EXPECT_EQ(ok("copy_clipboard_image", {{"id", image}}), "null");
  const auto on_clipboard = env.desk.clipboard_image();
  ASSERT_TRUE(on_clipboard.has_value());
  EXPECT_EQ(std::make_pair(on_clipboard->width, on_clipboard->height), std::make_pair(8u, 4u));
  EXPECT_EQ(on_clipboard->rgba[3], 255) << "read back from the JPEG: opaque";
  EXPECT_NEAR(on_clipboard->rgba[0], 200, 4);

  const std::string path = *state.with([](core::AppState& s) { return s.clipboard_history.items[0].image_path; });
  fs::remove(path);
  EXPECT_EQ(err("copy_clipboard_image", {{"id", image}}), "Could not read the image: No such file or directory");
  EXPECT_EQ(Json::parse(ok("get_clipboard_history")).size(), 2u) << "the entry stays listed";
  testing::write_all(path, "not a jpeg");
  EXPECT_EQ(err("copy_clipboard_image", {{"id", image}}).rfind("Could not decode the image: ", 0), 0u);
}

TEST_F(CommandsFixture, PasteSendsItsUsageEventFirstThenCopiesWaitsAndPastes) {
  const std::uint64_t image = add_image(solid(6, 2, 80), 1);
  const std::int64_t t0 = env.now_ms();
  EXPECT_EQ(ok("paste_clipboard_image", {{"id", image}}), "null");
  const std::string usage = R"(usage action_used {"mode":"paste-image","surface":"clipboard"} at )";
  EXPECT_EQ(trace, (std::vector<std::string>{usage + std::to_string(t0),
                                             "paste at " + std::to_string(t0 + 120) + " lock free clipboard 6"}))
      << "the paste road takes the input lock itself";
  EXPECT_FALSE(input_lock.held());
  const auto lines = env.desk.journal().dump();
  const auto wrote = lines.find("clipboard write_image 6x2");
  ASSERT_NE(wrote, std::string::npos) << lines;
  EXPECT_NE(lines.find("sleep 120ms", wrote), std::string::npos) << lines;

  // A failed paste still sent its event, and pasted nothing.
  trace.clear();
  fs::remove(*state.with([](core::AppState& s) { return s.clipboard_history.items[0].image_path; }));
  EXPECT_EQ(err("paste_clipboard_image", {{"id", image}}), "Could not read the image: No such file or directory");
  EXPECT_EQ(trace, std::vector<std::string>{usage + std::to_string(env.now_ms())});
}

TEST_F(CommandsFixture, TheImageWaitsForAnotherFlowsTurnBeforeItTakesTheClipboard) {
  const std::uint64_t image = add_image(solid(3, 3, 1), 1);
  env.desk.set_clipboard_text("another flow's text");
  auto other = input_lock.acquire();
  std::atomic<bool> done{false};
  env.threads.spawn("paste", [&] {
    ok("paste_clipboard_image", {{"id", image}});
    done = true;
  });
  env.clock.advance(500ms);
  EXPECT_EQ(env.desk.clipboard_text(), "another flow's text") << "nothing written while the other flow holds the lock";
  other.release();
  env.clock.advance(500ms);
  EXPECT_TRUE(done.load());
  EXPECT_TRUE(env.desk.clipboard_image().has_value());
}

TEST(HistoryCommandsBridge, AnswersAPageWithTheEntriesInTheirKeyOrder) {
  testing::DataDirScope data;
  platform::FakeClock clock;
  platform::sim::SimDesktop desk(clock);
  core::SharedState state;
  testing::BridgeRig rig;
  register_history_commands(rig.table(), HistoryCommandDeps{state, desk.clipboard(), clock, nullptr, nullptr, nullptr});
  state.with([](core::AppState& s) { add_text_clip(s.clipboard_history, "caf\u00e9", "notepad.exe", 5); });

  ASSERT_TRUE(rig.connect(1, "clipboard"));
  const std::string reply =
      rig.call(1, R"({"kind":"call","id":7,"cmd":"search_clipboard","args":{"query":"CAF\u00c9"}})");
  ASSERT_FALSE(reply.empty());
  const Json parsed = Json::parse(reply);
  EXPECT_EQ(parsed["id"], 7);
  ASSERT_EQ(parsed["ok"].size(), 1u);
  EXPECT_EQ(parsed["ok"][0]["text"], "caf\u00e9");
  std::size_t at = 0;
  for (const char* key : {"\"id\"", "\"text\"", "\"timestamp\"", "\"source_app\"", "\"pinned\"", "\"preview\"",
                          "\"kind\"", "\"image_path\"", "\"thumb\""}) {
    const std::size_t found = reply.find(key, at + 1);
    ASSERT_NE(found, std::string::npos) << key << " in " << reply;
    at = found;
  }
  EXPECT_EQ(reply.find("search_"), std::string::npos) << reply;
}

}  // namespace
}  // namespace twk::clipboard
