// The program itself, run as a child process with a temporary data folder.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/composition.h"
#include "base/json.h"
#include "platform/sim/fake_clock.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "unit/host/support/raw_ws.h"

extern char** environ;

namespace twk::app {
namespace {

using namespace std::chrono_literals;

struct Child {
  pid_t pid = -1;
  int out_fd = -1;  // the child's standard output
};

// The environment of a child: ours with `overrides` ("NAME=value") in place.
// Without an override the session bus is one that does not exist, so no
// run puts an icon on a person's panel and every run logs the same lines.
// Nor is there a display: a run never takes a person's shortcuts or reads
// their windows.
std::vector<std::string> child_environment(const std::vector<std::string>& overrides) {
  std::vector<std::string> out = {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/twk-no-session-bus", "DISPLAY="};
  for (const auto& o : overrides) {
    const std::string name = o.substr(0, o.find('=') + 1);
    std::erase_if(out, [&name](const std::string& d) { return d.rfind(name, 0) == 0; });
    out.push_back(o);
  }
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& o : out) replaced = replaced || o.rfind(name, 0) == 0;
    if (!replaced) out.push_back(entry);
  }
  return out;
}

// Runs the program on a free port with no browser, so runs side by side (and
// beside a person's own instance) never meet.
Child spawn_program(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  std::vector<std::string> all = {TWK_PROGRAM, "--port=0", "--no-browser"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<std::string> env_strings = child_environment(env);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  Child child;
  EXPECT_EQ(posix_spawn(&child.pid, TWK_PROGRAM, &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  child.out_fd = pipe_fds[0];
  return child;
}

// Reads the child's output to its end and waits for its exit code.
int finish(Child& child, std::string* out = nullptr) {
  char buf[4096];
  std::string text;
  for (;;) {
    const ssize_t n = ::read(child.out_fd, buf, sizeof(buf));
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(child.out_fd);
  if (out != nullptr) *out = text;
  int status = 0;
  EXPECT_EQ(::waitpid(child.pid, &status, 0), child.pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits (real time, bounded) for the child to end; a child still running at
// the deadline is killed and nullopt returned. Its output is not read.
std::optional<int> exit_within(Child& child, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(child.pid, &status, WNOHANG);
    if (done == child.pid) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(child.pid, SIGKILL);
      ::waitpid(child.pid, &status, 0);
      ::close(child.out_fd);
      return std::nullopt;
    }
    std::this_thread::sleep_for(5ms);
  }
  ::close(child.out_fd);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The next line of the child's output that starts with `prefix` (rest of
// the line), reading at most until the deadline.
std::optional<std::string> output_line(Child& child, const std::string& prefix, std::chrono::seconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string line;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{child.out_fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char c = 0;
    if (::read(child.out_fd, &c, 1) != 1) return std::nullopt;
    if (c != '\n') {
      line.push_back(c);
      continue;
    }
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    line.clear();
  }
}

std::string log_of(const testing::TempDir& dir) {
  return testing::read_all(dir.path() / "tarnwick-ai" / "logs" / "tarnwick.log");
}

std::vector<std::string> messages(const std::string& log) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < log.size()) {
    const std::size_t nl = log.find('\n', start);
    const std::string line = log.substr(start, nl - start);
    out.push_back(line.size() > 21 ? line.substr(21) : line);  // without the time stamp
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

TEST(Program, StartsRunsTheSetupStepsInOrderAndQuitsCleanly) {
  testing::TempDir dir;
  Child child = spawn_program({"--data-root=" + dir.path().string(), "--quit-after=0"});
  EXPECT_EQ(finish(child), 0);
  const auto lines = messages(log_of(dir));
  // The seven built-in shortcuts of the default set, one line each.
  constexpr std::size_t kShortcutLines = 7;
  ASSERT_EQ(lines.size(), 10u + kShortcutLines) << log_of(dir);
  EXPECT_EQ(lines[0].rfind("=== session start === app=", 0), 0u);
  EXPECT_EQ(lines[1], "[crash] handler installed");
  EXPECT_EQ(lines[2].rfind("[tray] no session bus (", 0), 0u);
  EXPECT_NE(lines[2].find("): no tray icon; the program runs on without one"), std::string::npos);
  for (std::size_t i = 0; i < kShortcutLines; ++i) EXPECT_EQ(lines[3 + i].rfind("[hotkey] registered ", 0), 0u);
  EXPECT_EQ(lines[3 + kShortcutLines].rfind("[app] setup steps run in order: banner, crash_filter", 0), 0u);
  EXPECT_NE(lines[3 + kShortcutLines].find(", tray, "), std::string::npos);
  // Without a display: the simulated desktop, and one line saying what that leaves out.
  EXPECT_EQ(lines[4 + kShortcutLines].rfind("[desktop] no X11 display (DISPLAY is not set): running on the simulated "
                                            "desktop; no other application's text is reached",
                                            0),
            0u);
  EXPECT_EQ(lines[5 + kShortcutLines].rfind("[host] serving pages on 127.0.0.1:", 0), 0u);
  EXPECT_EQ(lines[6 + kShortcutLines].rfind("[host] up to ", 0), 0u);
  EXPECT_EQ(lines[7 + kShortcutLines].rfind("[host] no browser window will open", 0), 0u);
  EXPECT_EQ(lines[8 + kShortcutLines].rfind("[app] host services: single-instance, clipboard", 0), 0u);
  EXPECT_EQ(lines[9 + kShortcutLines], "[app] quitting after the requested run time");
}

// Real time, bounded: until the log shows that start-up finished.
bool wait_for_startup(const testing::TempDir& dir) {
  return testing::wait_for([&] { return log_of(dir).find("[app] host services:") != std::string::npos; });
}

TEST(Program, SigtermEndsTheRunWithExitCodeZero) {
  testing::TempDir dir;
  Child child = spawn_program({"--data-root=" + dir.path().string()});
  // Start-up done, then it is asked to end.
  ASSERT_TRUE(wait_for_startup(dir)) << log_of(dir);
  ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
  EXPECT_EQ(finish(child), 0);
  EXPECT_NE(log_of(dir).find("[app] quit requested by signal SIGTERM"), std::string::npos);
}

TEST(Program, SighupEndsTheRunLikeSigtermWithALogLine) {
  testing::TempDir dir;
  Child child = spawn_program({"--data-root=" + dir.path().string()});
  ASSERT_TRUE(wait_for_startup(dir)) << log_of(dir);
  ASSERT_EQ(::kill(child.pid, SIGHUP), 0);
  EXPECT_EQ(exit_within(child, 20s), std::optional<int>(0));
  EXPECT_NE(log_of(dir).find("[app] quit requested by signal SIGHUP"), std::string::npos) << log_of(dir);
}

// A launcher that stops reading (a test harness that has read what it
// needed, a terminal that went away) must not end the program: its lines
// on standard output then go nowhere.
TEST(Program, AStandardOutputWithNoReaderLeftDoesNotEndTheProgram) {
  testing::TempDir dir;
  Child child = spawn_program({"--test-mode", "--data-root=" + dir.path().string()});
  ::close(child.out_fd);  // before the program writes its first line
  child.out_fd = -1;
  ASSERT_TRUE(wait_for_startup(dir)) << log_of(dir);
  const std::string log = log_of(dir);
  const std::string serving = "[host] serving pages on 127.0.0.1:";
  const auto at = log.find(serving);
  ASSERT_NE(at, std::string::npos) << log;
  const auto port = static_cast<std::uint16_t>(std::stoi(log.substr(at + serving.size())));
  EXPECT_EQ(testing::http_request(port, "GET", "/").status, 200);
  ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
  EXPECT_EQ(exit_within(child, 20s), std::optional<int>(0));
}

TEST(Program, FifosPlacedAsSettingsFilesAreKeptAsideAndStartUpCompletes) {
  testing::TempDir dir;
  const auto data = dir.path() / "tarnwick-ai";
  std::filesystem::create_directories(data);
  // Files read during start-up; a FIFO without a writer blocks any reader
  // that opens it the ordinary way.
  const char* names[] = {"render-mode.json", "byok.json", "builtin-shortcuts.json", "triggers-enabled.txt",
                         "trigger-prompt.txt"};
  for (const char* name : names) ASSERT_EQ(::mkfifo((data / name).c_str(), 0600), 0) << name;
  Child child = spawn_program({"--data-root=" + dir.path().string(), "--quit-after=0"});
  EXPECT_EQ(exit_within(child, 20s), std::optional<int>(0)) << "start-up hung on a FIFO";
  const std::string log = log_of(dir);
  EXPECT_NE(log.find("[app] quitting after the requested run time"), std::string::npos) << log;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string n = name;
    EXPECT_NE(log.find("[config] " + n + " could not be read; kept as " + n + ".bad"), std::string::npos) << log;
    struct stat st {};
    ASSERT_EQ(::lstat((data / (n + ".bad")).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(data / n)));
  }
}

TEST(Program, ALogPathThatIsASymbolicLinkIsNotWrittenThrough) {
  testing::TempDir dir;
  const auto logs = dir.path() / "tarnwick-ai" / "logs";
  std::filesystem::create_directories(logs);
  testing::write_all(dir.path() / "elsewhere.txt", "untouched\n");
  std::filesystem::create_symlink(dir.path() / "elsewhere.txt", logs / "tarnwick.log");
  Child child = spawn_program({"--data-root=" + dir.path().string(), "--quit-after=0"});
  EXPECT_EQ(exit_within(child, 20s), std::optional<int>(0));
  EXPECT_EQ(testing::read_all(dir.path() / "elsewhere.txt"), "untouched\n");
  // The link is kept aside and the log is a file of its own again.
  EXPECT_TRUE(std::filesystem::is_symlink(logs / "tarnwick.log.bad"));
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(logs / "tarnwick.log")));
  const std::string log = log_of(dir);
  EXPECT_NE(log.find("=== session start ==="), std::string::npos) << log;
  EXPECT_NE(log.find("[log] tarnwick.log was not a regular file; kept as tarnwick.log.bad"), std::string::npos) << log;
}

// A program in test mode with a bridge connection of its main window.
struct BridgedProgram {
  Child child;
  testing::RawWs ws;
};

std::optional<BridgedProgram> start_bridged(const testing::TempDir& dir) {
  BridgedProgram p;
  p.child = spawn_program({"--test-mode", "--data-root=" + dir.path().string()});
  const auto port = output_line(p.child, "TWK_HOST port=");
  const auto url = output_line(p.child, "TWK_WINDOW main ");
  if (!port || !url || url->find("#twk=") == std::string::npos) return std::nullopt;
  const auto n = static_cast<std::uint16_t>(std::stoi(*port));
  const std::string secret = url->substr(url->find("#twk=") + 5);
  p.ws = testing::RawWs::connect(n, "/__twk/bridge?s=" + secret, "http://127.0.0.1:" + *port);
  if (p.ws.status() != 101 || !p.ws.read_text()) return std::nullopt;  // the hello
  return p;
}

// Saves of one settings file in quick succession (the program's only instance
// for its data folder: a second launch with the same folder hands over to it)
// all succeed, and a reader outside never sees a part of a file.
TEST(Program, ManySavesOfOneSettingsFileSucceedAndReadersSeeWholeFiles) {
  testing::TempDir dir;
  auto one = start_bridged(dir);
  ASSERT_TRUE(one) << log_of(dir);
  const auto file = dir.path() / "tarnwick-ai" / "byok.json";

  std::atomic<bool> saving{true};
  std::atomic<int> partial_reads{0};
  std::thread reader([&] {
    while (saving) {
      std::error_code ec;
      if (!std::filesystem::exists(file, ec)) continue;
      if (!parse_json(testing::read_all(file))) ++partial_reads;
      std::this_thread::yield();
    }
  });

  constexpr int kSaves = 300;
  for (int i = 0; i < kSaves; ++i) {
    one->ws.send_text(R"({"kind":"call","id":)" + std::to_string(i + 1) +
                      R"(,"cmd":"save_byok_config","args":{"provider":"openai","model":"model-)" + std::to_string(i) +
                      R"("}})");
  }
  int failures = 0;
  std::string first_failure;
  for (int i = 0; i < kSaves; ++i) {
    const auto reply = one->ws.read_text(std::chrono::milliseconds(20000));
    ASSERT_TRUE(reply) << "reply " << i;
    if (*reply != R"({"id":)" + std::to_string(i + 1) + R"(,"ok":null})") {
      if (failures++ == 0) first_failure = *reply;
    }
  }
  saving = false;
  reader.join();
  EXPECT_EQ(failures, 0) << first_failure;
  EXPECT_EQ(partial_reads.load(), 0);
  const auto saved = parse_json(testing::read_all(file));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(get_string(*saved, "model").value_or(""), "model-" + std::to_string(kSaves - 1));
  // No temporary file is left behind (beside the settings: the instance's
  // lock and socket).
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    if (entry.is_directory()) continue;
    const std::string ext = entry.path().extension().string();
    EXPECT_TRUE(ext == ".json" || ext == ".lock" || ext == ".sock") << entry.path();
  }
  ::kill(one->child.pid, SIGTERM);
  EXPECT_EQ(exit_within(one->child, 20s), std::optional<int>(0));
}

TEST(Program, ListsTheCommandsNotRegisteredYet) {
  Child child = spawn_program({"--unregistered-commands"});
  std::string out;
  EXPECT_EQ(finish(child, &out), 0);
  // The same list as the composition gives in this process, one per line.
  platform::FakeClock clock;
  platform::ThreadSpawner threads(clock);
  platform::EventLoop loop(clock);
  platform::WorkerPool tasks(threads, "task", 1), blocking(threads, "blocking-sync", 1);
  platform::RecordingOpener opener;
  platform::LinuxProcessInfo process;
  core::Runtime runtime{clock, threads, loop, tasks, blocking, opener, process};
  platform::RecordingTray tray;  // the program always has a tray
  runtime.tray = &tray;
  std::string want;
  auto lines = unregistered_command_lines(runtime);
  ASSERT_TRUE(lines.ok()) << lines.error();
  for (const std::string& line : *lines) want += line + "\n";
  EXPECT_EQ(out, want);
  // Every command of the catalogue has its body now.
  EXPECT_EQ(out, "");
}

TEST(Program, AnUnknownOptionIsAUsageError) {
  Child child = spawn_program({"--no-such-option"});
  EXPECT_EQ(finish(child), 2);
}

// The page tests' real browser windows, and pages read from a folder
// instead of the checked build, are no options for a person's run.
TEST(Program, TestModeOptionsWithoutTestModeAreUsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {"--browser-windows"},
      {"--ui-dir=/tmp"},
      {"--test-mode", "--ui-dir=/no/such/folder"},
      {"--analytics-origin=http://127.0.0.1:9"},
      {"--test-mode", "--analytics-origin=https://events.example.com"},
      {"--updater-endpoint=http://127.0.0.1:9/latest.json"},
      {"--updater-key=dW50cnVzdGVk"},
      {"--test-mode", "--updater-endpoint=https://releases.example.com/latest.json"},
      {"--test-mode", "--updater-endpoint=http://127.0.0.1:9"},
      {"--desktop=sim"},
      {"--desktop=x11"},
      {"--test-mode", "--desktop=wayland"},
      {"--fake-microphone=/etc/hostname"},
      {"--test-mode", "--fake-microphone=/etc/hostname"},
      {"--test-mode", "--browser-windows", "--fake-microphone=/no/such/take.wav"},
      {"--test-mode", "--browser-windows", "--fake-microphone=relative/take.wav"},
  };
  for (const auto& args : cases) {
    Child child = spawn_program(args);
    EXPECT_EQ(finish(child), 2) << args.back();
  }
}

// --- the tray on a private session bus ---

using testing::BusClient;
using testing::PrivateBus;

TEST(Program, OnASessionBusTheTrayItemAndItsMenuWithTheirPicturesExistAndItsQuitEntryEndsTheProgramWithZero) {
  if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "no dbus-daemon";
  testing::TempDir dir;
  PrivateBus daemon(dir.path());
  ASSERT_FALSE(daemon.address.empty());
  Child child = spawn_program({"--data-root=" + dir.path().string()}, {"DBUS_SESSION_BUS_ADDRESS=" + daemon.address});
  BusClient client(daemon.address);
  ASSERT_NE(client.bus, nullptr);
  const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(child.pid) + "-1";
  ASSERT_TRUE(testing::wait_for([&] { return client.has_owner(name); })) << log_of(dir);

  EXPECT_EQ(client.string_property(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Title"), "Tarnwick AI");
  EXPECT_EQ(client.string_property(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Menu", "o"), "/MenuBar");
  const auto menu = client.menu(name);
  std::vector<std::string> labels;
  for (const auto& [id, label] : menu) labels.push_back(label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Open Tarnwick", "Send feedback", "How to use", "---", "Join our Discord",
                                              "Follow us on X", "---", std::string("Version ") + TWK_VERSION_FOR_TESTS,
                                              "Check for updates\u2026", "Run setup tour\u2026", "Pause typed triggers",
                                              "Settings\u2026", "---", "Quit"}));

  // Every item but the version shows its own picture: a 32x32 PNG of light
  // lines (#E8E8EC) on a clear ground.
  std::vector<std::vector<std::uint8_t>> pictures;
  for (const auto& entry : client.menu_entries(name)) {
    if (entry.label == "---" || entry.label.starts_with("Version ")) {
      EXPECT_FALSE(entry.icon_data) << entry.label;
      continue;
    }
    ASSERT_TRUE(entry.icon_data) << entry.label;
    const auto picture = testing::decode_png(*entry.icon_data);
    ASSERT_TRUE(picture) << entry.label;
    ASSERT_EQ(picture->width, 32u) << entry.label;
    ASSERT_EQ(picture->height, 32u) << entry.label;
    EXPECT_EQ(picture->pixels[3], 0) << entry.label << ": the corner is clear";
    int ink = 0;
    for (std::size_t i = 0; i < picture->pixels.size(); i += 4) {
      const std::uint8_t* p = &picture->pixels[i];
      if (p[3] < 128) continue;
      EXPECT_TRUE(std::abs(p[0] - 0xE8) <= 3 && std::abs(p[1] - 0xE8) <= 3 && std::abs(p[2] - 0xEC) <= 3)
          << entry.label;
      ++ink;
    }
    EXPECT_GE(ink, 40) << entry.label << ": a drawing, not a dot";
    pictures.push_back(*entry.icon_data);
  }
  EXPECT_EQ(pictures.size(), 10u);
  std::sort(pictures.begin(), pictures.end());
  EXPECT_EQ(std::unique(pictures.begin(), pictures.end()), pictures.end()) << "two entries share a picture";

  // The item's icon is the program's (the blue bar of its T on its dark
  // rounded square, clear corners) at each size a panel asks for.
  const auto pixmaps = client.icon_pixmaps(name);
  ASSERT_TRUE(pixmaps);
  std::vector<std::int32_t> sizes;
  for (const auto& px : *pixmaps) {
    sizes.push_back(px.width);
    ASSERT_EQ(px.height, px.width);
    ASSERT_EQ(px.argb.size(), static_cast<std::size_t>(px.width) * px.height * 4);
    // ARGB32 in network byte order: A, R, G, B.
    const auto at = [&](std::int32_t x, std::int32_t y) {
      return &px.argb[(static_cast<std::size_t>(y) * px.width + x) * 4];
    };
    const std::int32_t s = px.width;
    EXPECT_EQ(at(0, 0)[0], 0) << s;
    const std::uint8_t* bar = at(s / 2, s * 20 / 64);
    EXPECT_EQ(bar[0], 0xFF) << s;
    EXPECT_GT(bar[3], bar[1] + 100) << s << ": blue";
    const std::uint8_t* ground = at(s * 6 / 64, s * 40 / 64);
    EXPECT_EQ((std::vector<int>{ground[0], ground[1], ground[2], ground[3]}),
              (std::vector<int>{0xFF, 0x1B, 0x1C, 0x20}))
        << s;
  }
  EXPECT_EQ(sizes, (std::vector<std::int32_t>{16, 22, 24, 32, 48, 64}));

  ASSERT_FALSE(menu.empty());
  ASSERT_TRUE(client.click(name, menu.back().first));
  EXPECT_EQ(exit_within(child, 20s), std::optional<int>(0)) << log_of(dir);
  EXPECT_NE(log_of(dir).find("[app] quit chosen in the tray menu"), std::string::npos);
}

TEST(Program, ASessionBusThatGoesAwayLeavesTheProgramRunning) {
  if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "no dbus-daemon";
  testing::TempDir dir;
  auto daemon = std::make_unique<PrivateBus>(dir.path());
  ASSERT_FALSE(daemon->address.empty());
  Child child = spawn_program({"--data-root=" + dir.path().string()}, {"DBUS_SESSION_BUS_ADDRESS=" + daemon->address});
  ASSERT_TRUE(wait_for_startup(dir)) << log_of(dir);
  daemon.reset();  // the bus ends
  EXPECT_TRUE(testing::wait_for([&] {
    return log_of(dir).find("[tray] the session bus went away") != std::string::npos;
  })) << log_of(dir);
  // Still running: it answers SIGTERM as usual.
  ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
  EXPECT_EQ(exit_within(child, 20s), std::optional<int>(0));
}

}  // namespace
}  // namespace twk::app
