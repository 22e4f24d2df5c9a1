#include "core/settings_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <system_error>

#include "core/log.h"

namespace twk::core {
namespace {

std::mutex g_registry_mutex;
std::optional<std::size_t> g_write_fault;

// Attempts at a fresh temporary name before a write gives up; a clash needs
// another writer to have picked the same 64 random bits.
constexpr int kTempNameAttempts = 8;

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

// 64 bits that no other writer, in this process or another, is likely to
// pick at the same moment.
std::uint64_t unique_bits() {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof(bits), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(bits))) {
    bits = (static_cast<std::uint64_t>(::getpid()) << 32) ^ static_cast<std::uint64_t>(::time(nullptr));
  }
  return bits ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
}

// "{name}.{16 hex digits}.tmp" beside the file.
fs::path temporary_name(const fs::path& path) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::uint64_t bits = unique_bits();
  std::string suffix(16, '0');
  for (int i = 15; i >= 0; --i) {
    suffix[static_cast<std::size_t>(i)] = kHex[bits & 0xF];
    bits >>= 4;
  }
  return fs::path(path.string() + "." + suffix + ".tmp");
}

// Creates this write's own temporary file: exclusive, never through a link.
int create_temporary(const fs::path& path, mode_t mode, fs::path& tmp) {
  for (int i = 0; i < kTempNameAttempts; ++i) {
    tmp = temporary_name(path);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

void set_write_fault_for_tests(std::optional<std::size_t> bytes) {
  std::lock_guard g(g_registry_mutex);
  g_write_fault = bytes;
}

Status write_file_atomic(const fs::path& path, std::string_view data, bool owner_only) {
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  fs::path tmp;
  const int fd = create_temporary(path, owner_only ? 0600 : 0644, tmp);
  if (fd < 0) return fail(errno_text(errno));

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

FileRead read_file(const fs::path& path, std::size_t max_bytes, bool owner_only) {
  FileRead r;
  auto unreadable = [&r](std::string problem) {
    r.state = ReadState::kUnreadable;
    r.content.clear();
    r.problem = std::move(problem);
    return r;
  };
  // O_NONBLOCK: opening a FIFO with no writer would otherwise wait forever.
  // O_NOFOLLOW: a link planted in the name is not read through.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return r;
    return unreadable(err == ELOOP ? "a symbolic link" : errno_text(err));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return unreadable(errno_text(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return unreadable("not a regular file");
  }
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return unreadable("larger than " + std::to_string(max_bytes) + " bytes");
  }
  if (owner_only && (st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) {
    r.narrowed = ::fchmod(fd, 0600) == 0;
  }
  r.content.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return unreadable(errno_text(err));
    }
    if (n == 0) break;
    r.content.append(buf, static_cast<std::size_t>(n));
    if (r.content.size() > max_bytes) {  // grew while being read
      ::close(fd);
      return unreadable("larger than " + std::to_string(max_bytes) + " bytes");
    }
  }
  ::close(fd);
  r.state = ReadState::kOk;
  return r;
}

SettingsFile::SettingsFile(fs::path path, bool owner_only)
    : path_(std::move(path)), owner_only_(owner_only), mutex_(mutex_for(path_)) {}

std::unique_lock<std::mutex> SettingsFile::lock() const { return std::unique_lock<std::mutex>(*mutex_); }

void SettingsFile::keep_aside(std::string_view why) const {
  std::error_code ec;
  const fs::path bad = fs::path(path_.string() + ".bad");
  // rename() moves a link or a FIFO itself, never what it points at.
  fs::rename(path_, bad, ec);
  const std::string name = path_.filename().string();
  const std::string reason = why.empty() ? std::string() : " (" + std::string(why) + ")";
  if (ec) {
    write_log_line("[config] could not keep " + name + " aside: " + ec.message() + reason);
  } else {
    write_log_line("[config] " + name + " could not be read; kept as " + bad.filename().string() +
                   " and defaults used" + reason);
  }
}

std::optional<std::string> SettingsFile::read_text() const {
  FileRead r = read_file(path_, kMaxSettingsFileBytes, owner_only_);
  if (r.narrowed) {
    write_log_line("[config] " + path_.filename().string() + " was open to other users; narrowed to owner-only");
  }
  if (r.state == ReadState::kMissing) return std::nullopt;
  if (r.state == ReadState::kUnreadable) {
    keep_aside(r.problem);
    return std::nullopt;
  }
  return std::move(r.content);
}

std::optional<Json> SettingsFile::read_json() const {
  auto text = read_text();
  if (!text) return std::nullopt;
  auto j = parse_json(*text);
  if (!j) keep_aside("not JSON");
  return j;
}

std::optional<OrderedJson> SettingsFile::read_ordered_json() const {
  auto text = read_text();
  if (!text) return std::nullopt;
  auto j = parse_ordered_json(*text);
  if (!j) keep_aside("not JSON");
  return j;
}

Status SettingsFile::write_text(std::string_view text) const { return write_file_atomic(path_, text, owner_only_); }

std::size_t remove_stale_temporaries(const fs::path& dir, std::chrono::minutes min_age) {
  std::size_t removed = 0;
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // "{name}." + 16 hex digits + ".tmp"
    constexpr std::size_t kTail = 1 + 16 + 4;
    if (name.size() <= kTail || name.compare(name.size() - 4, 4, ".tmp") != 0 || name[name.size() - kTail] != '.') {
      continue;
    }
    const std::string_view hex = std::string_view(name).substr(name.size() - kTail + 1, 16);
    if (hex.find_first_not_of("0123456789abcdef") != std::string_view::npos) continue;
    std::error_code st;
    if (!it->is_regular_file(st) || it->is_symlink(st)) continue;
    const auto changed = fs::last_write_time(it->path(), st);
    if (st || now - changed < min_age) continue;
    if (fs::remove(it->path(), st)) ++removed;
  }
  if (removed > 0) {
    write_log_line("[settings] removed " + std::to_string(removed) + " unfinished temporary file(s) in " +
                   dir.string());
  }
  return removed;
}

}  // namespace twk::core
