#include "windows/result_window.h"

#include "windows/placement.h"
#include "windows/popups.h"

namespace twk::windows {

namespace {
constexpr std::string_view kResultLabel = "ai-result";
}  // namespace

Status show_ai_result_window(WindowEnv& env, const core::AiResultData& data) {
  env.state.with([&](core::AppState& st) { st.pending_ai_result = data; });
  PopupRequest request;
  request.label = std::string(kResultLabel);
  request.show_existing = [&env, &data](const WindowRef& window) -> Status {
    (void)window.show();
    env.events.emit_to(kResultLabel, "ai-result-data",
                       OrderedJson{{"prompt", data.prompt}, {"result", data.result}, {"mode", data.mode}});
    return {};
  };
  request.make_recipe = [&env] {
    host::WindowRecipe recipe;
    recipe.title = "AI Result";
    recipe.inner_size = kResultWindowSize;
    recipe.min_inner_size = kResultWindowMinSize;
    recipe.position = centred_on_cursor_monitor(env, kResultWindowSize.width, kResultWindowSize.height);
    return recipe;
  };
  auto made = create_popup(env, request);
  if (!made) return fail(made.error());
  return {};
}

}  // namespace twk::windows
