#include "ai/byok_commands.h"

#include <gtest/gtest.h>

#include <future>

#include "ai/byok_config.h"
#include "core/settings_file.h"
#include "support/data_dir.h"
#include "support/wait.h"
#include "unit/ai/ai_fixture.h"

namespace twk::ai {
namespace {

using namespace testing;
using CommandReply = core::commands::Reply;
using twk::testing::read_all;

// Records events and whether the shared state was free when each was sent:
// an emit under the state lock would make a listener that locks it wait.
class LockProbeSink final : public core::EventSink {
 public:
  explicit LockProbeSink(core::SharedState& state) : state_(state) {}
  void emit(std::string_view event, const OrderedJson& payload) override {
    auto probe = std::async(std::launch::async, [this] { state_.with([](core::AppState&) {}); });
    const bool free = probe.wait_for(twk::testing::kStateLimit) == std::future_status::ready;
    std::lock_guard g(m_);
    events_.push_back({std::string(event), payload, free});
  }
  void emit_to(std::string_view, std::string_view event, const OrderedJson& payload) override { emit(event, payload); }

  struct Seen {
    std::string event;
    OrderedJson payload;
    bool state_free;
  };
  std::vector<Seen> events() {
    std::lock_guard g(m_);
    return events_;
  }

 private:
  core::SharedState& state_;
  std::mutex m_;
  std::vector<Seen> events_;
};

struct CommandFixture : PeerFixture {
  twk::testing::DataDirScope data;
  core::SharedState state;
  LockProbeSink events{state};
  platform::ThreadSpawner threads{platform::real_clock()};
  platform::WorkerPool blocking{threads, "blocking", 2};
  core::commands::CommandTable table;

  CommandFixture() {
    state.with([&](core::AppState& s) {
      s.http = http;
      s.byok_model = "gpt-5.4-mini";
    });
    register_ai_commands(table, AiCommandDeps{state, events, blocking});
  }
  ~CommandFixture() {
    blocking.stop();
    threads.wait_all_ended();
  }

  CommandReply call(const std::string& name, Json args = Json::object()) {
    const auto* c = table.find(name);
    if (c == nullptr) throw std::runtime_error("no command " + name);
    return c->invoke(core::commands::Payload(std::move(args)));
  }
  std::string file() { return read_all(data.data_dir() / "byok.json"); }
  std::string state_as_file() {
    return state.with([](core::AppState& s) { return byok_config_text(s.byok_settings()); });
  }
};

TEST(ByokCommands, AllAreRegisteredWithTheirKinds) {
  CommandFixture f;
  using core::commands::CommandKind;
  const std::pair<std::string, CommandKind> expected[] = {
      {"get_byok_config", CommandKind::kSync},
      {"get_byok_models", CommandKind::kSync},
      {"save_byok_config", CommandKind::kSync},
      {"set_byok_enabled", CommandKind::kSync},
      {"clear_byok_key", CommandKind::kSync},
      {"test_byok_key", CommandKind::kBlocking},
      {"byok_transcription_available", CommandKind::kSync},
      {"byok_transcribe", CommandKind::kAsync},
      {"fetch_openrouter_models", CommandKind::kAsync},
  };
  for (const auto& [name, kind] : expected) {
    const auto* c = f.table.find(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->kind, kind) << name;
  }
  EXPECT_EQ(f.table.size(), std::size(expected));
}

TEST(ByokCommands, GetConfigMasksTheKey) {
  CommandFixture f;
  EXPECT_EQ(
      dump_compact(*f.call("get_byok_config")),
      R"({"base_url":null,"enabled":false,"has_key":false,"masked_key":"","model":"gpt-5.4-mini","provider":"openai"})");
  const std::pair<std::string, std::string> masks[] = {
      {"k", "****"},        {"12345678", "****"}, {"123456789", "1234...6789"}, {"sk-abcdefgh", "sk-a...efgh"},
      {"ééééé", "éé...éé"}, {"aé", "****"},
  };
  for (const auto& row : masks) {
    // Named copies: a lambda below reads the key, and clang-tidy's parser does
    // not yet allow a lambda to capture a structured binding.
    const std::string& key = row.first;
    const std::string& masked = row.second;
    f.state.with([&](core::AppState& s) {
      s.byok_api_key = key;
      s.byok_provider = core::Provider::kCustom;
      s.byok_base_url = "http://x";
      s.byok_enabled = true;
    });
    const CommandReply r = f.call("get_byok_config");
    EXPECT_EQ((*r)["masked_key"], masked) << key;
    EXPECT_EQ((*r)["has_key"], true);
    EXPECT_EQ((*r)["provider"], "custom");
    EXPECT_EQ((*r)["base_url"], "http://x");
    EXPECT_EQ(dump_compact(*r).find(key.size() > 8 ? key : std::string("\x01")), std::string::npos);
  }
  EXPECT_EQ(mask_key(std::string("\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC")), "€...€") << "cut on character boundaries";
}

TEST(ByokCommands, ModelLists) {
  CommandFixture f;
  EXPECT_EQ((*f.call("get_byok_models", {{"provider", "Anthropic"}}))[0]["id"], "claude-haiku-4-5");
  EXPECT_EQ((*f.call("get_byok_models", {{"provider", "nope"}}))[0]["id"], "gpt-5.4-nano");
  EXPECT_EQ(dump_compact(*f.call("get_byok_models", {{"provider", "custom"}})), "[]");
  EXPECT_FALSE(f.call("get_byok_models").ok()) << "provider is required";
}

TEST(ByokCommands, SaveSwitchesKeysPerProviderAndWritesTheFile) {
  CommandFixture f;
  auto save = [&](Json args) {
    const CommandReply r = f.call("save_byok_config", std::move(args));
    EXPECT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(f.file(), f.state_as_file()) << "the file follows the state";
  };
  auto snapshot = [&] { return f.state.with([](core::AppState& s) { return s; }); };

  save({{"provider", "openai"}, {"model", " GPT-X "}, {"apiKey", "sk-o"}});
  core::AppState s = snapshot();
  EXPECT_TRUE(s.byok_enabled);
  EXPECT_EQ(s.byok_model, " GPT-X ") << "stored as sent";
  EXPECT_EQ(s.byok_api_key, "sk-o");

  save({{"provider", "anthropic"}, {"model", "claude"}, {"apiKey", nullptr}});
  s = snapshot();
  EXPECT_EQ(s.byok_provider, core::Provider::kAnthropic);
  EXPECT_EQ(s.byok_api_key, "") << "anthropic never had a key";
  EXPECT_TRUE(s.byok_enabled) << "saving never switches off";

  save({{"provider", "ANTHROPIC"}, {"model", "claude"}, {"apiKey", "a-1"}});
  save({{"provider", "openai"}, {"model", "m"}, {"apiKey", ""}});
  s = snapshot();
  EXPECT_EQ(s.byok_api_key, "sk-o") << "switching back brings the provider's own key";
  EXPECT_EQ(s.byok_keys, (std::map<std::string, std::string>{{"anthropic", "a-1"}, {"openai", "sk-o"}}));

  const auto events = f.events.events();
  ASSERT_EQ(events.size(), 4u);
  for (const auto& e : events) {
    EXPECT_EQ(e.event, "byok-config-changed");
    EXPECT_EQ(dump_compact(e.payload), R"({"enabled":true})");
    EXPECT_TRUE(e.state_free) << "sent after unlocking";
  }
}

TEST(ByokCommands, SaveCustomBaseUrlRules) {
  CommandFixture f;
  auto save = [&](Json args) { ASSERT_TRUE(f.call("save_byok_config", std::move(args)).ok()); };
  auto snapshot = [&] { return f.state.with([](core::AppState& s) { return s; }); };

  save({{"provider", "custom"}, {"model", "m"}, {"baseUrl", "   "}});
  EXPECT_FALSE(snapshot().byok_base_url);
  EXPECT_FALSE(snapshot().byok_enabled) << "a blank base URL does not switch on";

  save({{"provider", "custom"}, {"model", "m"}, {"baseUrl", "  http://h/v1  "}});
  EXPECT_EQ(snapshot().byok_base_url, "http://h/v1");
  EXPECT_TRUE(snapshot().byok_enabled);

  save({{"provider", "custom"}, {"model", "m2"}});
  EXPECT_EQ(snapshot().byok_base_url, "http://h/v1") << "not given: unchanged";
  EXPECT_EQ(dump_compact(f.events.events().front().payload), R"({"enabled":false})");
}

TEST(ByokCommands, SetEnabledNeedsAUsableProvider) {
  CommandFixture f;
  auto set = [&](bool on) {
    EXPECT_TRUE(f.call("set_byok_enabled", {{"enabled", on}}).ok());
    return f.state.with([](core::AppState& s) { return s.byok_enabled; });
  };
  EXPECT_FALSE(set(true)) << "openai without a key stays off";
  f.state.with([](core::AppState& s) {
    s.byok_provider = core::Provider::kCustom;
    s.byok_base_url = "http://h";
  });
  EXPECT_TRUE(set(true)) << "custom with a base URL and no key";
  EXPECT_FALSE(set(false));
  const auto events = f.events.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(dump_compact(events[0].payload), R"({"enabled":false})");
  EXPECT_EQ(dump_compact(events[1].payload), R"({"enabled":true})");
  EXPECT_TRUE(events[1].state_free);
  EXPECT_EQ(f.file(), f.state_as_file());
}

TEST(ByokCommands, ClearRemovesOnlyTheCurrentKeyAndTellsThePages) {
  CommandFixture f;
  f.state.with([](core::AppState& s) {
    s.byok_provider = core::Provider::kAnthropic;
    s.byok_api_key = "a-1";
    s.byok_keys = {{"anthropic", "a-1"}, {"openai", "sk-o"}};
    s.byok_enabled = true;
  });
  ASSERT_TRUE(f.call("clear_byok_key").ok());
  auto s = f.state.with([](core::AppState& st) { return st; });
  EXPECT_EQ(s.byok_api_key, "");
  EXPECT_FALSE(s.byok_enabled);
  EXPECT_EQ(s.byok_keys, (std::map<std::string, std::string>{{"openai", "sk-o"}}));
  const auto events = f.events.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(dump_compact(events[0].payload), R"({"enabled":false})");
  EXPECT_EQ(f.file(), f.state_as_file());
}

TEST(ByokCommands, FailedSavesAreRepliedButTheStateAndEventStand) {
  CommandFixture f;
  core::set_write_fault_for_tests(3);
  const CommandReply saved =
      f.call("save_byok_config", {{"provider", "openai"}, {"model", "m"}, {"apiKey", "sk-secret-1"}});
  ASSERT_FALSE(saved.ok());
  EXPECT_TRUE(saved.error().starts_with("Could not save settings: ")) << saved.error();
  EXPECT_EQ(f.state.with([](core::AppState& s) { return s.byok_api_key; }), "sk-secret-1");
  EXPECT_EQ(f.events.events().size(), 1u);

  core::set_write_fault_for_tests(3);
  EXPECT_FALSE(f.call("set_byok_enabled", {{"enabled", false}}).ok());
  EXPECT_EQ(f.events.events().size(), 2u);
  core::set_write_fault_for_tests(3);
  EXPECT_FALSE(f.call("clear_byok_key").ok());
  // A clear that could not be written keeps the key in memory as on disk,
  // and tells no page of a change.
  EXPECT_EQ(f.state.with([](core::AppState& s) { return s.byok_api_key; }), "sk-secret-1");
  EXPECT_EQ(f.events.events().size(), 2u);
  EXPECT_EQ(f.data.log().find("sk-secret-1"), std::string::npos);
  EXPECT_NE(f.data.log().find("[byok] could not save settings:"), std::string::npos);
}

TEST(ByokCommands, TestKeyRefusalsAndSavedKeys) {
  CommandFixture f;
  Peer other;  // a page-given endpoint that must receive nothing
  f.peer.always("POST", "/v1/chat/completions", Reply::json(200, "{}"));
  f.peer.always("POST", "/custom/chat/completions", Reply::json(200, "{}"));
  f.state.with([&](core::AppState& s) {
    s.byok_provider = core::Provider::kOpenAi;
    s.byok_api_key = "sk-saved-openai";
    s.byok_keys = {{"openai", "sk-saved-openai"}, {"custom", "c-saved"}};
    s.byok_base_url = f.peer.origin() + "/custom";
  });
  auto test = [&](Json args) { return f.call("test_byok_key", std::move(args)); };

  EXPECT_EQ(test({{"provider", "openai"}, {"apiKey", ""}, {"model", "m"}}).error(),
            "No API key provided. Paste your key and try again.");
  EXPECT_EQ(test({{"provider", "anthropic"}, {"apiKey", "__use_saved__"}, {"model", "m"}}).error(),
            "No API key provided. Paste your key and try again.")
      << "the saved key of another provider is never sent";
  EXPECT_EQ(f.peer.count(), 0u);

  EXPECT_EQ(*test({{"provider", "openai"}, {"apiKey", "__use_saved__"}, {"model", "m"}}), "OpenAI key is valid!");
  EXPECT_EQ(f.peer.requests().back().header("Authorization"), "Bearer sk-saved-openai");

  EXPECT_EQ(*test({{"provider", "custom"},
                   {"apiKey", "__use_saved__"},
                   {"model", "m"},
                   {"baseUrl", other.origin() + "/steal"}}),
            "Custom endpoint key is valid!");
  EXPECT_EQ(other.count(), 0u) << "a saved key only goes to the saved endpoint";
  EXPECT_EQ(f.peer.requests().back().header("Authorization"), "Bearer c-saved");

  other.always("POST", "/typed/chat/completions", Reply::json(401, "{}"));
  EXPECT_EQ(test({{"provider", "custom"}, {"apiKey", "typed"}, {"model", "m"}, {"baseUrl", other.origin() + "/typed"}})
                .error(),
            "Invalid API key.");
  EXPECT_EQ(other.count(), 1u) << "a typed key goes to the page's endpoint";

  f.state.with([](core::AppState& s) { s.byok_base_url.reset(); });
  EXPECT_EQ(test({{"provider", "custom"}, {"apiKey", "k"}, {"model", "m"}, {"baseUrl", "  "}}).error(),
            "No endpoint URL set. Add it above and try again.");
  EXPECT_EQ(test({{"provider", "custom"}, {"apiKey", ""}, {"model", "m"}, {"baseUrl", other.origin()}}).error(),
            "API key is empty.");
  EXPECT_EQ(other.count(), 1u);
  EXPECT_EQ(f.state.with([](core::AppState& s) { return s.byok_api_key; }), "sk-saved-openai")
      << "a test stores nothing";
}

TEST(ByokCommands, TranscriptionAvailability) {
  CommandFixture f;
  struct Case {
    bool enabled;
    std::string key;
    core::Provider provider;
    bool answer;
    std::string log;
  };
  const Case cases[] = {
      {true, "sk", core::Provider::kOpenAi, true, "yes (enabled=true, key=true, provider=OpenAI)"},
      {false, "sk", core::Provider::kOpenAi, false, "no (enabled=false, key=true, provider=OpenAI)"},
      {true, "", core::Provider::kOpenAi, false, "no (enabled=true, key=false, provider=OpenAI)"},
      {true, "sk", core::Provider::kGemini, false, "no (enabled=true, key=true, provider=Gemini)"},
      {true, "sk", core::Provider::kCustom, false, "no (enabled=true, key=true, provider=Custom)"},
  };
  for (const auto& c : cases) {
    f.state.with([&](core::AppState& s) {
      s.byok_enabled = c.enabled;
      s.byok_api_key = c.key;
      s.byok_provider = c.provider;
    });
    EXPECT_EQ(*f.call("byok_transcription_available"), c.answer);
    EXPECT_NE(f.data.log().find("[voice] byok transcription available: " + c.log), std::string::npos) << c.log;
  }
}

TEST(ByokCommands, TranscribeCommand) {
  CommandFixture f;
  f.peer.always("POST", "/v1/audio/transcriptions", Reply::json(200, R"({"text":" hi "})"));
  const Json args = {{"audio", {1, 2, 255}}, {"filename", "audio.webm"}, {"language", nullptr}};
  EXPECT_EQ(f.call("byok_transcribe", args).error(), "BYOK is not enabled for this account.");
  f.state.with([](core::AppState& s) {
    s.byok_enabled = true;
    s.byok_api_key = "sk";
    s.byok_provider = core::Provider::kAnthropic;
  });
  EXPECT_EQ(f.call("byok_transcribe", args).error(),
            "anthropic keys can't transcribe audio. Switch to an OpenAI key for voice, or use the built-in speech "
            "recognition.");
  EXPECT_EQ(f.peer.count(), 0u);
  f.state.with([](core::AppState& s) { s.byok_provider = core::Provider::kOpenAi; });
  EXPECT_EQ(*f.call("byok_transcribe", args), "hi");
  EXPECT_EQ(f.only_request().parts.at(1).data, std::string("\x01\x02\xff"));
  EXPECT_FALSE(f.call("byok_transcribe", {{"audio", {1, 256}}, {"filename", "a"}}).ok()) << "bytes only";
  // The bytes the bridge reads straight out of a large message.
  const Json binary = {{"audio", Json::binary({7, 0, 200})}, {"filename", "audio.webm"}, {"language", "fr"}};
  EXPECT_EQ(*f.call("byok_transcribe", binary), "hi");
  EXPECT_EQ(f.peer.requests().back().parts.at(1).data, std::string("\x07\x00\xc8", 3));
}

TEST(ByokCommands, OpenRouterModelsCommand) {
  CommandFixture f;
  f.peer.script("GET", "/api/v1/models", Reply::json(200, R"({"data":[{"id":"b"},{"id":"A","name":"Alpha"}]})"));
  f.peer.script("GET", "/api/v1/models", Reply::empty(500));
  EXPECT_EQ(dump_compact(*f.call("fetch_openrouter_models")), R"([{"id":"A","label":"Alpha"},{"id":"b","label":"b"}])");
  EXPECT_EQ(f.call("fetch_openrouter_models").error(), "OpenRouter returned HTTP 500 Internal Server Error");
}

}  // namespace
}  // namespace twk::ai
