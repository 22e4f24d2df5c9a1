#include "windows/voice_popup.h"

#include <algorithm>

#include "windows/main_window.h"
#include "windows/popup_repair.h"
#include "windows/popups.h"
#include "windows/system_look.h"

namespace twk::windows {
namespace {

constexpr std::string_view kVoiceLabel = "voice";
constexpr platform::Millis kVoiceHideSuppression{2500};

}  // namespace

VoicePopupPlacement voice_popup_placement(double text_scale, const LogicalRect& m) {
  const double w = std::min(kVoicePopupSize.width * text_scale, 0.92 * m.width);
  const double h = std::min(kVoicePopupSize.height * text_scale, 0.96 * m.height);
  return {{w, h}, {m.x + (m.width - w) / 2, m.y + m.height - h - 96}};
}

Status show_voice_window(WindowEnv& env) {
  suppress_main_hide_for(env, kVoiceHideSuppression);
  if (WindowRef::find(env, kVoiceLabel)) {
    env.events.emit("voice-stop", OrderedJson(nullptr));
    return {};
  }
  close_other_popups(env, kVoiceLabel);
  const platform::WindowHandle target = env.system.foreground_window();
  env.state.with([target](core::AppState& s) { s.voice_target_window = target; });

  const VoicePopupPlacement place =
      voice_popup_placement(text_scale_factor(env.registry), cursor_monitor_logical_rect(env));
  PopupRequest request;
  request.label = std::string(kVoiceLabel);
  request.make_recipe = [&env, &place] { return small_popup_recipe(env, place.size, place.position, true, true); };
  auto made = create_popup(env, request);
  if (!made) return fail(made.error());
  start_popup_geometry_repair(env, made->window,
                              {place.size.width, place.size.height, place.position.x, place.position.y, true});
  show_window_after_delay(env, made->window, true, kVoiceShowDelay);
  return {};
}

void voice_shortcut_task(WindowEnv& env) {
  WindowEnv* e = &env;
  env.threads.spawn("voice-popup", [e] { (void)show_voice_window(*e); });
}

void register_voice_commands(core::commands::CommandTable& table, WindowEnv& env) {
  WindowEnv* e = &env;
  table.add("show_voice_popup", core::commands::CommandKind::kAsync, {}, [e] { return show_voice_window(*e); });
}

}  // namespace twk::windows
