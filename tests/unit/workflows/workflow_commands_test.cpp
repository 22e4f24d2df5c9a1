// The four commands as the command layer calls them: arguments read from
// the page's JSON, replies and error texts as the page receives them.
#include <gtest/gtest.h>

#include <string>

#include "core/commands/command_table.h"
#include "support/data_dir.h"
#include "workflows/workflow_store.h"
#include "workflows/workflows_subsystem.h"

namespace twk::workflows {
namespace {

namespace fs = std::filesystem;
using core::commands::Payload;
using core::commands::Reply;

struct CommandsTest : ::testing::Test {
  testing::DataDirScope data;
  core::SharedState state;
  platform::FixedFolders folders;
  platform::RecordingOpener opener;
  core::commands::CommandTable table;

  CommandsTest() {
    folders.downloads_dir = data.root() / "Downloads";
    fs::create_directories(*folders.downloads_dir);
    register_workflow_commands(table, state, &folders, opener);
  }
  Reply call(const std::string& name, const char* args) {
    const auto* command = table.find(name);
    EXPECT_NE(command, nullptr) << name;
    return command->invoke(Payload(*parse_json(args)));
  }
};

TEST_F(CommandsTest, ListSaveAndListAgain) {
  const Reply first = call("get_workflows", "{}");
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(first->size(), 3u);
  EXPECT_EQ((*first)[2]["id"], "translate_polish");

  // Both record forms arrive from pages; a repeated key keeps its last value.
  const Reply saved = call("save_user_workflows",
                           R"({"workflows":[["mine","Mine","*","",null,[["fix",null,"original_text","Fixed"]]],)"
                           R"({"id":"two","name":"a","name":"b","icon":"*","steps":[["fix",null,"combined","L"]]}]})");
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_TRUE(saved->is_null());
  const Reply listed = call("get_workflows", "{}");
  ASSERT_EQ(listed->size(), 5u);
  EXPECT_EQ(dump_compact((*listed)[3]),
            R"({"id":"mine","name":"Mine","icon":"*","description":"","hotkey":null,"steps":[{"mode":"fix",)"
            R"("custom_prompt":null,"input_source":"original_text","output_label":"Fixed"}]})");
  EXPECT_EQ((*listed)[4]["name"], "b");
}

TEST_F(CommandsTest, AMalformedListIsRefusedByTheCommandLayerAndNothingIsWritten) {
  const struct {
    const char* args;
    const char* error;
  } cases[] = {
      {R"({"workflows":[{"id":"x","icon":"*","steps":[]}]})",
       "invalid args `workflows` for command `save_user_workflows`: missing field `name`"},
      {R"({"workflows":{}})",
       "invalid args `workflows` for command `save_user_workflows`: invalid type: map, "
       "expected a sequence"},
      {R"({})",
       "invalid args `workflows` for command `save_user_workflows`: command save_user_workflows missing "
       "required key workflows"},
      {R"({"workflows":[["x","N","*","",null,[["fix","original_text","L"]]]]})",
       "invalid args `workflows` for command `save_user_workflows`: invalid length 3, expected struct WorkflowStep "
       "with 4 elements"},
      {R"({"workflows":[{"id":"meeting_notes","name":"N","icon":"*","steps":[["fix",null,"combined","L"]]}]})",
       "Cannot overwrite built-in workflow 'meeting_notes'."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Reply r = call("save_user_workflows", c.args);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(user_workflows_path()));
}

TEST_F(CommandsTest, ExportThenRevealItsFolder) {
  const Reply saved = call("save_markdown_export", R"({"filename":"Run: 1/2","content":"# Results\n"})");
  ASSERT_TRUE(saved.ok()) << saved.error();
  const std::string path = saved->get<std::string>();
  EXPECT_EQ(path, (*folders.downloads_dir / "Run 12.md").string());
  const Reply revealed = call("reveal_in_folder", (R"({"path":)" + OrderedJson(path).dump() + "}").c_str());
  ASSERT_TRUE(revealed.ok()) << revealed.error();
  EXPECT_TRUE(revealed->is_null());
  EXPECT_EQ(opener.opened(), std::vector<std::string>{fs::canonical(*folders.downloads_dir).string()});

  EXPECT_FALSE(call("reveal_in_folder", R"({"path":"/etc/passwd"})").ok());
  EXPECT_EQ(opener.opened().size(), 1u);
  EXPECT_EQ(call("save_markdown_export", R"({"filename":"x"})").error(),
            "invalid args `content` for command `save_markdown_export`: command save_markdown_export missing "
            "required key content");
}

}  // namespace
}  // namespace twk::workflows
