// Settings files: each file has one writer at a time in this process (a
// mutex per path, held across a load-and-save), and is replaced atomically:
// every write goes to its own temporary file in the same folder
// ("{name}.{unique}.tmp", created exclusively), is synced, and is renamed
// over the file, so two processes saving at once never share a temporary
// file and a reader only ever sees a complete file.
//
// Reading never follows a symbolic link and never blocks: only a regular
// file of at most kMaxSettingsFileBytes is read. Anything else that exists
// (a link, a FIFO, a device, a folder, a huge or unreadable file, text that
// is not JSON, JSON of the wrong shape) is kept aside as "{name}.bad" with a
// log line before defaults are used, so no later save destroys it. A
// missing file means defaults, silently.
#pragma once

#include <chrono>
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

// No settings file comes near this; a larger one is unreadable, so a stray
// huge file cannot stall start-up.
inline constexpr std::size_t kMaxSettingsFileBytes = std::size_t{4} * 1024 * 1024;

// Writes `data` to `path` atomically. Owner-only files get mode 0600 (an
// existing file's mode is replaced with the file). The error text is the
// system's ("Permission denied").
Status write_file_atomic(const fs::path& path, std::string_view data, bool owner_only = false);

enum class ReadState { kMissing, kUnreadable, kOk };
struct FileRead {
  ReadState state = ReadState::kMissing;
  std::string content;
  std::string problem;    // kUnreadable: what was wrong, without any content
  bool narrowed = false;  // an owner-only file was open to others and got 0600
};
// Reads a regular file without following a link at the last step and
// without blocking on a FIFO or device. With `owner_only`, a file of ours
// whose mode lets others in is narrowed to 0600 first.
FileRead read_file(const fs::path& path, std::size_t max_bytes = kMaxSettingsFileBytes, bool owner_only = false);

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

  // Renames the file to "{name}.bad", replacing an older one, and logs it
  // with `why` (a kind of fault, never the file's content). For owners that
  // find a readable file invalid.
  void keep_aside(std::string_view why = {}) const;

 private:
  fs::path path_;
  bool owner_only_;
  std::mutex* mutex_;
};

// Removes the temporary files of writes that never finished (a crash or a
// kill between creating and renaming one): regular files of `dir` named
// "{name}.{16 hex digits}.tmp" last changed at least `min_age` ago, so a save
// of another process that is under way is left alone. Answers how many.
inline constexpr std::chrono::minutes kStaleTemporaryAge{10};
std::size_t remove_stale_temporaries(const fs::path& dir, std::chrono::minutes min_age = kStaleTemporaryAge);

// Tests: the next atomic write fails after `bytes` bytes of the temporary
// file were written (nullopt: no fault).
void set_write_fault_for_tests(std::optional<std::size_t> bytes);

}  // namespace twk::core
