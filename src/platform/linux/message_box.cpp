#include "platform/message_box.h"

#include <cstdlib>

#include "platform/spawn.h"

namespace twk::platform {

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
  std::string errors;
  for (const auto& argv : message_box_commands(caption, message)) {
    const bool zenity = argv.front() == "zenity";
    auto ended = spawn_and_wait(argv);
    if (ended && (*ended == 0 || (zenity && *ended == 1))) return {};
    if (!errors.empty()) errors += "; ";
    errors += ended ? argv.front() + " ended with code " + std::to_string(*ended) : ended.error();
  }
  return fail(errors);
}

}  // namespace twk::platform
