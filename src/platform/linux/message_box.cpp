#include "platform/message_box.h"

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/spawn.h"

namespace twk::platform {

namespace {

// The message tools running now, and whether the program is quitting.
struct ShownBoxes {
  std::mutex m;
  std::vector<int> pids;
  bool closed = false;
};

ShownBoxes& shown_boxes() {
  static ShownBoxes boxes;
  return boxes;
}

}  // namespace

std::vector<std::vector<std::string>> message_box_commands(const std::string& caption, const std::string& message) {
  return {
      // The text is plain text, not markup; closing the window is an answer
      // too (exit code 1).
      {"zenity", "--error", "--no-markup", "--title=" + caption, "--text=" + message},
      // The button's exit code is 0; a tool that cannot reach the display
      // ends with 1.
      {"xmessage", "-center", "-title", caption, "-buttons", "OK:0", "-default", "OK", message},
  };
}

Status show_message_box(const std::string& caption, const std::string& message) {
  const char* x11 = std::getenv("DISPLAY");  // NOLINT(concurrency-mt-unsafe): read, never set after start-up
  const char* wayland = std::getenv("WAYLAND_DISPLAY");  // NOLINT(concurrency-mt-unsafe)
  if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) {
    return fail("no display to show a message on");
  }
  ShownBoxes& boxes = shown_boxes();
  {
    std::lock_guard held(boxes.m);
    if (boxes.closed) return {};
  }
  std::string errors;
  for (const auto& argv : message_box_commands(caption, message)) {
    const bool zenity = argv.front() == "zenity";
    int shown = 0;
    auto ended = spawn_and_wait(
        argv,
        [&boxes, &shown](int pid) {
          std::lock_guard held(boxes.m);
          shown = pid;
          boxes.pids.push_back(pid);
          // Started as the program quits: closed at once.
          if (boxes.closed) (void)::kill(pid, SIGTERM);
        },
        [&boxes, &shown] {
          std::lock_guard held(boxes.m);
          boxes.pids.erase(std::remove(boxes.pids.begin(), boxes.pids.end(), shown), boxes.pids.end());
        });
    {
      // Closed by the quit: not a failure, and no other tool is tried.
      std::lock_guard held(boxes.m);
      if (boxes.closed) return {};
    }
    if (ended && (*ended == 0 || (zenity && *ended == 1))) return {};
    if (!errors.empty()) errors += "; ";
    errors += ended ? argv.front() + " ended with code " + std::to_string(*ended) : ended.error();
  }
  return fail(errors);
}

void close_message_boxes() {
  ShownBoxes& boxes = shown_boxes();
  std::lock_guard held(boxes.m);
  boxes.closed = true;
  // Each id still names its tool: it is removed before the tool is reaped.
  for (const int pid : boxes.pids) (void)::kill(pid, SIGTERM);
}

}  // namespace twk::platform
