// A message the person must answer: a small window with a caption, the
// text and one OK button, shown by the desktop's own message tool (zenity,
// else xmessage), each started with an argument vector, never through a
// shell. Unlike a notification it stays until the person closes it (or
// the program quits).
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
// Once close_message_boxes was called it shows nothing and answers OK.
Status show_message_box(const std::string& caption, const std::string& message);

// Called as the program quits: closes every message still shown (its
// tool is ended) and lets none open afterwards. A message is about this
// run of the program; left on the screen after it ended, it would speak
// for a program that is gone.
void close_message_boxes();

}  // namespace twk::platform
