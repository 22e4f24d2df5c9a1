#include "workflows/workflow_store.h"

#include <unordered_set>
#include <utility>

#include "base/strings.h"
#include "core/paths.h"
#include "core/settings_file.h"
#include "workflows/builtin_workflows.h"
#include "workflows/workflow_json.h"

namespace twk::workflows {

using core::Workflow;

std::filesystem::path user_workflows_path() { return core::app_data_path() / kUserWorkflowsFile; }

std::vector<Workflow> load_user_workflows() {
  const core::SettingsFile file(user_workflows_path());
  auto guard = file.lock();
  core::FileRead read = core::read_file(file.path(), kMaxUserWorkflowsBytes);
  switch (read.state) {
    case core::ReadState::kMissing:
      return {};
    case core::ReadState::kUnreadable:
      file.keep_aside(read.problem);
      return {};
    case core::ReadState::kOk:
      break;
  }
  auto list = workflows_from_text(read.content);
  if (!list) {
    // The reader's message may quote the file; the log gets the kind only.
    file.keep_aside("not a list of workflows");
    return {};
  }
  return std::move(list).value();
}

std::vector<Workflow> merge_workflows(std::vector<Workflow> builtins, std::vector<Workflow> user) {
  std::vector<Workflow> out = std::move(builtins);
  out.reserve(out.size() + user.size());
  std::unordered_set<std::string> taken;
  for (const auto& w : out) taken.insert(w.id);
  for (auto& w : user) {
    if (taken.insert(w.id).second) out.push_back(std::move(w));
  }
  return out;
}

std::vector<Workflow> load_workflows() { return merge_workflows(builtin_workflows(), load_user_workflows()); }

Status store_user_workflows(const std::vector<Workflow>& workflows) {
  // The writer replaces text it cannot encode, so turning the list into JSON
  // cannot fail.
  const std::string text = workflows_file_text(workflows);
  const core::SettingsFile file(core::app_data_dir() / kUserWorkflowsFile);
  auto guard = file.lock();
  if (auto written = file.write_text(text); !written) return fail("Failed to save workflows: " + written.error());
  return {};
}

std::vector<Workflow> filter_out_default_workflows(std::vector<Workflow> workflows) {
  std::vector<Workflow> out;
  out.reserve(workflows.size());
  for (auto& w : workflows) {
    if (!is_builtin_id(w.id)) out.push_back(std::move(w));
  }
  return out;
}

void reload_workflows(core::SharedState& state) {
  std::vector<Workflow> list = load_workflows();
  // The old list leaves the state under the lock and is freed after it.
  state.with([&list](core::AppState& s) { s.workflows.swap(list); });
}

Status check_user_workflows(const std::vector<Workflow>& workflows) {
  for (const auto& w : workflows) {
    if (trim(w.id).empty() || w.steps.empty()) return fail("Each workflow needs an id and at least one step.");
    if (is_builtin_id(w.id)) return fail("Cannot overwrite built-in workflow '" + w.id + "'.");
  }
  return {};
}

OrderedJson get_workflows(core::SharedState& state) {
  // The reply is written from the list just read, which is what the state
  // holds once it is put in: no copy of it under the lock.
  std::vector<Workflow> list = load_workflows();
  OrderedJson reply = workflows_reply(list);
  state.with([&list](core::AppState& s) { s.workflows.swap(list); });
  return reply;
}

Status save_user_workflows(core::SharedState& state, const std::vector<Workflow>& workflows) {
  if (auto checked = check_user_workflows(workflows); !checked) return checked;
  if (auto stored = store_user_workflows(workflows); !stored) return stored;
  reload_workflows(state);
  return {};
}

}  // namespace twk::workflows
