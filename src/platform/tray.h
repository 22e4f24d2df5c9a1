// The notification-area icon and its menu. One icon per id; the menu is a
// flat list of entries (items and separators) fixed when the icon is made;
// only texts and the tooltip change later.
//
// Handlers: the implementation calls `on_menu` with the id of the chosen
// entry and `on_pointer` with each pointer event on the icon, through the
// `post` function given at creation (the program posts them to its event
// loop); the simulated tray calls them on the thread of the test.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace twk::platform {

struct TrayEntry {
  std::string id;  // empty for a separator
  std::string label;
  bool enabled = true;
  bool separator = false;
  // A PNG; empty: no image. One that does not decode is left out.
  std::vector<std::uint8_t> image_png;
};

enum class TrayPointerKind { kClick, kDoubleClick, kEnter, kMove, kLeave };
enum class TrayButton { kNone, kLeft, kRight, kMiddle };

struct TrayPointerEvent {
  TrayPointerKind kind = TrayPointerKind::kClick;
  TrayButton button = TrayButton::kNone;
  bool button_up = false;  // clicks: the button was released (false: pressed)
};

struct TrayIconSpec {
  std::string id;
  std::string tooltip;
  // The icon as square PNGs, one per size it is drawn at; the notification
  // area picks the size that fits. One that does not decode is left out.
  std::vector<std::vector<std::uint8_t>> icon_pngs;
  std::vector<TrayEntry> menu;
  // Off: a right click opens the menu and a left click reaches `on_pointer`.
  bool menu_on_left_click = false;
  std::function<void(const std::string& entry_id)> on_menu;
  std::function<void(const TrayPointerEvent&)> on_pointer;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Makes the icon with its menu; the error of the notification area.
  virtual Status create(TrayIconSpec spec) = 0;
  virtual bool has_icon(std::string_view icon_id) const = 0;
  // The text of the menu entry `entry_id` of any icon.
  virtual Status set_label(std::string_view entry_id, const std::string& label) = 0;
  virtual Status set_tooltip(std::string_view icon_id, const std::string& tooltip) = 0;
};

// Posts a handler call to the thread that owns the handlers; false when that
// thread no longer takes work (the program is quitting).
using TrayPost = std::function<bool(std::function<void()>)>;

// The tray of the user's session: a StatusNotifierItem with its menu on the
// session bus. Without a session bus, creating the icon succeeds, logs that
// the tray is absent and the program runs on without one.
std::unique_ptr<Tray> make_session_tray(TrayPost post);

// Records every icon and text; the test plays the user (tests, and the
// program where asked to run without a session tray).
class RecordingTray final : public Tray {
 public:
  struct Icon {
    TrayIconSpec spec;
  };

  Status create(TrayIconSpec spec) override;
  bool has_icon(std::string_view icon_id) const override;
  Status set_label(std::string_view entry_id, const std::string& label) override;
  Status set_tooltip(std::string_view icon_id, const std::string& tooltip) override;

  // --- test side ---
  // The next create fails with `error` (empty: succeed again).
  void fail_create_with(std::string error);
  // The menu of `icon_id` as it stands now; empty when no such icon.
  std::vector<TrayEntry> menu(std::string_view icon_id) const;
  std::optional<std::string> label(std::string_view entry_id) const;
  std::optional<std::string> tooltip(std::string_view icon_id) const;
  std::optional<bool> menu_on_left_click(std::string_view icon_id) const;
  // The icon's pictures as given; empty when no such icon.
  std::vector<std::vector<std::uint8_t>> icon_pngs(std::string_view icon_id) const;
  std::size_t icon_count() const;
  // The user chooses an entry (a disabled entry or a separator does nothing,
  // as in a real menu); answers whether the handler ran.
  bool choose(std::string_view icon_id, std::string_view entry_id);
  // A pointer event on the icon.
  void pointer(std::string_view icon_id, const TrayPointerEvent& event);

 private:
  const Icon* find_locked(std::string_view icon_id) const;
  mutable std::mutex m_;
  std::vector<Icon> icons_;
  std::string create_error_;
};

}  // namespace twk::platform
