#include "windows/result_window.h"

#include <algorithm>

#include "core/log.h"
#include "windows/popup_repair.h"
#include "windows/popups.h"
#include "windows/system_look.h"

namespace twk::windows {

namespace {
constexpr std::string_view kResultLabel = "ai-result";
constexpr platform::Millis kResultShowDelay{60};
}  // namespace

host::LogicalPosition result_window_position(const LogicalRect& m) {
  return {m.x + (m.width - kResultWindowSize.width) / 2,
          std::max(m.y + (m.height - kResultWindowSize.height) / 2, m.y + kResultWindowTopMargin)};
}

void store_ai_result(WindowEnv& env, const std::string& prompt, const std::string& mode) {
  env.state.with([&](core::AppState& st) { st.ai_result_insert = std::make_pair(prompt, mode); });
}

Status show_ai_result_window(WindowEnv& env, const core::AiResultData& data) {
  env.state.with([&](core::AppState& st) {
    st.pending_ai_result = data;
    // No source text: Insert pastes at the caret.
    st.ai_result_insert = std::make_pair(data.source_removed ? std::string() : data.prompt, data.mode);
  });
  PopupRequest request;
  request.label = std::string(kResultLabel);
  // An open window (perhaps hidden by an insertion under way) is focused,
  // not shown or moved, and gets the new result.
  request.show_existing = [&env, &data](const WindowRef& window) -> Status {
    (void)window.set_focus();
    env.events.emit("ai-result-data",
                    OrderedJson{{"mode", data.mode}, {"prompt", data.prompt}, {"result", data.result}});
    return {};
  };
  host::LogicalPosition position;
  request.make_recipe = [&env, &position] {
    const bool windows11 = windows11_look(env.registry);
    position = result_window_position(cursor_monitor_logical_rect(env));
    host::WindowRecipe r;
    r.title = "AI Result";
    r.inner_size = kResultWindowSize;
    r.min_inner_size = kResultWindowMinSize;
    r.position = position;
    r.resizable = true;
    r.always_on_top = true;
    r.focused = false;  // shown without a focus request; an open window is focused when asked again
    r.skip_taskbar = false;
    r.window_background = r.page_background = windows11 ? host::Rgba{0, 0, 0, 0} : kResultPlainBackground;
    return r;
  };
  auto made = create_popup(env, request);
  if (!made) {
    // The log line carries the host's text alone.
    std::string host_error = made.error();
    if (const WindowKind* kind = find_window_kind(kResultLabel);
        kind != nullptr && host_error.rfind(kind->error_prefix, 0) == 0) {
      host_error.erase(0, kind->error_prefix.size());
    }
    core::write_log_line("[window] ai-result FAILED to create: " + host_error);
    return fail(made.error());
  }
  if (!made->built) return {};
  core::write_log_line("[window] ai-result created");
  start_popup_geometry_repair(env, made->window,
                              {kResultWindowSize.width, kResultWindowSize.height, position.x, position.y});
  show_window_after_delay(env, made->window, false, kResultShowDelay);
  return {};
}

void show_trigger_result_task(WindowEnv& env, core::AiResultData data) {
  WindowEnv* e = &env;
  env.threads.spawn("trigger-result", [e, data = std::move(data)] { (void)show_ai_result_window(*e, data); });
}

}  // namespace twk::windows
