#include "windows/screen_overlay.h"

#include <cstdint>

#include "windows/popups.h"

namespace twk::windows {
Status open_ocr_overlay_window(WindowEnv& env, const platform::Rect& area) {
  PopupRequest request;
  request.label = std::string(kOcrOverlayLabel);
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
  (void)window.set_position(host::PhysicalPosition{area.left, area.top});
  (void)window.set_size(
      host::PhysicalSize{static_cast<std::uint32_t>(area.width()), static_cast<std::uint32_t>(area.height())});
  (void)window.show();
  (void)window.set_focus();
  return {};
}

}  // namespace twk::windows
