// A 1 MB clipboard text read from another owner (xclip serving it): our
// read_text against `xclip -o` reading the same from the same owner, the two
// taken in turn within one run so the machine's load weighs on both alike.
//
//   tests/x11/session.sh build/bench/x11_clipboard/bench_x11_clipboard [rounds]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/x11/x11_clipboard.h"

extern char** environ;

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kTextBytes = 1'000'000;

std::string one_megabyte() {
  std::string text;
  for (int i = 0; text.size() < kTextBytes; ++i) text += "line " + std::to_string(i) + " with some words, é ✓\n";
  text.resize(kTextBytes);
  while ((static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
  if (static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
  return text;
}

// Spawns `argv`; with `out` its standard output is read to the end into it.
int spawn(std::vector<std::string> argv, std::string* out, bool wait) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int pipe_fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (out != nullptr && pipe2(pipe_fds, O_CLOEXEC) == 0) posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (pipe_fds[1] >= 0) close(pipe_fds[1]);
  if (rc != 0) return -1;
  if (out != nullptr) {
    char buf[65536];
    ssize_t n = 0;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) out->append(buf, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
  }
  if (wait) waitpid(pid, nullptr, 0);
  return pid;
}

double ms(SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(std::lround(p * static_cast<double>(v.size() - 1)))];
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 21;
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "no DISPLAY: run inside tests/x11/session.sh\n");
    return 2;
  }
  const std::string text = one_megabyte();
  char dir[] = "/tmp/twk-x11clip-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  const std::string file = std::string(dir) + "/text.txt";
  std::ofstream(file, std::ios::binary) << text;

  auto clip = twk::platform::x11::open_x11_clipboard("");
  if (!clip) {
    std::fprintf(stderr, "%s\n", clip.error().c_str());
    return 1;
  }
  const int owner =
      spawn({"xclip", "-selection", "clipboard", "-t", "UTF8_STRING", "-quiet", "-i", file}, nullptr, false);
  // Ready when the owner serves the text (a state, not a pause).
  const auto give_up = SteadyClock::now() + std::chrono::seconds(10);
  while (clip.value()->read_text().value_or("") != text) {
    if (SteadyClock::now() > give_up) {
      std::fprintf(stderr, "xclip did not take the clipboard\n");
      kill(owner, SIGTERM);
      return 1;
    }
  }

  std::vector<double> ours, theirs;
  int wrong = 0;
  for (int i = 0; i < rounds; ++i) {
    auto start = SteadyClock::now();
    auto got = clip.value()->read_text();
    ours.push_back(ms(SteadyClock::now() - start));
    if (!got || *got != text) ++wrong;

    std::string out;
    start = SteadyClock::now();
    spawn({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}, &out, true);
    theirs.push_back(ms(SteadyClock::now() - start));
    if (out != text) ++wrong;
  }
  kill(owner, SIGTERM);
  waitpid(owner, nullptr, 0);
  std::remove(file.c_str());
  rmdir(dir);

  const double ours_median = percentile(ours, 0.5);
  const double theirs_median = percentile(theirs, 0.5);
  std::printf("1 MB text from xclip's clipboard, %d rounds, load average %s\n", rounds, load_average().c_str());
  std::printf("  read_text   median %7.2f ms  p90 %7.2f ms\n", ours_median, percentile(ours, 0.9));
  std::printf("  xclip -o    median %7.2f ms  p90 %7.2f ms\n", theirs_median, percentile(theirs, 0.9));
  std::printf("  ratio (ours / xclip) %.2f (limit 1.20); wrong reads %d\n", ours_median / theirs_median, wrong);
  return wrong == 0 && ours_median <= 1.2 * theirs_median ? 0 : 1;
}
