#include "windows/screen_overlay.h"

#include "windows/popups.h"

namespace twk::windows {
namespace {
constexpr std::string_view kOverlayLabel = "ocr-overlay";
}  // namespace

Status show_ocr_overlay_window(WindowEnv& env, const CaptureScreen& capture_screen) {
  if (auto open = WindowRef::find(env, kOverlayLabel)) {
    (void)open->set_focus();
    return {};
  }
  auto capture = capture_screen ? capture_screen() : fail("Could not capture the screen.");
  if (!capture) return fail(capture.error());
  const core::ScreenCapture shot = *capture;
  env.state.with([&](core::AppState& s) { s.region_ocr_capture = std::move(*capture); });

  PopupRequest request;
  request.label = std::string(kOverlayLabel);
  request.make_recipe = [] {
    host::WindowRecipe r;
    r.title = "Select an area";
    r.skip_taskbar = true;
    r.shadow = false;
    r.resizable = false;
    r.always_on_top = true;
    r.transparent = true;
    return r;
  };
  // The overlay's table row has no error prefix: the selector's own words.
  auto made = create_popup(env, request);
  if (!made) return fail("Could not open the selector: " + made.error());
  const WindowRef& window = made->window;
  // Device pixels: the overlay covers exactly the pixels of the screenshot,
  // whatever the scale of each monitor.
  (void)window.set_position(host::PhysicalPosition{shot.x, shot.y});
  (void)window.set_size(host::PhysicalSize{shot.width, shot.height});
  (void)window.show();
  (void)window.set_focus();
  return {};
}

}  // namespace twk::windows
