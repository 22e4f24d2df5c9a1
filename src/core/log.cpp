#include "core/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "base/utf8.h"
#include "core/paths.h"
#include "core/settings_file.h"
#include "platform/crash_signals.h"
#include "platform/guard.h"

namespace twk::core {
namespace {

struct LogState {
  std::mutex m;
  int fd = -1;
  std::atomic<const platform::Clock*> clock{nullptr};
};

LogState& state() {
  static LogState* s = new LogState();  // never destroyed: threads log until the process ends
  return *s;
}

std::mutex& booted_mutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}

std::set<std::string, std::less<>>& booted_labels() {
  static auto* s = new std::set<std::string, std::less<>>();
  return *s;
}

// The log rotates beyond 512 KiB, so a readable log is never near this.
constexpr std::size_t kMaxLogReadBytes = std::size_t{4} * 1024 * 1024;

// The log path for the crash path, kept as a plain C string.
char g_crash_log_path[4096];
std::atomic<int> g_crash_fd{-1};
// Set when opening the log kept something odd aside; the next line says so.
bool g_log_kept_aside = false;

// Opens `path` for appending without following a link at the last step and
// without blocking (a FIFO placed there would otherwise hold the first log
// line forever). Only a regular file is taken; anything else is closed and
// -1 returned with `odd` set.
int open_regular_for_append(const fs::path& path, bool& odd) {
  odd = false;
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) {
    // ELOOP: a symbolic link; ENXIO: a FIFO without a reader.
    odd = errno == ELOOP || errno == ENXIO || errno == EISDIR;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    odd = true;
    return -1;
  }
  return fd;
}

int open_log_file() {
  const fs::path path = logs_dir() / "tarnwick.log";
  struct stat st {};
  // lstat: only a regular file of ours is rotated; a link is never followed.
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) > kLogRotateBytes) {
    std::error_code ec;
    fs::rename(path, logs_dir() / "tarnwick.prev.log", ec);  // a failed rename is ignored
  }
  bool odd = false;
  int fd = open_regular_for_append(path, odd);
  bool kept_aside = false;
  if (fd < 0 && odd) {
    // Something else sits where the log belongs (a link, a FIFO, a folder):
    // keep it aside, as settings files are, and start a log of our own.
    std::error_code ec;
    fs::rename(path, fs::path(path.string() + ".bad"), ec);
    if (!ec) {
      kept_aside = true;
      fd = open_regular_for_append(path, odd);
    }
  }
  if (fd >= 0) {
    const std::string p = path.string();
    if (p.size() < sizeof(g_crash_log_path)) {
      std::memcpy(g_crash_log_path, p.c_str(), p.size() + 1);
    }
    g_crash_fd.store(fd);
    if (kept_aside) g_log_kept_aside = true;
  }
  return fd;
}

void write_all(int fd, const char* data, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // write errors are ignored
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::int64_t wall_now_ms() {
  const platform::Clock* c = state().clock.load();
  return c != nullptr ? c->wall_ms() : platform::real_clock().wall_ms();
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t z, int& y, unsigned& m, unsigned& d) noexcept {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0));
}

void put_digits(char* out, unsigned value, int width) noexcept {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// Appends into a fixed buffer without allocating.
struct FixedWriter {
  char* buf;
  std::size_t cap;
  std::size_t len = 0;
  void put(const char* s) noexcept {
    while (*s != '\0' && len < cap) buf[len++] = *s++;
  }
  void put_hex(std::uint64_t v, int min_digits) noexcept {
    char tmp[16];
    int n = 0;
    do {
      tmp[n++] = "0123456789ABCDEF"[v & 0xF];
      v >>= 4;
    } while (v != 0);
    while (n < min_digits) tmp[n++] = '0';
    while (n > 0 && len < cap) buf[len++] = tmp[--n];
  }
};

const char* crash_description(std::uint32_t code) noexcept {
  switch (code) {
    case 0xC0000005u:
      return "access violation (bad memory access, often an injected DLL)";
    case 0xC0000409u:
      return "process aborted or failed a stack check (usually an unrecoverable internal error)";
    case 0xC000041Du:
      return "exception in a window callback (typically injected software)";
    case 0xC000001Du:
      return "illegal instruction";
    case 0x80000003u:
      return "breakpoint";
    default:
      return "unhandled exception";
  }
}

std::size_t format_crash_line(std::uint32_t code, std::uintptr_t address, char* buf, std::size_t cap) noexcept {
  FixedWriter w{buf, cap};
  w.put("[crash] code=0x");
  w.put_hex(code, 8);
  w.put(" (");
  w.put(crash_description(code));
  w.put(") address=0x");
  w.put_hex(address, 1);
  w.put(" - process is terminating");
  return w.len;
}

void on_crash_signal(std::uint32_t code, std::uintptr_t address) noexcept { write_crash_line(code, address); }

}  // namespace

void set_log_clock(const platform::Clock* clock) { state().clock.store(clock); }

void format_log_timestamp(std::int64_t wall_ms, char out[20]) {
  const std::int64_t secs = wall_ms < 0 ? 0 : wall_ms / 1000;
  const std::int64_t days = secs / 86400;
  const std::int64_t rem = secs % 86400;
  int y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  put_digits(out, static_cast<unsigned>(y), 4);
  out[4] = '-';
  put_digits(out + 5, m, 2);
  out[7] = '-';
  put_digits(out + 8, d, 2);
  out[10] = ' ';
  put_digits(out + 11, static_cast<unsigned>(rem / 3600), 2);
  out[13] = ':';
  put_digits(out + 14, static_cast<unsigned>(rem / 60 % 60), 2);
  out[16] = ':';
  put_digits(out + 17, static_cast<unsigned>(rem % 60), 2);
  out[19] = 'Z';
}

std::string log_timestamp(std::int64_t wall_ms) {
  char buf[20];
  format_log_timestamp(wall_ms, buf);
  return std::string(buf, 20);
}

void write_log_line(std::string_view message) {
  // Logging never fails the caller; the lock is released by scope. Quiet:
  // this is where a crash line would go.
  platform::guarded_noexcept_quietly([&] {
    const std::string text = utf8::escape_controls(message);
    LogState& s = state();
    std::lock_guard g(s.m);
    if (s.fd < 0) {
      s.fd = open_log_file();
      if (s.fd < 0) return;  // the next call tries again
    }
    struct stat st {};
    if (::fstat(s.fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kLogRotateBytes) {
      ::close(s.fd);
      g_crash_fd.store(-1);
      s.fd = open_log_file();
      if (s.fd < 0) return;
    }
    std::string line;
    line.reserve(text.size() + 22);
    if (g_log_kept_aside) {
      g_log_kept_aside = false;
      line.append(log_timestamp(wall_now_ms()));
      line.append(" [log] tarnwick.log was not a regular file; kept as tarnwick.log.bad\n");
    }
    line.append(log_timestamp(wall_now_ms()));
    line.push_back(' ');
    line.append(text);
    line.push_back('\n');
    write_all(s.fd, line.data(), line.size());
  });
}

void log_session_start(std::string_view version, const platform::ProcessInfo& process) {
#if defined(__x86_64__)
  constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
  constexpr const char* kArch = "aarch64";
#else
  constexpr const char* kArch = "unknown";
#endif
  const auto exe = process.exe_path();
  std::ostringstream line;
  line << "=== session start === app=" << version << " os=linux arch=" << kArch
       << " webview2=unavailable (pages are shown by Chromium on this platform)"
       << " pid=" << process.pid() << " exe=" << (exe ? exe->string() : std::string("unknown"));
  write_log_line(line.str());
}

void log_frontend_booted(std::string_view label) {
  std::lock_guard g(booted_mutex());
  auto& labels = booted_labels();
  if (labels.find(label) != labels.end()) return;
  labels.emplace(label);
  write_log_line("[window] " + std::string(label) + " frontend booted");
}

void log_capture(std::string_view method, std::size_t chars) {
  write_log_line("[capture] " + std::string(method) + " " + std::to_string(chars) + "ch");
}

void log_ai_request(std::string_view provider, std::string_view model, std::string_view mode, std::size_t in_chars) {
  write_log_line("[ai] -> " + std::string(provider) + " model=" + std::string(model) + " mode=" + std::string(mode) +
                 " in=" + std::to_string(in_chars) + "ch");
}

void log_ai_response(std::string_view provider, std::uint64_t ms, std::string_view status, std::size_t out_chars) {
  write_log_line("[ai] <- " + std::string(provider) + " " + std::to_string(ms) + "ms " + std::string(status) +
                 " out=" + std::to_string(out_chars) + "ch");
}

void log_deliver(std::string_view method, std::size_t chars) {
  write_log_line("[deliver] " + std::string(method) + " " + std::to_string(chars) + "ch");
}

void diag_note(std::string_view line) {
  write_log_line("[ui] " + std::string(utf8::first_chars(line, kDiagNoteChars)));
}

Result<std::string> read_diagnostics_log() {
  static const char* kNone = "No diagnostics have been recorded yet.";
  // Read like a settings file: never through a link, never blocking.
  FileRead r = read_file(logs_dir() / "tarnwick.log", kMaxLogReadBytes);
  if (r.state != ReadState::kOk) return fail(kNone);
  const std::string& content = r.content;
  if (!utf8::valid(content)) return fail(kNone);
  std::vector<std::string_view> lines;
  std::string_view rest = content;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  const std::size_t first = lines.size() > kDiagnosticsTailLines ? lines.size() - kDiagnosticsTailLines : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i != first) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

Status open_diagnostics_log(platform::Opener& opener) {
  const fs::path dir = logs_dir();
  if (auto st = opener.open(dir.string()); !st) return fail("Couldn't open the log folder: " + st.error());
  return {};
}

std::string crash_line(std::uint32_t code, std::uintptr_t address) {
  char buf[256];
  return std::string(buf, format_crash_line(code, address, buf, sizeof(buf)));
}

void write_crash_line(std::uint32_t code, std::uintptr_t address) noexcept {
  char line[300];
  std::size_t len = 0;
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  format_log_timestamp(static_cast<std::int64_t>(ts.tv_sec) * 1000, line);
  len = 20;
  line[len++] = ' ';
  len += format_crash_line(code, address, line + len, sizeof(line) - len - 1);
  line[len++] = '\n';

  // A bounded try for the log lock: the crashing thread may hold it itself.
  LogState& s = state();
  bool locked = false;
  for (int i = 0; i < 200 && !locked; ++i) {
    locked = s.m.try_lock();
    if (!locked) ::usleep(1000);
  }
  int fd = g_crash_fd.load();
  if (fd < 0 && g_crash_log_path[0] != '\0') {
    fd = ::open(g_crash_log_path, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  }
  if (fd >= 0) write_all(fd, line, len);
  if (locked) s.m.unlock();
}

void install_crash_filter() {
  platform::install_crash_signals(&on_crash_signal);
  write_log_line("[crash] handler installed");
}

std::mutex& log_mutex_for_tests() { return state().m; }

void reset_log_for_tests() {
  LogState& s = state();
  std::lock_guard g(s.m);
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  g_crash_fd.store(-1);
  std::lock_guard b(booted_mutex());
  booted_labels().clear();
}

}  // namespace twk::core
