// The display connection every piece of the X11 desktop opens.
#include <gtest/gtest.h>

#include "platform/x11/x11_connection.h"
#include "x11/support/x11_session.h"

namespace twk::platform::x11 {
namespace {

TEST(X11Connection, ReadsTheWindowManagersCheckWindowAndRefusesOversizedProperties) {
  auto conn = Connection::open("");
  ASSERT_TRUE(conn.ok()) << conn.error();
  auto& c = *conn.value();
  // openbox names its check window on the root: a format-32 window id.
  auto check = c.property_u32(c.root(), "_NET_SUPPORTING_WM_CHECK");
  ASSERT_TRUE(check.has_value());
  EXPECT_NE(*check, 0u);
  // A property over the limit reads as absent, never as a cut value.
  const std::string big(kMaxPropertyBytes + 16, 'x');
  const xcb_atom_t name = c.atom("TWK_BIG");
  ASSERT_EQ(c.check(xcb_change_property_checked(c.get(), XCB_PROP_MODE_REPLACE, c.root(), name, XCB_ATOM_STRING, 8,
                                                static_cast<std::uint32_t>(big.size()), big.data())),
            0);
  EXPECT_FALSE(c.property(c.root(), "TWK_BIG").has_value());
  // A window that does not exist reads as absent.
  EXPECT_FALSE(c.property(0x7fffff0, "WM_NAME").has_value());
  EXPECT_FALSE(c.broken());
}

TEST(X11Connection, AMissingDisplayIsAFailureWithItsName) {
  auto conn = Connection::open(":4093");
  ASSERT_FALSE(conn.ok());
  EXPECT_NE(conn.error().find(":4093"), std::string::npos);
}

}  // namespace
}  // namespace twk::platform::x11
