#include "workflows/markdown_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/strings.h"
#include "base/utf8.h"

namespace twk::workflows {
namespace {

constexpr std::string_view kRemovedCharacters = "\\/:*?\"<>|";
constexpr std::string_view kNoFolder = "Could not find your Downloads folder";
constexpr std::string_view kRevealRefused = "Only the folder of an export can be shown";

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The marks and embeddings that change the order in which a name shows:
// "txt.exe" can be made to read as "exe.txt".
bool is_bidi_control(char32_t c) {
  return c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string_view trim_full_stops(std::string_view s) {
  const auto first = s.find_first_not_of('.');
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of('.') - first + 1);
}

std::string system_error_text(int err) { return std::generic_category().message(err); }

bool entry_exists(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Writes every byte; false with errno set on failure.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

enum class Created { kWritten, kTaken, kFailed };

// Creates `path` only when nothing is there (a link at the name is not
// followed) and writes `content`; a failed write removes the file it made.
Created create_exclusively(const fs::path& path, std::string_view content, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return Created::kTaken;
    error = system_error_text(errno);
    return Created::kFailed;
  }
  const bool written = write_all(fd, content);
  const int write_errno = errno;
  const bool closed = ::close(fd) == 0;
  if (written && closed) return Created::kWritten;
  error = system_error_text(written ? errno : write_errno);
  ::unlink(path.c_str());
  return Created::kFailed;
}

}  // namespace

std::optional<fs::path> export_folder(const platform::KnownFolders& folders) {
  if (auto d = folders.downloads()) return d;
  if (auto d = folders.documents()) return d;
  return folders.profile();
}

std::string clean_export_name(std::string_view wanted) {
  std::string kept;
  kept.reserve(wanted.size());
  for (std::size_t i = 0; i < wanted.size();) {
    const char32_t c = utf8::decode(wanted, i);
    if (is_control(c) || is_bidi_control(c) ||
        (c < 0x80 && kRemovedCharacters.find(static_cast<char>(c)) != std::string_view::npos)) {
      continue;
    }
    utf8::append(kept, c);
  }
  std::string_view stem = trim_full_stops(trim(kept));
  if (stem.size() > kMaxExportStemBytes) {
    // A cut may leave white space or a full stop at the end: trim again.
    stem = trim_full_stops(trim_end(utf8::prefix_bytes(stem, kMaxExportStemBytes)));
  }
  if (stem.empty()) return std::string(kFallbackExportName);
  return std::string(stem);
}

Result<fs::path> write_markdown_export(const fs::path& folder, std::string_view filename, std::string_view content) {
  const std::string stem = clean_export_name(filename);
  for (int n = 1; n <= kLastExportNumber; ++n) {
    const fs::path candidate = folder / (n == 1 ? stem + ".md" : stem + " (" + std::to_string(n) + ").md");
    // Any entry counts as taken, a folder or a dangling link too; a name
    // whose state cannot be read is tried, and the exclusive creation
    // settles it.
    if (entry_exists(candidate)) continue;
    std::string error;
    switch (create_exclusively(candidate, content, error)) {
      case Created::kWritten:
        return candidate;
      case Created::kTaken:
        continue;
      case Created::kFailed:
        return fail("Could not save: " + error);
    }
  }
  return fail("Too many exports with that name");
}

Result<std::string> save_markdown_export(const platform::KnownFolders* folders, std::string_view filename,
                                         std::string_view content) {
  const std::optional<fs::path> folder = folders != nullptr ? export_folder(*folders) : std::nullopt;
  if (!folder) return fail(std::string(kNoFolder));
  auto written = write_markdown_export(*folder, filename, content);
  if (!written) return fail(written.error());
  return utf8::sanitize(written->string());
}

Status reveal_in_folder(const platform::KnownFolders* folders, platform::Opener& opener, std::string_view path) {
  const std::optional<fs::path> folder = folders != nullptr ? export_folder(*folders) : std::nullopt;
  if (!folder) return fail(std::string(kNoFolder));
  // A NUL would end the path early at every system call.
  if (path.empty() || path.find('\0') != std::string_view::npos) return fail(std::string(kRevealRefused));
  const fs::path given(path);
  if (!given.is_absolute() || !given.has_parent_path()) return fail(std::string(kRevealRefused));
  std::error_code ec;
  const fs::path own = fs::canonical(*folder, ec);
  if (ec || !fs::is_directory(own, ec)) return fail(std::string(kNoFolder));
  const fs::path parent = fs::canonical(given.parent_path(), ec);
  if (ec || parent != own) return fail(std::string(kRevealRefused));
  return opener.open(own.string());
}

}  // namespace twk::workflows
