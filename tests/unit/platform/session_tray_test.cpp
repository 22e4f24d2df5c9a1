// The session tray on a private session bus, read as a panel reads it: each
// entry's picture as dbusmenu icon-data, the icon as StatusNotifierItem
// pixmaps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/tray.h"
#include "support/diag_capture.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"

namespace twk::platform {
namespace {

using namespace std::chrono_literals;

// DBUS_SESSION_BUS_ADDRESS set for one scope.
class SessionBusAddress {
 public:
  explicit SessionBusAddress(const std::string& address) {
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) old_ = old;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  ~SessionBusAddress() {
    if (old_) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", old_->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }
  SessionBusAddress(const SessionBusAddress&) = delete;
  SessionBusAddress& operator=(const SessionBusAddress&) = delete;

 private:
  std::optional<std::string> old_;
};

// The program keeps its tray for its whole life and its bus thread uses it
// until the bus goes: a test's tray is kept the same way (the private bus
// ending at the end of the test ends the thread).
Tray& kept_session_tray() {
  static auto* kept = new std::vector<std::unique_ptr<Tray>>();
  kept->push_back(make_session_tray([](std::function<void()> fn) {
    fn();
    return true;
  }));
  return *kept->back();
}

TrayEntry entry(std::string id, std::vector<std::uint8_t> png = {}) {
  TrayEntry e;
  e.id = id;
  e.label = id;
  e.image_png = std::move(png);
  return e;
}

TEST(SessionTray, EntriesCarryTheirPngAsIconDataAndTheIconGoesOutAsArgbPixmapsOfEachSize) {
  if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "no dbus-daemon";
  testing::TempDir dir;
  testing::PrivateBus daemon(dir.path());
  ASSERT_FALSE(daemon.address.empty());
  SessionBusAddress address(daemon.address);
  testing::DiagCapture diag;

  // Two sizes of an icon with known pixels (R, G, B, A), and one that is not
  // a PNG at all.
  const std::vector<std::uint8_t> small_rgba = {0x11, 0x22, 0x33, 0x80, 0xFF, 0x00, 0x7F, 0xFF};
  std::vector<std::uint8_t> big_rgba(std::size_t{3} * 3 * 4);
  for (std::size_t i = 0; i < big_rgba.size(); ++i) big_rgba[i] = static_cast<std::uint8_t>(i * 7);
  const auto small = testing::encode_png(2, 1, small_rgba);
  const auto big = testing::encode_png(3, 3, big_rgba);
  ASSERT_FALSE(small.empty());
  ASSERT_FALSE(big.empty());
  const std::vector<std::uint8_t> not_png = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  auto truncated = big;
  truncated.resize(truncated.size() / 2);

  TrayIconSpec spec;
  spec.id = "main-tray";
  spec.tooltip = "tip";
  spec.icon_pngs = {small, not_png, big};
  TrayEntry separator;
  separator.separator = true;
  spec.menu = {entry("pictured", big), entry("garbled", not_png), entry("cut", truncated), separator, entry("plain")};
  ASSERT_TRUE(kept_session_tray().create(std::move(spec)));

  testing::BusClient client(daemon.address);
  ASSERT_NE(client.bus, nullptr);
  const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  ASSERT_TRUE(client.wait_for_owner(name, 10s));

  // The picture goes out byte for byte; one that does not decode is left
  // out and its entry stays.
  const auto entries = client.menu_entries(name);
  ASSERT_EQ(entries.size(), 5u);
  struct Want {
    const char* label;
    std::optional<std::vector<std::uint8_t>> icon_data;
  } want[] = {{"pictured", big},
              {"garbled", std::nullopt},
              {"cut", std::nullopt},
              {"---", std::nullopt},
              {"plain", std::nullopt}};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].label, want[i].label);
    EXPECT_EQ(entries[i].icon_data, want[i].icon_data) << want[i].label;
  }
  EXPECT_EQ(client.entry_bytes(name, entries[0].id, "icon-data"), std::optional(big));
  EXPECT_EQ(client.entry_bytes(name, entries[1].id, "icon-data"), std::nullopt);

  // The icon: the sizes that decode, each as A, R, G, B bytes row by row.
  const auto pixmaps = client.icon_pixmaps(name);
  ASSERT_TRUE(pixmaps);
  ASSERT_EQ(pixmaps->size(), 2u);
  EXPECT_EQ((*pixmaps)[0].width, 2);
  EXPECT_EQ((*pixmaps)[0].height, 1);
  EXPECT_EQ((*pixmaps)[0].argb, (std::vector<std::uint8_t>{0x80, 0x11, 0x22, 0x33, 0xFF, 0xFF, 0x00, 0x7F}));
  std::vector<std::uint8_t> big_argb;
  for (std::size_t i = 0; i < big_rgba.size(); i += 4) {
    big_argb.insert(big_argb.end(), {big_rgba[i + 3], big_rgba[i], big_rgba[i + 1], big_rgba[i + 2]});
  }
  EXPECT_EQ((*pixmaps)[1].width, 3);
  EXPECT_EQ((*pixmaps)[1].height, 3);
  EXPECT_EQ((*pixmaps)[1].argb, big_argb);

  const auto lines = diag.lines();
  const auto logged = [&](const std::string& text) {
    for (const auto& l : lines) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(logged("[tray] a size of the tray icon does not decode as PNG")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(logged("[tray] the image of the menu entry garbled does not decode as PNG"));
  EXPECT_TRUE(logged("[tray] the image of the menu entry cut does not decode as PNG"));
}

}  // namespace
}  // namespace twk::platform
