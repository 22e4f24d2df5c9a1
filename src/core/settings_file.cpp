#include "core/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <system_error>

#include "core/log.h"

namespace twk::core {
namespace {

std::mutex g_registry_mutex;
std::optional<std::size_t> g_write_fault;

std::mutex* mutex_for(const fs::path& path) {
  static auto* registry = new std::map<fs::path, std::unique_ptr<std::mutex>>();
  std::error_code ec;
  fs::path key = fs::weakly_canonical(path, ec);
  if (ec) key = path.lexically_normal();
  std::lock_guard g(g_registry_mutex);
  auto& slot = (*registry)[key];
  if (!slot) slot = std::make_unique<std::mutex>();
  return slot.get();
}

// The thread-safe form of strerror: several threads save settings.
std::string errno_text(int err) { return std::generic_category().message(err); }

}  // namespace

void set_write_fault_for_tests(std::optional<std::size_t> bytes) {
  std::lock_guard g(g_registry_mutex);
  g_write_fault = bytes;
}

Status write_file_atomic(const fs::path& path, std::string_view data, bool owner_only) {
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  const fs::path tmp = fs::path(path.string() + ".tmp");
  const mode_t mode = owner_only ? 0600 : 0644;
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return fail(errno_text(errno));
  if (owner_only) ::fchmod(fd, 0600);  // a stale temporary file may have had another mode

  std::optional<std::size_t> fault;
  {
    std::lock_guard g(g_registry_mutex);
    fault.swap(g_write_fault);
  }
  std::size_t limit = fault ? std::min(*fault, data.size()) : data.size();
  const char* p = data.data();
  std::size_t left = limit;
  int err = 0;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (err == 0 && fault) err = ENOSPC;
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return fail(errno_text(err));
  }
  // Make the rename itself durable.
  const int dfd = ::open(path.has_parent_path() ? path.parent_path().c_str() : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

FileRead read_file(const fs::path& path) {
  FileRead r;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    r.state = errno == ENOENT ? ReadState::kMissing : ReadState::kUnreadable;
    return r;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    r.state = ReadState::kUnreadable;
    return r;
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      r.state = ReadState::kUnreadable;
      r.content.clear();
      return r;
    }
    if (n == 0) break;
    r.content.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  r.state = ReadState::kOk;
  return r;
}

SettingsFile::SettingsFile(fs::path path, bool owner_only)
    : path_(std::move(path)), owner_only_(owner_only), mutex_(mutex_for(path_)) {}

std::unique_lock<std::mutex> SettingsFile::lock() const { return std::unique_lock<std::mutex>(*mutex_); }

void SettingsFile::keep_aside() const {
  std::error_code ec;
  const fs::path bad = fs::path(path_.string() + ".bad");
  fs::rename(path_, bad, ec);
  if (ec) {
    write_log_line("[config] could not keep " + path_.filename().string() + " aside: " + ec.message());
  } else {
    write_log_line("[config] " + path_.filename().string() + " could not be read; kept as " + bad.filename().string() +
                   " and defaults used");
  }
}

std::optional<std::string> SettingsFile::read_text() const {
  FileRead r = read_file(path_);
  if (r.state == ReadState::kMissing) return std::nullopt;
  if (r.state == ReadState::kUnreadable) {
    keep_aside();
    return std::nullopt;
  }
  return std::move(r.content);
}

std::optional<Json> SettingsFile::read_json() const {
  auto text = read_text();
  if (!text) return std::nullopt;
  auto j = parse_json(*text);
  if (!j) keep_aside();
  return j;
}

std::optional<OrderedJson> SettingsFile::read_ordered_json() const {
  auto text = read_text();
  if (!text) return std::nullopt;
  auto j = parse_ordered_json(*text);
  if (!j) keep_aside();
  return j;
}

Status SettingsFile::write_text(std::string_view text) const { return write_file_atomic(path_, text, owner_only_); }

}  // namespace twk::core
