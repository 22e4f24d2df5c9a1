// A private session bus and a client that reads the tray from it as a panel
// does: the StatusNotifierItem's properties and its dbusmenu layout with each
// entry's label and image.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/png.h"

extern char** environ;

namespace twk::testing {

// A private `dbus-daemon --session` on a socket in `dir`, ended with the
// object.
struct PrivateBus {
  pid_t pid = -1;
  std::string address;

  explicit PrivateBus(const std::filesystem::path& dir) {
    const std::string listen = "--address=unix:path=" + (dir / "bus").string();
    std::vector<std::string> args = {"/usr/bin/dbus-daemon", "--session", "--nofork",
                                     "--nopidfile",          listen,      "--print-address=1"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
      pid = -1;
      ::close(fds[0]);
      return;
    }
    // The daemon prints its address once it listens.
    char c = 0;
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, 10'000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') address.push_back(c);
    ::close(fds[0]);
  }
  ~PrivateBus() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
};

// One top-level entry of the tray's menu as the panel reads it.
struct MenuEntry {
  std::int32_t id = 0;
  std::string label;  // "---" for a separator
  std::optional<std::vector<std::uint8_t>> icon_data;
};

// One size of the item's IconPixmap.
struct Pixmap {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> argb;
};

// A client connection to the private bus.
struct BusClient {
  sd_bus* bus = nullptr;
  explicit BusClient(const std::string& address) {
    if (sd_bus_new(&bus) < 0) return;
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
      bus = sd_bus_flush_close_unref(bus);
    }
  }
  ~BusClient() { sd_bus_flush_close_unref(bus); }
  BusClient(const BusClient&) = delete;
  BusClient& operator=(const BusClient&) = delete;

  bool has_owner(const std::string& name) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int owned = 0;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                           &error, &reply, "s", name.c_str()) >= 0) {
      (void)sd_bus_message_read(reply, "b", &owned);
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return owned != 0;
  }

  // Waits up to `limit` for `name` to be owned on the bus.
  bool wait_for_owner(const std::string& name, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!has_owner(name)) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  std::string string_property(const std::string& name, const char* path, const char* interface, const char* property,
                              const char* type = "s") {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::string out;
    if (sd_bus_get_property(bus, name.c_str(), path, interface, property, &error, &reply, type) >= 0) {
      const char* v = nullptr;
      if (sd_bus_message_read(reply, type, &v) >= 0 && v != nullptr) out = v;
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return out;
  }

  // The item's IconPixmap; nullopt when it cannot be read.
  std::optional<std::vector<Pixmap>> icon_pixmaps(const std::string& name) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::optional<std::vector<Pixmap>> out;
    if (sd_bus_get_property(bus, name.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap",
                            &error, &reply, "a(iiay)") >= 0 &&
        sd_bus_message_enter_container(reply, 'a', "(iiay)") >= 0) {
      out.emplace();
      while (sd_bus_message_enter_container(reply, 'r', "iiay") > 0) {
        Pixmap px;
        const void* data = nullptr;
        std::size_t size = 0;
        sd_bus_message_read(reply, "ii", &px.width, &px.height);
        sd_bus_message_read_array(reply, 'y', &data, &size);
        if (size > 0)
          px.argb.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
        sd_bus_message_exit_container(reply);
        out->push_back(std::move(px));
      }
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return out;
  }

  // The menu's top-level entries as GetLayout gives them.
  std::vector<MenuEntry> menu_entries(const std::string& name) {
    std::vector<MenuEntry> out;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, name.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout", &error, &reply, "iias",
                           0, -1, 0) < 0) {
      sd_bus_error_free(&error);
      return out;
    }
    std::uint32_t revision = 0;
    std::int32_t root = 0;
    sd_bus_message_read(reply, "u", &revision);
    sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
    sd_bus_message_read(reply, "i", &root);
    sd_bus_message_skip(reply, "a{sv}");
    sd_bus_message_enter_container(reply, 'a', "v");
    while (sd_bus_message_enter_container(reply, 'v', "(ia{sv}av)") > 0) {
      sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
      MenuEntry entry;
      entry.label = "---";
      sd_bus_message_read(reply, "i", &entry.id);
      sd_bus_message_enter_container(reply, 'a', "{sv}");
      while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
        const char* key = nullptr;
        sd_bus_message_read(reply, "s", &key);
        const std::string k = key;
        if (k == "label") {
          const char* text = nullptr;
          sd_bus_message_read(reply, "v", "s", &text);
          entry.label = text;
        } else if (k == "icon-data") {
          const void* data = nullptr;
          std::size_t size = 0;
          sd_bus_message_enter_container(reply, 'v', "ay");
          sd_bus_message_read_array(reply, 'y', &data, &size);
          sd_bus_message_exit_container(reply);
          entry.icon_data.emplace();
          if (size > 0) {
            entry.icon_data->assign(static_cast<const std::uint8_t*>(data),
                                    static_cast<const std::uint8_t*>(data) + size);
          }
        } else {
          sd_bus_message_skip(reply, "v");
        }
        sd_bus_message_exit_container(reply);
      }
      sd_bus_message_exit_container(reply);
      sd_bus_message_skip(reply, "av");
      sd_bus_message_exit_container(reply);
      sd_bus_message_exit_container(reply);
      out.push_back(std::move(entry));
    }
    sd_bus_message_unref(reply);
    return out;
  }

  // The menu's top-level entries: (item id, label or "---" for a separator).
  std::vector<std::pair<std::int32_t, std::string>> menu(const std::string& name) {
    std::vector<std::pair<std::int32_t, std::string>> out;
    for (const MenuEntry& e : menu_entries(name)) out.emplace_back(e.id, e.label);
    return out;
  }

  // GetProperty of one entry's `property` holding bytes; nullopt on an error.
  std::optional<std::vector<std::uint8_t>> entry_bytes(const std::string& name, std::int32_t id, const char* property) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::optional<std::vector<std::uint8_t>> out;
    if (sd_bus_call_method(bus, name.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetProperty", &error, &reply, "is",
                           id, property) >= 0 &&
        sd_bus_message_enter_container(reply, 'v', "ay") >= 0) {
      const void* data = nullptr;
      std::size_t size = 0;
      if (sd_bus_message_read_array(reply, 'y', &data, &size) >= 0) {
        out.emplace();
        if (size > 0)
          out->assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
      }
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return out;
  }

  bool click(const std::string& name, std::int32_t id) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call_method(bus, name.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event", &error, nullptr,
                                     "isvu", id, "clicked", "i", 0, 0U);
    sd_bus_error_free(&error);
    return r >= 0;
  }
};

}  // namespace twk::testing
