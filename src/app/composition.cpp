#include "app/composition.h"

#include "actions/action_runs_subsystem.h"
#include "actions/catalogue.h"
#include "ai/ai_subsystem.h"
#include "app/delivery_ui.h"
#include "capture/capture_subsystem.h"
#include "capture/clipboard_ops.h"
#include "clipboard/clipboard_subsystem.h"
#include "clipboard/history_store.h"
#include "core/commands/catalogue.h"
#include "core/core_subsystem.h"
#include "core/log.h"
#include "host/random.h"
#include "host/test_mode.h"
#include "platform/guard.h"
#include "platform/sim/sim_desktop.h"
#include "triggers/triggers_subsystem.h"
#include "windows/windows_subsystem.h"
#include "workflows/workflows_subsystem.h"

namespace twk::app {

Composition::Composition(Runtime& rt, WiringOptions options)
    : rt_(rt),
      options_(std::move(options)),
      own_desktop_(options_.desktop != nullptr ? nullptr : platform::make_desktop_platform(rt.clock)),
      desktop_(options_.desktop != nullptr ? *options_.desktop : *own_desktop_),
      state_(std::make_shared<core::SharedState>()) {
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
  // Test mode on the simulated desktop: the control channel drives its user.
  if (auto* sim = dynamic_cast<platform::sim::SimDesktop*>(&desktop_); sim != nullptr && options.test_mode) {
    sim->set_hotkey_loop(rt_.loop);
    control_ = std::make_unique<TestControl>(*sim, *state_, host::random_hex(16));
    host_->host->set_control_endpoint(control_.get());
  }
  return {};
}

template <class T>
T& Composition::add(std::unique_ptr<T> subsystem) {
  T& added = *subsystem;
  subsystems_.push_back(std::move(subsystem));
  return added;
}

// The subsystems in dependency order: each factory takes the services of
// the subsystems above its line.
void Composition::compose() {
  if (!subsystems_.empty()) return;
  const Wiring w{rt_,
                 desktop_,
                 *state_,
                 context_,
                 host_ != nullptr ? host_->host.get() : nullptr,
                 [this](std::string_view label) { return window_by_label(label); },
                 rt_.notifier != nullptr ? *rt_.notifier : log_notifier_};

  add(triggers::make_triggers_subsystem(w));
  add(core::make_core_subsystem(w, {&triggers::TriggersSubsystem::trigger_list}));
  auto& capture = add(capture::make_capture_subsystem(w));
  auto& ai = add(ai::make_ai_subsystem(w, {options_.ai_origin}));
  capture.set_usage_sender(ai.usage_sender());
  capture.delivery_hooks().action_done_text = [](std::string_view mode) {
    return std::string(actions::action_done_text(mode));
  };
  // A failed region read is reported as a failed action, where actions exist.
  std::function<void(const std::string&)> report_screen_text_failure;
  if (w.host != nullptr) {
    auto& windows = add(windows::make_windows_subsystem(w, {ai.usage_sender(), ai.credits_refresher()}));
    capture.set_delivery_ui(make_delivery_ui(windows.env()));
    auto& actions = add(actions::make_action_runs_subsystem(w, {capture, windows.env(), ai.service_calls()}));
    if (control_ != nullptr) {
      control_->set_bind_shortcut(
          [&actions](const std::string& keys, const std::string& mode, const std::optional<std::string>& language) {
            return actions.bind_mode_shortcut(keys, mode, language);
          });
    }
    report_screen_text_failure = [&actions](const std::string& error) {
      actions::report_action_error(actions.runs().app, actions::classify_service_error(error));
    };
  }
  clipboard::ClipboardNeeds clipboard_needs;
  clipboard_needs.capture = &capture.services();
  clipboard_needs.usage = ai.usage_sender();
  clipboard_needs.refocus_and_paste = [&capture] { capture::paste_clipboard_into_foreground(capture.delivery()); };
  clipboard_needs.report_action_error = std::move(report_screen_text_failure);
  add(clipboard::make_clipboard_subsystem(w, std::move(clipboard_needs)));
  // Sign-out empties the clipboard history with its picture files.
  ai.set_history_image_deleter(&clipboard::delete_all_history_image_files);
  add(workflows::make_workflows_subsystem(w));
}

core::StartupHooks Composition::startup_hooks() {
  compose();
  core::StartupHooks hooks;
  for (auto& s : subsystems_) s->provide_host_services(hooks.host_services);
  for (auto& s : subsystems_) s->load_settings(hooks);
  hooks.state = state_;
  hooks.install_hooks = [this](const std::shared_ptr<core::SharedState>& state) { return install_hooks(state); };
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

Status Composition::install_hooks(const std::shared_ptr<core::SharedState>& state) {
  if (state != state_) return fail("start-up made a state the subsystems are not wired to");
  for (auto& s : subsystems_) {
    if (auto st = s->install(); !st) return fail(std::string(s->name()) + ": " + st.error());
  }
  for (auto& s : subsystems_) s->register_commands(table_);
  // A stray, misspelt or wrongly kinded command is a wiring fault: stop here
  // rather than answer pages with the wrong contract.
  if (auto problems = core::commands::catalogue_mismatches(table_); !problems.empty()) {
    return fail("command table: " + problems.front());
  }
  // The page-test commands are outside the product's catalogue.
  if (host_ != nullptr && host_->test_mode) host::register_test_commands(table_, *host_->host);
  // A step that is unknown or added twice throws: a wiring fault.
  return platform::guarded_quietly([this] {
    for (auto& s : subsystems_) s->add_setup_steps(setup_);
  });
}

// Building the host serves the pages and makes the main window (hidden);
// the setup step then runs, as it does while the host is being built, as a
// task of the loop (the host builds windows there).
Status Composition::build_host(const core::HostContext& context) {
  context_ = context;
  if (host_ != nullptr) {
    if (auto served = serve(*host_, rt_.loop); !served) return served;
    if (control_ != nullptr) {
      announce("TWK_CONTROL ws://127.0.0.1:" + std::to_string(host_->host->port()) + std::string(host::kControlPath) +
               "?s=" + control_->secret());
    }
  }
  Status setup = fail("the event loop ended before the setup step ran");
  run_before_loop(rt_.loop, [this, &setup] { setup = setup_.run(); });
  if (setup && host_ != nullptr) log_serving(*host_);
  return setup;
}

void Composition::register_commands_only() {
  compose();
  for (auto& s : subsystems_) s->register_commands(table_);
}

Result<std::vector<std::string>> unregistered_command_lines(Runtime& rt) {
  Runtime listing = rt;
  Composition composition(listing);
  HostOptions headless;
  headless.no_browser = true;
  headless.port = 0;
  if (auto attached = composition.attach_host(headless); !attached) return fail(attached.error());
  std::vector<std::string> out;
  composition.register_commands_only();
  for (const auto* c : core::commands::unregistered_commands(composition.commands())) {
    out.push_back(std::string(c->name) + " " + std::string(core::commands::kind_name(c->kind)) + " " +
                  std::string(c->owner));
  }
  return out;
}

}  // namespace twk::app
