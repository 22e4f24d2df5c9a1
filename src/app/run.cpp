#include "app/run.h"

#include <signal.h>

#include <cstdio>

#include "app/host_wiring.h"
#include "app/options.h"
#include "core/commands/command_table.h"
#include "core/commands/dispatcher.h"
#include "core/log.h"
#include "core/paths.h"
#include "platform/diag.h"
#include "platform/event_loop.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/threads.h"
#include "platform/worker_pool.h"

namespace twk::app {
namespace {

constexpr const char* kVersion = TWK_VERSION;

// SIGINT and SIGTERM end the program like the tray's Quit: they are blocked
// in every thread and taken by one waiter thread, which asks the loop to quit.
void watch_quit_signals(platform::ThreadSpawner& threads, platform::EventLoop& loop) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  threads.spawn("quit-signals", [set, &loop] {
    int sig = 0;
    if (sigwait(&set, &sig) == 0) {
      core::write_log_line(std::string("[app] quit requested by signal ") + (sig == SIGINT ? "SIGINT" : "SIGTERM"));
      loop.quit(kExitOk);
    }
  });
}

}  // namespace

int run(const std::vector<std::string>& all_args) {
  std::vector<std::string> args = all_args;
  auto host_options = take_host_options(args);
  if (!host_options) {
    std::fputs(host_options.error().c_str(), stderr);
    return kExitUsage;
  }
  auto options = parse_options(args);
  if (!options) {
    std::fputs(options.error().c_str(), stderr);
    return kExitUsage;
  }
  platform::RealClock& clock = platform::real_clock();
  static platform::XdgFolders folders;
  static platform::LinuxProcessInfo process;

  if (options->data_root) {
    core::set_roaming_root(std::filesystem::path(*options->data_root));
  } else {
    core::set_roaming_root(folders.roaming_app_data());
  }
  core::set_log_clock(&clock);
  platform::set_diag_sink(&core::write_log_line);

  static platform::ThreadSpawner threads(clock);
  static platform::EventLoop loop(clock);
  watch_quit_signals(threads, loop);

  core::log_session_start(kVersion, process);
  core::install_crash_filter();

  static platform::WorkerPool tasks(threads, "tasks", 8);
  static platform::WorkerPool blocking(threads, "blocking-sync", 1);
  static core::commands::CommandTable commands;
  static core::commands::Dispatcher dispatcher(commands, tasks, blocking);
  static auto host = start_host(*host_options, loop, commands, dispatcher);
  if (!host) return kExitStartupFailure;

  if (options->quit_after_ms) {
    loop.post_after(platform::Millis(*options->quit_after_ms), [] {
      core::write_log_line("[app] quitting after the requested run time");
      loop.quit(kExitOk);
    });
  }
  return loop.run();
}

}  // namespace twk::app
