// The data folder of every settings file: `tarnwick-ai` under the roaming
// application-data folder (the current folder when that cannot be found),
// created on first use, owner-only. The typed-trigger list alone lives in the
// sibling folder `tarnwick`.
#pragma once

#include <filesystem>
#include <optional>

namespace twk::core {

namespace fs = std::filesystem;

// Start-up passes the roaming folder of the platform; tests a temporary one.
// nullopt means it could not be found (the current folder is used).
void set_roaming_root(std::optional<fs::path> root);

// Creates the folder (with its parents) when missing; failures are ignored
// and the path is returned anyway.
fs::path app_data_dir();
// The same folder's path, without making it (for code that makes it only
// when it first writes there).
fs::path app_data_path();
fs::path sibling_data_path();
fs::path sibling_data_dir();
fs::path logs_dir();

// Creates `dir` and its parents; the last folder gets mode 0700.
void create_private_dir(const fs::path& dir);

}  // namespace twk::core
