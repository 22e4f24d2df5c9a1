// The trigger file reader on arbitrary text: it never crashes, and whatever
// it reads survives the load's migration and a write and read back.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "triggers/trigger_list.h"

using namespace twk::triggers;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = triggers_from_text(text);
  if (!read) return 0;
  TriggerList list = std::move(read).value();
  migrate_triggers(list);
  append_missing_builtins(list);
  // A second load finds nothing more to change.
  TriggerList again = list;
  if (migrate_triggers(again) || append_missing_builtins(again)) std::abort();
  auto pretty = triggers_from_text(triggers_to_pretty_json(list));
  if (!pretty || *pretty != list) std::abort();
  auto compact = twk::parse_json(triggers_to_compact_json(list));
  if (!compact) std::abort();
  auto from_value = triggers_from_json(*compact);
  if (!from_value || *from_value != list) std::abort();
  return 0;
}
