#include <cstdlib>
#include <string>
#include <vector>

#include "app/run.h"
#include "platform/message_box.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const int code = twk::app::run(args);
  // A message the program still shows (the nothing-rendered dialog) is
  // about this run: it goes with the program.
  twk::platform::close_message_boxes();
  // Workers are not joined; ending without static destructors means a
  // worker that still logs or locks cannot crash the exit. The log is
  // unbuffered, so nothing is lost.
  std::_Exit(code);
}
