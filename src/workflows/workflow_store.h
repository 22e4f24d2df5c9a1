// The workflow list: the built-ins followed by the user's own workflows
// from `user-workflows.json` in the data folder. The list in the shared
// state is rebuilt from the file before every use (`reload_workflows`), so a
// change made by another process is seen at the next use.
//
// The file has one writer at a time in this process (its settings-file
// mutex, held across each read and each write), and is replaced atomically.
// A file that exists but cannot be read, or does not hold a list of
// workflows, is kept aside as "user-workflows.json.bad" (with a log line
// naming the kind of fault, never the content), so the next save cannot
// destroy what the user had; the list is then the built-ins alone.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "core/state/app_state.h"
#include "core/state/records.h"

namespace twk::workflows {

inline constexpr std::string_view kUserWorkflowsFile = "user-workflows.json";
// Far beyond any list a person makes; a larger file is not read (kept aside).
inline constexpr std::size_t kMaxUserWorkflowsBytes = std::size_t{64} * 1024 * 1024;

std::filesystem::path user_workflows_path();

// The user list as the file holds it; empty when missing or kept aside.
std::vector<core::Workflow> load_user_workflows();
// The built-ins, then each user workflow whose id is not taken yet (by a
// built-in or an earlier user workflow; ids compared byte for byte).
std::vector<core::Workflow> merge_workflows(std::vector<core::Workflow> builtins, std::vector<core::Workflow> user);
// merge_workflows(builtin_workflows(), load_user_workflows()); never fails.
std::vector<core::Workflow> load_workflows();
// Writes the list, exactly as given, as the whole user file.
// "Failed to save workflows: {system error}".
Status store_user_workflows(const std::vector<core::Workflow>& workflows);
// The list without the workflows whose id is a built-in id; order kept.
std::vector<core::Workflow> filter_out_default_workflows(std::vector<core::Workflow> workflows);

// load_workflows, then the state's list replaced as a whole (the file is
// read without the state lock).
void reload_workflows(core::SharedState& state);

// The checks of a save, first fault wins: an id that is empty or white
// space only, or no steps: "Each workflow needs an id and at least one
// step."; an id (untrimmed) equal to a built-in id: "Cannot overwrite
// built-in workflow '{id}'."
Status check_user_workflows(const std::vector<core::Workflow>& workflows);

// The commands' bodies.
OrderedJson get_workflows(core::SharedState& state);
// Checks, stores the list as given (not trimmed, not merged), reloads.
// Nothing is written when a check fails; the state is unchanged when the
// write fails.
Status save_user_workflows(core::SharedState& state, const std::vector<core::Workflow>& workflows);

}  // namespace twk::workflows
