#include "ai/byok_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/settings_file.h"
#include "core/startup.h"
#include "platform/clock.h"
#include "support/data_dir.h"

namespace twk::ai {
namespace {

using twk::testing::read_all;
using twk::testing::write_all;

struct ConfigFixture {
  twk::testing::DataDirScope data;
  std::filesystem::path file = data.data_dir() / "byok.json";
  ByokConfig load(const std::string& text) {
    write_all(file, text);
    return load_byok_config();
  }
};

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(ByokConfigFile, MissingFileGivesDefaultsSilently) {
  ConfigFixture f;
  const ByokConfig c = load_byok_config();
  EXPECT_FALSE(c.enabled);
  EXPECT_EQ(c.provider, Provider::kOpenAi);
  EXPECT_EQ(c.model, "gpt-5.4-mini");
  EXPECT_FALSE(c.base_url);
  EXPECT_EQ(c.api_key, "");
  EXPECT_TRUE(c.keys.empty());
  EXPECT_FALSE(std::filesystem::exists(f.file));
  EXPECT_EQ(f.data.log().find("[byok]"), std::string::npos);
}

TEST(ByokConfigFile, UnparsableFileIsKeptAside) {
  ConfigFixture f;
  EXPECT_EQ(f.load("{\"enabled\": tru"), ByokConfig{});
  EXPECT_FALSE(std::filesystem::exists(f.file));
  EXPECT_EQ(read_all(f.data.data_dir() / "byok.json.bad"), "{\"enabled\": tru");
}

TEST(ByokConfigFile, JsonThatIsNotAnObjectIsKeptAsideLikeAnUnparsableFile) {
  ConfigFixture f;
  const auto bad = f.data.data_dir() / "byok.json.bad";
  for (const char* text : {"[1,2]", "\"sk-typed-here\"", "null", "42"}) {
    SCOPED_TRACE(text);
    std::filesystem::remove(bad);
    EXPECT_EQ(f.load(text), ByokConfig{});
    EXPECT_FALSE(std::filesystem::exists(f.file));
    EXPECT_EQ(read_all(bad), text) << "the next save cannot destroy it";
  }
  EXPECT_EQ(f.data.log().find("sk-typed-here"), std::string::npos) << "the log names the fault, never the content";
  // A member of the wrong kind is not a fault of the whole file: the other
  // members are read, the file stays, and a copy of it is kept aside.
  for (const char* text : {R"({"enabled":"yes","api_key":"sk-kept"})", R"({"model":null,"api_key":"sk-kept"})",
                           R"({"keys":["x"],"api_key":"sk-kept"})", R"({"api_key":1,"keys":{"openai":"sk-kept"}})"}) {
    SCOPED_TRACE(text);
    std::filesystem::remove(bad);
    EXPECT_EQ(f.load(text).keys.at("openai"), "sk-kept");
    EXPECT_EQ(read_all(f.file), text);
    EXPECT_EQ(read_all(bad), text);
  }
  // A value of the right kind that is refused (a blank address) is not a
  // fault of the file: that member falls back alone and the file stays.
  std::filesystem::remove(bad);
  EXPECT_EQ(f.load(R"({"base_url":"  ","api_key":"sk-kept"})").api_key, "sk-kept");
  EXPECT_TRUE(std::filesystem::exists(f.file));
  EXPECT_FALSE(std::filesystem::exists(bad));
}

// The state start-up builds from a file with one member it cannot read:
// that member takes its default, every other member is read, the file stays
// in use and a copy of it as it was is kept beside it.
TEST(ByokConfigFile, StartUpReadsEachMemberOnItsOwnAndKeepsACopyOfAFileWithAnUnreadableOne) {
  struct Case {
    const char* text;
    ByokConfig want;
    bool copied;
  };
  const auto config = [](bool enabled, Provider provider, std::string model, std::optional<std::string> base_url,
                         std::string api_key, std::map<std::string, std::string> keys) {
    ByokConfig c;
    c.enabled = enabled;
    c.provider = provider;
    c.model = std::move(model);
    c.base_url = std::move(base_url);
    c.api_key = std::move(api_key);
    c.keys = std::move(keys);
    return c;
  };
  const std::string model = ByokConfig{}.model;
  const std::map<std::string, std::string> custom_key = {{"custom", "sk-1"}};
  const Case cases[] = {
      // The user's file of the report: the key and the provider still work.
      {R"({"api_key":"sk-1","provider":"custom","keys":["sk-1"]})",
       config(false, Provider::kCustom, model, std::nullopt, "sk-1", custom_key), true},
      {R"({"enabled":"true","provider":"custom","api_key":"sk-1","model":"m1"})",
       config(false, Provider::kCustom, "m1", std::nullopt, "sk-1", custom_key), true},
      {R"({"enabled":1,"provider":"custom","api_key":"sk-1","model":"m1"})",
       config(false, Provider::kCustom, "m1", std::nullopt, "sk-1", custom_key), true},
      {R"({"enabled":true,"provider":"custom","api_key":"sk-1","model":null})",
       config(true, Provider::kCustom, model, std::nullopt, "sk-1", custom_key), true},
      {R"({"enabled":true,"provider":"custom","api_key":"sk-1","model":4})",
       config(true, Provider::kCustom, model, std::nullopt, "sk-1", custom_key), true},
      {R"({"enabled":true,"provider":3,"api_key":"sk-1","model":"m1"})",
       config(true, Provider::kOpenAi, "m1", std::nullopt, "sk-1", {{"openai", "sk-1"}}), true},
      {R"({"enabled":true,"provider":{"id":"custom"},"keys":{"openai":"sk-2"},"model":"m1"})",
       config(true, Provider::kOpenAi, "m1", std::nullopt, "", {{"openai", "sk-2"}}), true},
      {R"({"enabled":true,"provider":"custom","base_url":8080,"api_key":"sk-1"})",
       config(true, Provider::kCustom, model, std::nullopt, "sk-1", custom_key), true},
      {R"({"enabled":true,"provider":"custom","base_url":"http://b/v1","keys":"sk-1","api_key":"sk-1"})",
       config(true, Provider::kCustom, model, "http://b/v1", "sk-1", custom_key), true},
      {R"({"provider":"anthropic","api_key":["sk-1"],"keys":{"anthropic":"sk-a","openai":"sk-o"}})",
       config(false, Provider::kAnthropic, model, std::nullopt, "", {{"anthropic", "sk-a"}, {"openai", "sk-o"}}), true},
      // One entry of the key map that is not text: the other keys are read.
      {R"({"provider":"gemini","keys":{"gemini":"sk-g","openai":7},"model":"g1"})",
       config(false, Provider::kGemini, "g1", std::nullopt, "", {{"gemini", "sk-g"}}), true},
      // Every member readable: nothing is copied.
      {R"({"enabled":true,"provider":"custom","base_url":"http://b/v1","api_key":"sk-1","keys":{"custom":"sk-1"},"model":"m1"})",
       config(true, Provider::kCustom, "m1", "http://b/v1", "sk-1", custom_key), false},
  };
  ConfigFixture f;
  const auto bad = f.data.data_dir() / "byok.json.bad";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::filesystem::remove(bad);
    write_all(f.file, c.text);
    auto started =
        core::build_initial_state(core::SettingsLoaders{load_byok_config, {}, {}}, {}, platform::real_clock());
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_EQ(started->byok_settings(), c.want);
    EXPECT_EQ(read_all(f.file), c.text) << "the file itself stays";
    if (c.copied) {
      EXPECT_EQ(read_all(bad), c.text);
      EXPECT_EQ(mode_of(bad), 0600u);
    } else {
      EXPECT_FALSE(std::filesystem::exists(bad));
    }
  }
  EXPECT_EQ(f.data.log().find("sk-"), std::string::npos) << "no key in the log";
  EXPECT_NE(f.data.log().find("byok.json has a member that could not be read; a copy is kept as byok.json.bad"),
            std::string::npos)
      << f.data.log();
}

TEST(ByokConfigFile, AFileOpenToOthersIsNarrowedToOwnerOnlyWhenRead) {
  ConfigFixture f;
  write_all(f.file, R"({"api_key":"sk-1","provider":"openai"})");
  ::chmod(f.file.c_str(), 0644);
  EXPECT_EQ(load_byok_config().api_key, "sk-1");
  EXPECT_EQ(mode_of(f.file), 0600u);
}

TEST(ByokConfigFile, MembersFallBackOneByOne) {
  ConfigFixture f;
  EXPECT_EQ(f.load("[1,2]"), ByokConfig{});
  EXPECT_EQ(f.load("\"text\""), ByokConfig{});

  ByokConfig c = f.load(R"({"enabled":"yes","provider":7,"model":null,"base_url":false,"api_key":1,"keys":[]})");
  EXPECT_EQ(c, ByokConfig{});

  c = f.load(
      R"({"enabled":true,"provider":"Anthropic","model":"","base_url":"  http://x/v1 ","api_key":"","keys":{}})");
  EXPECT_TRUE(c.enabled) << "switched on without a key: requests still go to the service";
  EXPECT_EQ(c.provider, Provider::kAnthropic);
  EXPECT_EQ(c.model, "") << "an empty model stays empty";
  EXPECT_EQ(c.base_url, "  http://x/v1 ");

  c = f.load(R"({"provider":"mistral","base_url":"   "})");
  EXPECT_EQ(c.provider, Provider::kOpenAi);
  EXPECT_FALSE(c.base_url);
}

TEST(ByokConfigFile, RetiredModels) {
  ConfigFixture f;
  struct Case {
    std::string provider_member;  // raw JSON member text, "" for none
    std::string model;
    std::string expected;
  };
  const Case cases[] = {
      {R"("provider":"openai",)", "GPT-4o-MINI", "gpt-4.1-nano"},
      {"", "gpt-4o-mini", "gpt-4.1-nano"},
      {R"("provider":"OpenAI",)", "gpt-4o-mini", "gpt-4o-mini"},
      {R"("provider":"mistral",)", "gpt-4o-mini", "gpt-4o-mini"},
      {R"("provider":"openai",)", "GPT-4o", "GPT-4o"},
      {R"("provider":"gemini",)", "gemini-2.5-pro", "gemini-3.5-flash"},
      {R"("provider":"gemini",)", "Gemini-2.5-Flash", "gemini-3.6-flash"},
      {R"("provider":"gemini",)", "gemini-2.0-flash", "gemini-3.6-flash"},
      {R"("provider":"gemini",)", "gemini-2.0-flash-001", "gemini-3.6-flash"},
      {R"("provider":"gemini",)", "gemini-3-flash-preview", "gemini-3.6-flash"},
      {R"("provider":"gemini",)", "gemini-2.5-flash-lite", "gemini-3.1-flash-lite"},
      {R"("provider":"gemini",)", "gemini-2.0-flash-lite", "gemini-3.1-flash-lite"},
      {R"("provider":"gemini",)", "gemini-2.0-flash-lite-001", "gemini-3.1-flash-lite"},
      {R"("provider":"gemini",)", "Gemini-Exp", "Gemini-Exp"},
      {R"("provider":"gemini",)", "gpt-4o-mini", "gpt-4o-mini"},
      {R"("provider":"anthropic",)", "gemini-2.5-pro", "gemini-2.5-pro"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.load("{" + c.provider_member + R"("model":")" + c.model + "\"}").model, c.expected)
        << c.provider_member << c.model;
  }
  EXPECT_NE(f.data.log().find("[byok] openai model 'GPT-4o-MINI' is retired; using 'gpt-4.1-nano'"), std::string::npos);
  EXPECT_NE(f.data.log().find("[byok] gemini model 'Gemini-2.5-Flash' is retired; using 'gemini-3.6-flash'"),
            std::string::npos);
  EXPECT_NE(f.data.log().find("[byok] openai model 'gpt-4o-mini' is retired"), std::string::npos)
      << "no provider member reads as openai";
}

TEST(ByokConfigFile, KeyMapAndSingleKeyMigration) {
  ConfigFixture f;
  ByokConfig c = f.load(R"({"provider":"openai","api_key":"sk-old"})");
  EXPECT_EQ(c.keys, (std::map<std::string, std::string>{{"openai", "sk-old"}}));
  EXPECT_EQ(c.api_key, "sk-old");

  c = f.load(R"({"provider":"GEMINI","api_key":"g-1","keys":{"x":5}})");
  EXPECT_EQ(c.keys, (std::map<std::string, std::string>{{"gemini", "g-1"}})) << "no string entry: migrated";

  c = f.load(R"({"provider":"openai","api_key":"sk-new","keys":{"anthropic":"a-1","bad":null}})");
  EXPECT_EQ(c.keys, (std::map<std::string, std::string>{{"anthropic", "a-1"}})) << "a string entry keeps the map";
  EXPECT_EQ(c.api_key, "sk-new");

  c = f.load(R"({"keys":{"openai":"sk-1"}})");
  EXPECT_EQ(c.api_key, "");
  EXPECT_EQ(c.keys.size(), 1u);
}

TEST(ByokConfigFile, WritesTheExactTextOwnerOnly) {
  ConfigFixture f;
  ByokConfig c;
  c.enabled = true;
  c.api_key = "sk-1";
  c.keys = {{"openai", "sk-1"}, {"anthropic", "a-2"}};
  ASSERT_TRUE(write_byok_config(c).ok());
  EXPECT_EQ(read_all(f.file), R"({
  "api_key": "sk-1",
  "base_url": null,
  "enabled": true,
  "keys": {
    "anthropic": "a-2",
    "openai": "sk-1"
  },
  "model": "gpt-5.4-mini",
  "provider": "openai"
})");
  EXPECT_EQ(mode_of(f.file), 0600u);
  EXPECT_EQ(mode_of(f.data.data_dir()), 0700u);
  EXPECT_EQ(load_byok_config(), c);

  ByokConfig custom;
  custom.provider = Provider::kCustom;
  custom.base_url = "http://h/v1";
  custom.model = "Qwen \"7B\"";
  EXPECT_EQ(byok_config_text(custom), R"({
  "api_key": "",
  "base_url": "http://h/v1",
  "enabled": false,
  "keys": {},
  "model": "Qwen \"7B\"",
  "provider": "custom"
})");
}

TEST(ByokConfigFile, AnExistingLooseFileBecomesOwnerOnly) {
  ConfigFixture f;
  write_all(f.file, "{}");
  ::chmod(f.file.c_str(), 0644);
  ASSERT_TRUE(write_byok_config(ByokConfig{}).ok());
  EXPECT_EQ(mode_of(f.file), 0600u);
}

TEST(ByokConfigFile, AFailedWriteKeepsThePreviousFileAndSaysSo) {
  ConfigFixture f;
  ByokConfig first;
  first.api_key = "sk-first-secret";
  first.keys = {{"openai", "sk-first-secret"}};
  ASSERT_TRUE(write_byok_config(first).ok());
  const std::string before = read_all(f.file);

  ByokConfig second = first;
  second.api_key = "sk-second-secret";
  core::set_write_fault_for_tests(10);
  Status s = write_byok_config(second);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().starts_with("Could not save settings: ")) << s.error();
  EXPECT_EQ(read_all(f.file), before);
  for (const auto& entry : std::filesystem::directory_iterator(f.data.data_dir())) {
    EXPECT_NE(entry.path().extension(), ".tmp") << "the failed write's temporary file is removed";
  }

  // A write that fails before its first byte. (Every write has a temporary
  // file of its own, so no planted name can block it.)
  core::set_write_fault_for_tests(0);
  s = write_byok_config(second);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(read_all(f.file), before);

  const std::string log = f.data.log();
  EXPECT_NE(log.find("[byok] could not save settings: "), std::string::npos);
  EXPECT_EQ(log.find("sk-first-secret"), std::string::npos);
  EXPECT_EQ(log.find("sk-second-secret"), std::string::npos);
}

}  // namespace
}  // namespace twk::ai

namespace twk::ai {
namespace {

TEST(ByokConfigFile, StartUpCopiesTheRecordIntoTheState) {
  ByokConfig c;
  c.enabled = true;
  c.provider = Provider::kGemini;
  c.model = "gemini-3.6-flash";
  c.base_url = "http://b";
  c.api_key = "g";
  c.keys = {{"gemini", "g"}};
  core::AppState s;
  s.set_byok_settings(c);
  EXPECT_EQ(s.byok_settings(), c);
  EXPECT_TRUE(HttpClient::create(HttpClientOptions{}).ok());
}

}  // namespace
}  // namespace twk::ai
