#include "triggers/trigger_list.h"

#include <gtest/gtest.h>

#include "core/settings_file.h"
#include "support/data_dir.h"

namespace twk::triggers {
namespace {

namespace fs = std::filesystem;
using testing::DataDirScope;
using testing::read_all;
using testing::write_all;

// The file as the built-in triggers are written.
constexpr std::string_view kDefaultsFile = R"([
  {
    "id": "tarnwick",
    "pattern": "tarnwick ",
    "action": "NaturalLanguage",
    "scope": "FollowingText",
    "enabled": true,
    "description": "Runs when you pause typing",
    "instant_delimiters": null,
    "confirm_suffixes": null
  },
  {
    "id": "calc",
    "pattern": "/calc ",
    "action": "Calculate",
    "scope": "FollowingText",
    "enabled": true,
    "description": "Calculate a math expression",
    "instant_delimiters": "=",
    "confirm_suffixes": null
  },
  {
    "id": "search",
    "pattern": "/search ",
    "action": {
      "WebSearch": "google"
    },
    "scope": "FollowingText",
    "enabled": true,
    "description": "Search Google",
    "instant_delimiters": "\n",
    "confirm_suffixes": null
  },
  {
    "id": "yt",
    "pattern": "/yt ",
    "action": {
      "WebSearch": "youtube"
    },
    "scope": "FollowingText",
    "enabled": true,
    "description": "Search YouTube",
    "instant_delimiters": "\n",
    "confirm_suffixes": null
  }
])";

// A record in the compact array form, for fixtures.
std::string rec(std::string_view id, std::string_view pattern, std::string_view action, std::string_view scope,
                bool enabled, std::string_view description, std::string_view delims = "null",
                std::string_view suffixes = "null") {
  return "[\"" + std::string(id) + "\",\"" + std::string(pattern) + "\"," + std::string(action) + ",\"" +
         std::string(scope) + "\"," + (enabled ? "true" : "false") + ",\"" + std::string(description) + "\"," +
         std::string(delims) + "," + std::string(suffixes) + "]";
}

std::string builtins_records() {
  return rec("tarnwick", "tarnwick ", "\"NaturalLanguage\"", "FollowingText", true, "Runs when you pause typing") +
         "," + rec("calc", "/calc ", "\"Calculate\"", "FollowingText", true, "Calculate a math expression", "\"=\"") +
         "," +
         rec("search", "/search ", "{\"WebSearch\":\"google\"}", "FollowingText", true, "Search Google", "\"\\n\"") +
         "," + rec("yt", "/yt ", "{\"WebSearch\":\"youtube\"}", "FollowingText", true, "Search YouTube", "\"\\n\"");
}

class TriggerFile : public ::testing::Test {
 protected:
  fs::path path() const { return scope_.root() / "roaming" / "tarnwick" / "auto_triggers.json"; }
  fs::path bad() const { return fs::path(path().string() + ".bad"); }
  void put(const std::string& content) { write_all(path(), content); }
  std::string content() const { return read_all(path()); }
  const TriggerConfig* find(const TriggerList& list, std::string_view id) {
    for (const auto& t : list) {
      if (t.id == id) return &t;
    }
    return nullptr;
  }

  DataDirScope scope_;
};

TEST_F(TriggerFile, PathIsTheSiblingFolder) {
  EXPECT_EQ(triggers_file_path(), path());
  EXPECT_EQ(triggers_file_path().parent_path().parent_path() / "tarnwick-ai", scope_.data_dir());
}

TEST_F(TriggerFile, NoFileGivesTheBuiltInsAndCreatesNothing) {
  EXPECT_EQ(load_triggers(), default_triggers());
  EXPECT_FALSE(fs::exists(path().parent_path()));
}

TEST_F(TriggerFile, EmptyListIsFilledAndWritten) {
  put("[]");
  EXPECT_EQ(load_triggers(), default_triggers());
  EXPECT_EQ(content(), kDefaultsFile);
}

TEST_F(TriggerFile, SaveWritesThePrettyFormAndReadsBack) {
  ASSERT_TRUE(save_triggers(default_triggers()).ok());
  EXPECT_EQ(content(), kDefaultsFile);
  ASSERT_TRUE(save_triggers({}).ok());
  EXPECT_EQ(content(), "[]");

  TriggerList list = default_triggers();
  TriggerConfig odd;
  odd.id = "ünï";
  odd.pattern = " tab\there \"q\" ";
  odd.action = TriggerAction::ai_custom_prompt("Say \\ it\nin 中文");
  odd.scope = TriggerScope::kSelection;
  odd.enabled = false;
  odd.description = "";
  odd.instant_delimiters = "";
  odd.confirm_suffixes = std::vector<std::string>{};
  list.push_back(odd);
  ASSERT_TRUE(save_triggers(list).ok());
  EXPECT_NE(content().find("\"confirm_suffixes\": []"), std::string::npos);
  EXPECT_NE(content().find("中文"), std::string::npos);  // written as is
  EXPECT_EQ(load_triggers(), list);
}

TEST_F(TriggerFile, LoadResults) {
  const std::string b = builtins_records();
  struct Case {
    const char* name;
    std::string file;
    // Checked on the loaded list.
    std::function<void(const TriggerList&)> check;
    bool rewritten;
  } cases[] = {
      {"a missing built-in is appended after the records",
       "[" + rec("mine", "/m ", "\"Convert\"", "Standalone", true, "d") + "," + b.substr(0, b.rfind(",[\"yt\"")) + "]",
       [](const TriggerList& l) {
         ASSERT_EQ(l.size(), 5u);
         EXPECT_EQ(l[0].id, "mine");
         EXPECT_EQ(l[4].id, "yt");
       },
       true},
      {"a switched-off built-in stays off",
       "[" + rec("calc", "/calc ", "\"Calculate\"", "FollowingText", false, "Calculate a math expression", "\"=\"") +
           "," + b + "]",
       [](const TriggerList& l) {
         ASSERT_EQ(l.size(), 5u);
         EXPECT_FALSE(l[0].enabled);
         EXPECT_EQ(l[2], default_triggers()[1]);  // the second "calc" is left alone
       },
       false},
      {"absent delimiters of calc are restored, others kept",
       "[" + rec("calc", "/calc ", "\"Calculate\"", "FollowingText", true, "Calculate a math expression") + "," +
           rec("search", "/search ", "{\"WebSearch\":\"google\"}", "FollowingText", true, "Search Google", "\"!\"") +
           "]",
       [](const TriggerList& l) {
         EXPECT_EQ(l[0].instant_delimiters, "=");
         EXPECT_EQ(l[1].instant_delimiters, "!");
         EXPECT_EQ(l.size(), 4u);
       },
       true},
      {"a changed description comes back",
       "[" + rec("search", "/search ", "{\"WebSearch\":\"bing\"}", "Sentence", true, "Mine", "\"\\n\"") + "]",
       [](const TriggerList& l) {
         EXPECT_EQ(l[0].description, "Search Google");
         EXPECT_EQ(l[0].action, TriggerAction::web_search("bing"));  // action and scope stay
         EXPECT_EQ(l[0].scope, TriggerScope::kSentence);
       },
       true},
      {"a changed trigger word survives",
       "[" + rec("tarnwick", "hey ", "\"NaturalLanguage\"", "FollowingText", true, "Runs when you pause typing") + "]",
       [](const TriggerList& l) { EXPECT_EQ(l[0].pattern, "hey "); }, true},
      {"please is no longer a confirm word of the trigger word",
       "[" +
           rec("tarnwick", "tarnwick ", "\"NaturalLanguage\"", "FollowingText", true, "Runs when you pause typing",
               "null", "[\"go\",\" PLEASE\\t\"]") +
           "," +
           rec("calc", "/calc ", "\"Calculate\"", "FollowingText", true, "Calculate a math expression", "\"=\"",
               "[\"please\"]") +
           "]",
       [](const TriggerList& l) {
         EXPECT_EQ(l[0].confirm_suffixes, std::nullopt);
         EXPECT_EQ(l[1].confirm_suffixes, std::vector<std::string>{"please"});  // not the trigger word
       },
       true},
      {"other confirm words of the trigger word stay",
       "[" +
           rec("tarnwick", "tarnwick ", "\"NaturalLanguage\"", "FollowingText", true, "Runs when you pause typing",
               "null", "[\"pleased\"]") +
           "," + b.substr(b.find(",[\"calc\"") + 1) + "]",
       [](const TriggerList& l) { EXPECT_EQ(l[0].confirm_suffixes, std::vector<std::string>{"pleased"}); }, false},
      {"a retired built-in is switched off at every load",
       "[" + rec("es", "es:", "{\"AiTranslate\":\"Spanish\"}", "FollowingText", true, "x") + "," + b + "]",
       [](const TriggerList& l) {
         EXPECT_FALSE(l[0].enabled);
         EXPECT_EQ(l.size(), 5u);
       },
       true},
      {"an old sentence trigger becomes a following-text one",
       "[" + rec("fix", "fix", "{\"AiMode\":\"fix_grammar\"}", "Sentence", true, "x") + "," +
           rec("pro", "pro:", "{\"AiMode\":\"professional\"}", "Sentence", false, "x") + "," +
           rec("data", "", "{\"AiMode\":\"data\"}", "Sentence", false, "x") + "," + b + "]",
       [](const TriggerList& l) {
         EXPECT_EQ(l[0].pattern, "fix:");
         EXPECT_EQ(l[0].scope, TriggerScope::kFollowingText);
         EXPECT_FALSE(l[0].enabled);
         EXPECT_EQ(l[0].action, TriggerAction::ai_mode("fix"));
         EXPECT_EQ(l[1].pattern, "pro:");  // no second colon
         EXPECT_EQ(l[2].pattern, ":");
       },
       true},
      {"old action ids are renamed exactly",
       "[" + rec("a", "/a ", "{\"AiMode\":\"casual\"}", "FollowingText", true, "x") + "," +
           rec("b", "/b ", "{\"AiMode\":\"Casual\"}", "FollowingText", true, "x") + "," +
           rec("c", "/c ", "{\"AiMode\":\"expand\"}", "FollowingText", true, "x") + "," +
           rec("d", "/d ", "{\"AiTranslate\":\"casual\"}", "FollowingText", true, "x") + "," + b + "]",
       [](const TriggerList& l) {
         EXPECT_EQ(l[0].action, TriggerAction::ai_mode("friendly"));
         EXPECT_EQ(l[1].action, TriggerAction::ai_mode("Casual"));
         EXPECT_EQ(l[2].action, TriggerAction::ai_mode("elaborate"));
         EXPECT_EQ(l[3].action, TriggerAction::ai_translate("casual"));
       },
       true},
      {"unknown members are ignored",
       R"([{"id":"x","pattern":"/x ","action":{"Calculate":null},"scope":{"Standalone":null},"enabled":true,)"
       R"("description":"d","extra":{"deep":[1,{"k":1,"k":2}]},"instant_delimiters":null},)" +
           b + "]",
       [](const TriggerList& l) {
         EXPECT_EQ(l[0].action, TriggerAction::calculate());
         EXPECT_EQ(l[0].scope, TriggerScope::kStandalone);
         EXPECT_EQ(l[0].confirm_suffixes, std::nullopt);
       },
       false},
      {"six values in the array form", "[[\"x\",\"/x \",\"Remind\",\"Standalone\",true,\"d\"]," + b + "]",
       [](const TriggerList& l) {
         EXPECT_EQ(l[0].instant_delimiters, std::nullopt);
         EXPECT_EQ(l[0].confirm_suffixes, std::nullopt);
       },
       false},
      {"duplicate ids, odd patterns and values are kept",
       "[" +
           rec("x", "a pattern with spaces that is much longer than fifty characters ok", "\"Convert\"", "Sentence",
               true, "d") +
           "," + rec("x", "", "\"Convert\"", "Sentence", true, "d") + "," + b + "]",
       [](const TriggerList& l) {
         ASSERT_EQ(l.size(), 6u);
         EXPECT_EQ(l[1].pattern, "");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.file);
    const TriggerList list = load_triggers();
    c.check(list);
    if (c.rewritten) {
      EXPECT_EQ(content(), triggers_to_pretty_json(list));
    } else {
      EXPECT_EQ(content(), c.file);  // nothing to change: the file is not touched
    }
    EXPECT_EQ(load_triggers(), list);  // a second load changes nothing more
    EXPECT_FALSE(fs::exists(bad()));
  }
}

TEST_F(TriggerFile, UnreadableFilesGiveTheBuiltInsAndAreKeptAside) {
  const std::string b = builtins_records();
  const std::string cases[] = {
      "",
      "[",
      "[" + b,
      "\xEF\xBB\xBF[]",
      "{\"id\":\"x\"}",
      "[] x",
      "[]\n[]",
      "[\"not a record\"]",
      "[{\"id\":\"x\",\"pattern\":\"p\",\"action\":\"Convert\",\"scope\":\"Sentence\",\"enabled\":true}]",
      "[" +
          rec("x", "p", "\"Convert\"", "Sentence", true, "d")
              .replace(rec("x", "p", "\"Convert\"", "Sentence", true, "d").find("true"), 4, "\"true\"") +
          "]",
      "[" + rec("x", "p", "\"AiMode\"", "Sentence", true, "d") + "]",
      "[" + rec("x", "p", "\"Calc\"", "Sentence", true, "d") + "]",
      "[" + rec("x", "p", "{\"AiMode\":1}", "Sentence", true, "d") + "]",
      "[" + rec("x", "p", "{\"Convert\":\"x\"}", "Sentence", true, "d") + "]",
      "[" + rec("x", "p", "{\"AiMode\":\"a\",\"AiTranslate\":\"b\"}", "Sentence", true, "d") + "]",
      "[" + rec("x", "p", "\"Convert\"", "sentence", true, "d") + "]",
      "[" + rec("x", "p", "\"Convert\"", "Sentence", true, "d", "5") + "]",
      "[" + rec("x", "p", "\"Convert\"", "Sentence", true, "d", "null", "[1]") + "]",
      "[[\"x\",\"p\",\"Convert\",\"Sentence\",true]]",
      "[[\"x\",\"p\",\"Convert\",\"Sentence\",true,\"d\",null,null,null]]",
      R"([{"id":"x","id":"y","pattern":"p","action":"Convert","scope":"Sentence","enabled":true,"description":"d"}])",
      R"([{"id":"x","pattern":"p","action":{"AiMode":"a","AiMode":"b"},"scope":"Sentence","enabled":true,"description":"d"}])",
      "[\"\xC3\x28\"]",
      "[{\"id\":\"\xFF\"}]",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    fs::remove(bad());
    put(text);
    EXPECT_EQ(load_triggers(), default_triggers());
    EXPECT_FALSE(fs::exists(path()));
    ASSERT_TRUE(fs::exists(bad()));
    EXPECT_EQ(read_all(bad()), text);  // kept for the user, byte for byte
    // The next save writes a fresh file beside it.
    ASSERT_TRUE(save_triggers(default_triggers()).ok());
    EXPECT_EQ(read_all(bad()), text);
  }
}

TEST_F(TriggerFile, LargeListsLoadWhole) {
  for (std::size_t n : {150u, 5000u}) {
    TriggerList list = default_triggers();
    for (std::size_t i = 0; i < n; ++i) {
      TriggerConfig t;
      t.id = "t" + std::to_string(i);
      t.pattern = "/p" + std::to_string(i) + " ";
      t.action = TriggerAction::ai_mode("fix");
      t.description = "d";
      list.push_back(std::move(t));
    }
    ASSERT_TRUE(save_triggers(list).ok());
    EXPECT_EQ(load_triggers().size(), n + 4);
  }
}

TEST_F(TriggerFile, FailedSaveLeavesTheOldFile) {
  ASSERT_TRUE(save_triggers(default_triggers()).ok());
  core::set_write_fault_for_tests(10);
  TriggerList shorter = default_triggers();
  shorter.pop_back();
  const Status st = save_triggers(shorter);
  EXPECT_FALSE(st.ok());
  EXPECT_FALSE(st.error().empty());
  EXPECT_EQ(content(), kDefaultsFile);
}

TEST_F(TriggerFile, ModifyHoldsTheLockAcrossLoadAndSave) {
  put("[]");
  auto r = modify_triggers([](TriggerList& l) -> Status {
    l[0].pattern = "hey ";
    return {};
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(load_triggers()[0].pattern, "hey ");
  const std::string before = content();
  auto refused = modify_triggers([](TriggerList& l) -> Status {
    l.clear();
    return fail("Trigger word cannot be empty");
  });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Trigger word cannot be empty");
  EXPECT_EQ(content(), before);

  // Concurrent modifications each see the other's result.
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([] {
      for (int k = 0; k < 5; ++k) {
        (void)modify_triggers([](TriggerList& l) -> Status {
          TriggerConfig t;
          t.id = "n";
          l.push_back(t);
          return {};
        });
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(load_triggers().size(), 24u);
}

}  // namespace
}  // namespace twk::triggers
