// The private folder of the clipboard images: `tarnwick-clips` under the
// user's private folder for short-lived files (the runtime folder, else the
// cache folder). It is created owner-only (0700); a folder of another user, a
// symbolic link or a file in its place is never written through. Files are
// created owner-only (0600), exclusively and without following a link; a
// taken name moves on to the next millisecond.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"

namespace twk::clipboard {

namespace fs = std::filesystem;

inline constexpr std::string_view kImageFolderName = "tarnwick-clips";

class ImageFolder {
 public:
  // The low-level write of file bytes (a test makes it fail, as a full disk).
  using WriteFn = std::function<ssize_t(int fd, const void* data, std::size_t size)>;

  // `root`: the private folder for short-lived files; none: every save fails.
  explicit ImageFolder(std::optional<fs::path> root);

  // root / "tarnwick-clips" (just the name without a root).
  fs::path path() const;

  // Makes and checks the folder; the error as write_new_file gives it.
  Status prepare() const;

  // Writes a new file named "{ms}.jpg" (the next free millisecond when that
  // name is taken), making and checking the folder first; the file's path.
  // Errors: "Could not create {folder}: {reason}", "Could not write {file}:
  // {reason}" (a partly written file is removed).
  Result<fs::path> write_new_file(std::int64_t wall_ms, std::span<const std::uint8_t> bytes) const;

  void set_write_for_tests(WriteFn write) { write_ = std::move(write); }

 private:
  // An open descriptor of the checked folder.
  Result<int> open_checked_folder() const;

  std::optional<fs::path> root_;
  WriteFn write_;
};

}  // namespace twk::clipboard
