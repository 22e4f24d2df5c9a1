// The web-view host stand-in: the page server and bridge on 127.0.0.1, the
// window model with its driver, and the host operations the pages may call.
// Start-up builds one Host from the build-time configuration and hands its
// event sink and window model to the subsystems.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/commands/dispatcher.h"
#include "core/events.h"
#include "host/bridge.h"
#include "host/browser_driver.h"
#include "host/build_config.h"
#include "host/control_endpoint.h"
#include "host/headless_driver.h"
#include "host/host_ops.h"
#include "host/page_server.h"
#include "host/server.h"
#include "host/window_model.h"
#include "platform/event_loop.h"

namespace twk::host {

// Page storage is per origin, and the origin holds the port: the port stays
// the same from run to run unless a setting moves it.
inline constexpr std::uint16_t kDefaultPort = 47831;

struct HostSettings {
  std::uint16_t port = kDefaultPort;  // 0: any free port (tests)
  // Test mode serves the test pages and uses the headless driver (the test
  // harness opens the pages itself), unless `browser` is set too.
  bool test_mode = false;
  // Open windows in Chromium for a person; otherwise headless.
  bool browser = false;
  std::string chromium = "/usr/bin/chromium";
  // Further origins the pages may connect to (test mode: the loopback
  // peers that stand in for the own service).
  std::vector<std::string> extra_connect_sources;
  // The data folder: the pages' storage lives in its "webview" folder.
  std::filesystem::path data_dir;
  ServerLimits limits;
  // Test mode only: serve the pages unbundled from this folder (a checkout's
  // ui/) instead of the embedded build, for editing pages without a rebuild.
  std::optional<std::filesystem::path> ui_dir;
  // Test mode only: a recording the browser plays as its microphone.
  std::optional<std::filesystem::path> fake_microphone{};
  // The X11 display went away under the browser's windows: ends the program
  // (called once, from the display thread). Unset: the windows go on without
  // their hints.
  std::function<void()> on_display_lost{};
};

// The recipe of the main window, as the build-time configuration declares it.
WindowRecipe main_window_recipe(const MainWindowConfig& config);

// The window and application operations of the host, acting on the
// calling page's own window.
void register_window_operations(HostOperations& operations, WindowModel& windows, const BuildConfig& config);

class Host final : public ServerHandler {
 public:
  Host(const BuildConfig& config, platform::EventLoop& loop, core::commands::Dispatcher& dispatcher,
       HostSettings settings);
  ~Host() override;

  const HostSettings& settings() const { return settings_; }

  // Makes the pages' storage folder (owner-only), binds the server and
  // starts its thread. The main window is built by build_main_window(),
  // which must run on the event loop.
  Status start();
  Result<platform::WindowHandle> build_main_window();
  // Closes the windows (and ends the browser), then stops the server.
  void stop();

  std::uint16_t port() const { return server_.port(); }
  std::string origin() const { return pages_.origin(); }
  Bridge& bridge() { return bridge_; }
  core::EventSink& events() { return bridge_; }
  WindowModel& windows() { return windows_; }
  HostOperations& operations() { return operations_; }
  const PageServer& page_server() const { return pages_; }
  const LoopbackServer& server() const { return server_; }
  // The headless driver when windows are not shown in a browser.
  HeadlessDriver* headless() { return headless_.get(); }
  const HeadlessDriver* headless() const { return headless_.get(); }
  // The browser driver when windows are shown in Chromium.
  BrowserDriver* browser() { return browser_.get(); }
  const BuildConfig& config() const { return config_; }

  // What a page does while it loads: the main window's page requested
  // (is_main_page_request), any other request answered, the main window's
  // bridge connected.
  enum class PageActivity { kMainPageRequested, kRequestAnswered, kMainBridgeConnected };
  // Told of each, on the network thread: it must not block. Set before
  // start().
  void set_page_activity_observer(std::function<void(PageActivity)> observer);

  // The test control channel (control_endpoint.h); ignored outside test
  // mode. Set before start(); the endpoint must outlive the host.
  void set_control_endpoint(ControlEndpoint* endpoint);

  // --- ServerHandler (network thread) ---
  HttpResponse on_http(const HttpRequest& request) override;
  std::optional<HttpResponse> on_upgrade(const HttpRequest& request, ConnectionId id) override;
  void on_open(ConnectionId id) override;
  void on_message(ConnectionId id, std::string_view data, bool binary, std::size_t readable_after) override;
  void on_close(ConnectionId id) override;

 private:
  void log_refusal(const std::string& reason);

  const BuildConfig& config_;
  HostSettings settings_;
  HostOperations operations_;
  Bridge bridge_;
  PageServer pages_;
  std::unique_ptr<HeadlessDriver> headless_;
  std::unique_ptr<BrowserDriver> browser_;
  WindowModel windows_;
  LoopbackServer server_;
  std::atomic<int> refusals_logged_{0};
  ControlEndpoint* control_ = nullptr;
  std::function<void(PageActivity)> page_activity_;
  mutable std::mutex control_m_;
  std::set<ConnectionId> control_connections_;  // under control_m_

  std::optional<HttpResponse> upgrade_control(std::string_view target, ConnectionId id);
  bool is_control(ConnectionId id) const;
};

// The secret of a bridge URL ("/__twk/bridge?s=SECRET"), or empty.
std::string bridge_secret(std::string_view target);

// Whether a request's target asks for the main window's page (`main_page`,
// as the build's window table names it). Only the path tells: the window's
// secret rides in the address's fragment, which a browser never sends.
bool is_main_page_request(std::string_view target, std::string_view main_page);

}  // namespace twk::host
