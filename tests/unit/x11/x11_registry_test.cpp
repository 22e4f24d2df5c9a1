// The registry values the X11 desktop answers itself, and the store for
// every other value.
#include "platform/x11/x11_registry.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

namespace twk::platform::x11 {
namespace {

class MapStore final : public Registry {
 public:
  RegRead read_value(RegHive hive, std::u16string_view key, std::u16string_view name) override {
    auto it = values.find({hive, std::u16string(key), std::u16string(name)});
    if (it == values.end()) return {reg_status::kNotFound, {}};
    return {reg_status::kOk, it->second};
  }
  std::uint32_t set_value(RegHive hive, std::u16string_view key, std::u16string_view name,
                          const RegValue& value) override {
    values[{hive, std::u16string(key), std::u16string(name)}] = value;
    return reg_status::kOk;
  }
  std::uint32_t delete_value(RegHive hive, std::u16string_view key, std::u16string_view name) override {
    return values.erase({hive, std::u16string(key), std::u16string(name)}) ? reg_status::kOk : reg_status::kNotFound;
  }
  std::map<std::tuple<RegHive, std::u16string, std::u16string>, RegValue> values;
};

constexpr std::u16string_view kAccessibility = u"Software\\Microsoft\\Accessibility";

TEST(X11Registry, TheBuildNumberGivesTheRoundedLook) {
  MapStore store;
  X11Registry reg(store, [] { return std::optional<double>(); });
  for (auto key :
       {u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", u"software\\microsoft\\windows nt\\currentversion"}) {
    RegRead r = reg.read_value(RegHive::kLocalMachine, key, u"CurrentBuildNumber");
    EXPECT_EQ(r.status, reg_status::kOk);
    EXPECT_EQ(std::get<std::u16string>(r.value), kLinuxBuildNumber);
  }
  // Not for the user's hive.
  EXPECT_EQ(
      reg.read_value(RegHive::kCurrentUser, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", u"CurrentBuildNumber")
          .status,
      reg_status::kNotFound);
}

TEST(X11Registry, TextScaleFromTheDesktopElseNone) {
  struct Case {
    const char* name;
    std::optional<double> desktop;
    std::uint32_t status;
    std::uint32_t percent;
  } const cases[] = {
      {"none offered", std::nullopt, reg_status::kNotFound, 0},
      {"125 %", 1.25, reg_status::kOk, 125},
      {"rounded", 1.333, reg_status::kOk, 133},
      {"smaller text reads as none", 0.8, reg_status::kOk, 100},
      {"kept at 225 %", 3.0, reg_status::kOk, 225},
      {"nonsense", -1.0, reg_status::kNotFound, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MapStore store;
    X11Registry reg(store, [&c] { return c.desktop; });
    RegRead r = reg.read_value(RegHive::kCurrentUser, kAccessibility, u"TextScaleFactor");
    EXPECT_EQ(r.status, c.status);
    if (c.status == reg_status::kOk) EXPECT_EQ(std::get<std::uint32_t>(r.value), c.percent);
  }
}

TEST(X11Registry, EveryOtherValueIsTheStores) {
  MapStore store;
  X11Registry reg(store, [] { return std::optional<double>(); });
  const std::u16string run = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  EXPECT_EQ(reg.read_value(RegHive::kCurrentUser, run, u"App").status, reg_status::kNotFound);
  EXPECT_EQ(reg.set_value(RegHive::kCurrentUser, run, u"App", RegValue(std::u16string(u"\"/usr/bin/app\""))),
            reg_status::kOk);
  EXPECT_EQ(std::get<std::u16string>(reg.read_value(RegHive::kCurrentUser, run, u"App").value), u"\"/usr/bin/app\"");
  EXPECT_EQ(store.values.size(), 1u);
  EXPECT_EQ(reg.delete_value(RegHive::kCurrentUser, run, u"App"), reg_status::kOk);
  EXPECT_TRUE(store.values.empty());
}

}  // namespace
}  // namespace twk::platform::x11
