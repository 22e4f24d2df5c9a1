// The clipboard history as a subsystem: the history and image commands, the
// monitor started by its setup step, the private image folder, the sign-out
// hook the account code calls, and the screen-text commands with their
// text-recognition engine.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "capture/capture_services.h"
#include "clipboard/image_folder.h"
#include "clipboard/monitor.h"
#include "clipboard/ocr.h"
#include "clipboard/tesseract_engine.h"
#include "clipboard/voice_dictation.h"
#include "core/subsystem.h"

namespace twk::clipboard {

struct ClipboardNeeds {
  // The capture services (their input lock); null: pastes take no lock.
  const capture::CaptureServices* capture = nullptr;
  // The AI clients' usage events; unset: dropped.
  std::function<void(std::string_view event, Json properties)> usage;
  // Hides the clipboard panel, refocuses the user's window, types Ctrl+V;
  // unset: an image paste leaves the image on the clipboard.
  std::function<void()> refocus_and_paste;
  // The private folder for short-lived files; unset: the user's own
  // ($XDG_RUNTIME_DIR, else the cache folder).
  std::optional<std::filesystem::path> private_root;
  // Capture's delivery (windows, events, the transcript hand-off) for voice
  // dictation; null: the voice commands are not registered.
  const capture::DeliveryEnv* delivery = nullptr;
  // The services of other subsystems that dictation uses (see VoiceDeps);
  // an unset action_used is made from `usage`.
  std::function<void(std::string_view surface, std::string_view mode)> voice_action_used;
  std::function<void(const std::string& text)> open_quick_actions_task;
  std::function<void()> show_polishing_popup_task;
  std::function<void(actions::ActionError error)> report_action_error;

  // Region text. The selection overlay window; unset calls: no window.
  OverlayWindowCalls overlay;
  // Opens the quick-actions pop-up with recognised text; unset: the
  // commands answer "Quick actions are not available.".
  std::function<Status(const std::string& text)> show_actions_popup_for_text;
  // Makes the next quick-actions pop-up open centred, once; unset: nothing.
  std::function<void()> center_next_actions_popup;
  // The text-recognition engine; null: Tesseract, made at the first reading
  // and kept.
  platform::TextRecognition* text_engine = nullptr;
};

class ClipboardSubsystem final : public core::Subsystem {
 public:
  ClipboardSubsystem(const core::Wiring& wiring, ClipboardNeeds needs);

  std::string_view name() const override { return "clipboard"; }
  void register_commands(core::commands::CommandTable& table) override;
  void add_setup_steps(core::SetupSteps& steps) override;

  // For the account code: empties the history and deletes every image file
  // when the user signs out.
  std::function<void()> sign_out_hook();

  // For the global shortcuts: the "Screen Text" shortcut's task (opens the
  // selector, reports a failure as a failed action). Valid once the
  // commands are registered; a no-op before.
  std::function<void()> region_text_shortcut();

  const ImageFolder& images() const { return images_; }
  // Puts dictation's two workers into capture's delivery hooks (the
  // transcript hand-off starts them); nothing without a delivery.
  void install_voice_workers(capture::DeliveryHooks& hooks);
  // Ends the monitor thread after its current sleep (tests).
  void stop_monitor();

 private:
  core::Wiring w_;
  ClipboardNeeds needs_;
  ImageFolder images_;
  std::unique_ptr<MonitorThread> monitor_;
  std::unique_ptr<VoiceDictation> voice_;
  std::unique_ptr<TesseractRecognizer> tesseract_;
  std::unique_ptr<ScreenTextDeps> screen_text_;
};

std::unique_ptr<ClipboardSubsystem> make_clipboard_subsystem(const core::Wiring& wiring, ClipboardNeeds needs = {});

}  // namespace twk::clipboard
