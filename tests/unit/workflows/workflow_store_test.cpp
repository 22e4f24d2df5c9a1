#include "workflows/workflow_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/settings_file.h"
#include "support/data_dir.h"
#include "workflows/builtin_workflows.h"
#include "workflows/workflow_json.h"

namespace twk::workflows {
namespace {

namespace fs = std::filesystem;
using core::InputSource;
using core::Workflow;
using testing::read_all;
using testing::write_all;

Workflow user_workflow(std::string id, std::string name = "Mine") {
  return Workflow{std::move(id), std::move(name),
                  "*",           "",
                  std::nullopt,  {{"fix", std::nullopt, InputSource::kOriginalText, "Fixed"}}};
}

std::vector<std::string> ids(const std::vector<Workflow>& list) {
  std::vector<std::string> out;
  for (const auto& w : list) out.push_back(w.id);
  return out;
}

const std::vector<std::string> kBuiltins = {"meeting_notes", "email_responder", "translate_polish"};

std::vector<std::string> builtins_and(std::vector<std::string> more) {
  std::vector<std::string> out = kBuiltins;
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

using testing::names_in;

struct StoreTest : ::testing::Test {
  testing::DataDirScope data;
  core::SharedState state;
  fs::path file() const { return data.data_dir() / "user-workflows.json"; }
  std::vector<std::string> listed() {
    reload_workflows(state);
    return state.with([](core::AppState& s) { return ids(s.workflows); });
  }
};

TEST_F(StoreTest, NoFileMeansTheBuiltinsAloneAndNothingWritten) {
  EXPECT_EQ(ids(load_workflows()), kBuiltins);
  EXPECT_EQ(dump_compact(get_workflows(state)), dump_compact(workflows_reply(builtin_workflows())));
  EXPECT_FALSE(fs::exists(data.data_dir()) && fs::exists(file()));
  EXPECT_EQ(data.log().find("user-workflows"), std::string::npos);
}

TEST_F(StoreTest, UserWorkflowsFollowTheBuiltinsAndNeitherShadowsNorRepeats) {
  Workflow shadow = user_workflow("meeting_notes", "Not the built-in");
  write_all(file(),
            workflows_file_text({user_workflow("a", "first"), shadow, user_workflow("b"), user_workflow("a", "second"),
                                 user_workflow("A"), Workflow{"empty", "E", "e", "", std::nullopt, {}}}));
  const auto list = load_workflows();
  EXPECT_EQ(ids(list), builtins_and({"a", "b", "A", "empty"}));
  EXPECT_EQ(list[0].name, "Meeting Notes Pipeline");
  EXPECT_EQ(list[3].name, "first");
  EXPECT_TRUE(list[6].steps.empty());  // listed: only a save checks the steps
}

TEST_F(StoreTest, AnUnreadableFileIsKeptAsideWithItsBytesAndTheBuiltinsAreListed) {
  const std::string good_record = R"({"id":"x","name":"N","icon":"I","steps":[]})";
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"not JSON", "[{"},
      {"one workflow without a name", R"([)" + good_record + R"(,{"id":"y","icon":"I","steps":[]}])"},
      {"a repeated field", R"([{"id":"x","id":"y","name":"N","icon":"I","steps":[]}])"},
      {"a byte-order mark", "\xEF\xBB\xBF[" + good_record + "]"},
      {"invalid UTF-8", "[{\"id\":\"\xFF\",\"name\":\"N\",\"icon\":\"I\",\"steps\":[]}]"},
      {"an object, not a list", good_record},
      {"a null record", "[null]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_all(file(), c.content);
    EXPECT_EQ(listed(), kBuiltins);
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(read_all(file().string() + ".bad"), c.content);
    // The next save writes a new file and leaves the kept one alone.
    ASSERT_TRUE(save_user_workflows(state, {user_workflow("z")}).ok());
    EXPECT_EQ(listed(), builtins_and({"z"}));
    EXPECT_EQ(read_all(file().string() + ".bad"), c.content);
  }
  // The log names the file and the kind of fault, never the content.
  const std::string log = data.log();
  EXPECT_NE(log.find("user-workflows.json could not be read; kept as user-workflows.json.bad"), std::string::npos);
  EXPECT_EQ(log.find("\"id\":\"y\""), std::string::npos);
}

TEST_F(StoreTest, ALinkOrAFolderAtTheFileIsNotReadThroughAndIsMovedAside) {
  testing::TempDir elsewhere;
  const fs::path target = elsewhere / "target.json";
  write_all(target, workflows_file_text({user_workflow("linked")}));
  fs::create_directories(data.data_dir());
  fs::create_symlink(target, file());
  EXPECT_EQ(listed(), kBuiltins);
  EXPECT_TRUE(fs::is_symlink(file().string() + ".bad"));
  ASSERT_TRUE(save_user_workflows(state, {user_workflow("own")}).ok());
  EXPECT_EQ(read_all(target), workflows_file_text({user_workflow("linked")}));  // never written through

  fs::remove(file());
  fs::remove(file().string() + ".bad");
  fs::create_directory(file());
  EXPECT_EQ(listed(), kBuiltins);
  EXPECT_TRUE(fs::is_directory(file().string() + ".bad"));
}

TEST_F(StoreTest, SaveChecksEveryWorkflowBeforeWritingAnything) {
  const std::string before = workflows_file_text({user_workflow("kept")});
  write_all(file(), before);
  const std::string kNeeds = "Each workflow needs an id and at least one step.";
  Workflow no_steps = user_workflow("s");
  no_steps.steps.clear();
  const struct {
    const char* name;
    std::vector<Workflow> list;
    std::string error;
  } refused[] = {
      {"empty id", {user_workflow("")}, kNeeds},
      {"two spaces", {user_workflow("  ")}, kNeeds},
      {"Unicode white space only", {user_workflow("\t\u3000\u00A0")}, kNeeds},
      {"no steps", {no_steps}, kNeeds},
      {"a built-in id", {user_workflow("translate_polish")}, "Cannot overwrite built-in workflow 'translate_polish'."},
      {"first fault wins",
       {user_workflow("ok"), user_workflow("meeting_notes"), user_workflow("")},
       "Cannot overwrite built-in workflow 'meeting_notes'."},
      {"a later fault refuses the whole list", {user_workflow("ok"), no_steps}, kNeeds},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const Status saved = save_user_workflows(state, c.list);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), c.error);
    EXPECT_EQ(read_all(file()), before);
    EXPECT_EQ(names_in(data.data_dir()).count("user-workflows.json.bad"), 0u);
  }
}

TEST_F(StoreTest, SaveWritesTheListAsGivenAndTheNextListingShowsIt) {
  // An id with a space before a built-in id is its own id.
  Workflow spaced = user_workflow(" translate_polish");
  Workflow keyed = user_workflow("keyed");
  keyed.hotkey = "Ctrl+Alt+K";
  const std::vector<Workflow> saved = {spaced, user_workflow("twin", "one"), user_workflow("twin", "two"), keyed};
  ASSERT_TRUE(save_user_workflows(state, saved).ok());
  EXPECT_EQ(read_all(file()), workflows_file_text(saved));  // both twins are written
  EXPECT_EQ(listed(), builtins_and({" translate_polish", "twin", "keyed"}));
  const OrderedJson reply = get_workflows(state);
  EXPECT_EQ(reply[4]["name"], "one");
  EXPECT_EQ(reply[5]["hotkey"], "Ctrl+Alt+K");
  auto names = names_in(data.data_dir());
  names.erase("logs");
  EXPECT_EQ(names, std::set<std::string>{"user-workflows.json"});  // no temporary file left

  ASSERT_TRUE(save_user_workflows(state, {}).ok());
  EXPECT_EQ(read_all(file()), "[]");
  EXPECT_EQ(listed(), kBuiltins);
}

TEST_F(StoreTest, AFailedWriteKeepsTheOldFileAndTheListedWorkflows) {
  ASSERT_TRUE(save_user_workflows(state, {user_workflow("old")}).ok());
  const std::string before = read_all(file());
  core::set_write_fault_for_tests(0);
  const Status saved = save_user_workflows(state, {user_workflow("new")});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().rfind("Failed to save workflows: ", 0), 0u) << saved.error();
  EXPECT_GT(saved.error().size(), std::string("Failed to save workflows: ").size());
  EXPECT_EQ(read_all(file()), before);
  EXPECT_EQ(state.with([](core::AppState& s) { return ids(s.workflows); }), builtins_and({"old"}));
}

TEST_F(StoreTest, AChangeByAnotherProgramIsSeenAtTheNextListing) {
  ASSERT_TRUE(save_user_workflows(state, {user_workflow("one")}).ok());
  write_all(file(), workflows_file_text({user_workflow("two")}));
  EXPECT_EQ(get_workflows(state)[3]["id"], "two");
}

TEST_F(StoreTest, ConcurrentSavesAndReloadsLeaveOneCompleteList) {
  std::vector<Workflow> a(50, user_workflow("a"));
  std::vector<Workflow> b(80, user_workflow("b"));
  std::thread writer_a([&] {
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(save_user_workflows(state, a).ok());
  });
  std::thread writer_b([&] {
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(save_user_workflows(state, b).ok());
  });
  std::thread reader([&] {
    for (int i = 0; i < 20; ++i) {
      const auto got = listed();
      EXPECT_TRUE(got == kBuiltins || got == builtins_and({"a"}) || got == builtins_and({"b"}));
    }
  });
  writer_a.join();
  writer_b.join();
  reader.join();
  const std::string text = read_all(file());
  EXPECT_TRUE(text == workflows_file_text(a) || text == workflows_file_text(b));
  EXPECT_FALSE(fs::exists(file().string() + ".bad"));
}

TEST(FilterOutDefaultWorkflows, DropsBuiltinIdsOnlyAndKeepsTheOrder) {
  const auto kept = filter_out_default_workflows({user_workflow("x"), user_workflow("email_responder"),
                                                  user_workflow("Email_responder"), user_workflow("meeting_notes "),
                                                  user_workflow("translate_polish"), user_workflow("y")});
  EXPECT_EQ(ids(kept), (std::vector<std::string>{"x", "Email_responder", "meeting_notes ", "y"}));
}

}  // namespace
}  // namespace twk::workflows
