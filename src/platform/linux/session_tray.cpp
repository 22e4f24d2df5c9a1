// The tray of a Linux session: a StatusNotifierItem at /StatusNotifierItem
// with its menu (com.canonical.dbusmenu) at /MenuBar, on the session bus,
// announced to the StatusNotifierWatcher whenever one is present. The icon
// goes out as pixmaps decoded from the PNGs it is made with, so it shows
// without an icon theme; each entry's image goes out as its PNG.
//
// Threads: after create() every sd-bus call happens on the "tray-bus"
// thread. Other threads change the model under `m_` and wake that thread
// through an eventfd; it then emits the change signals. Handlers go to the
// owner through `post`, never run on the bus thread.
#include <png.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/diag.h"
#include "platform/tray.h"

namespace twk::platform {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

std::string errno_text(int r) { return std::generic_category().message(r < 0 ? -r : r); }

// The largest picture taken from a PNG: a notification area or a menu never
// draws more, and a bigger one would only cost memory.
constexpr std::uint32_t kMaxPictureSide = 512;

// One size of the item's icon: ARGB32 pixels in network byte order, rows top
// to bottom, not premultiplied (the StatusNotifierItem pixmap format).
struct Pixmap {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> argb;
};

// `png` decoded into the item's pixmap format; nullopt when it does not
// decode or is larger than the tray draws.
std::optional<Pixmap> pixmap_from_png(const std::vector<std::uint8_t>& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) return std::nullopt;
  if (image.width == 0 || image.height == 0 || image.width > kMaxPictureSide || image.height > kMaxPictureSide) {
    png_image_free(&image);
    return std::nullopt;
  }
  // A, R, G, B in memory order is ARGB32 in network byte order.
  image.format = PNG_FORMAT_ARGB;
  Pixmap out;
  out.width = static_cast<std::int32_t>(image.width);
  out.height = static_cast<std::int32_t>(image.height);
  out.argb.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, out.argb.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

class SessionTray final : public Tray {
 public:
  explicit SessionTray(TrayPost post) : post_(std::move(post)) {}
  // The program keeps its tray for its whole life; the object is never
  // destroyed while the bus thread runs.
  ~SessionTray() override = default;
  SessionTray(const SessionTray&) = delete;
  SessionTray& operator=(const SessionTray&) = delete;

  Status create(TrayIconSpec spec) override;
  bool has_icon(std::string_view icon_id) const override;
  Status set_label(std::string_view entry_id, const std::string& label) override;
  Status set_tooltip(std::string_view icon_id, const std::string& tooltip) override;

  // sd-bus callbacks (the vtables below name them).
  static int get_item_property(sd_bus* bus, const char* path, const char* interface, const char* property,
                               sd_bus_message* reply, void* userdata, sd_bus_error* error);
  static int get_menu_property(sd_bus* bus, const char* path, const char* interface, const char* property,
                               sd_bus_message* reply, void* userdata, sd_bus_error* error);
  static int on_activate(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int on_secondary_activate(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int on_context_menu(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int on_scroll(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int on_get_layout(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int on_get_group_properties(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int on_get_property(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int on_event(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int on_event_group(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int on_about_to_show(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int on_about_to_show_group(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int on_name_owner_changed(sd_bus_message* m, void* userdata, sd_bus_error* error);

 private:
  void pointer(TrayButton button);
  void menu_clicked(std::int32_t item);
  int append_item(sd_bus_message* m, std::int32_t item) const;   // m_ held
  int append_props(sd_bus_message* m, std::int32_t item) const;  // m_ held
  void register_with_watcher();
  void run_bus();
  void wake();

  TrayPost post_;
  mutable std::mutex m_;
  TrayIconSpec spec_;
  std::vector<Pixmap> icon_;  // the icon's sizes, fixed at create()
  bool created_ = false;
  std::uint32_t revision_ = 1;
  std::string bus_name_;
  sd_bus* bus_ = nullptr;
  sd_bus_slot* item_slot_ = nullptr;
  sd_bus_slot* menu_slot_ = nullptr;
  int wake_fd_ = -1;
  std::atomic<bool> layout_changed_{false};
  std::atomic<bool> tooltip_changed_{false};
};

const sd_bus_vtable kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", &SessionTray::get_item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", &SessionTray::get_item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", &SessionTray::get_item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", &SessionTray::get_item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("WindowId", "i", &SessionTray::get_item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", &SessionTray::get_item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", &SessionTray::get_item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", &SessionTray::get_item_property, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", &SessionTray::get_item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", &SessionTray::get_item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", &SessionTray::on_activate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", &SessionTray::on_secondary_activate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", &SessionTray::on_context_menu, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", &SessionTray::on_scroll, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", &SessionTray::get_menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", &SessionTray::get_menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", &SessionTray::get_menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", &SessionTray::get_menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", &SessionTray::on_get_layout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", &SessionTray::on_get_group_properties,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", &SessionTray::on_get_property, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", &SessionTray::on_event, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", &SessionTray::on_event_group, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", &SessionTray::on_about_to_show, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", &SessionTray::on_about_to_show_group, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END,
};

int SessionTray::get_item_property(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                                   const char* property, sd_bus_message* reply, void* userdata,
                                   sd_bus_error* /*error*/) {
  auto* self = static_cast<SessionTray*>(userdata);
  const std::string p = property;
  if (p == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
  if (p == "Id") return sd_bus_message_append(reply, "s", "tarnwick-ai");
  if (p == "Title") return sd_bus_message_append(reply, "s", "Tarnwick AI");
  if (p == "Status") return sd_bus_message_append(reply, "s", "Active");
  if (p == "WindowId") return sd_bus_message_append(reply, "i", 0);
  if (p == "IconName") return sd_bus_message_append(reply, "s", "");
  if (p == "ItemIsMenu") return sd_bus_message_append(reply, "b", 0);
  if (p == "Menu") return sd_bus_message_append(reply, "o", kMenuPath);
  if (p == "IconPixmap") {
    // Fixed once created; read without the lock.
    int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
    for (const Pixmap& px : self->icon_) {
      if (r >= 0) r = sd_bus_message_open_container(reply, 'r', "iiay");
      if (r >= 0) r = sd_bus_message_append(reply, "ii", px.width, px.height);
      if (r >= 0) r = sd_bus_message_append_array(reply, 'y', px.argb.data(), px.argb.size());
      if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
  }
  if (p == "ToolTip") {
    std::string tooltip;
    {
      std::lock_guard g(self->m_);
      tooltip = self->spec_.tooltip;
    }
    // No icon name and no pixmaps of its own: the panel shows the item's.
    return sd_bus_message_append(reply, "(sa(iiay)ss)", "", 0, tooltip.c_str(), "");
  }
  return -ENOENT;
}

int SessionTray::get_menu_property(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                                   const char* property, sd_bus_message* reply, void* /*userdata*/,
                                   sd_bus_error* /*error*/) {
  const std::string p = property;
  if (p == "Version") return sd_bus_message_append(reply, "u", 3U);
  if (p == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
  if (p == "Status") return sd_bus_message_append(reply, "s", "normal");
  if (p == "IconThemePath") return sd_bus_message_append(reply, "as", 0);
  return -ENOENT;
}

void SessionTray::pointer(TrayButton button) {
  std::function<void(const TrayPointerEvent&)> handler;
  {
    std::lock_guard g(m_);
    handler = spec_.on_pointer;
  }
  if (!handler) return;
  // A panel reports a whole click: the press and the release.
  const TrayPointerEvent down{TrayPointerKind::kClick, button, false};
  const TrayPointerEvent up{TrayPointerKind::kClick, button, true};
  if (!post_([handler, down, up] {
        handler(down);
        handler(up);
      })) {
    diag("[tray] click on the tray icon ignored: the program is quitting");
  }
}

int SessionTray::on_activate(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
  static_cast<SessionTray*>(userdata)->pointer(TrayButton::kLeft);
  return sd_bus_reply_method_return(m, "");
}

int SessionTray::on_secondary_activate(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
  static_cast<SessionTray*>(userdata)->pointer(TrayButton::kMiddle);
  return sd_bus_reply_method_return(m, "");
}

int SessionTray::on_context_menu(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
  // The panel shows the exported menu itself.
  static_cast<SessionTray*>(userdata)->pointer(TrayButton::kRight);
  return sd_bus_reply_method_return(m, "");
}

int SessionTray::on_scroll(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
  return sd_bus_reply_method_return(m, "");
}

// Item ids: 0 is the root, entry i of the menu is i + 1.
int SessionTray::append_props(sd_bus_message* m, std::int32_t item) const {
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r < 0) return r;
  if (item == 0) {
    r = sd_bus_message_append(m, "{sv}", "children-display", "s", "submenu");
  } else {
    const TrayEntry& e = spec_.menu[static_cast<std::size_t>(item - 1)];
    if (e.separator) {
      r = sd_bus_message_append(m, "{sv}", "type", "s", "separator");
    } else {
      r = sd_bus_message_append(m, "{sv}{sv}{sv}", "label", "s", e.label.c_str(), "enabled", "b",
                                static_cast<int>(e.enabled), "visible", "b", 1);
      if (r >= 0 && !e.image_png.empty()) {
        r = sd_bus_message_open_container(m, 'e', "sv");
        if (r >= 0) r = sd_bus_message_append(m, "s", "icon-data");
        if (r >= 0) r = sd_bus_message_open_container(m, 'v', "ay");
        if (r >= 0) r = sd_bus_message_append_array(m, 'y', e.image_png.data(), e.image_png.size());
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
      }
    }
  }
  if (r < 0) return r;
  return sd_bus_message_close_container(m);
}

int SessionTray::append_item(sd_bus_message* m, std::int32_t item) const {
  int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
  if (r >= 0) r = sd_bus_message_append(m, "i", item);
  if (r >= 0) r = append_props(m, item);
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
  if (r >= 0 && item == 0) {
    for (std::size_t i = 0; i < spec_.menu.size() && r >= 0; ++i) {
      r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
      if (r >= 0) r = append_item(m, static_cast<std::int32_t>(i + 1));
      if (r >= 0) r = sd_bus_message_close_container(m);
    }
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

int SessionTray::on_get_layout(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto* self = static_cast<SessionTray*>(userdata);
  std::int32_t parent = 0;
  std::int32_t depth = 0;
  int r = sd_bus_message_read(m, "ii", &parent, &depth);
  if (r < 0) return r;
  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(m, &reply);
  if (r < 0) return r;
  {
    std::lock_guard g(self->m_);
    if (parent < 0 || static_cast<std::size_t>(parent) > self->spec_.menu.size()) {
      sd_bus_message_unref(reply);
      return sd_bus_error_set(error, "com.canonical.dbusmenu.Error.UnknownId", "no such menu item");
    }
    r = sd_bus_message_append(reply, "u", self->revision_);
    if (r >= 0) r = self->append_item(reply, parent);
  }
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int SessionTray::on_get_group_properties(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
  auto* self = static_cast<SessionTray*>(userdata);
  const std::int32_t* ids = nullptr;
  std::size_t size = 0;
  int r = sd_bus_message_read_array(m, 'i', reinterpret_cast<const void**>(&ids), &size);
  if (r < 0) return r;
  const std::vector<std::int32_t> wanted(ids, ids + size / sizeof(std::int32_t));
  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(m, &reply);
  if (r < 0) return r;
  {
    std::lock_guard g(self->m_);
    r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
    for (std::size_t i = 0; r >= 0 && i <= self->spec_.menu.size(); ++i) {
      const auto id = static_cast<std::int32_t>(i);
      if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), id) == wanted.end()) continue;
      r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
      if (r >= 0) r = sd_bus_message_append(reply, "i", id);
      if (r >= 0) r = self->append_props(reply, id);
      if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
  }
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int SessionTray::on_get_property(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto* self = static_cast<SessionTray*>(userdata);
  std::int32_t id = 0;
  const char* name = nullptr;
  int r = sd_bus_message_read(m, "is", &id, &name);
  if (r < 0) return r;
  std::lock_guard g(self->m_);
  if (id <= 0 || static_cast<std::size_t>(id) > self->spec_.menu.size()) {
    return sd_bus_error_set(error, "com.canonical.dbusmenu.Error.UnknownId", "no such menu item");
  }
  const TrayEntry& e = self->spec_.menu[static_cast<std::size_t>(id - 1)];
  const std::string n = name;
  if (n == "label") return sd_bus_reply_method_return(m, "v", "s", e.label.c_str());
  if (n == "enabled") return sd_bus_reply_method_return(m, "v", "b", static_cast<int>(e.enabled));
  if (n == "type") return sd_bus_reply_method_return(m, "v", "s", e.separator ? "separator" : "standard");
  if (n == "icon-data" && !e.image_png.empty()) {
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'v', "ay");
    if (r >= 0) r = sd_bus_message_append_array(reply, 'y', e.image_png.data(), e.image_png.size());
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }
  return sd_bus_error_set(error, "com.canonical.dbusmenu.Error.UnknownProperty", "no such property");
}

void SessionTray::menu_clicked(std::int32_t item) {
  std::function<void(const std::string&)> handler;
  std::string id;
  {
    std::lock_guard g(m_);
    if (item <= 0 || static_cast<std::size_t>(item) > spec_.menu.size()) return;
    const TrayEntry& e = spec_.menu[static_cast<std::size_t>(item - 1)];
    if (e.separator || !e.enabled) return;
    handler = spec_.on_menu;
    id = e.id;
  }
  if (!handler) return;
  if (!post_([handler, id] { handler(id); })) {
    diag("[tray] menu choice " + id + " ignored: the program is quitting");
  }
}

int SessionTray::on_event(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
  auto* self = static_cast<SessionTray*>(userdata);
  std::int32_t id = 0;
  const char* event = nullptr;
  int r = sd_bus_message_read(m, "is", &id, &event);
  if (r < 0) return r;
  // The reply goes out first: the chosen entry may end the program.
  const bool clicked = std::string(event) == "clicked";
  r = sd_bus_reply_method_return(m, "");
  (void)sd_bus_flush(sd_bus_message_get_bus(m));
  if (clicked) self->menu_clicked(id);
  return r;
}

int SessionTray::on_event_group(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
  auto* self = static_cast<SessionTray*>(userdata);
  int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
    std::int32_t id = 0;
    const char* event = nullptr;
    r = sd_bus_message_read(m, "is", &id, &event);
    if (r < 0) return r;
    const bool clicked = std::string(event) == "clicked";
    r = sd_bus_message_skip(m, "vu");
    if (r < 0) return r;
    r = sd_bus_message_exit_container(m);
    if (r < 0) return r;
    if (clicked) self->menu_clicked(id);
  }
  if (r < 0) return r;
  return sd_bus_reply_method_return(m, "ai", 0);
}

int SessionTray::on_about_to_show(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
  return sd_bus_reply_method_return(m, "b", 0);
}

int SessionTray::on_about_to_show_group(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
  return sd_bus_reply_method_return(m, "aiai", 0, 0);
}

int SessionTray::on_name_owner_changed(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
  if (std::string(name) == kWatcherName && new_owner != nullptr && *new_owner != '\0') {
    static_cast<SessionTray*>(userdata)->register_with_watcher();
  }
  return 0;
}

void SessionTray::register_with_watcher() {
  // Asynchronous: a watcher that is slow to answer never holds the bus
  // thread; one that is absent is announced to later.
  const int r = sd_bus_call_method_async(bus_, nullptr, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                                         "RegisterStatusNotifierItem", nullptr, nullptr, "s", bus_name_.c_str());
  if (r < 0) diag("[tray] could not announce the tray item: " + errno_text(r));
}

Status SessionTray::create(TrayIconSpec spec) {
  std::lock_guard g(m_);
  if (created_) return fail("a tray icon exists already");
  spec_ = std::move(spec);
  created_ = true;
  for (const auto& png : spec_.icon_pngs) {
    if (auto px = pixmap_from_png(png)) {
      icon_.push_back(std::move(*px));
    } else {
      diag("[tray] a size of the tray icon does not decode as PNG: left out");
    }
  }
  // An entry's image that does not decode is left out; the entry stays.
  for (TrayEntry& e : spec_.menu) {
    if (!e.image_png.empty() && !pixmap_from_png(e.image_png)) {
      diag("[tray] the image of the menu entry " + e.id + " does not decode as PNG: shown without it");
      e.image_png.clear();
    }
  }
  int r = sd_bus_open_user(&bus_);
  if (r < 0) {
    bus_ = nullptr;
    diag("[tray] no session bus (" + errno_text(r) + "): no tray icon; the program runs on without one");
    return {};
  }
  bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  r = sd_bus_add_object_vtable(bus_, &item_slot_, kItemPath, kItemInterface, kItemVtable, this);
  if (r >= 0) r = sd_bus_add_object_vtable(bus_, &menu_slot_, kMenuPath, kMenuInterface, kMenuVtable, this);
  if (r >= 0) r = sd_bus_request_name(bus_, bus_name_.c_str(), 0);
  if (r >= 0) {
    r = sd_bus_match_signal(bus_, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "NameOwnerChanged", &SessionTray::on_name_owner_changed, this);
  }
  if (r >= 0) {
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) r = -errno;
  }
  if (r < 0) {
    diag("[tray] could not export the tray item on the session bus (" + errno_text(r) +
         "): no tray icon; the program runs on without one");
    bus_ = sd_bus_flush_close_unref(bus_);
    return {};
  }
  register_with_watcher();
  try {
    std::thread([this] { run_bus(); }).detach();
  } catch (const std::exception& e) {
    diag(std::string("[crash] tray-bus failed: ") + e.what());
    bus_ = sd_bus_flush_close_unref(bus_);
  }
  return {};
}

void SessionTray::wake() {
  if (wake_fd_ < 0) return;
  const std::uint64_t one = 1;
  (void)::write(wake_fd_, &one, sizeof(one));
}

void SessionTray::run_bus() {
  for (;;) {
    int r = sd_bus_process(bus_, nullptr);
    if (r < 0) {
      diag("[tray] the session bus went away (" + errno_text(r) + "): the tray icon is gone; the program runs on");
      return;
    }
    if (r > 0) continue;
    if (layout_changed_.exchange(false)) {
      std::uint32_t revision = 0;
      {
        std::lock_guard g(m_);
        revision = revision_;
      }
      (void)sd_bus_emit_signal(bus_, kMenuPath, kMenuInterface, "LayoutUpdated", "ui", revision, 0);
      continue;
    }
    if (tooltip_changed_.exchange(false)) {
      (void)sd_bus_emit_signal(bus_, kItemPath, kItemInterface, "NewToolTip", "");
      continue;
    }
    const int events = sd_bus_get_events(bus_);
    if (events < 0) {
      diag("[tray] the session bus went away (" + errno_text(events) + "): the tray icon is gone; the program runs on");
      return;
    }
    std::uint64_t usec = 0;
    int timeout_ms = -1;
    if (sd_bus_get_timeout(bus_, &usec) >= 0 && usec != UINT64_MAX) {
      timeout_ms = 1000;  // a deadline of a pending call; look again soon
    }
    pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(events), 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, timeout_ms) < 0 && errno != EINTR) {
      diag("[tray] waiting on the session bus failed (" + errno_text(errno) + "): the tray icon is gone");
      return;
    }
    if ((fds[1].revents & POLLIN) != 0) {
      std::uint64_t n = 0;
      (void)::read(wake_fd_, &n, sizeof(n));
    }
  }
}

bool SessionTray::has_icon(std::string_view icon_id) const {
  std::lock_guard g(m_);
  return created_ && spec_.id == icon_id;
}

Status SessionTray::set_label(std::string_view entry_id, const std::string& label) {
  {
    std::lock_guard g(m_);
    auto it = std::find_if(spec_.menu.begin(), spec_.menu.end(),
                           [&](const TrayEntry& e) { return !e.separator && e.id == entry_id; });
    if (it == spec_.menu.end()) return fail("no tray menu entry " + std::string(entry_id));
    if (it->label == label) return {};
    it->label = label;
    ++revision_;
  }
  layout_changed_.store(true);
  wake();
  return {};
}

Status SessionTray::set_tooltip(std::string_view icon_id, const std::string& tooltip) {
  {
    std::lock_guard g(m_);
    if (!created_ || spec_.id != icon_id) return fail("no tray icon " + std::string(icon_id));
    spec_.tooltip = tooltip;
  }
  tooltip_changed_.store(true);
  wake();
  return {};
}

}  // namespace

std::unique_ptr<Tray> make_session_tray(TrayPost post) { return std::make_unique<SessionTray>(std::move(post)); }

}  // namespace twk::platform
