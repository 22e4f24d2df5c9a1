// The workflow store with 500 user workflows of 10 steps each (load, save,
// the `get_workflows` reply as the bridge sends it, the `workflows`
// argument read), and the export of a 50-step run with 1 MB of results.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/commands/command_table.h"
#include "core/paths.h"
#include "core/settings_file.h"
#include "host/bridge_protocol.h"
#include "support/temp_dir.h"
#include "support/workflow_lists.h"
#include "workflows/markdown_export.h"
#include "workflows/workflow_forms.h"
#include "workflows/workflow_json.h"
#include "workflows/workflow_store.h"
#include "workflows/workflows_subsystem.h"

namespace {

namespace fs = std::filesystem;
using namespace twk;

using twk::testing::kBigListWorkflows;

// A data folder of its own with the big list saved in it.
struct Store {
  testing::TempDir dir;
  std::vector<core::Workflow> list = twk::testing::big_workflow_list();
  core::SharedState state;
  Store() {
    core::set_roaming_root(dir.path());
    if (!workflows::store_user_workflows(list).ok()) std::abort();
  }
};

void BM_LoadWorkflows(benchmark::State& st) {
  Store store;
  st.counters["file_bytes"] = static_cast<double>(fs::file_size(workflows::user_workflows_path()));
  for (auto _ : st) {
    auto loaded = workflows::load_workflows();
    if (loaded.size() != kBigListWorkflows + 3) std::abort();
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_LoadWorkflows)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_SaveUserWorkflows(benchmark::State& st) {
  Store store;
  for (auto _ : st) {
    if (!workflows::save_user_workflows(store.state, store.list).ok()) std::abort();
  }
}
BENCHMARK(BM_SaveUserWorkflows)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The command through the table, and its reply as text (what the bridge sends).
void BM_GetWorkflowsReply(benchmark::State& st) {
  Store store;
  platform::RecordingOpener opener;
  core::commands::CommandTable table;
  workflows::register_workflow_commands(table, store.state, nullptr, opener);
  const auto* command = table.find("get_workflows");
  std::size_t bytes = 0;
  for (auto _ : st) {
    auto reply = command->invoke(core::commands::Payload(Json::object()));
    const std::string text = dump_compact(*reply);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  st.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GetWorkflowsReply)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The same command with its reply message as the bridge writes it.
void BM_GetWorkflowsBridgeMessage(benchmark::State& st) {
  Store store;
  platform::RecordingOpener opener;
  core::commands::CommandTable table;
  workflows::register_workflow_commands(table, store.state, nullptr, opener);
  const auto* command = table.find("get_workflows");
  std::size_t bytes = 0;
  for (auto _ : st) {
    const std::string text = host::reply_message(7, command->invoke(core::commands::Payload(Json::object())));
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  st.counters["message_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GetWorkflowsBridgeMessage)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The save's durable write alone (temporary file, fsync, rename) of the
// file text written before the loop: the share of a save that is the disk.
void BM_WriteFileTextDurably(benchmark::State& st) {
  Store store;
  const std::string text = workflows::workflows_file_text(store.list);
  const core::SettingsFile file(workflows::user_workflows_path());
  for (auto _ : st) {
    if (!file.write_text(text).ok()) std::abort();
  }
}
BENCHMARK(BM_WriteFileTextDurably)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The `workflows` argument of a save, read from the parsed payload.
void BM_ReadWorkflowsArgument(benchmark::State& st) {
  const Json payload = *parse_json(dump_compact(workflows::workflows_reply(twk::testing::big_workflow_list())));
  for (auto _ : st) {
    auto read = workflows::workflows_from_json(payload);
    if (!read) std::abort();
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_ReadWorkflowsArgument)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A 50-step run with 1 MB of results, as the page builds its Markdown.
void BM_ExportFiftyStepRun(benchmark::State& st) {
  testing::TempDir dir;
  platform::FixedFolders folders;
  folders.downloads_dir = dir.path();
  std::string content = "# Meeting Notes Pipeline\n\n";
  const std::string paragraph(std::size_t{20} * 1024, 'x');
  for (int s = 0; s < 50; ++s) content += "## Step " + std::to_string(s + 1) + "\n\n" + paragraph + "\n\n";
  for (auto _ : st) {
    auto saved = workflows::save_markdown_export(&folders, "Meeting Notes Pipeline 2026-12-13", content);
    if (!saved) std::abort();
    st.PauseTiming();
    fs::remove(*saved);
    st.ResumeTiming();
  }
  st.counters["content_bytes"] = static_cast<double>(content.size());
}
BENCHMARK(BM_ExportFiftyStepRun)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

namespace {

// The parts of a save: the file text alone, and the reply value alone.
void BM_FileText(benchmark::State& st) {
  const auto list = twk::testing::big_workflow_list();
  for (auto _ : st) {
    auto text = twk::workflows::workflows_file_text(list);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_FileText)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ReplyValue(benchmark::State& st) {
  const auto list = twk::testing::big_workflow_list();
  for (auto _ : st) {
    auto reply = twk::workflows::workflows_reply(list);
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_ReplyValue)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The earlier file writer: the shared record forms written by nlohmann.
void BM_FileTextThroughValue(benchmark::State& st) {
  const auto list = twk::testing::big_workflow_list();
  for (auto _ : st) {
    auto text = twk::workflows::workflows_to_pretty_json(list);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_FileTextThroughValue)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ReplyText(benchmark::State& st) {
  const auto list = twk::testing::big_workflow_list();
  for (auto _ : st) {
    auto text = twk::workflows::workflows_reply_text(list);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ReplyText)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
