// The desktop's accessibility switch against the session's bus and its bus
// launcher (which keeps the switch as a lasting setting): switched on and
// recorded before, switched back and unrecorded at the quit, left on with
// its record across a restart, the person's own setting left alone, and a
// bus that never answers costing the quit no more than the switch's own
// time-out. Every case leaves the session's setting on, as the session made
// it for the applications of the other cases.
#include "platform/x11/accessibility_switch.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "x11/support/x11_session.h"

namespace twk::platform::x11 {
namespace {

using namespace std::chrono_literals;
using x11test::Child;
using x11test::run;
using x11test::wait_for;

std::vector<std::string> status_call(const std::string& method) {
  return {"gdbus",         "call",     "--session", "--dest",          "org.a11y.Bus", "--object-path",
          "/org/a11y/bus", "--method", method,      "org.a11y.Status", "IsEnabled"};
}

bool enabled() {
  return run(status_call("org.freedesktop.DBus.Properties.Get")).out.find("<true>") != std::string::npos;
}

void set_enabled(bool on) {
  auto call = status_call("org.freedesktop.DBus.Properties.Set");
  call.push_back(on ? "<true>" : "<false>");
  ASSERT_EQ(run(call).exit_code, 0);
  ASSERT_EQ(enabled(), on);
}

// A data folder of the case's own, and the session's setting on again after it.
class AccessibilitySwitch_ : public ::testing::Test {
 protected:
  void SetUp() override {
    // A short name: a case puts a bus's socket in it, and a socket's path
    // has room for about a hundred bytes.
    std::string made = (std::filesystem::temp_directory_path() / "twk-a11y-XXXXXX").string();
    ASSERT_NE(::mkdtemp(made.data()), nullptr);
    folder_ = made;
  }
  void TearDown() override {
    if (folder_.empty()) return;
    set_enabled(true);
    std::filesystem::remove_all(folder_);
  }
  const std::filesystem::path& folder() const { return folder_; }
  bool recorded() const { return std::filesystem::exists(folder_ / kAccessibilityRecordName); }

 private:
  std::filesystem::path folder_;
};

TEST_F(AccessibilitySwitch_, OffIsRecordedSwitchedOnAndAtTheQuitSwitchedBackAndUnrecorded) {
  set_enabled(false);
  AccessibilitySwitch setting(folder());
  EXPECT_TRUE(setting.ours());
  EXPECT_TRUE(enabled());
  EXPECT_TRUE(recorded());
  setting.end(DesktopEnding::kQuit, std::chrono::steady_clock::now() + 3s);
  EXPECT_FALSE(enabled());
  EXPECT_FALSE(recorded());
  // Once is enough.
  set_enabled(true);
  setting.end(DesktopEnding::kQuit, std::chrono::steady_clock::now() + 3s);
  EXPECT_TRUE(enabled());
}

TEST_F(AccessibilitySwitch_, ARestartLeavesItOnWithItsRecordAndTheStartAfterItSwitchesItBackAtItsQuit) {
  set_enabled(false);
  {
    AccessibilitySwitch first(folder());
    first.end(DesktopEnding::kRestart, std::chrono::steady_clock::now() + 3s);
  }
  EXPECT_TRUE(enabled());
  EXPECT_TRUE(recorded());
  // The start after it (or after a run that was killed) finds it on and
  // recorded: its own to switch back.
  AccessibilitySwitch next(folder());
  EXPECT_TRUE(next.ours());
  next.end(DesktopEnding::kQuit, std::chrono::steady_clock::now() + 3s);
  EXPECT_FALSE(enabled());
  EXPECT_FALSE(recorded());
}

TEST_F(AccessibilitySwitch_, APersonsOwnSettingIsLeftAsItIs) {
  // On without a record: the person's.
  set_enabled(true);
  {
    AccessibilitySwitch setting(folder());
    EXPECT_FALSE(setting.ours());
    EXPECT_FALSE(recorded());
    setting.end(DesktopEnding::kQuit, std::chrono::steady_clock::now() + 3s);
    EXPECT_TRUE(enabled());
  }
  // Off, with nowhere to record a change: it stays off.
  set_enabled(false);
  AccessibilitySwitch unrecorded({});
  EXPECT_FALSE(unrecorded.ours());
  EXPECT_FALSE(enabled());
}

// The bus launcher keeps the switch in the settings store of the HOME it
// runs with: the session's own, never the account's, so switching it here
// leaves the developer's setting as it was.
TEST_F(AccessibilitySwitch_, TheSessionKeepsTheSettingInAStoreOfItsOwn) {
  const passwd* account = ::getpwuid(::getuid());
  ASSERT_NE(account, nullptr);
  const std::filesystem::path account_home = account->pw_dir;
  const char* home = std::getenv("HOME");
  const char* config = std::getenv("XDG_CONFIG_HOME");
  ASSERT_NE(home, nullptr);
  ASSERT_NE(config, nullptr);
  EXPECT_NE(std::filesystem::path(home), account_home);
  const std::filesystem::path store = std::filesystem::path(config) / "dconf" / "user";
  EXPECT_FALSE(store.string().starts_with(account_home.string() + "/")) << store;
  set_enabled(false);
  set_enabled(true);
  EXPECT_TRUE(wait_for([&] { return std::filesystem::exists(store); })) << store;
}

// The bus launcher hangs: the quit waits for the switch's own time-out (the
// bus library's default is 25 s), and the record stays for the next start.
TEST_F(AccessibilitySwitch_, ABusThatNeverAnswersCostsTheQuitOnlyTheSwitchsOwnTimeOut) {
  const std::string socket = (folder() / "bus").string();
  Child bus({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket});
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(socket); }));
  const std::string address = "unix:path=" + socket;
  const std::string ready = (folder() / "ready").string();
  Child owner({"/usr/bin/python3", x11test::apps_dir() + "/hung_bus_name.py", address, "org.a11y.Bus", ready});
  ASSERT_TRUE(wait_for([&] { return x11test::read_file(ready) == "ready"; }));
  // A run that did not end recorded its change.
  std::ofstream(folder() / kAccessibilityRecordName) << "recorded\n";
  ASSERT_TRUE(recorded());

  AccessibilitySwitch setting(folder(), address);
  ASSERT_TRUE(setting.ours());
  const auto start = std::chrono::steady_clock::now();
  setting.end(DesktopEnding::kQuit, start + 3s);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, kSwitchEndTimeout + 1500ms);
  EXPECT_TRUE(recorded());
}

}  // namespace
}  // namespace twk::platform::x11
