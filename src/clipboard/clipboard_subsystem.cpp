#include "clipboard/clipboard_subsystem.h"

#include "clipboard/history_commands.h"
#include "platform/folders.h"

namespace twk::clipboard {
namespace {

std::optional<std::filesystem::path> private_root_of(const ClipboardNeeds& needs) {
  if (needs.private_root) return needs.private_root;
  return platform::XdgFolders().private_runtime();
}

std::unique_ptr<VoiceDictation> make_voice(const ClipboardNeeds& needs) {
  if (needs.delivery == nullptr) return nullptr;
  VoiceDeps deps{*needs.delivery,
                 needs.voice_action_used,
                 needs.open_quick_actions_task,
                 needs.show_polishing_popup_task,
                 needs.report_action_error,
                 nullptr};
  if (!deps.action_used && needs.usage) {
    deps.action_used = [usage = needs.usage](std::string_view surface, std::string_view mode) {
      Json props = Json::object();
      props["mode"] = std::string(mode);
      props["surface"] = std::string(surface);
      usage("action_used", std::move(props));
    };
  }
  return std::make_unique<VoiceDictation>(std::move(deps));
}

// A failed region read is reported as a failed action, its text classified
// like a service failure; without a reporter it is only the command's reply.
std::function<void(const std::string&)> screen_text_failure_reporter(const ClipboardNeeds& needs) {
  if (!needs.report_action_error) return {};
  return [report = needs.report_action_error](const std::string& error) {
    report(actions::classify_service_error(error));
  };
}

}  // namespace

ClipboardSubsystem::ClipboardSubsystem(const core::Wiring& wiring, ClipboardNeeds needs)
    : w_(wiring), needs_(std::move(needs)), images_(private_root_of(needs_)), voice_(make_voice(needs_)) {}

void ClipboardSubsystem::register_commands(core::commands::CommandTable& table) {
  register_history_commands(
      table,
      HistoryCommandDeps{w_.state, w_.desktop.desktop().clipboard, w_.rt.clock, needs_.usage, needs_.refocus_and_paste,
                         needs_.capture != nullptr ? &needs_.capture->input_lock : nullptr});
  if (voice_ != nullptr) register_voice_commands(table, *voice_);
  platform::TextRecognition* engine = needs_.text_engine;
  if (engine == nullptr) {
    if (tesseract_ == nullptr) tesseract_ = std::make_unique<TesseractRecognizer>();
    engine = tesseract_.get();
  }
  const platform::Desktop d = w_.desktop.desktop();
  screen_text_ = std::make_unique<ScreenTextDeps>(ScreenTextDeps{w_.state,
                                                                 d.screen,
                                                                 d.clipboard,
                                                                 *engine,
                                                                 needs_.overlay,
                                                                 needs_.usage,
                                                                 needs_.show_actions_popup_for_text,
                                                                 needs_.center_next_actions_popup,
                                                                 screen_text_failure_reporter(needs_),
                                                                 {}});
  register_screen_text_commands(table, *screen_text_);
}

void ClipboardSubsystem::install_voice_workers(capture::DeliveryHooks& hooks) {
  if (voice_ != nullptr) voice_->install_workers(hooks);
}

void ClipboardSubsystem::add_setup_steps(core::SetupSteps& steps) {
  steps.add("clipboard_monitor", [this] {
    if (monitor_ == nullptr) {
      monitor_ = start_clipboard_monitor(w_.rt.threads,
                                         MonitorDeps{w_.desktop.desktop().clipboard, w_.rt.clock, w_.state, images_});
    }
    return Status();
  });
}

std::function<void()> ClipboardSubsystem::sign_out_hook() {
  return [state = &w_.state] { empty_history_for_sign_out(*state); };
}

std::function<void()> ClipboardSubsystem::region_text_shortcut() {
  return [this] {
    if (screen_text_ != nullptr) region_ocr_shortcut(*screen_text_);
  };
}

void ClipboardSubsystem::stop_monitor() {
  if (monitor_ != nullptr) monitor_->stop();
}

std::unique_ptr<ClipboardSubsystem> make_clipboard_subsystem(const core::Wiring& wiring, ClipboardNeeds needs) {
  return std::make_unique<ClipboardSubsystem>(wiring, std::move(needs));
}

}  // namespace twk::clipboard
