#include "ai/assistance.h"

#include <gtest/gtest.h>

#include "unit/ai/account_fixture.h"

namespace twk::ai {
namespace {

using namespace testing;

using Call = Result<std::string> (*)(const AiRequest&);

AiRequest service_request_for(const std::shared_ptr<HttpClient>& http) {
  core::RequestContext ctx{"tok", core::ByokSettings{}, http};
  return natural_request(ctx, "prompt text");
}

TEST(Assistance, EachCallShapesItsAnswerOrPassesTheMessageOn) {
  struct Row {
    const char* name;
    Call call;
    bool trims;
    const char* no_text;
  };
  const Row rows[] = {
      {"refine_preview_request", refine_preview_request, false, "Failed to refine text."},
      {"improve_instruction_request", improve_instruction_request, true, "Failed to improve instruction."},
      {"improve_trigger_prompt_request", improve_trigger_prompt_request, false, "Failed to improve prompt."},
      {"ask_model_once", ask_model_once, true, "No answer came back. Try again."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PeerFixture f;
    f.peer.script("POST", "/api/process", Reply::json(200, R"({"result":"  Clear instruction.\n"})"));
    f.peer.script("POST", "/api/process", Reply::json(401, "{}"));
    f.peer.script("POST", "/api/process", Reply::json(200, R"({"creditsRemaining":3})"));
    f.peer.script("POST", "/api/process", Reply::json(200, R"({"result":"   "})"));
    f.peer.script("POST", "/api/process", Reply::json(422, R"({"error":"Too long"})"));
    const AiRequest req = service_request_for(f.http);
    EXPECT_EQ(outcome(row.call(req)), row.trims ? "ok:Clear instruction." : "ok:  Clear instruction.\n");
    EXPECT_EQ(outcome(row.call(req)), "err:Not authenticated. Please login.");
    EXPECT_EQ(outcome(row.call(req)), std::string("err:") + row.no_text);
    EXPECT_EQ(outcome(row.call(req)), "err:The AI returned an empty result.");
    EXPECT_EQ(outcome(row.call(req)), "err:Too long");
    for (const auto& r : f.peer.requests()) {
      EXPECT_EQ(r.body, R"({"mode":"natural","text":"prompt text"})");
      EXPECT_EQ(r.header("x-desktop-token"), "tok");
    }
  }
}

struct CommandFixture : PeerFixture {
  platform::ThreadSpawner threads{platform::real_clock()};
  platform::WorkerPool pool{threads, "service-call", 2};
  core::SharedState state;
  AssistanceDeps deps{state, pool};
  core::commands::CommandTable table;
  CommandFixture() {
    state.with([&](core::AppState& s) { s.http = http; });
    register_assistance_commands(table, deps);
    peer.always("POST", "/api/process", Reply::json(200, R"({"result":"  Done.\n"})"));
  }
  ~CommandFixture() {
    pool.stop();
    threads.wait_all_ended();
  }
  std::string call(const std::string& name, Json args) {
    return outcome(table.find(name)->invoke(core::commands::Payload(std::move(args))));
  }
  std::string sent_text() {
    auto j = only_request().json();
    return j ? (*j)["text"].get<std::string>() : std::string();
  }
};

TEST(Assistance, CommandsCheckTheirArgumentThenTheWayToAModelThenAsk) {
  struct Case {
    const char* what;
    const char* name;
    Json args;
    bool signed_in;
    std::string want;
    std::optional<std::string> text_end;  // nullopt: nothing sent
  };
  const Case cases[] = {
      {"blank prompt",
       "improve_trigger_prompt",
       {{"prompt", "   "}},
       true,
       "err:Please write a prompt first, then click Improve.",
       std::nullopt},
      {"blank instruction",
       "improve_instruction",
       {{"prompt", "\u3000\n"}},
       true,
       "err:Type an instruction first, then click Improve.",
       std::nullopt},
      {"blank refinement",
       "refine_preview",
       {{"text", "t"}, {"instruction", " "}},
       true,
       "err:Please enter a refinement instruction.",
       std::nullopt},
      {"blank first, then the sign-in",
       "refine_preview",
       {{"text", "t"}, {"instruction", ""}},
       false,
       "err:Please enter a refinement instruction.",
       std::nullopt},
      {"signed out",
       "improve_trigger_prompt",
       {{"prompt", "be brief"}},
       false,
       "err:Please log in to use the Improve feature.",
       std::nullopt},
      {"signed out, refine",
       "refine_preview",
       {{"text", "t"}, {"instruction", "shorter"}},
       false,
       "err:Please log in to use the Refine feature.",
       std::nullopt},
      {"prompt sent untrimmed",
       "improve_trigger_prompt",
       {{"prompt", "  be brief "}},
       true,
       R"(ok:"  Done.\n")",
       std::string("\n---\nTEXT:   be brief ")},
      {"instruction answer trimmed",
       "improve_instruction",
       {{"prompt", "fix it"}},
       true,
       R"(ok:"Done.")",
       std::string("no explanations or labels.\n---\nTEXT: fix it")},
      {"empty text refined",
       "refine_preview",
       {{"text", ""}, {"instruction", "shorter"}},
       true,
       R"(ok:"  Done.\n")",
       std::string("apply this change: shorter\n\nReturn ONLY the modified text, no explanations.\n---\nTEXT: ")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CommandFixture f;
    if (c.signed_in) f.state.with([](core::AppState& s) { s.auth_token = "tok"; });
    EXPECT_EQ(f.call(c.name, c.args), c.want);
    if (c.text_end) {
      const std::string text = f.sent_text();
      ASSERT_GE(text.size(), c.text_end->size());
      EXPECT_EQ(text.substr(text.size() - c.text_end->size()), *c.text_end);
      EXPECT_EQ(text.rfind("INSTRUCTION: ", 0), 0u);
    } else {
      EXPECT_EQ(f.peer.count(), 0u);
    }
  }
}

TEST(Assistance, AnOwnKeyReachesAModelWithoutSignIn) {
  struct Case {
    const char* what;
    core::Provider provider;
    std::string key;
    std::optional<std::string> endpoint;  // "PEER": the peer's custom route
    std::string want;
  };
  const Case cases[] = {
      {"custom, blank endpoint", core::Provider::kCustom, "", std::string("   "),
       "err:Please log in to use the Improve feature."},
      // Past the check, the provider client refuses a custom endpoint without
      // a key; its own sentence is the answer.
      {"custom endpoint, no key", core::Provider::kCustom, "", std::string("PEER"),
       "err:No API key configured. Add your key in Settings \u2192 AI Provider."},
      {"OpenAI key", core::Provider::kOpenAi, "sk-1", std::nullopt, R"(ok:"Own.")"},
      {"OpenAI without a key", core::Provider::kOpenAi, "", std::nullopt,
       "err:Please log in to use the Improve feature."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CommandFixture f;
    f.state.with([&](core::AppState& s) {
      s.byok_enabled = true;
      s.byok_provider = c.provider;
      s.byok_api_key = c.key;
      s.byok_model = "gpt-x";
      if (c.endpoint) s.byok_base_url = *c.endpoint == "PEER" ? f.peer.origin() + "/custom/v1" : *c.endpoint;
    });
    f.peer.always("POST", "/v1/chat/completions", Reply::json(200, R"({"choices":[{"message":{"content":"Own."}}]})"));
    EXPECT_EQ(f.call("improve_instruction", {{"prompt", "p"}}), c.want);
    EXPECT_EQ(f.peer.requests_to("POST", "/api/process").size(), 0u) << "never the own service";
  }
}

}  // namespace
}  // namespace twk::ai
