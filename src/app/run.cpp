#include "app/run.h"

#include <signal.h>

#include <cstdio>

#include "app/composition.h"
#include "app/host_wiring.h"
#include "app/options.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/render_mode.h"
#include "core/single_instance.h"
#include "core/startup.h"
#include "host/descriptor_limit.h"
#include "platform/diag.h"
#include "platform/event_loop.h"
#include "platform/folders.h"
#include "platform/notifier.h"
#include "platform/opener.h"
#include "platform/process.h"
#include "platform/threads.h"
#include "platform/tray.h"
#include "platform/worker_pool.h"

namespace twk::app {
namespace {

// Async commands run side by side on this many task threads.
constexpr std::size_t kTaskThreads = 8;

// SIGINT, SIGTERM and SIGHUP (the session or terminal went away) end the
// program like the tray's Quit, with a log line and exit code 0. They are
// blocked before any thread starts, so every thread inherits the mask, and
// one waiter thread started before the loop takes them.
const char* quit_signal_name(int sig) {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "SIGTERM";
  }
}

sigset_t block_quit_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

void watch_quit_signals(const sigset_t& set, platform::ThreadSpawner& threads, platform::EventLoop& loop) {
  threads.spawn("quit-signals", [set, &loop] {
    int sig = 0;
    if (sigwait(&set, &sig) == 0) {
      core::write_log_line(std::string("[app] quit requested by signal ") + quit_signal_name(sig));
      core::request_exit(loop, kExitOk);
    }
  });
}

void quit_after(platform::EventLoop& loop, std::int64_t ms) {
  loop.post_after(platform::Millis(ms), [&loop] {
    core::write_log_line("[app] quitting after the requested run time");
    loop.quit(kExitOk);
  });
}

void point_data_folder(const Options& options, const platform::KnownFolders& folders, platform::Clock& clock) {
  core::set_roaming_root(options.data_root ? std::optional<std::filesystem::path>(*options.data_root)
                                           : folders.roaming_app_data());
  core::set_log_clock(&clock);
  platform::set_diag_sink(&core::write_log_line);
}

// The program's path, then the arguments that are not options.
Result<core::InstanceClaim> claim_instance(const std::vector<std::string>& rest) {
  std::error_code ec;
  core::LaunchRequest mine;
  mine.args.push_back(std::filesystem::read_symlink("/proc/self/exe", ec).string());
  mine.args.insert(mine.args.end(), rest.begin(), rest.end());
  mine.cwd = std::filesystem::current_path(ec).string();
  return core::claim_single_instance(core::instance_paths(core::app_data_path()), mine);
}

// From the host's start to the loop's end: the exit code.
int run_composition(Composition& composition, core::Runtime& rt, const HostOptions& host_options,
                    const Options& options, const sigset_t& quit_signals) {
  if (!composition.attach_host(host_options)) return kExitStartupFailure;
  static core::ProcessEnvironment environment;
  if (!core::start_up(environment, rt.clock, rt.threads, composition.startup_hooks())) {
    return display_went_away() ? kExitOk : kExitStartupFailure;
  }
  watch_quit_signals(quit_signals, rt.threads, rt.loop);
  if (options.quit_after_ms) quit_after(rt.loop, *options.quit_after_ms);
  const int code = rt.loop.run();
  // No window outlives the program: they close, and the browser ends.
  if (composition.host() != nullptr) stop_host(*composition.host());
  return code;
}

}  // namespace

int run(const std::vector<std::string>& all_args) {
  host::raise_descriptor_limit();  // every page connection holds a descriptor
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
  if ((options->ai_origin || options->analytics_origin || options->updater_endpoint || options->updater_key ||
       options->desktop) &&
      !host_options->test_mode) {
    std::fputs(
        "--ai-origin, --analytics-origin, --desktop and the --updater- options are for the page tests and need "
        "--test-mode\n",
        stderr);
    return kExitUsage;
  }
  const sigset_t quit_signals = block_quit_signals();
  // A write to a pipe whose reader is gone (standard output after the
  // launcher stopped reading, the browser's command pipe after a crash)
  // fails with EPIPE where it is made instead of ending the program.
  // Helpers start with the default action again.
  ::signal(SIGPIPE, SIG_IGN);

  // Never destroyed: the process ends without static destructors, so a
  // worker that still runs cannot meet a destroyed runtime.
  platform::RealClock& clock = platform::real_clock();
  static platform::XdgFolders folders;
  static platform::LinuxProcessInfo process;
  static platform::XdgOpener opener;
  static platform::ThreadSpawner threads(clock);
  static platform::EventLoop loop(clock);
  static platform::WorkerPool tasks(threads, "task", kTaskThreads);
  static platform::WorkerPool blocking(threads, "blocking-sync", 1);
  static core::Runtime runtime{clock, threads, loop, tasks, blocking, opener, process};
  // Page tests hide and show the main window often: no desktop
  // notifications there, log lines instead.
  static platform::DesktopNotifier notifier(!host_options->test_mode);
  runtime.notifier = &notifier;
  runtime.folders = &folders;
  // Page tests run many instances side by side: their tray is recorded,
  // never put on a person's panel.
  static std::unique_ptr<platform::Tray> tray =
      host_options->test_mode
          ? std::unique_ptr<platform::Tray>(std::make_unique<platform::RecordingTray>())
          : platform::make_session_tray([](std::function<void()> fn) { return loop.post(std::move(fn)); });
  runtime.tray = tray.get();

  if (options->list_unregistered_commands) {
    auto lines = unregistered_command_lines(runtime);
    if (!lines) {
      std::fprintf(stderr, "%s\n", lines.error().c_str());
      return kExitStartupFailure;
    }
    for (const std::string& line : *lines) std::printf("%s\n", line.c_str());
    std::fflush(stdout);  // the process ends without flushing stdio
    return kExitOk;
  }

  // The file a restart starts again: named now, before an update replaces it.
  const std::optional<std::filesystem::path> program = process.exe_path();
  point_data_folder(*options, folders, clock);
  // One instance per user: a second launch hands its arguments over and ends.
  static std::unique_ptr<core::InstanceServer> instance;
  if (auto claim = claim_instance(options->rest); !claim) {
    // Running anyway would be a second instance on the same data.
    core::write_log_line("[app] single-instance lock refused: " + claim.error());
    std::fprintf(stderr, "cannot make sure this is the only instance: %s\n", claim.error().c_str());
    return kExitStartupFailure;
  } else if (claim->hand_over_failed) {
    std::fprintf(stderr, "another instance runs: %s\n", claim->hand_over_failed->c_str());
    return kExitStartupFailure;
  } else if (claim->handed_over()) {
    return kExitOk;
  } else {
    instance = std::move(claim->server);
  }
  WiringOptions wiring{options->ai_origin, nullptr, options->analytics_origin,
                       UpdateOptions{options->updater_endpoint, options->updater_key}};
  wiring.desktop_choice.test_mode = host_options->test_mode;
  if (options->desktop) {
    wiring.desktop_choice.wish = *options->desktop == "x11" ? platform::DesktopWish::kX11 : platform::DesktopWish::kSim;
  }
  static Composition composition(runtime, std::move(wiring));
  composition.set_instance_server(instance.get());
  const int code = run_composition(composition, runtime, *host_options, *options, quit_signals);
  const bool again = composition.restart_requested() && program;
  // Still the only instance meanwhile: a launch in between finds this one.
  composition.end_desktop(again ? platform::DesktopEnding::kRestart : platform::DesktopEnding::kQuit);
  // The socket goes with the instance: the next launch finds none.
  instance.reset();
  if (again) {
    core::write_log_line("[app] starting " + program->string() + " again");
    const std::string error = platform::exec_program(*program, all_args);
    core::write_log_line("[app] could not start the program again: " + error);
    return kExitStartupFailure;
  }
  return code;
}

}  // namespace twk::app
