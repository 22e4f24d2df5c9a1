// Settings files: each file has one writer at a time (a mutex per path,
// held across a load-and-save), is replaced atomically (write "{name}.tmp" in
// the same folder, fsync, rename), and when it exists but cannot be read or
// parsed it is kept aside as "{name}.bad" before defaults are used, so no
// later save destroys it. A missing file means defaults, silently.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace twk::core {

namespace fs = std::filesystem;

// Writes `data` to `path` atomically. Owner-only files get mode 0600 (an
// existing file's mode is replaced with the file). The error text is the
// system's ("Permission denied").
Status write_file_atomic(const fs::path& path, std::string_view data, bool owner_only = false);

enum class ReadState { kMissing, kUnreadable, kOk };
struct FileRead {
  ReadState state = ReadState::kMissing;
  std::string content;
};
FileRead read_file(const fs::path& path);

class SettingsFile {
 public:
  explicit SettingsFile(fs::path path, bool owner_only = false);

  const fs::path& path() const { return path_; }

  // Held across a load-and-save of this file; shared by every SettingsFile
  // of the same path.
  std::unique_lock<std::mutex> lock() const;

  // The file's text; nullopt when missing, or unreadable (then kept aside).
  std::optional<std::string> read_text() const;
  // The file's JSON; nullopt when missing, unreadable or not JSON (the last
  // two kept aside as "{name}.bad").
  std::optional<Json> read_json() const;
  std::optional<OrderedJson> read_ordered_json() const;

  Status write_text(std::string_view text) const;

  // Renames the file to "{name}.bad", replacing an older one. For owners that
  // find a parsable file invalid.
  void keep_aside() const;

 private:
  fs::path path_;
  bool owner_only_;
  std::mutex* mutex_;
};

// Tests: the next atomic write fails after `bytes` bytes of the temporary
// file were written (nullopt: no fault).
void set_write_fault_for_tests(std::optional<std::size_t> bytes);

}  // namespace twk::core
