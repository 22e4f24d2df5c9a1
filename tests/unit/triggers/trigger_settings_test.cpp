// The trigger settings commands through the dispatcher, as the pages call
// them: the reply, the state, the file bytes and what the running engine
// does with the next keys.
#include "triggers/trigger_settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/strings.h"
#include "base/utf8.h"
#include "core/commands/dispatcher.h"
#include "core/settings_file.h"
#include "core/startup.h"
#include "platform/worker_pool.h"
#include "support/data_dir.h"
#include "support/sim_env.h"
#include "triggers/trigger_list.h"

namespace twk::triggers {
namespace {

std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct SettingsRig {
  testing::SimEnv env;
  testing::DataDirScope data{&env.clock};
  core::SharedState state;
  EngineSlot engine;
  std::vector<std::string> tooltips;
  TriggerSettingsEnv settings{state, engine, [this](const std::string& t) { tooltips.push_back(t); }};
  platform::WorkerPool tasks{env.threads, "tasks", 1};
  platform::WorkerPool blocking{env.threads, "blocking-sync", 1};
  core::commands::CommandTable table;
  core::commands::Dispatcher dispatcher{table, tasks, blocking};
  TriggerStateHandle engine_state;

  explicit SettingsRig(bool running = true) {
    register_trigger_settings_commands(table, settings);
    if (running) {
      engine_state = std::make_shared<SharedTriggerState>(TriggerState(default_triggers(), platform::Instant{}));
      engine.attach(engine_state, std::make_shared<std::atomic<bool>>(true));
    }
  }
  ~SettingsRig() {
    env.clock.shutdown();
    tasks.stop();
    blocking.stop();
  }

  core::commands::Reply call(const char* name, const Json& args = Json::object()) {
    std::optional<core::commands::Reply> got;
    EXPECT_TRUE(dispatcher.invoke(name, args, [&](core::commands::Reply r) { got = std::move(r); }));
    EXPECT_TRUE(got) << name << " did not answer at once";
    return got.value_or(core::commands::Reply(fail("no reply")));
  }
  OrderedJson ok(const char* name, const Json& args = Json::object()) {
    auto r = call(name, args);
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error());
    return r ? *r : OrderedJson();
  }
  // What the engine fires for these keys, typed after a fresh start.
  std::optional<TriggerMatch> engine_types(std::string_view typed) {
    std::lock_guard g(engine_state->mutex);
    reset_trigger_buffer(engine_state->state);
    std::optional<TriggerMatch> fired;
    for (std::size_t i = 0; i < typed.size() && !fired;) {
      const char32_t ch = utf8::decode(typed, i);
      fired = ch == U'\n' ? trigger_on_enter(engine_state->state)
                          : trigger_push_char(engine_state->state, ch, platform::Instant{});
    }
    return fired;
  }
  core::AppState snapshot() {
    return state.with([](core::AppState& s) { return s; });
  }
};

Json pattern_list(std::vector<std::string> patterns) {
  Json list = Json::array();
  int n = 0;
  for (auto& p : patterns) {
    list.push_back(Json::parse(trigger_to_json({"t" + std::to_string(n++), p, TriggerAction::calculate(),
                                                TriggerScope::kFollowingText, true, "", "=", std::nullopt})
                                   .dump()));
  }
  return Json{{"triggers", list}};
}

TEST(TriggerSettings, UpdateTriggersChecksEachRecordInOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> patterns;
    const char* error;  // nullptr: accepted
  };
  const std::string too_long_error = "Trigger pattern '" + std::string(51, 'a') + "' is too long (max 50 chars).";
  std::string wide;
  for (int i = 0; i < 20; ++i) wide += "\xE2\x82\xAC";  // 20 characters of 3 bytes
  std::vector<std::string> many(101, "ok");
  std::vector<std::string> many_third_empty = many;
  many_third_empty[2] = "";
  const std::vector<Case> cases = {
      {"three spaces", {"ok", "   "}, "Trigger 't1' has an empty pattern."},
      {"one character", {" x "}, "Trigger pattern 'x' is too short (min 2 chars)."},
      {"50 characters", {std::string(50, 'a')}, nullptr},
      {"51 characters", {std::string(51, 'a')}, too_long_error.c_str()},
      {"20 three-byte characters", {wide}, nullptr},
      {"a tab inside", {"a\tb"}, "Trigger pattern 'a\tb' contains invalid characters."},
      {"DEL inside",
       {"a\x7F"
        "b"},
       "Trigger pattern 'a\x7F"
       "b' contains invalid characters."},
      {"C1 control inside",
       {"a\xC2\x85"
        "b"},
       "Trigger pattern 'a\xC2\x85"
       "b' contains invalid characters."},
      {"only a trailing line feed", {";go\n"}, nullptr},
      {"101 valid records", many, "Too many triggers (max 100)."},
      {"101 records, the third empty", many_third_empty, "Trigger 't2' has an empty pattern."},
      {"100 records", std::vector<std::string>(100, "ok"), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsRig rig;
    ASSERT_TRUE(rig.ok("reset_triggers_to_defaults").is_null());
    const std::string before = read_bytes(triggers_file_path());
    auto reply = rig.call("update_triggers", pattern_list(c.patterns));
    if (c.error != nullptr) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), c.error);
      EXPECT_EQ(read_bytes(triggers_file_path()), before);
      EXPECT_TRUE(rig.engine_types("/calc 1+1="));  // the engine kept the old list
    } else {
      ASSERT_TRUE(reply) << reply.error();
      TriggerList sent;
      for (std::size_t i = 0; i < c.patterns.size(); ++i) {
        sent.push_back({"t" + std::to_string(i), c.patterns[i], TriggerAction::calculate(),
                        TriggerScope::kFollowingText, true, "", "=", std::nullopt});
      }
      // Written exactly as sent: whitespace kept, nothing merged.
      EXPECT_EQ(read_bytes(triggers_file_path()), triggers_to_pretty_json(sent));
      EXPECT_FALSE(rig.engine_types("/calc 1+1="));  // the built-in calc is gone at once
    }
  }
}

TEST(TriggerSettings, UpdatedPatternFiresOnTheNextKeys) {
  SettingsRig rig;
  ASSERT_TRUE(rig.call("update_triggers", pattern_list({"=c "})));
  auto m = rig.engine_types("x =c 2*3=");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, "2*3");
  // The next load restores the built-ins in the file.
  EXPECT_EQ(load_triggers().size(), 5u);
}

TEST(TriggerSettings, ResetLeavesTheOtherSettingsAlone) {
  SettingsRig rig;
  ASSERT_TRUE(rig.call("update_triggers", pattern_list({"=c "})));
  ASSERT_TRUE(rig.call("set_live_translate", {{"enabled", true}, {"language", "German"}}));
  ASSERT_TRUE(rig.call("set_double_space_mode", {{"mode", "fix"}}));
  ASSERT_TRUE(rig.call("set_triggers_enabled", {{"enabled", false}}));
  ASSERT_TRUE(rig.ok("reset_triggers_to_defaults").is_null());
  EXPECT_EQ(read_bytes(triggers_file_path()), triggers_to_pretty_json(default_triggers()));
  EXPECT_TRUE(rig.engine_types("/calc 1+1="));
  const auto s = rig.snapshot();
  EXPECT_EQ(s.live_translate_language, "German");
  EXPECT_EQ(s.double_space_mode, "fix");
  EXPECT_FALSE(s.triggers_enabled);
}

TEST(TriggerSettings, TriggerWord) {
  struct Case {
    const char* word;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"  ZEUS  ", nullptr},
      {"", "Trigger word cannot be empty"},
      {"   ", "Trigger word cannot be empty"},
      {"\xC3\xA9", "Trigger word must be at least 2 characters"},
      {"two words", "Trigger word cannot contain spaces"},
      {"a\xE3\x80\x80"
       "b",
       "Trigger word cannot contain spaces"},
      {"abcdefghijabcdefghijabcdefghijk", "Trigger word must be 30 characters or less"},
      {"\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96"
       "\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96"
       "\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    SettingsRig rig;
    EXPECT_EQ(rig.ok("get_trigger_word"), "tarnwick");
    auto reply = rig.call("set_trigger_word", {{"word", c.word}});
    if (c.error != nullptr) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), c.error);
      EXPECT_EQ(rig.ok("get_trigger_word"), "tarnwick");
      continue;
    }
    ASSERT_TRUE(reply) << reply.error();
    const std::string lowered = unicode_lower(trim(c.word));
    EXPECT_EQ(rig.ok("get_trigger_word"), lowered);
    bool found = false;
    for (const auto& t : load_triggers()) {
      if (t.id == kTriggerWordId) {
        EXPECT_EQ(t.pattern, lowered + " ");
        found = true;
      }
    }
    EXPECT_TRUE(found);
    // The engine now waits on the new word.
    {
      std::lock_guard g(rig.engine_state->mutex);
      reset_trigger_buffer(rig.engine_state->state);
      for (char ch : lowered + " hello") {
        (void)trigger_push_char(rig.engine_state->state, static_cast<unsigned char>(ch), platform::Instant{});
      }
      if (std::string(c.word) == "  ZEUS  ") {
        ASSERT_TRUE(rig.engine_state->state.pending());
        EXPECT_EQ(rig.engine_state->state.pending()->trigger.pattern, "zeus ");
      }
    }
  }
}

TEST(TriggerSettings, MasterSwitchWritesItsFileAndTheEngineFlag) {
  SettingsRig rig;
  const auto file = rig.data.data_dir() / core::kTriggersEnabledFile;
  std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(true);
  rig.engine.attach(rig.engine_state, flag);
  ASSERT_TRUE(rig.call("set_triggers_enabled", {{"enabled", false}}));
  EXPECT_EQ(read_bytes(file), "0");
  EXPECT_FALSE(flag->load());
  EXPECT_EQ(rig.ok("get_triggers_enabled"), false);
  EXPECT_FALSE(core::read_triggers_enabled());
  ASSERT_TRUE(rig.call("set_triggers_enabled", {{"enabled", true}}));
  EXPECT_EQ(read_bytes(file), "1");
  EXPECT_TRUE(flag->load());
  EXPECT_EQ(rig.ok("get_triggers_enabled"), true);
  // Start-up reads: "0" with a line feed is off, any other text on.
  for (const auto& [text, on] : std::vector<std::pair<std::string, bool>>{{"0\n", false}, {"off", true}, {"", true}}) {
    std::ofstream(file, std::ios::binary) << text;
    EXPECT_EQ(core::read_triggers_enabled(), on) << text;
  }
}

TEST(TriggerSettings, LiveTranslate) {
  SettingsRig rig;
  EXPECT_EQ(rig.ok("get_live_translate"), OrderedJson::parse(R"({"enabled":false,"language":null})"));
  ASSERT_TRUE(rig.call("set_live_translate", {{"enabled", true}, {"language", "  German "}}));
  EXPECT_EQ(rig.ok("get_live_translate"), OrderedJson::parse(R"({"enabled":true,"language":"German"})"));
  EXPECT_EQ(rig.engine_state->state.live_translate(), "German");
  for (const Json& bad : {Json(nullptr), Json("   ")}) {
    auto r = rig.call("set_live_translate", {{"enabled", true}, {"language", bad}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "language is required to enable live translate");
  }
  auto missing = rig.call("set_live_translate", {{"enabled", true}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(rig.snapshot().live_translate_language, "German");
  ASSERT_TRUE(rig.call("set_live_translate", {{"enabled", false}, {"language", "French"}}));
  EXPECT_FALSE(rig.snapshot().live_translate_language);
  EXPECT_FALSE(rig.engine_state->state.live_translate());
  EXPECT_EQ(rig.tooltips,
            (std::vector<std::string>{"Tarnwick AI - Live translate ON (German)", "Tarnwick AI - click to open"}));
}

TEST(TriggerSettings, DoubleSpaceModeAndConfirmRule) {
  SettingsRig rig;
  EXPECT_EQ(rig.ok("get_double_space_mode"), nullptr);
  ASSERT_TRUE(rig.call("set_double_space_mode", {{"mode", "  fix "}}));
  EXPECT_EQ(rig.ok("get_double_space_mode"), "fix");
  EXPECT_EQ(rig.engine_state->state.double_space_action, "fix");
  auto m = rig.engine_types("helo wrld  ");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->trigger.action, TriggerAction::ai_mode("fix"));
  for (const Json& off : {Json(nullptr), Json(""), Json("   ")}) {
    ASSERT_TRUE(rig.call("set_double_space_mode", {{"mode", off}}));
    EXPECT_EQ(rig.ok("get_double_space_mode"), nullptr);
    EXPECT_FALSE(rig.engine_state->state.double_space_action);
  }

  EXPECT_EQ(rig.ok("get_trigger_confirm_settings"),
            OrderedJson::parse(R"({"requireDoubleSpace":true,"instantTrigger":false})"));
  ASSERT_TRUE(rig.call("set_trigger_confirm_settings", {{"requireDoubleSpace", false}}));
  EXPECT_EQ(rig.ok("get_trigger_confirm_settings"),
            OrderedJson::parse(R"({"requireDoubleSpace":false,"instantTrigger":true})"));
  EXPECT_FALSE(rig.engine_state->state.space_twice);
  EXPECT_FALSE(rig.snapshot().require_double_space);
}

TEST(TriggerSettings, CustomPromptAndEditLine) {
  SettingsRig rig;
  const auto file = rig.data.data_dir() / core::kTriggerPromptFile;
  ASSERT_TRUE(rig.call("set_trigger_custom_prompt", {{"prompt", "  Be brief.\n"}}));
  EXPECT_EQ(read_bytes(file), "Be brief.");
  EXPECT_EQ(rig.ok("get_trigger_custom_prompt"), "Be brief.");
  EXPECT_EQ(core::read_trigger_prompt(), "Be brief.");

  ASSERT_TRUE(rig.call("set_trigger_custom_prompt", {{"prompt", "  " + std::string(20000, 'p') + "  "}}));
  EXPECT_EQ(read_bytes(file).size(), 20000u);
  auto long_reply = rig.call("set_trigger_custom_prompt", {{"prompt", std::string(20001, 'p')}});
  ASSERT_FALSE(long_reply);
  EXPECT_EQ(long_reply.error(), "Prompt too long (max 20000 characters).");
  EXPECT_EQ(read_bytes(file).size(), 20000u);

  ASSERT_TRUE(rig.call("set_trigger_custom_prompt", {{"prompt", ""}}));
  EXPECT_EQ(read_bytes(file), "");

  // A file that cannot be written: the reply names the failure, the prompt
  // is in force for this run.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  auto failed = rig.call("set_trigger_custom_prompt", {{"prompt", "new"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("Failed to save prompt: ", 0), 0u) << failed.error();
  EXPECT_EQ(rig.ok("get_trigger_custom_prompt"), "new");

  EXPECT_EQ(rig.ok("get_trigger_edit_line"), false);
  ASSERT_TRUE(rig.call("set_trigger_edit_line", {{"enabled", true}}));
  EXPECT_EQ(rig.ok("get_trigger_edit_line"), true);
}

TEST(TriggerSettings, WithoutARunningEngineOnlyStateAndFilesChange) {
  SettingsRig rig(/*running=*/false);
  ASSERT_TRUE(rig.call("update_triggers", pattern_list({"=c "})));
  ASSERT_TRUE(rig.call("set_trigger_confirm_settings", {{"requireDoubleSpace", false}}));
  ASSERT_TRUE(rig.call("set_live_translate", {{"enabled", true}, {"language", "German"}}));
  ASSERT_TRUE(rig.call("set_triggers_enabled", {{"enabled", false}}));
  EXPECT_FALSE(rig.snapshot().require_double_space);
  EXPECT_EQ(load_triggers().front().pattern, "=c ");
}

TEST(TriggerSettings, AFailedListWriteKeepsTheEnginesList) {
  SettingsRig rig;
  core::set_write_fault_for_tests(0);
  auto reply = rig.call("update_triggers", pattern_list({"=c "}));
  core::set_write_fault_for_tests(std::nullopt);
  ASSERT_FALSE(reply);
  EXPECT_TRUE(rig.engine_types("/calc 1+1="));
  EXPECT_FALSE(rig.engine_types("=c 1+1="));
}

}  // namespace
}  // namespace twk::triggers
