// The X11 suite's entry. It runs inside tests/x11/session.sh, which sets
// TWK_X11_SESSION=1 beside the display it made. Started anywhere else it
// runs no case and says so with exit code 77, which CTest reports as
// skipped (never as passed). Inside the session a display that cannot be
// opened fails the suite: no case passes there by a skip.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/x11/x11_connection.h"
#include "x11/support/x11_session.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!twk::x11test::in_session()) {
    std::fprintf(stderr, "x11_suite: not inside tests/x11/session.sh: no case runs\n");
    return 77;
  }
  {
    const auto display = twk::platform::x11::Connection::open("");
    if (!display.ok()) {
      std::fprintf(stderr, "x11_suite: the session's display cannot be opened: %s\n", display.error().c_str());
      return 1;
    }
  }
  return RUN_ALL_TESTS();
}
