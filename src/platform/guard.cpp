#include "platform/guard.h"

#include <exception>

#include "platform/diag.h"

namespace twk::platform {

std::string crash_failed_line(std::string_view name, std::string_view what) {
  std::string line = "[crash] ";
  line.append(name);
  line.append(" failed: ");
  line.append(what);
  return line;
}

namespace detail {

std::string escaped_what() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return std::string(kUnknownException);
  }
}

void log_crash(std::string_view name, std::string_view what) noexcept {
  try {
    diag(crash_failed_line(name, what));
  } catch (...) {
    // Out of memory for the line: the failure is still contained.
  }
}

void log_escaped(std::string_view name) noexcept {
  try {
    diag(crash_failed_line(name, escaped_what()));
  } catch (...) {
  }
}

}  // namespace detail
}  // namespace twk::platform
