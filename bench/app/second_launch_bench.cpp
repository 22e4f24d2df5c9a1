// A second launch of the real program, measured as a whole process: from
// its start to its exit, with the hand-over to the running instance (this
// benchmark, listening on the socket a running program would) in between.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/single_instance.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using namespace twk;

void BM_SecondLaunchHandOver(benchmark::State& st) {
  testing::TempDir runtime, data;
  ::chmod(runtime.path().c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);  // NOLINT(concurrency-mt-unsafe): no thread runs yet
  auto first = core::claim_single_instance(core::instance_paths(data.path() / "tarnwick-ai"), {{"bench"}, "/"});
  if (!first || first->handed_over()) {
    st.SkipWithError("could not become the running instance");
    return;
  }
  std::atomic<int> received{0};
  first->server->start([&received](const core::LaunchRequest&) { received.fetch_add(1); });
  std::vector<std::string> args = {TWK_PROGRAM, "--data-root=" + data.path().string(), "zuvuzerero://auth?token=t"};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  int failures = 0;
  for (auto _ : st) {
    pid_t pid = -1;
    if (posix_spawn(&pid, TWK_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) {
      st.SkipWithError("spawn failed");
      break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
  }
  posix_spawn_file_actions_destroy(&actions);
  st.counters["failures"] = failures;
  st.counters["received"] = received.load();
}
BENCHMARK(BM_SecondLaunchHandOver)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
