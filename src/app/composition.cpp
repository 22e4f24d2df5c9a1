#include "app/composition.h"

#include <cstdlib>

#include "actions/errors.h"
#include "ai/byok_commands.h"
#include "ai/byok_config.h"
#include "capture/capture_services.h"
#include "capture/text_detection.h"
#include "core/commands/catalogue.h"
#include "core/commands/core_commands.h"
#include "host/headless_driver.h"
#include "host/test_mode.h"
#include "triggers/builtin_shortcuts.h"
#include "triggers/trigger_config.h"
#include "triggers/trigger_list.h"
#include "windows/main_window.h"
#include "windows/window_commands.h"

namespace twk::app {
namespace {

// Stands in for the bridge where no page is ever served (the command list).
class NoPages final : public host::PageChannel {
 public:
  std::string issue_secret(const std::string&) override { return "unused"; }
  void revoke(const std::string&) override {}
  Status call_page(std::string_view, std::string_view, const OrderedJson&) override { return fail("no pages"); }
  std::string page_origin() const override { return "http://127.0.0.1:0"; }
};

// Runs `fn` as a task of the loop before the loop itself runs: this thread
// stands in for it, so window operations inside answer inline.
template <class F>
void run_before_loop(platform::EventLoop& loop, F fn) {
  if (loop.post(std::move(fn))) loop.run_pending();
}

}  // namespace

void request_exit(platform::EventLoop& loop, int code) {
  if (!loop.post([&loop, code] { loop.quit(code); })) std::_Exit(code);
}

void register_commands(core::commands::CommandTable& table, Runtime& rt, const CommandDeps& deps) {
  // One call per subsystem, in any order; start-up checks the whole table
  // against the catalogue. undo_last joins through core::register_undo_last
  // once the delivery code is wired in.
  core::register_core_commands(table, core::CoreCommandDeps{
                                          deps.state,
                                          rt.opener,
                                          [&loop = rt.loop](int code) { request_exit(loop, code); },
                                          rt.events,
                                      });
  core::register_get_triggers(table, [] { return triggers::triggers_to_json(triggers::load_triggers()); });
  if (rt.events != nullptr) {
    ai::register_ai_commands(table, ai::AiCommandDeps{deps.state, *rt.events, rt.blocking});
  }
  if (deps.capture != nullptr) capture::register_capture_commands(table, *deps.capture);
  if (deps.windows != nullptr) windows::register_window_commands(table, *deps.windows);
}

void add_setup_steps(core::SetupSteps& steps, Runtime& rt, const core::HostContext& context, ai::UsageEvents* usage,
                     windows::WindowEnv* windows) {
  // In the fixed order of core::kSetupStepOrder; SetupSteps refuses any other.
  core::add_banner_step(steps, context.version, rt.process);
  core::add_crash_filter_step(steps);
  if (windows != nullptr) windows::add_main_window_step(steps, *windows);
  if (usage != nullptr) {
    steps.add("usage_scheduler", [usage] {
      usage->start_scheduler();
      return Status();
    });
  }
  if (windows != nullptr) windows::add_taskbar_style_step(steps, *windows);
  if (rt.events != nullptr) core::add_model_ready_step(steps, *rt.events);
}

Composition::Composition(Runtime& rt, WiringOptions options)
    : rt_(rt), options_(std::move(options)), desktop_(rt.clock), input_lock_(rt.clock) {
  dispatcher_ = std::make_unique<core::commands::Dispatcher>(table_, rt_.tasks, rt_.blocking, rt_.loop);
}

Composition::~Composition() = default;

Status Composition::attach_host(const HostOptions& options) {
  auto made = make_host(options, rt_.loop, *dispatcher_);
  if (!made) return fail(made.error());
  host_ = std::move(made).value();
  rt_.events = &host_->host->events();
  // Before the main window is built: every host window becomes a window of
  // this process on the desktop.
  mirror_ = std::make_unique<DesktopWindowMirror>(desktop_);
  mirror_->connect(host_->host->windows());
  return {};
}

ai::HttpClientOptions Composition::http_options() const {
  ai::HttpClientOptions o = ai::shipped_http_options();
  if (options_.ai_origin) {
    const std::string& at = *options_.ai_origin;
    o.endpoints = ai::AiEndpoints{at, at, at, at, at};
  }
  o.clock = &rt_.clock;
  return o;
}

core::StartupHooks Composition::startup_hooks() {
  core::StartupHooks hooks;
  hooks.loaders.byok = [] { return ai::load_byok_config(); };
  hooks.loaders.builtin_shortcuts = [] { return triggers::load_builtin_shortcuts(); };
  hooks.make_http_client = [this](const core::HttpClientOptions& limits) {
    ai::HttpClientOptions o = http_options();
    // The network error message names the own service's host.
    actions::set_service_domain(ai::host_of(o.endpoints.service_base_url));
    o.limits.shared_total = limits.total_timeout;
    o.limits.connect = limits.connect_timeout;
    return ai::HttpClient::create(std::move(o));
  };
  hooks.install_hooks = [this](std::shared_ptr<core::SharedState> state) { return install_hooks(std::move(state)); };
  hooks.build_context = [this]() -> Result<core::HostContext> {
    // The identity of the build-time configuration, which the host loaded.
    core::HostContext c;
    if (host_ != nullptr) {
      const auto& id = host_->config.identity;
      c.product_name = id.product_name;
      c.version = id.version;
      c.identifier = id.identifier;
    } else {
      c.product_name = "Tarnwick AI";
      c.version = TWK_VERSION;
    }
    return c;
  };
  hooks.build_host = [this](const core::HostContext& context) { return build_host(context); };
  return hooks;
}

std::optional<platform::WindowHandle> Composition::window_by_label(std::string_view label) {
  if (host_ == nullptr) return std::nullopt;
  auto& windows = host_->host->windows();
  auto found = rt_.loop.call([&windows, l = std::string(label)] { return windows.state(l); });
  if (!found || !*found) return std::nullopt;
  return (**found).handle;
}

Status Composition::install_hooks(std::shared_ptr<core::SharedState> state) {
  state_ = std::move(state);
  capture_ = std::make_unique<capture::CaptureServices>(
      capture::CaptureServices{desktop_.desktop(), rt_.clock, rt_.threads, *state_,
                               [this](std::string_view label) { return window_by_label(label); }, input_lock_});
  if (rt_.events != nullptr) usage_ = std::make_unique<ai::UsageEvents>(*state_, rt_.threads, TWK_VERSION);
  wire_windows();

  register_commands(table_, rt_, CommandDeps{*state_, capture_.get(), windows_.get()});
  // A stray, misspelt or wrongly kinded command is a wiring fault: stop here
  // rather than answer pages with the wrong contract.
  if (auto problems = core::commands::catalogue_mismatches(table_); !problems.empty()) {
    return fail("command table: " + problems.front());
  }
  // The page-test commands are outside the product's catalogue.
  if (host_ != nullptr && host_->test_mode) host::register_test_commands(table_, *host_->host);
  try {
    add_setup_steps(setup_, rt_, context_, usage_.get(), windows_.get());
  } catch (const std::logic_error& e) {
    return fail(e.what());
  }
  return {};
}

// The windows subsystem works on the host's window model and the desktop.
// Its window-event hook is installed before the main window is built.
void Composition::wire_windows() {
  if (host_ == nullptr) return;
  host::Host& h = *host_->host;
  windows::UsageSender usage;
  if (usage_ != nullptr) {
    usage = [events = usage_.get()](std::string_view event, Json properties) {
      events->send_event(event, std::move(properties));
    };
  }
  windows_ = std::make_unique<windows::WindowEnv>(
      windows::WindowEnv{h.windows(),
                         rt_.loop,
                         rt_.threads,
                         desktop_.windows(),
                         desktop_.screen(),
                         desktop_.registry(),
                         desktop_.composition(),
                         rt_.notifier != nullptr ? *rt_.notifier : log_notifier_,
                         *state_,
                         h.events(),
                         std::move(usage),
                         // The credit refresh joins once the account code is wired in.
                         {}});
  run_before_loop(rt_.loop, [this] { windows::install_window_event_hook(*windows_); });
}

// Building the host serves the pages and makes the main window (hidden);
// the setup step then runs, as it does while the host is being built, as a
// task of the loop (the host builds windows there).
Status Composition::build_host(const core::HostContext& context) {
  context_ = context;
  if (host_ != nullptr) {
    if (auto served = serve(*host_, rt_.loop); !served) return served;
  }
  Status setup = fail("the event loop ended before the setup step ran");
  run_before_loop(rt_.loop, [this, &setup] { setup = setup_.run(); });
  if (setup && host_ != nullptr) log_serving(*host_);
  return setup;
}

std::vector<std::string> unregistered_command_lines(Runtime& rt) {
  core::SharedState state;
  core::commands::CommandTable table;
  core::RecordingEventSink events;
  Runtime listing = rt;
  listing.events = &events;
  platform::sim::SimDesktop desktop(rt.clock);
  capture::InputLock lock(rt.clock);
  capture::CaptureServices capture{desktop.desktop(),
                                   rt.clock,
                                   rt.threads,
                                   state,
                                   [](std::string_view) { return std::optional<platform::WindowHandle>(); },
                                   lock};
  // A window model that never builds anything: registering reads no window.
  NoPages pages;
  host::HeadlessDriver driver(rt.loop);
  host::WindowModel model(rt.loop, pages, driver);
  platform::DesktopNotifier notifier(false);
  windows::WindowEnv windows{model,
                             rt.loop,
                             rt.threads,
                             desktop.windows(),
                             desktop.screen(),
                             desktop.registry(),
                             desktop.composition(),
                             notifier,
                             state,
                             events,
                             {},
                             {}};
  register_commands(table, listing, CommandDeps{state, &capture, &windows});
  std::vector<std::string> out;
  for (const auto* c : core::commands::unregistered_commands(table)) {
    out.push_back(std::string(c->name) + " " + std::string(core::commands::kind_name(c->kind)) + " " +
                  std::string(c->owner));
  }
  return out;
}

}  // namespace twk::app
