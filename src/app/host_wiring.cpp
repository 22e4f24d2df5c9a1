#include "app/host_wiring.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "ai/http_client.h"
#include "core/log.h"
#include "core/paths.h"
#include "host/descriptor_limit.h"
#include "host/test_mode.h"
#include "host/updater.h"

namespace twk::app {
namespace {

constexpr const char* kChromium = "/usr/bin/chromium";

bool has_display() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x != nullptr && *x != '\0') || (w != nullptr && *w != '\0');
}

// What the cap on connections without a window secret (sized from the
// descriptor limit start-up raised) allows under a flood of new connections.
std::string flood_note(std::size_t cap, std::chrono::milliseconds handshake_limit) {
  constexpr std::size_t kFloodPerSecond = 10000;
  const auto lasts =
      std::min<std::int64_t>(static_cast<std::int64_t>(cap * 1000 / kFloodPerSecond), handshake_limit.count());
  return "[host] up to " + std::to_string(cap) + " page connections without a window secret (" +
         std::to_string(host::descriptor_limit().soft) + " descriptors): a page that connects during a flood of " +
         std::to_string(kFloodPerSecond) + " new connections a second has " + std::to_string(lasts) +
         " ms to send its request";
}

std::atomic<bool> display_lost{false};

}  // namespace

bool display_went_away() { return display_lost.load(); }

void end_for_lost_display(platform::EventLoop& loop) {
  if (display_lost.exchange(true)) return;
  core::write_log_line("[app] the X11 display went away: the program ends");
  if (!loop.post([&loop] { loop.quit(0); })) std::_Exit(0);
}

void announce(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string host_usage() {
  return "  --port=N          serve the pages on 127.0.0.1:N (default " + std::to_string(host::kDefaultPort) +
         "; 0 picks a free port)\n"
         "  --no-browser      do not open windows in Chromium\n"
         "  --test-mode       page-test mode: test pages and commands, headless windows\n"
         "  --connect-src=O   (test mode) let the pages also reach origin O\n"
         "  --browser-windows (test mode) open the windows in Chromium on the display\n"
         "  --ui-dir=PATH     (test mode) serve the pages unbundled from PATH (a checkout's ui/)\n"
         "  --fake-microphone=WAV (test mode, with --browser-windows) the windows hear WAV as the microphone\n";
}

Result<HostOptions> take_host_options(std::vector<std::string>& args) {
  HostOptions o;
  std::vector<std::string> rest;
  for (const std::string& a : args) {
    if (a == "--test-mode") {
      o.test_mode = true;
    } else if (a == "--no-browser") {
      o.no_browser = true;
    } else if (a == "--browser-windows") {
      o.browser_windows = true;
    } else if (a.rfind("--connect-src=", 0) == 0) {
      const std::string origin = a.substr(14);
      // One origin, nothing that could add another directive.
      if (origin.empty() || origin.find_first_of(" ;,'\"") != std::string::npos ||
          (origin.rfind("http://127.0.0.1:", 0) != 0 && origin.rfind("https://", 0) != 0)) {
        return fail("--connect-src needs an origin such as http://127.0.0.1:8080\n" + host_usage());
      }
      o.connect_sources.push_back(origin);
    } else if (a.rfind("--ui-dir=", 0) == 0) {
      std::error_code ec;
      o.ui_dir = a.substr(9);
      if (o.ui_dir->empty() || !std::filesystem::is_directory(*o.ui_dir, ec)) {
        return fail("--ui-dir needs a folder of pages\n" + host_usage());
      }
    } else if (a.rfind("--fake-microphone=", 0) == 0) {
      // One whole argument to the browser, never split or read by a shell;
      // a recording that is not a file would leave the page silent.
      std::error_code ec;
      o.fake_microphone = a.substr(18);
      if (o.fake_microphone->empty() || !o.fake_microphone->is_absolute() ||
          !std::filesystem::is_regular_file(*o.fake_microphone, ec)) {
        return fail("--fake-microphone needs the absolute path of a WAV file\n" + host_usage());
      }
    } else if (a.rfind("--port=", 0) == 0) {
      const std::string v = a.substr(7);
      unsigned port = 0;
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
      if (v.empty() || ec != std::errc() || p != v.data() + v.size() || port > 65535) {
        return fail("--port needs a port number from 0 to 65535\n" + host_usage());
      }
      o.port = static_cast<std::uint16_t>(port);
    } else {
      rest.push_back(a);
    }
  }
  if (o.browser_windows && !o.test_mode) return fail("--browser-windows needs --test-mode\n" + host_usage());
  // Pages from disk run unchecked by the build: never for a user.
  if (o.ui_dir && !o.test_mode) return fail("--ui-dir needs --test-mode\n" + host_usage());
  if (o.fake_microphone && !o.browser_windows) {
    return fail("--fake-microphone needs --browser-windows\n" + host_usage());
  }
  args = std::move(rest);
  return o;
}

Result<std::unique_ptr<HostRuntime>> make_host(const HostOptions& options, platform::EventLoop& loop,
                                               core::commands::Dispatcher& dispatcher) {
  auto config = host::load_build_config();
  if (!config) {
    core::write_log_line("[config] build configuration unusable: " + config.error());
    return fail(config.error());
  }
  auto runtime = std::make_unique<HostRuntime>();
  runtime->config = std::move(config).value();
  runtime->test_mode = options.test_mode;

  host::HostSettings settings;
  settings.port = options.port.value_or(host::kDefaultPort);
  settings.test_mode = options.test_mode;
  settings.browser = options.browser_windows ||
                     (!options.test_mode && !options.no_browser && has_display() && ::access(kChromium, X_OK) == 0);
  settings.chromium = kChromium;
  if (options.test_mode) {
    settings.extra_connect_sources = options.connect_sources;
    if (options.ui_dir) settings.ui_dir = *options.ui_dir;
    settings.fake_microphone = options.fake_microphone;
  }
  settings.data_dir = core::app_data_path();  // made when the host starts
  settings.on_display_lost = [&loop] { end_for_lost_display(loop); };
  settings.limits.max_unproved_connections = host::unproved_connection_cap(host::descriptor_limit().soft);
  runtime->host = std::make_unique<host::Host>(runtime->config, loop, dispatcher, settings);
  return runtime;
}

Status serve(HostRuntime& runtime, platform::EventLoop& loop) {
  host::Host& h = *runtime.host;
  if (auto started = h.start(); !started) {
    core::write_log_line("[host] could not start the page server: " + started.error());
    return fail(started.error());
  }
  if (runtime.test_mode) announce("TWK_HOST port=" + std::to_string(h.port()));
  // Window operations run on the loop; before it runs, this thread stands in
  // for it, so the main window exists when the setup step looks for it.
  const bool test_mode = runtime.test_mode;
  loop.post([&h, test_mode] {
    auto built = h.build_main_window();
    if (!built) {
      core::write_log_line("[window] main could not be built: " + built.error());
      return;
    }
    if (test_mode) {
      auto url = h.windows().page_url("main");
      if (url) announce("TWK_WINDOW main " + *url);
    }
  });
  loop.run_pending();
  return {};
}

void provide_update_services(core::HostServices& services, HostRuntime& runtime, core::Runtime& rt,
                             const std::shared_ptr<core::SharedState>& state, const UpdateOptions& options,
                             std::atomic<bool>& restart) {
  services.provide(core::HostService::kUpdater, [&runtime, &rt, state, options]() -> Status {
    const host::BuildConfig& config = runtime.config;
    host::UpdaterSettings settings;
    if (runtime.test_mode) {
      settings.endpoint = options.endpoint.value_or("");
      settings.allow_plain_http = true;
    } else if (!config.updater_endpoints.empty()) {
      settings.endpoint = config.updater_endpoints.front();
    }
    auto key = host::decode_updater_key(runtime.test_mode && options.key ? *options.key : config.updater_public_key);
    if (!key) return fail(key.error());
    settings.key = *key;
    settings.running_version = config.identity.version;
    settings.program = rt.process.exe_path().value_or(std::filesystem::path());
    auto fetch = [state](const std::string& url, std::chrono::milliseconds limit,
                         const std::function<bool(std::string_view)>& sink) -> Status {
      const auto http = state->http_client();
      if (http == nullptr) return fail("The network client is not ready.");
      return ai::fetch_public_file(*http, url, limit, sink);
    };
    auto updater = std::make_shared<host::Updater>(std::move(settings), std::move(fetch));
    host::register_updater_operations(runtime.host->operations(), std::move(updater),
                                      [&rt](std::function<void()> job) { return rt.tasks.submit(std::move(job)); });
    return {};
  });
  services.provide(core::HostService::kProcess, [&runtime, &rt, &restart]() -> Status {
    runtime.host->operations().add("process.restart", [&rt, &restart](const std::string&, const Json&) {
      core::write_log_line("[app] restart requested");
      restart = true;
      core::request_exit(rt.loop, 0);
      return core::commands::Reply(OrderedJson(nullptr));
    });
    return {};
  });
}

void stop_host(HostRuntime& runtime) {
  if (runtime.host) runtime.host->stop();
}

void log_serving(const HostRuntime& runtime) {
  const host::Host& h = *runtime.host;
  core::write_log_line("[host] serving pages on 127.0.0.1:" + std::to_string(h.port()) +
                       (runtime.test_mode ? " (test mode)" : ""));
  core::write_log_line(flood_note(h.settings().limits.max_unproved_connections, h.settings().limits.handshake_timeout));
  if (h.settings().ui_dir) {
    core::write_log_line("[host] pages served unbundled from " + h.settings().ui_dir->string());
  }
  if (h.headless() != nullptr && !runtime.test_mode) {
    core::write_log_line("[host] no browser window will open; the pages are at " + h.origin());
  }
}

}  // namespace twk::app
