#include "ai/stream_tasks.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/sim/fake_clock.h"
#include "support/data_dir.h"
#include "support/wait.h"
#include "unit/ai/ai_fixture.h"

namespace twk::ai {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Every event with its label, the simulated time it was sent at, and whether
// the shared state was free at that moment.
class TimedSink final : public core::EventSink {
 public:
  TimedSink(platform::Clock& clock, core::SharedState& state) : clock_(clock), state_(state) {}
  struct Seen {
    std::optional<std::string> label;
    std::string event;
    OrderedJson payload;
    platform::Instant at;
    bool state_free;
  };
  void emit(std::string_view event, const OrderedJson& payload) override { add(std::nullopt, event, payload); }
  void emit_to(std::string_view label, std::string_view event, const OrderedJson& payload) override {
    add(std::string(label), event, payload);
  }
  std::vector<Seen> seen() {
    std::lock_guard g(m_);
    return seen_;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& s : seen()) {
      if (out.empty() || s.event != "stream-chunk" || out.back() != "stream-chunk") out.push_back(s.event);
    }
    return out;
  }
  std::optional<Seen> first(std::string_view event) {
    for (const auto& s : seen()) {
      if (s.event == event) return s;
    }
    return std::nullopt;
  }

 private:
  void add(std::optional<std::string> label, std::string_view event, const OrderedJson& payload) {
    bool free = true;
    if (event != "stream-chunk") {
      auto probe = std::async(std::launch::async, [this] { state_.with([](core::AppState&) {}); });
      free = probe.wait_for(twk::testing::kStateLimit) == std::future_status::ready;
    }
    std::lock_guard g(m_);
    seen_.push_back({std::move(label), std::string(event), payload, clock_.now(), free});
  }
  platform::Clock& clock_;
  core::SharedState& state_;
  std::mutex m_;
  std::vector<Seen> seen_;
};

struct TaskFixture : PeerFixture {
  twk::testing::DataDirScope data;
  platform::FakeClock clock;
  core::SharedState state;
  TimedSink events{clock, state};
  std::vector<std::string> journal;  // hooks, in the order they ran
  Status show_result = Status();
  platform::Instant shown_at{};
  bool running_at_report = false;
  StreamTaskContext ctx{state, events, clock, {}};

  TaskFixture() {
    ctx.services.hide_window = [this](std::string_view label) { journal.push_back("hide " + std::string(label)); };
    ctx.services.show_ai_result_window = [this](const core::AiResultData& d) {
      journal.push_back("show prompt=" + d.prompt + " result=" + d.result + " mode=" + d.mode);
      shown_at = clock.now();
      return show_result;
    };
    ctx.services.report_failure = [this](const std::string& m, bool /*own_key*/) {
      running_at_report = state.with([](core::AppState& s) { return s.action_running; });
      journal.push_back("report " + m);
    };
    ctx.services.action_done_text = [](std::string_view mode) { return "Done: " + std::string(mode); };
    state.with([&](core::AppState& s) {
      s.http = http;
      s.credits_remaining = 7;
      s.action_running = true;
      s.pending_ai_result = core::AiResultData{"old", "old result", "fix"};
    });
  }

  AiRequest request(std::string text, std::string mode) {
    AiRequest r;
    r.http = http;
    r.auth_token = "tok";
    r.text = std::move(text);
    r.mode = std::move(mode);
    return r;
  }
  void serve_service(std::vector<Piece> pieces) { peer.always("POST", "/api/process", Reply::sse(std::move(pieces))); }
  core::AppState snapshot() {
    return state.with([](core::AppState& s) { return s; });
  }
};

const std::vector<Piece> kTwoChunks = {
    Piece{"data: {\"chunk\":\"Fixed \"}\n\n"},
    Piece{"data: {\"chunk\":\"text.\"}\n\ndata: {\"done\":true,\"creditsRemaining\":41}\n\n"}};

TEST(ActionsStreamTask, SuccessStoresAndAnnounces) {
  TaskFixture f;
  f.serve_service(kTwoChunks);
  AiRequest r = f.request("[instruction: make it formal]\n\nsel text", "natural");
  r.app_category = "Email";  // the pop-up never passes one
  run_actions_ai_stream(f.ctx, ActionsStreamInput{r, "sel text"});

  EXPECT_EQ(f.journal, (std::vector<std::string>{"hide typing"}));
  EXPECT_EQ(f.events.names(), (std::vector<std::string>{"ai-result-stream-start", "stream-chunk", "credits-update",
                                                        "ai-result-stream-done", "action-done"}));
  const auto seen = f.events.seen();
  EXPECT_EQ(seen[0].label, "actions");
  EXPECT_EQ(dump_compact(seen[0].payload), R"({"prompt":"sel text","mode":"natural"})");
  EXPECT_EQ(seen[1].label, "actions");
  EXPECT_EQ(dump_compact(seen[2].payload), R"({"chunk":"text.","accumulated":"Fixed text."})");
  EXPECT_EQ(seen[3].label, std::nullopt);
  EXPECT_EQ(dump_compact(seen[3].payload), R"({"credits":41})");
  EXPECT_TRUE(seen[3].state_free) << "sent after unlocking";
  EXPECT_EQ(seen[4].label, "actions");
  EXPECT_EQ(dump_compact(seen[4].payload), R"({"prompt":"sel text","result":"Fixed text.","mode":"natural"})");
  EXPECT_EQ(seen[5].label, std::nullopt);
  EXPECT_EQ(dump_compact(seen[5].payload),
            R"({"message":"Done","type":"natural","original":"sel text","result":"Fixed text.","source":"actions"})");

  const auto s = f.snapshot();
  EXPECT_EQ(s.last_action_input, "sel text");
  ASSERT_EQ(s.undo_stack.size(), 1u);
  EXPECT_EQ(s.undo_stack[0].replaced_text, "sel text");
  EXPECT_EQ(s.undo_stack[0].inserted_text, "Fixed text.");
  EXPECT_EQ(s.credits_remaining, 41u);
  ASSERT_TRUE(s.pending_ai_result);
  EXPECT_EQ(s.pending_ai_result->prompt, "sel text");
  EXPECT_EQ(s.pending_ai_result->result, "Fixed text.");
  EXPECT_EQ(s.pending_ai_result->mode, "natural");
  EXPECT_TRUE(s.action_running) << "the pop-up's task leaves the flag alone";

  EXPECT_EQ(f.only_request().json()->at("text"), "[instruction: make it formal]\n\nsel text");
  EXPECT_FALSE(f.only_request().json()->contains("app_category"));
}

TEST(ActionsStreamTask, OwnKeyKeepsTheBalanceAndTheUndoStackStaysAtTwenty) {
  TaskFixture f;
  f.peer.always("POST", "/v1/chat/completions",
                Reply::sse({Piece{"data: {\"choices\":[{\"delta\":{\"content\":\"new\"}}]}\n\ndata: [DONE]\n\n"}}));
  f.state.with([](core::AppState& s) {
    for (int i = 0; i < 20; ++i) s.undo_stack.push_back({"in" + std::to_string(i), "out" + std::to_string(i)});
  });
  AiRequest r = f.request("src", "fix");
  r.byok_enabled = true;
  r.byok_api_key = "sk";
  r.byok_model = "gpt-4.1-nano";
  run_actions_ai_stream(f.ctx, ActionsStreamInput{r, "src"});
  const auto s = f.snapshot();
  ASSERT_EQ(s.undo_stack.size(), 20u);
  EXPECT_EQ(s.undo_stack.front().replaced_text, "in1");
  EXPECT_EQ(s.undo_stack.back().inserted_text, "new");
  EXPECT_EQ(s.credits_remaining, 7u);
  EXPECT_EQ(dump_compact(f.events.first("credits-update")->payload), R"({"credits":7})");
}

TEST(ActionsStreamTask, FailuresStoreNothing) {
  TaskFixture f;
  f.peer.script(
      "POST", "/api/process",
      Reply::sse({Piece{"data: {\"chunk\":\"part\"}\n\n"}, Piece{"data: {\"error\":\"No credits left\"}\n\n"}}));
  f.peer.script("POST", "/api/process", Reply::sse({Piece{"data: {\"chunk\":\"  \"}\n\n"}}));
  for (const std::string expected : {"No credits left", "The AI returned an empty result."}) {
    f.journal.clear();
    run_actions_ai_stream(f.ctx, ActionsStreamInput{f.request("src", "fix"), "src"});
    const auto failed = f.events.seen().back();
    EXPECT_EQ(failed.event, "ai-result-stream-failed");
    EXPECT_EQ(failed.label, "actions");
    EXPECT_EQ(dump_compact(failed.payload), R"({"message":")" + expected + R"("})");
    EXPECT_EQ(f.journal.back(), "report " + expected);
  }
  EXPECT_FALSE(f.events.first("credits-update"));
  EXPECT_FALSE(f.events.first("action-done"));
  const auto s = f.snapshot();
  EXPECT_TRUE(s.undo_stack.empty());
  EXPECT_EQ(s.pending_ai_result->result, "old result");
  EXPECT_FALSE(s.last_action_input);
  EXPECT_EQ(s.credits_remaining, 7u);
}

TEST(ResultStreamTask, ACustomServersErrorAfterTwoChunksIsNeitherStoredNorPasted) {
  const std::string two =
      "data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"lo\"}}]}\n\n";
  const std::pair<std::string, std::string> forms[] = {
      {"data: {\"object\":\"error\",\"message\":\"model not loaded\",\"code\":404}\n\n", "model not loaded"},
      {"error: {\"code\":500,\"message\":\"out of memory\",\"type\":\"server_error\"}\n\n", "out of memory"},
  };
  for (const auto& [tail, message] : forms) {
    TaskFixture f;
    f.peer.always("POST", "/custom/v1/chat/completions", Reply::sse({Piece{two}, Piece{tail}}));
    AiRequest r = f.request("captured", "fix");
    r.byok_enabled = true;
    r.byok_provider = Provider::kCustom;
    r.byok_model = "local";
    r.byok_base_url = f.peer.origin() + "/custom/v1";
    bool put_back = false;
    run_result_ai_stream(f.ctx, ResultStreamInput{r, [&] { put_back = true; }});
    EXPECT_EQ(f.journal.back(), "report " + message);
    EXPECT_TRUE(put_back) << message << ": the captured text goes back";
    EXPECT_FALSE(f.events.first("ai-result-stream-done")) << message;
    EXPECT_FALSE(f.events.first("action-done")) << message;
    const auto s = f.snapshot();
    EXPECT_TRUE(s.undo_stack.empty()) << message;
    // The half answer is not kept as a result; the failure is, for a result
    // window whose page loads after it.
    ASSERT_TRUE(s.pending_ai_result.has_value()) << message;
    EXPECT_EQ(s.pending_ai_result->result, "") << message;
    EXPECT_TRUE(s.pending_ai_result->error.starts_with(message)) << s.pending_ai_result->error;
  }
}

TEST(ResultStreamTask, SuccessShowsWaitsStoresAndEndsTheAction) {
  TaskFixture f;
  f.serve_service(kTwoChunks);
  AiRequest r = f.request("captured", "fix");
  r.app_category = "Email";
  run_result_ai_stream(f.ctx, ResultStreamInput{r, {}});

  EXPECT_EQ(f.journal, (std::vector<std::string>{"show prompt=captured result= mode=fix", "hide typing"}));
  EXPECT_EQ(f.events.names(), (std::vector<std::string>{"ai-result-stream-start", "stream-chunk", "credits-update",
                                                        "ai-result-stream-done", "action-done"}));
  const auto seen = f.events.seen();
  EXPECT_GE(seen.front().at - f.shown_at, kResultWindowSettle) << "the first event comes 300 ms after the show";
  EXPECT_EQ(seen.front().label, "ai-result");
  EXPECT_EQ(seen[1].label, "ai-result");
  EXPECT_EQ(
      dump_compact(seen.back().payload),
      R"({"message":"Done: fix","type":"fix","original":"captured","result":"Fixed text.","source":"ai-result"})");
  const auto s = f.snapshot();
  EXPECT_FALSE(s.action_running);
  EXPECT_EQ(s.action_started_at, f.clock.now());
  EXPECT_EQ(s.undo_stack.size(), 1u);
  EXPECT_EQ(s.pending_ai_result->prompt, "captured");
  EXPECT_EQ(f.only_request().json()->at("app_category"), "Email");
}

TEST(ResultStreamTask, AWindowThatCannotBeShownLeavesTypingUp) {
  TaskFixture f;
  f.serve_service(kTwoChunks);
  f.show_result = fail("Failed to create AI result window: no display");
  run_result_ai_stream(f.ctx, ResultStreamInput{f.request("captured", "fix"), {}});
  EXPECT_EQ(f.journal.size(), 1u) << "no hide";
  EXPECT_TRUE(f.events.first("action-done"));
}

TEST(ResultStreamTask, FailurePutsTheRemovedTextBackBeforeReporting) {
  TaskFixture f;
  const auto answered = f.http;
  const auto stalls = client_for(f.peer.origin(), hang_limits());
  const std::pair<Reply, std::string> rows[] = {
      {Reply::empty(500), "Request failed (500). Please try again."},
      {Reply::hang(), "Network error: Timeout"},
      {Reply::sse({Piece{": nothing\n\n"}}), "The AI returned an empty result."},
      {Reply::sse({Piece{"data: {\"chunk\":\"a\"}\n\n"}, Piece{"data: {\"error\":\"Model overloaded\"}\n\n"}}),
       "Model overloaded"},
  };
  for (const auto& [reply, e] : rows) {
    f.peer.script("POST", "/api/process", reply);
    f.http = hangs(reply) ? stalls : answered;
    f.journal.clear();
    f.state.with([](core::AppState& s) { s.action_running = true; });
    auto put_back = [&] {
      EXPECT_FALSE(f.state.with([](core::AppState& s) { return s.action_running; }));
      f.journal.push_back("put back");
    };
    run_result_ai_stream(f.ctx, ResultStreamInput{f.request("captured", "fix"), put_back});
    ASSERT_EQ(f.journal.size(), 4u) << e;
    EXPECT_EQ(f.journal[2], "put back");
    EXPECT_TRUE(f.journal[3].starts_with("report " + e)) << f.journal[3];
    EXPECT_FALSE(f.running_at_report) << "the running flag is cleared before the report";
    // A result window whose page loads later finds the failure with its data.
    const auto pending = f.snapshot().pending_ai_result;
    ASSERT_TRUE(pending.has_value()) << e;
    EXPECT_TRUE(pending->error.starts_with(e)) << pending->error;
    EXPECT_EQ(pending->prompt, "captured");
    EXPECT_EQ(pending->result, "");
  }
  f.peer.release_hangs();
  std::vector<std::string> told;
  for (const auto& s : f.events.seen()) {
    EXPECT_NE(s.event, "ai-result-stream-failed") << "the actions pop-up's failure event is not this road's";
    EXPECT_NE(s.event, "action-done");
    if (s.event == "ai-result-error") {
      EXPECT_EQ(s.label, "ai-result");
      told.push_back(s.payload.at("message").get<std::string>());
    }
  }
  ASSERT_EQ(told.size(), std::size(rows)) << "the result window hears each failure itself";
  for (std::size_t i = 0; i < told.size(); ++i) EXPECT_TRUE(told[i].starts_with(rows[i].second)) << told[i];
  EXPECT_TRUE(f.snapshot().undo_stack.empty());
}

TEST(ResultStreamTask, RunsOnTheTaskPool) {
  TaskFixture f;
  f.serve_service(kTwoChunks);
  platform::ThreadSpawner threads(f.clock);
  platform::WorkerPool tasks(threads, "tasks", 2);
  f.http = client_for(f.peer.origin(), answer_limits(), &f.clock);
  start_result_ai_stream(tasks, f.ctx, ResultStreamInput{f.request("captured", "fix"), {}});
  f.clock.advance(kResultWindowSettle);
  ASSERT_TRUE(f.peer.wait_for_requests(1));
  tasks.stop();
  threads.wait_all_ended();
  EXPECT_TRUE(f.events.first("action-done"));
}

TEST(UndoStack, PushKeepsTheNewestTwenty) {
  core::AppState s;
  for (int i = 0; i < 25; ++i) s.push_undo({std::to_string(i), "x"});
  ASSERT_EQ(s.undo_stack.size(), 20u);
  EXPECT_EQ(s.undo_stack.front().replaced_text, "5");
  EXPECT_EQ(s.undo_stack.back().replaced_text, "24");
}

}  // namespace
}  // namespace twk::ai
