// A property's 32-bit items, without a display.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/x11/x11_connection.h"

namespace twk::platform::x11 {
namespace {

TEST(X11Property, ItemsOfAFormat32PropertyEmptyOnesAndOthers) {
  struct Case {
    const char* name;
    std::uint8_t format;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint32_t> items;
  };
  const std::uint32_t one = 0x01020304;
  std::vector<std::uint8_t> two(8);
  const std::uint32_t pair[2] = {one, 7};
  std::memcpy(two.data(), pair, sizeof pair);
  const Case cases[] = {
      // A window may set an empty property: no items (and nothing to copy from).
      {"empty", 32, {}, {}},
      {"two items", 32, two, {one, 7}},
      {"a part item left over", 32, {two.begin(), two.begin() + 6}, {one}},
      {"format 8", 8, two, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Property p;
    p.format = c.format;
    p.bytes = c.bytes;
    EXPECT_EQ(p.items32(), c.items);
  }
}

}  // namespace
}  // namespace twk::platform::x11
