// What every case of the X11 suite needs from its session (tests/x11/session.sh,
// whose presence support/main.cpp checks once for the whole suite): other
// programs started and ended with the case, commands run to the end, and
// waits for a state, never a fixed time.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/wait.h"

namespace twk::x11test {

// True inside tests/x11/session.sh (it sets TWK_X11_SESSION=1 beside the
// display, session bus, openbox and accessibility bus it made).
bool in_session();

// The folder of the suite's fixture applications (tests/x11/apps).
std::string apps_dir();

// Another program, started directly (never through a shell), ended with
// SIGTERM (then SIGKILL) when the object goes.
class Child {
 public:
  // `silenced`: a standard stream (1 or 2) sent to /dev/null, for a program
  // that chatters on it; -1 keeps both.
  explicit Child(std::vector<std::string> argv, int silenced = -1);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  int pid() const { return pid_; }
  bool running();
  void stop();

 private:
  int pid_ = -1;
};

struct RunResult {
  int exit_code = -1;
  std::string out;  // standard output
};

// Runs a program to its end (at most `limit`, then it is killed).
RunResult run(std::vector<std::string> argv, std::chrono::milliseconds limit = std::chrono::seconds(20));
// The same, with `input` on its standard input.
RunResult run_with_input(std::vector<std::string> argv, const std::string& input,
                         std::chrono::milliseconds limit = std::chrono::seconds(20));

// A whole file's bytes (empty when it cannot be read).
std::string read_file(const std::filesystem::path& path);

// Waits for a state, bounded by real time (the tests' shared wait).
using twk::testing::wait_for;

}  // namespace twk::x11test
