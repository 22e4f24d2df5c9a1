// The per-user and machine settings store: typed values under a hive, a key
// path and a value name. Calls answer the store's status codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace twk::platform {

enum class RegHive { kCurrentUser, kLocalMachine };

namespace reg_status {
inline constexpr std::uint32_t kOk = 0;
inline constexpr std::uint32_t kNotFound = 2;
inline constexpr std::uint32_t kAccessDenied = 5;
inline constexpr std::uint32_t kMoreData = 234;  // the value does not fit the reader's buffer
}  // namespace reg_status

// A string value (REG_SZ, UTF-16 without its terminator) or a DWORD.
using RegValue = std::variant<std::u16string, std::uint32_t>;

struct RegRead {
  std::uint32_t status = reg_status::kNotFound;
  RegValue value;
};

class Registry {
 public:
  virtual ~Registry() = default;
  virtual RegRead read_value(RegHive hive, std::u16string_view key, std::u16string_view name) = 0;
  // Creates the key when needed.
  virtual std::uint32_t set_value(RegHive hive, std::u16string_view key, std::u16string_view name,
                                  const RegValue& value) = 0;
  virtual std::uint32_t delete_value(RegHive hive, std::u16string_view key, std::u16string_view name) = 0;
};

}  // namespace twk::platform
