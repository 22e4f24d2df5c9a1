#include "host/browser_driver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/data_dir.h"
#include "support/recording_pages.h"

namespace twk::host {
namespace {

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

std::string wait_for_file(const std::filesystem::path& p) {
  for (int i = 0; i < 300 && !std::filesystem::exists(p); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return testing::read_all(p);
}

// The browser is a stand-in script that writes down its arguments.
TEST(BrowserDriver, OpensAppWindowsOnThePrivateProfileWithoutTheSecretInItsArguments) {
  testing::DataDirScope data;
  const auto dir = data.root();
  const auto args_file = dir / "args.txt";
  const auto fake = dir / "fake-chromium";
  // Written aside and renamed, so the test never reads half of it.
  testing::write_all(fake, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + args_file.string() +
                               ".tmp' && mv '" + args_file.string() + ".tmp' '" + args_file.string() + "'\n");
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);

  testing::RecordingPages pages;
  const auto profile = data.data_dir() / "webview";
  BrowserDriver driver({fake.string(), profile, {"main"}}, pages);
  EXPECT_EQ(mode_of(profile), 0700u);

  WindowState main;
  main.label = "main";
  main.inner_size = {640, 600};
  main.scale_factor = 1.0;
  const std::string secret = pages.issue_secret("main");  // as the window model does at build
  const std::string url = "http://127.0.0.1:47831/index.html#twk=" + secret;
  driver.built(main, url);  // hidden, but main opens at build

  const std::string args = wait_for_file(args_file);
  EXPECT_NE(args.find("--app=file://" + (profile / "launch" / "main.html").string() + "\n"), std::string::npos) << args;
  EXPECT_NE(args.find("--user-data-dir=" + profile.string() + "\n"), std::string::npos);
  EXPECT_NE(args.find("--window-size=640,600\n"), std::string::npos);
  EXPECT_EQ(args.find("remote-debugging"), std::string::npos);
  EXPECT_EQ(args.find(secret), std::string::npos) << "the secret never travels in a command line";

  const auto launch = profile / "launch" / "main.html";
  EXPECT_EQ(mode_of(launch), 0600u);
  EXPECT_NE(testing::read_all(launch).find("url=" + url + "\""), std::string::npos);

  driver.shown(main);  // already open: no second browser
  main.visible = true;
  driver.hidden(main);
  EXPECT_EQ(pages.calls(), std::vector<std::string>{"main __twk.close-window []"});
  driver.destroyed("main", 1);
  EXPECT_FALSE(std::filesystem::exists(launch));

  // Other windows open when shown, not at build.
  WindowState palette;
  palette.label = "palette";
  palette.scale_factor = 1.0;
  driver.built(palette, "http://127.0.0.1:47831/launcher.html#twk=x");
  EXPECT_FALSE(std::filesystem::exists(profile / "launch" / "palette.html"));
  driver.shown(palette);
  EXPECT_TRUE(std::filesystem::exists(profile / "launch" / "palette.html"));
}

}  // namespace
}  // namespace twk::host
