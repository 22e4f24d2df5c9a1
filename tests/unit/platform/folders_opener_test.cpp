#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "platform/crash_signals.h"
#include "platform/folders.h"
#include "platform/message_box.h"
#include "platform/notifier.h"
#include "platform/opener.h"
#include "platform/sim/fake_clock.h"
#include "support/diag_capture.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace twk::platform {
namespace {

class EnvScope {
 public:
  EnvScope(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvScope() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(XdgFolders, RoamingFollowsXdgConfigHomeThenHome) {
  testing::TempDir dir;
  EnvScope home("HOME", dir.path().string());
  {
    EnvScope cfg("XDG_CONFIG_HOME", (dir / "cfg").string());
    EXPECT_EQ(XdgFolders().roaming_app_data(), dir / "cfg");
  }
  {
    EnvScope cfg("XDG_CONFIG_HOME", std::string("relative/ignored"));
    EXPECT_EQ(XdgFolders().roaming_app_data(), dir / ".config");
  }
  EnvScope cfg("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(XdgFolders().roaming_app_data(), dir / ".config");
}

TEST(XdgFolders, DownloadsFromUserDirsOnlyWhenPresent) {
  testing::TempDir dir;
  EnvScope home("HOME", dir.path().string());
  EnvScope cfg("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_FALSE(XdgFolders().downloads().has_value());  // no folder yet
  testing::write_all(dir / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Herunterladen\"\n");
  std::filesystem::create_directories(dir / "Herunterladen");
  EXPECT_EQ(XdgFolders().downloads(), dir / "Herunterladen");
}

TEST(RecordingOpener, RecordsTheTextAsGivenAndCanFail) {
  RecordingOpener opener;
  EXPECT_TRUE(opener.open("https://x/$(touch f);'a'").ok());
  opener.fail_with("no handler");
  auto st = opener.open("/tmp");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "no handler");
  EXPECT_EQ(opener.opened(), (std::vector<std::string>{"https://x/$(touch f);'a'", "/tmp"}));
}

TEST(XdgOpener, PassesTheTargetAsOneArgumentWithoutAShell) {
  // A fake xdg-open first on PATH writes its argument count and arguments.
  testing::TempDir dir;
  const auto out = dir / "args.txt";
  testing::write_all(dir / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + out.string() + "'\n");
  std::filesystem::permissions(dir / "bin/xdg-open", std::filesystem::perms::owner_all);
  EnvScope path("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
  const std::string target = "https://x.test/a b?q=$(touch " + (dir / "pwned").string() + ");'x'";
  ASSERT_TRUE(XdgOpener().open(target).ok());
  // The handler runs on its own: wait until it has written both lines.
  const std::string want = "1\n" + target + "\n";
  testing::wait_for([&] { return testing::read_all(out) == want; });
  EXPECT_EQ(testing::read_all(out), want);
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
  EXPECT_FALSE(XdgOpener().open("-x").ok());
}

// A page asking for thousands of addresses starts a few openers, not
// thousands: at most kOpenerBurst at once and kOpenersPerSecond after that,
// across all targets; the rest fail. The same target again while its opener
// runs still starts none and takes nothing from the limit.
TEST(XdgOpener, StartsAtMostAFewOpenersASecondAcrossAllTargets) {
  testing::TempDir dir;
  const auto out = dir / "opened.txt";
  // Stays until the case lets it go (at most 30 s), as a handler that waits
  // for the browser does.
  const auto done = dir / "done";
  testing::write_all(dir / "bin/xdg-open", "#!/bin/sh\necho \"$1\" >> '" + out.string() +
                                               "'\nfor i in $(seq 1500); do [ -e '" + done.string() +
                                               "' ] && exit 0; sleep 0.02; done\n");
  std::filesystem::permissions(dir / "bin/xdg-open", std::filesystem::perms::owner_all);
  EnvScope path("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
  FakeClock clock;
  XdgOpener opener(clock);
  int started = 0, refused = 0;
  for (int i = 0; i < 2000; ++i) {
    const auto st = opener.open("https://x.test/" + std::to_string(i));
    (st.ok() ? started : refused) += 1;
    if (!st.ok()) {
      EXPECT_EQ(st.error(), "too many links opened at once; try again in a moment");
    }
  }
  EXPECT_EQ(started, XdgOpener::kOpenerBurst);
  EXPECT_EQ(refused, 2000 - XdgOpener::kOpenerBurst);
  // A target already on its way: success, nothing started, nothing taken.
  EXPECT_TRUE(opener.open("https://x.test/0").ok());
  EXPECT_FALSE(opener.open("https://x.test/new").ok());
  // One second later the bucket holds kOpenersPerSecond starts again.
  clock.advance(std::chrono::seconds(1));
  for (int i = 0; i < 10; ++i) started += opener.open("https://y.test/" + std::to_string(i)).ok() ? 1 : 0;
  EXPECT_EQ(started, XdgOpener::kOpenerBurst + XdgOpener::kOpenersPerSecond);
  // A long pause refills it up to the burst, not beyond.
  clock.advance(std::chrono::minutes(1));
  for (int i = 0; i < 10; ++i) started += opener.open("https://z.test/" + std::to_string(i)).ok() ? 1 : 0;
  EXPECT_EQ(started, 2 * XdgOpener::kOpenerBurst + XdgOpener::kOpenersPerSecond);
  // The handlers that started are the only ones that ran.
  testing::write_all(done, "");
  std::string lines;
  testing::wait_for([&] {
    lines = testing::read_all(out);
    return std::count(lines.begin(), lines.end(), '\n') == started;
  });
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), started) << lines;
}

// The nothing-rendered dialog is a window the person answers: the desktop's
// message tool, started without a shell, waited for until it ends. Without a
// display, or when no tool shows it, it fails and the caller says so another
// way.
TEST(MessageBox, ShowsTheDesktopsMessageToolAndWaitsForTheAnswer) {
  testing::TempDir dir;
  const auto out = dir / "args.txt";
  std::filesystem::create_directories(dir / "bin");
  // No zenity on this PATH; xmessage records its arguments and stays a while.
  testing::write_all(dir / "bin/xmessage",
                     "#!/bin/sh\nsleep 0.3\nprintf '%s\\n' \"$#\" \"$@\" > '" + out.string() + "'\nexit 0\n");
  std::filesystem::permissions(dir / "bin/xmessage", std::filesystem::perms::owner_all);
  EnvScope path("PATH", (dir / "bin").string() + ":/bin");
  EnvScope wayland("WAYLAND_DISPLAY", std::nullopt);
  {
    EnvScope display("DISPLAY", std::nullopt);
    EXPECT_EQ(show_message_box("Cap", "Text").error(), "no display to show a message on");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  EnvScope display("DISPLAY", std::string(":99"));
  const std::string message = "Two lines;\n\n$(touch " + (dir / "pwned").string() + ")";
  ASSERT_TRUE(show_message_box("Tarnwick AI - nothing rendered", message).ok());
  // Returned only once the tool ended: its record is already there.
  EXPECT_EQ(testing::read_all(out),
            "8\n-center\n-title\nTarnwick AI - nothing rendered\n-buttons\nOK:0\n-default\nOK\n" + message + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
  // A tool that cannot reach the display ends with an error of its own.
  testing::write_all(dir / "bin/xmessage", "#!/bin/sh\nexit 1\n");
  const auto failed = show_message_box("Cap", "Text");
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("xmessage ended with code 1"), std::string::npos) << failed.error();
}

// The program blocks its quit signals and ignores SIGPIPE; a handler it
// starts must not inherit either (a blocked SIGTERM would make it unkillable
// by the session, an ignored SIGPIPE changes how pipelines in it end).
TEST(XdgOpener, TheHandlerStartsWithNoSignalBlockedOrIgnored) {
  testing::TempDir dir;
  const auto out = dir / "status.txt";
  testing::write_all(dir / "bin/xdg-open",
                     "#!/bin/sh\nexec grep -E '^Sig(Blk|Ign):' /proc/self/status > '" + out.string() + "'\n");
  std::filesystem::permissions(dir / "bin/xdg-open", std::filesystem::perms::owner_all);
  EnvScope path("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
  sigset_t term, old_mask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &old_mask), 0);
  const auto old_pipe = ::signal(SIGPIPE, SIG_IGN);
  const bool opened = XdgOpener().open("https://x.test/").ok();
  ::signal(SIGPIPE, old_pipe);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ASSERT_TRUE(opened);
  // The handler runs on its own: wait for both lines.
  std::string status;
  testing::wait_for([&] {
    status = testing::read_all(out);
    return std::count(status.begin(), status.end(), '\n') == 2;
  });
  const auto mask_of = [&status](const std::string& name) {
    const auto at = status.find(name + ":");
    return at == std::string::npos ? ~0ull : std::stoull(status.substr(at + name.size() + 1), nullptr, 16);
  };
  EXPECT_EQ(mask_of("SigBlk") & (1ull << (SIGTERM - 1)), 0u) << status;
  EXPECT_EQ(mask_of("SigIgn") & (1ull << (SIGPIPE - 1)), 0u) << status;
}

TEST(DesktopNotifier, StartsNotifySendWithTitleAndBodyAsArgumentsElseLogsWithoutTheBody) {
  testing::TempDir dir;
  const auto out = dir / "args.txt";
  testing::write_all(dir / "bin/notify-send", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + out.string() + "'\n");
  std::filesystem::permissions(dir / "bin/notify-send", std::filesystem::perms::owner_all);
  testing::DiagCapture diag;
  {
    EnvScope path("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
    ASSERT_TRUE(DesktopNotifier().show("-Tarnwick Reminder", "call $(touch x) back").ok());
    const std::string want = "3\n--\n-Tarnwick Reminder\ncall $(touch x) back\n";
    testing::wait_for([&] { return testing::read_all(out) == want; });
    EXPECT_EQ(testing::read_all(out), want);
  }
  {
    EnvScope path("PATH", (dir / "nothing-here").string());
    auto shown = DesktopNotifier().show("Tarnwick Reminder", "secret text");
    ASSERT_FALSE(shown.ok());
    EXPECT_EQ(shown.error(), "could not start notify-send: No such file or directory");
  }
  EXPECT_TRUE(DesktopNotifier(false).show("Tarnwick is in the tray", "Click").ok());
  EXPECT_EQ(diag.lines(),
            (std::vector<std::string>{"[notify] could not start notify-send: No such file or directory; notification "
                                      "\"Tarnwick Reminder\" (11 bytes of text) not shown",
                                      "[notify] no desktop notifications in this mode; notification \"Tarnwick is in "
                                      "the tray\" (5 bytes of text) not shown"}));
}

TEST(CrashSignals, MapsEachFatalSignalToItsCode) {
  EXPECT_EQ(exception_code_for_signal(SIGSEGV), 0xC0000005u);
  EXPECT_EQ(exception_code_for_signal(SIGBUS), 0xC0000005u);
  EXPECT_EQ(exception_code_for_signal(SIGILL), 0xC000001Du);
  EXPECT_EQ(exception_code_for_signal(SIGTRAP), 0x80000003u);
  EXPECT_EQ(exception_code_for_signal(SIGABRT), 0xC0000409u);
  EXPECT_EQ(exception_code_for_signal(SIGFPE), 0xC0000094u);
}

// The dialog is about this run: quitting ends the tool showing it (the
// caller's wait returns, as answered), tries no other tool, and no message
// opens afterwards. (It leaves this process's message boxes closed, so it
// is the file's last message test.)
TEST(MessageBox, QuittingClosesTheMessageShownAndOpensNoneAfter) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "bin");
  const auto up = dir / "up";
  const auto other = dir / "other";
  // zenity stays until it is ended; xmessage, tried after a failed zenity,
  // notes that it ran.
  testing::write_all(dir / "bin/zenity", "#!/bin/sh\ntouch '" + up.string() + "'\nexec sleep 30\n");
  testing::write_all(dir / "bin/xmessage", "#!/bin/sh\ntouch '" + other.string() + "'\nexit 0\n");
  for (const char* tool : {"bin/zenity", "bin/xmessage"}) {
    std::filesystem::permissions(dir / tool, std::filesystem::perms::owner_all);
  }
  EnvScope path("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
  EnvScope display("DISPLAY", std::string(":99"));
  std::optional<Status> answered;
  std::thread shower([&answered] { answered = show_message_box("Cap", "Text"); });
  ASSERT_TRUE(testing::wait_for([&] { return std::filesystem::exists(up); }));
  const auto quit = std::chrono::steady_clock::now();
  close_message_boxes();
  shower.join();
  EXPECT_LT(std::chrono::steady_clock::now() - quit, std::chrono::seconds(10));  // not the tool's 30 s
  ASSERT_TRUE(answered.has_value());
  EXPECT_TRUE(answered->ok());
  EXPECT_FALSE(std::filesystem::exists(other));
  // After the quit nothing is shown.
  std::filesystem::remove(up);
  EXPECT_TRUE(show_message_box("Cap", "Text").ok());
  EXPECT_FALSE(std::filesystem::exists(up));
  EXPECT_FALSE(std::filesystem::exists(other));
}

}  // namespace
}  // namespace twk::platform
