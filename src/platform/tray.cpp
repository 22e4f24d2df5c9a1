#include "platform/tray.h"

namespace twk::platform {

Status RecordingTray::create(TrayIconSpec spec) {
  std::lock_guard g(m_);
  if (!create_error_.empty()) return fail(create_error_);
  if (find_locked(spec.id) != nullptr) return fail("a tray icon with the id " + spec.id + " exists already");
  icons_.push_back(Icon{std::move(spec)});
  return {};
}

bool RecordingTray::has_icon(std::string_view icon_id) const {
  std::lock_guard g(m_);
  return find_locked(icon_id) != nullptr;
}

Status RecordingTray::set_label(std::string_view entry_id, const std::string& label) {
  std::lock_guard g(m_);
  for (Icon& icon : icons_) {
    for (TrayEntry& e : icon.spec.menu) {
      if (!e.separator && e.id == entry_id) {
        e.label = label;
        return {};
      }
    }
  }
  return fail("no tray menu entry " + std::string(entry_id));
}

Status RecordingTray::set_tooltip(std::string_view icon_id, const std::string& tooltip) {
  std::lock_guard g(m_);
  for (Icon& icon : icons_) {
    if (icon.spec.id == icon_id) {
      icon.spec.tooltip = tooltip;
      return {};
    }
  }
  return fail("no tray icon " + std::string(icon_id));
}

void RecordingTray::fail_create_with(std::string error) {
  std::lock_guard g(m_);
  create_error_ = std::move(error);
}

const RecordingTray::Icon* RecordingTray::find_locked(std::string_view icon_id) const {
  for (const Icon& icon : icons_) {
    if (icon.spec.id == icon_id) return &icon;
  }
  return nullptr;
}

std::vector<TrayEntry> RecordingTray::menu(std::string_view icon_id) const {
  std::lock_guard g(m_);
  const Icon* icon = find_locked(icon_id);
  return icon != nullptr ? icon->spec.menu : std::vector<TrayEntry>{};
}

std::optional<std::string> RecordingTray::label(std::string_view entry_id) const {
  std::lock_guard g(m_);
  for (const Icon& icon : icons_) {
    for (const TrayEntry& e : icon.spec.menu) {
      if (!e.separator && e.id == entry_id) return e.label;
    }
  }
  return std::nullopt;
}

std::optional<std::string> RecordingTray::tooltip(std::string_view icon_id) const {
  std::lock_guard g(m_);
  const Icon* icon = find_locked(icon_id);
  if (icon == nullptr) return std::nullopt;
  return icon->spec.tooltip;
}

std::optional<bool> RecordingTray::menu_on_left_click(std::string_view icon_id) const {
  std::lock_guard g(m_);
  const Icon* icon = find_locked(icon_id);
  if (icon == nullptr) return std::nullopt;
  return icon->spec.menu_on_left_click;
}

std::vector<std::vector<std::uint8_t>> RecordingTray::icon_pngs(std::string_view icon_id) const {
  std::lock_guard g(m_);
  const Icon* icon = find_locked(icon_id);
  return icon != nullptr ? icon->spec.icon_pngs : std::vector<std::vector<std::uint8_t>>{};
}

std::size_t RecordingTray::icon_count() const {
  std::lock_guard g(m_);
  return icons_.size();
}

bool RecordingTray::choose(std::string_view icon_id, std::string_view entry_id) {
  std::function<void(const std::string&)> handler;
  std::string id;
  {
    std::lock_guard g(m_);
    const Icon* icon = find_locked(icon_id);
    if (icon == nullptr) return false;
    for (const TrayEntry& e : icon->spec.menu) {
      if (!e.separator && e.enabled && e.id == entry_id) {
        handler = icon->spec.on_menu;
        id = e.id;
      }
    }
  }
  // Outside the lock: the handler relabels entries.
  if (!handler) return false;
  handler(id);
  return true;
}

void RecordingTray::pointer(std::string_view icon_id, const TrayPointerEvent& event) {
  std::function<void(const TrayPointerEvent&)> handler;
  {
    std::lock_guard g(m_);
    const Icon* icon = find_locked(icon_id);
    if (icon == nullptr) return;
    handler = icon->spec.on_pointer;
  }
  if (handler) handler(event);
}

}  // namespace twk::platform
