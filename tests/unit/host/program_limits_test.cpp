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
#include <chrono>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/descriptor_limit.h"
#include "support/temp_dir.h"
#include "unit/host/support/raw_ws.h"

namespace twk::host {
namespace {

using namespace std::chrono_literals;

struct Program {
  pid_t pid = -1;
  std::uint16_t port = 0;
  std::string secret;  // of the main window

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
  while ((p.port == 0 || p.secret.empty()) && std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("TWK_HOST port=", 0) == 0) p.port = static_cast<std::uint16_t>(std::stoi(line.substr(14)));
      const auto at = line.find("#twk=");
      if (line.rfind("TWK_WINDOW main ", 0) == 0 && at != std::string::npos) p.secret = line.substr(at + 5);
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

}  // namespace
}  // namespace twk::host
