// Accelerator strings and the built-in shortcut file on arbitrary text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "triggers/accelerator.h"
#include "triggers/builtin_shortcuts.h"

using namespace twk::triggers;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto a = parse_shortcut(text)) {
    if (a->modifiers == 0 || a->modifiers > 15 || a->key > AccelKey::kEscape) std::abort();
    if (parse_shortcut(format_accelerator(*a)) != a) std::abort();
  }
  if (auto set = builtin_shortcuts_from_text(text)) {
    auto back = builtin_shortcuts_from_text(builtin_shortcuts_to_file_text(*set));
    if (!back || *back != *set) std::abort();
    (void)validate_builtin_shortcuts(*set);
  }
  return 0;
}
