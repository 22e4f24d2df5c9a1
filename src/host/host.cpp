#include "host/host.h"

#include <exception>
#include <string>

#include "core/log.h"
#include "core/paths.h"
#include "host/asset_table.h"
#include "platform/guard.h"

namespace twk::host {
namespace {

// Refused connections are logged, but a local program hammering the port
// must not fill the log.
constexpr int kRefusalsLogged = 50;
// Test mode's control connections open at once.
constexpr std::size_t kMaxControlConnections = 16;

CspPolicy with_connect_sources(CspPolicy policy, const std::vector<std::string>& extra) {
  for (auto& d : policy) {
    if (d.name == "connect-src") d.sources.insert(d.sources.end(), extra.begin(), extra.end());
  }
  return policy;
}

BrowserDriver::Options browser_options(const HostSettings& settings) {
  BrowserDriver::Options o;
  o.chromium = settings.chromium;
  o.profile_dir = settings.data_dir / "webview";
  o.on_display_lost = settings.on_display_lost;
  if (settings.test_mode) o.fake_microphone = settings.fake_microphone;
  // A window kept ready opens a pop-up without a second launch of the
  // browser (the launcher, the quick actions and the clipboard panel in
  // about a third of the time).
  o.keep_spare_window = true;
  return o;
}

}  // namespace

WindowRecipe main_window_recipe(const MainWindowConfig& c) {
  WindowRecipe r;
  r.label = c.label;
  r.page = c.page;
  r.title = c.title;
  r.inner_size = {c.width, c.height};
  r.min_inner_size = LogicalSize{c.min_width, c.min_height};
  r.center = c.center;
  r.visible = c.visible;
  r.decorations = c.decorations;
  r.resizable = c.resizable;
  r.maximizable = c.maximizable;
  r.minimizable = c.minimizable;
  r.closable = c.closable;
  r.focused = c.focus;
  r.transparent = c.transparent;
  r.always_on_top = c.always_on_top;
  r.skip_taskbar = c.skip_taskbar;
  r.shadow = c.shadow;
  r.window_background = c.background;
  r.page_background = c.background;
  return r;
}

std::string bridge_secret(std::string_view target) { return query_secret(target, kBridgePath); }

std::string query_secret(std::string_view target, std::string_view path) {
  const auto q = target.find('?');
  if (q == std::string_view::npos || target.substr(0, q) != path) return {};
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    if (part.substr(0, 2) == "s=") return std::string(part.substr(2));
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return {};
}

Host::Host(const BuildConfig& config, platform::EventLoop& loop, core::commands::Dispatcher& dispatcher,
           HostSettings settings)
    : config_(config),
      settings_(std::move(settings)),
      bridge_(loop, dispatcher, config.capability, operations_, config.identity.version),
      pages_(app_assets(), settings_.test_mode ? &test_assets() : nullptr,
             with_connect_sources(config.csp, settings_.extra_connect_sources)),
      headless_(settings_.browser ? nullptr : std::make_unique<HeadlessDriver>(loop)),
      browser_(headless_ ? nullptr : std::make_unique<BrowserDriver>(browser_options(settings_), loop)),
      windows_(loop, bridge_, headless_ ? static_cast<WindowDriver&>(*headless_) : *browser_),
      server_(*this, settings_.limits) {
  if (settings_.test_mode && settings_.ui_dir) pages_.serve_from_disk(*settings_.ui_dir);
  bridge_.set_page_load_handler(
      [this](const std::string& label, PageLoadEvent event) { windows_.page_load(label, event); });
  bridge_.set_page_theme_handler([this](PageTheme theme) { (void)windows_.set_page_theme(theme); });
  register_window_operations(operations_, windows_, config_);
}

Host::~Host() {
  // Stopping joins the server's threads. Should that fail at exit, it is
  // logged and the program still ends normally instead of terminating.
  platform::guarded_noexcept("page server stop", [this] { stop(); });
}

Status Host::start() {
  // The pages' storage (the sign-in token among it) stays with this user.
  core::create_private_dir(settings_.data_dir);
  core::create_private_dir(settings_.data_dir / "webview");
  auto port = server_.start(settings_.port);
  if (!port) return fail(port.error());
  pages_.set_port(*port);
  bridge_.set_page_origin(pages_.origin());
  bridge_.set_transport(&server_);
  return {};
}

Result<platform::WindowHandle> Host::build_main_window() {
  return windows_.build(main_window_recipe(config_.main_window));
}

void Host::stop() {
  if (browser_) browser_->shutdown();
  bridge_.set_transport(nullptr);
  server_.stop();
}

void Host::log_refusal(const std::string& reason) {
  if (refusals_logged_.fetch_add(1) < kRefusalsLogged) {
    core::write_log_line("[host] refused a page connection: " + reason);
  }
}

bool is_main_page_request(std::string_view target, std::string_view main_page) {
  const std::string_view path = target.substr(0, target.find_first_of("?#"));
  return !main_page.empty() && path.size() == main_page.size() + 1 && path.front() == '/' &&
         path.substr(1) == main_page;
}

void Host::set_page_activity_observer(std::function<void(PageActivity)> observer) {
  page_activity_ = std::move(observer);
}

HttpResponse Host::on_http(const HttpRequest& request) {
  if (auto refusal = pages_.check_request(request)) return *refusal;
  HttpResponse response = pages_.serve(request);
  if (page_activity_ && response.status < 400) {
    page_activity_(is_main_page_request(request.target, config_.main_window.page) ? PageActivity::kMainPageRequested
                                                                                  : PageActivity::kRequestAnswered);
  }
  return response;
}

std::optional<HttpResponse> Host::on_upgrade(const HttpRequest& request, ConnectionId id) {
  if (auto refusal = pages_.check_request(request)) {
    log_refusal(refusal->status == 403 ? "wrong host, origin or site" : "bad request");
    return refusal;
  }
  const std::string_view target = request.target;
  if (target.substr(0, target.find('?')) == kControlPath) return upgrade_control(target, id);
  if (target.substr(0, target.find('?')) != kBridgePath) {
    return HttpResponse{404, {{"Content-Type", "text/plain; charset=utf-8"}}, "Not found.\n"};
  }
  const std::string secret = bridge_secret(target);
  if (secret.empty()) {
    log_refusal("no window secret");
    return HttpResponse{403, {{"Content-Type", "text/plain; charset=utf-8"}}, "Forbidden: no window secret.\n"};
  }
  const auto label = bridge_.accept(id, secret);
  if (!label) {
    // Stale (its window was closed or rebuilt) or never issued.
    log_refusal("no live window has this secret");
    return HttpResponse{403, {{"Content-Type", "text/plain; charset=utf-8"}}, "Forbidden: unknown window secret.\n"};
  }
  if (page_activity_ && *label == config_.main_window.label) page_activity_(PageActivity::kMainBridgeConnected);
  return std::nullopt;
}

void Host::set_control_endpoint(ControlEndpoint* endpoint) {
  if (settings_.test_mode) control_ = endpoint;
}

// Outside test mode the address does not exist; in test mode it takes the
// bridge's rules: the checks above, then a secret the endpoint knows.
std::optional<HttpResponse> Host::upgrade_control(std::string_view target, ConnectionId id) {
  if (!settings_.test_mode || control_ == nullptr) {
    log_refusal("the control channel exists in test mode only");
    return HttpResponse{404, {{"Content-Type", "text/plain; charset=utf-8"}}, "Not found.\n"};
  }
  const std::string secret = query_secret(target, kControlPath);
  if (secret.empty() || !control_->accept(secret)) {
    log_refusal("wrong control secret");
    return HttpResponse{403, {{"Content-Type", "text/plain; charset=utf-8"}}, "Forbidden: wrong control secret.\n"};
  }
  std::lock_guard g(control_m_);
  // They count against the server's connection limit too: however many a
  // test opens, the pages keep most of it.
  if (control_connections_.size() >= kMaxControlConnections) {
    log_refusal("too many control connections");
    return HttpResponse{503, {{"Content-Type", "text/plain; charset=utf-8"}}, "Too many control connections.\n"};
  }
  control_connections_.insert(id);
  return std::nullopt;
}

bool Host::is_control(ConnectionId id) const {
  std::lock_guard g(control_m_);
  return control_connections_.count(id) != 0;
}

void Host::on_open(ConnectionId id) {
  if (!is_control(id)) bridge_.on_open(id);
}
void Host::on_message(ConnectionId id, std::string_view data, bool binary, std::size_t readable_after) {
  if (is_control(id)) {
    server_.send(id, control_->handle(data), false);
    return;
  }
  bridge_.on_message(id, data, binary, readable_after);
}
void Host::on_close(ConnectionId id) {
  {
    std::lock_guard g(control_m_);
    if (control_connections_.erase(id) != 0) return;
  }
  bridge_.on_close(id);
}

}  // namespace twk::host
