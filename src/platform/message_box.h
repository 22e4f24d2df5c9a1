// A message the person must answer: a small window with a caption, the
// text and one OK button, shown by the desktop's own message tool (zenity,
// else xmessage), each started with an argument vector, never through a
// shell. Unlike a notification it stays until the person closes it.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace twk::platform {

// The tools tried, in order, each as its argument vector.
std::vector<std::vector<std::string>> message_box_commands(const std::string& caption, const std::string& message);

// Shows the message and blocks the calling thread until it is closed.
// Fails, without showing anything, where there is no display, and when no
// tool could be started or each ended with an error of its own.
Status show_message_box(const std::string& caption, const std::string& message);

}  // namespace twk::platform
