// The program itself, run as a child with a given descriptor limit, against
// a crowd of idle connections that never send a secret.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/descriptor_limit.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "unit/host/support/raw_ws.h"

namespace twk::host {
namespace {

using namespace std::chrono_literals;

struct Program {
  pid_t pid = -1;
  std::uint16_t port = 0;
  std::string secret;   // of the main window
  std::string control;  // the control channel's path with its secret

  ~Program() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
};

// Starts the program in test mode with the descriptor limit given, and
// reads its port and the main window's secret from its output.
void start(Program& p, const testing::TempDir& dir, rlim_t soft, rlim_t hard) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string data_root = "--data-root=" + dir.path().string();
  p.pid = ::fork();
  ASSERT_GE(p.pid, 0);
  if (p.pid == 0) {
    const rlimit limit{soft, hard};
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execl(TWK_PROGRAM, TWK_PROGRAM, "--test-mode", "--port=0", data_root.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while ((p.port == 0 || p.secret.empty() || p.control.empty()) && std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("TWK_HOST port=", 0) == 0) p.port = static_cast<std::uint16_t>(std::stoi(line.substr(14)));
      const auto at = line.find("#twk=");
      if (line.rfind("TWK_WINDOW main ", 0) == 0 && at != std::string::npos) p.secret = line.substr(at + 5);
      const auto path = line.find("/__twk/control");
      if (line.rfind("TWK_CONTROL ", 0) == 0 && path != std::string::npos) p.control = line.substr(path);
    }
  }
  ::close(fds[0]);
  ASSERT_NE(p.port, 0) << out;
  ASSERT_FALSE(p.secret.empty()) << out;
}

std::string proc_file(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The soft descriptor limit from /proc/PID/limits.
std::uint64_t soft_open_files(pid_t pid) {
  const std::string limits = proc_file(pid, "limits");
  const auto at = limits.find("Max open files");
  if (at == std::string::npos) return 0;
  std::istringstream row(limits.substr(at + 14));
  std::uint64_t soft = 0;
  row >> soft;
  return soft;
}

// User and system CPU time of the process, in clock ticks.
long cpu_ticks(pid_t pid) {
  const std::string stat = proc_file(pid, "stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stol(f);
    if (i == 15) stime = std::stol(f);
  }
  return utime + stime;
}

TEST(ProgramLimits, IdleConnectionsWithoutASecretNeitherLockOutPagesNorSpinTheProcessor) {
  // The test itself holds every idle connection.
  raise_descriptor_limit();
  struct Case {
    const char* what;
    rlim_t soft;
    rlim_t hard;
  };
  const std::vector<Case> cases = {
      {"a low soft limit below a higher hard one", 256, 4096},
      {"the usual limit of 1,024, soft and hard", 1024, 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    Program p;
    start(p, dir, c.soft, c.hard);
    if (HasFatalFailure()) return;
    EXPECT_EQ(soft_open_files(p.pid), c.hard) << "start-up raises the soft limit to the hard one";

    std::vector<int> idle;
    for (int i = 0; i < 1100; ++i) {
      const int fd = testing::dial_loopback(p.port);
      if (fd >= 0) idle.push_back(fd);
    }
    EXPECT_EQ(idle.size(), 1100u);
    // The quietest of a few one-second windows: a loaded machine may still be
    // settling the crowd in the first, a spinning loop burns every one.
    long used = std::numeric_limits<long>::max();
    for (int window = 0; window < 4 && used >= ::sysconf(_SC_CLK_TCK) / 4; ++window) {
      const long before = cpu_ticks(p.pid);
      std::this_thread::sleep_for(1000ms);
      used = std::min(used, cpu_ticks(p.pid) - before);
    }
    EXPECT_LT(used, ::sysconf(_SC_CLK_TCK) / 4) << "less than a quarter of a processor while the crowd idles";

    const std::string origin = "http://127.0.0.1:" + std::to_string(p.port);
    EXPECT_EQ(testing::http_request(p.port, "GET", "/").status, 200);
    auto ws = testing::RawWs::connect(p.port, "/__twk/bridge?s=" + p.secret, origin);
    ASSERT_EQ(ws.status(), 101) << ws.response();
    ASSERT_TRUE(ws.read_text());  // hello
    ws.send_text(R"({"kind":"call","id":1,"cmd":"test_sum","args":{"a":2,"b":40}})");
    EXPECT_EQ(ws.read_text(), R"({"id":1,"ok":42})");
    for (int fd : idle) ::close(fd);
  }
}

TEST(ProgramLimits, ControlConnectionsLeaveRoomForPages) {
  testing::TempDir dir;
  Program p;
  start(p, dir, 4096, 4096);
  if (HasFatalFailure()) return;
  const std::string origin = "http://127.0.0.1:" + std::to_string(p.port);
  std::vector<testing::RawWs> controls;
  for (int i = 0; i < 128; ++i) {
    auto ws = testing::RawWs::connect(p.port, p.control, origin);
    if (ws.status() == 101) controls.push_back(std::move(ws));
  }
  EXPECT_GE(controls.size(), 1u);
  EXPECT_LT(controls.size(), 64u);
  // Every page of a full set of windows still gets in.
  std::vector<testing::RawWs> pages;
  for (int i = 0; i < 20; ++i) {
    auto ws = testing::RawWs::connect(p.port, "/__twk/bridge?s=" + p.secret, origin);
    ASSERT_EQ(ws.status(), 101) << ws.response();
    pages.push_back(std::move(ws));
  }
  auto& page = pages.back();
  ASSERT_TRUE(page.read_text());  // hello
  page.send_text(R"({"kind":"call","id":1,"cmd":"test_sum","args":{"a":2,"b":40}})");
  EXPECT_EQ(page.read_text(), R"({"id":1,"ok":42})");
}

// A connection from another loopback source address: each has its own
// ports, so a flood of tens of thousands does not run out of them. A flood's
// connection does not wait for the server to take it.
int dial_from(std::uint32_t source, std::uint16_t port, bool wait = true) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) return -1;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(source);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && (wait || errno != EINPROGRESS))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One page load: the socket opens, the request follows `delay` later, and
// the page is served.
bool page_served_after(std::uint16_t port, std::chrono::milliseconds delay) {
  const int fd = dial_from(INADDR_LOOPBACK, port);
  if (fd < 0) return false;
  std::this_thread::sleep_for(delay);
  const std::string request =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  bool served = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  if (served) {
    const timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string head;
    char buf[512];
    while (head.size() < 12) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    served = head.rfind("HTTP/1.1 200", 0) == 0;
  }
  ::close(fd);
  return served;
}

// Under AddressSanitizer the server runs several times slower, while the
// flood and the pages' time to send their request keep their real-time
// figures: the case measures the sanitizer build, not the program. The main
// suite runs it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

TEST(ProgramLimits, PagesLoadDuringAFloodOfNewConnections) {
  if (kUnderAddressSanitizer) GTEST_SKIP() << "real-time capacity: the main suite runs it";
  // The program gets a hard descriptor limit of 65,536, or what this
  // process may give (a container may hold it lower); this test holds the
  // flood's connections as well.
  rlimit mine{};
  ::getrlimit(RLIMIT_NOFILE, &mine);
  const rlimit wanted{65536 + 4096, 65536 + 4096};
  if (mine.rlim_max < wanted.rlim_max && ::setrlimit(RLIMIT_NOFILE, &wanted) == 0) mine = wanted;
  mine.rlim_cur = mine.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &mine);
  const rlim_t child_hard = std::min<rlim_t>(65536, mine.rlim_max);
  RecordProperty("descriptor_limit", static_cast<int>(child_hard));
  testing::TempDir dir;
  Program p;
  start(p, dir, 1024, child_hard);
  if (HasFatalFailure()) return;

  // Up to 10,000 new connections a second, each kept open and silent, from
  // many source addresses, for as long as the pages load (no more than the
  // descriptors allow).
  constexpr int kPerMillisecond = 10;
  const std::size_t most_flood =
      std::min<std::size_t>(25000, static_cast<std::size_t>(std::min(mine.rlim_max, child_hard)) - 2000);
  std::atomic<bool> pages_done{false};
  std::atomic<std::size_t> made{0};
  std::vector<int> flood;
  flood.reserve(most_flood);
  std::chrono::steady_clock::duration flood_time{};
  std::thread flooder([&] {
    const auto begin = std::chrono::steady_clock::now();
    std::uint32_t source = 0;
    while (!pages_done.load() && flood.size() < most_flood) {
      const auto due = static_cast<std::size_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count() *
          kPerMillisecond);
      while (flood.size() < std::min(due, most_flood)) {
        // 127.0.1.0 - 127.0.254.255
        const int fd = dial_from((127u << 24) | (256u + source++ % 65000u), p.port, false);
        if (fd >= 0) flood.push_back(fd);
        made = flood.size();
      }
      std::this_thread::sleep_for(1ms);
    }
    flood_time = std::chrono::steady_clock::now() - begin;
  });

  // 1,000 pages that each send their request 200 ms after their socket
  // opens, up to 200 at a time, while the flood goes on: each page starts
  // once the flood has made its share of the connections before it, so
  // that the pages are spread over the flood however fast this machine
  // makes it, up to its height.
  constexpr int kLoaders = 200;
  constexpr int kPagesEach = 5;
  constexpr std::size_t kPages = std::size_t{kLoaders} * kPagesEach;
  std::atomic<int> served{0};
  std::atomic<int> pages_not_started{0};
  std::vector<std::thread> loaders;
  for (int i = 0; i < kLoaders; ++i) {
    loaders.emplace_back([&, i] {
      for (int n = 0; n < kPagesEach; ++n) {
        const std::size_t page = static_cast<std::size_t>(n) * kLoaders + static_cast<std::size_t>(i);
        const std::size_t due = most_flood * (page + 1) / (kPages + 1);
        if (!testing::wait_for([&] { return made.load() >= due; })) ++pages_not_started;
        if (page_served_after(p.port, 200ms)) ++served;
      }
    });
  }
  for (auto& t : loaders) t.join();
  pages_done = true;
  flooder.join();
  const std::size_t flooded = flood.size();
  for (int fd : flood) ::close(fd);

  const double per_second = static_cast<double>(flooded) / std::chrono::duration<double>(flood_time).count();
  RecordProperty("flood_connections", static_cast<int>(flooded));
  RecordProperty("flood_per_second", static_cast<int>(per_second));
  EXPECT_EQ(pages_not_started.load(), 0) << "the flood stalled at " << flooded << " connections";
  EXPECT_EQ(served.load(), static_cast<int>(kPages)) << "with " << flooded << " flood connections";
}

}  // namespace
}  // namespace twk::host
