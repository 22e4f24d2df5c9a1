#include "core/autostart.h"

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "platform/sim/sim_desktop.h"
#include "support/data_dir.h"

namespace twk::core {
namespace {

namespace sim = platform::sim;
using platform::RegHive;

// The simulated registry, a temporary roaming folder with the old shortcut
// and an autostart folder.
struct Places {
  testing::DataDirScope scope;
  platform::FakeClock clock;
  sim::SimDesktop desk{clock};
  fs::path exe = "/opt/Tarnwick AI/tarnwick";
  fs::path roaming = scope.root() / "roaming";
  fs::path autostart = scope.root() / "config" / "autostart";
  fs::path shortcut = roaming / std::string(kOldStartupShortcut);

  AutostartPlaces places(std::optional<fs::path> exe_path) {
    return AutostartPlaces{desk.registry(), std::move(exe_path), roaming, autostart};
  }
  void set(bool on) { set_autostart(places(exe), on); }
  std::optional<std::string> run_value() const {
    auto v = desk.registry_value(RegHive::kCurrentUser, kRunKey, kRunValueName);
    if (!v) return std::nullopt;
    return utf8::from_utf16(std::get<std::u16string>(*v));
  }
  void put_run_value(const std::u16string& data) {
    desk.registry().set_value(RegHive::kCurrentUser, kRunKey, kRunValueName, platform::RegValue(data));
  }
  void leave_shortcut() {
    fs::create_directories(shortcut.parent_path());
    testing::write_all(shortcut, "lnk");
  }
};

TEST(Autostart, SwitchingOnTwiceWritesTheQuotedPathOnce) {
  Places p;
  p.set(true);
  p.set(true);
  EXPECT_EQ(p.run_value(), "\"/opt/Tarnwick AI/tarnwick\"");
  EXPECT_EQ(p.desk.registry_writes(), 1u);
}

TEST(Autostart, AValueThatDiffersInAnyWayIsRewrittenWithTheQuotedPath) {
  struct Case {
    const char* name;
    std::u16string stored;
  } cases[] = {
      {"moved program", u"\"/old/place/tarnwick\""},
      {"no quotation marks", u"/opt/Tarnwick AI/tarnwick"},
      {"with arguments", u"\"/opt/Tarnwick AI/tarnwick\" --hidden"},
      {"invalid UTF-16", std::u16string(u"\"/opt/Tarnwick AI/tarnwick\"") + char16_t(0xD800)},
      // a value too large for the reader's buffer reads as nothing
      {"larger than the buffer", u"\"" + std::u16string(1100, u'a') + u"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Places p;
    p.put_run_value(c.stored);
    const std::size_t before = p.desk.registry_writes();
    p.set(true);
    EXPECT_EQ(p.desk.registry_writes(), before + 1);
    EXPECT_EQ(p.run_value(), "\"/opt/Tarnwick AI/tarnwick\"");
  }
}

TEST(Autostart, TheReaderSeesAtMostTheBufferWithItsTerminator) {
  Places p;
  // 1,023 units and the terminator fill the 2,048 bytes exactly.
  const std::u16string fits(1023, u'x');
  p.put_run_value(fits);
  EXPECT_EQ(stored_run_value(p.desk.registry()), std::string(1023, 'x'));
  p.put_run_value(fits + u"x");
  EXPECT_EQ(stored_run_value(p.desk.registry()), "");
  p.desk.registry().set_value(RegHive::kCurrentUser, kRunKey, kRunValueName, platform::RegValue(std::uint32_t{1}));
  EXPECT_EQ(stored_run_value(p.desk.registry()), "");
}

TEST(Autostart, EveryCallOnOrOffRemovesTheOldStartupShortcut) {
  for (bool on : {true, false}) {
    SCOPED_TRACE(on);
    Places p;
    p.leave_shortcut();
    p.set(on);
    EXPECT_FALSE(fs::exists(p.shortcut));
  }
  // Without a roaming folder that step is skipped.
  Places p;
  p.leave_shortcut();
  set_autostart(AutostartPlaces{p.desk.registry(), p.exe, std::nullopt, std::nullopt}, true);
  EXPECT_TRUE(fs::exists(p.shortcut));
  EXPECT_TRUE(p.run_value().has_value());
}

TEST(Autostart, SwitchingOffDeletesTheValueAndIsSilentWhenItIsAbsent) {
  Places p;
  p.set(false);  // nothing there
  EXPECT_EQ(p.scope.log(), "");
  p.set(true);
  p.set(false);
  EXPECT_FALSE(p.run_value().has_value());
}

TEST(Autostart, AnUnknownProgramPathWritesNothing) {
  for (std::optional<fs::path> exe : {std::optional<fs::path>(), std::optional<fs::path>(fs::path())}) {
    Places p;
    p.leave_shortcut();
    set_autostart(p.places(exe), true);
    EXPECT_FALSE(p.run_value().has_value());
    EXPECT_EQ(p.desk.registry_writes(), 0u);
    EXPECT_FALSE(fs::exists(p.autostart / std::string(kAutostartEntryName)));
    EXPECT_FALSE(fs::exists(p.shortcut));  // the leftover still goes
    EXPECT_NE(p.scope.log().find("[config] autostart: the program's own path is unknown; nothing written"),
              std::string::npos);
  }
}

TEST(Autostart, AFailedWriteIsLoggedWithItsStatus) {
  Places p;
  p.desk.deny_registry_key(RegHive::kCurrentUser, kRunKey);
  p.set(true);
  EXPECT_NE(p.scope.log().find("[config] autostart: RegSetKeyValueW failed (5)"), std::string::npos) << p.scope.log();
}

TEST(Autostart, TheDesktopEntryIsWrittenReadAndRemoved) {
  Places p;
  const fs::path entry = p.autostart / std::string(kAutostartEntryName);
  p.set(true);
  ASSERT_TRUE(fs::exists(entry));
  EXPECT_EQ(autostart_entry_exec(p.autostart), R"("/opt/Tarnwick AI/tarnwick")");
  const std::string text = testing::read_all(entry);
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=Tarnwick AI\n"), std::string::npos);
  const auto written = fs::last_write_time(entry);
  p.set(true);  // the same entry: untouched
  EXPECT_EQ(fs::last_write_time(entry), written);
  p.set(false);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(autostart_entry_exec(p.autostart).has_value());
  p.set(false);  // already gone
  EXPECT_EQ(p.scope.log(), "");
}

TEST(Autostart, AnEntryEditedByHandOrPointingElsewhereIsRewrittenWithALogLine) {
  for (const char* stored : {"[Desktop Entry]\nExec=/somewhere/else/tarnwick\n", "garbage", ""}) {
    SCOPED_TRACE(stored);
    Places p;
    fs::create_directories(p.autostart);
    testing::write_all(p.autostart / std::string(kAutostartEntryName), stored);
    p.set(true);
    EXPECT_EQ(autostart_entry_exec(p.autostart), R"("/opt/Tarnwick AI/tarnwick")");
    EXPECT_NE(p.scope.log().find("did not start this program; rewritten"), std::string::npos);
  }
}

TEST(Autostart, ExecQuotesTheCharactersADesktopEntryTreatsSpecially) {
  struct Case {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/usr/bin/tarnwick", R"("/usr/bin/tarnwick")"},      {"/home/a b/tarnwick", R"("/home/a b/tarnwick")"},
      {"/home/100%/tarnwick", R"("/home/100%%/tarnwick")"}, {"/home/$HOME/t\"w`k", R"("/home/\\$HOME/t\\"w\\`k")"},
      {"/home/back\\slash", R"("/home/back\\\\slash")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Places p;
    set_autostart(p.places(fs::path(c.path)), true);
    EXPECT_EQ(autostart_entry_exec(p.autostart), c.exec);
  }
}

}  // namespace
}  // namespace twk::core
