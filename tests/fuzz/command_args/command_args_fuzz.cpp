// Fuzzes the reading of command arguments from a page's payload: any bytes,
// as JSON when they parse and as a raw byte payload otherwise, against
// commands of every argument type. Checks that every call answers exactly
// one of: the body's reply (and the body ran), or one wrapped argument error
// that names the command, is valid UTF-8 and stays short however large the
// input; and that an accepted payload read back from its own reply gives
// the same reply.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/utf8.h"
#include "core/commands/command_table.h"
#include "core/state/records.h"

namespace {

using namespace twk;
using namespace twk::core::commands;

constexpr std::size_t kMaxErrorBytes = 1024;

// Answers the read arguments by their keys, so a reply can be fed back.
template <class... A>
auto echo(std::vector<std::string> keys, bool& ran) {
  return [keys = std::move(keys), &ran](A... args) {
    ran = true;
    OrderedJson out = OrderedJson::object();
    std::size_t i = 0;
    ((out[keys[i++]] = to_reply(args)), ...);
    return out;
  };
}

struct Commands {
  CommandTable table;
  bool ran = false;

  template <class... A>
  void add(const std::string& name, std::vector<std::string> keys) {
    table.add(name, CommandKind::kSync, keys, echo<A...>(keys, ran));
  }

  Commands() {
    add<std::string, bool, std::uint8_t, std::int32_t, std::uint32_t, std::uint64_t, std::int64_t, double>(
        "scalars", {"text", "enabled", "u8", "x", "width", "id", "score", "dpr"});
    add<std::optional<std::string>, std::optional<bool>, std::optional<std::uint32_t>>("optionals",
                                                                                       {"query", "keepSource", "n"});
    add<std::vector<std::uint8_t>, std::vector<std::string>, std::vector<core::ShortcutConfig>>(
        "lists", {"audio", "names", "shortcuts"});
    add<core::ShortcutConfig, std::vector<core::WorkflowStepResult>>("records", {"shortcut", "priorOutputs"});
    add<std::optional<std::vector<std::optional<std::string>>>, Json>("nested", {"nested", "any"});
    add<>("no_args", {});
  }
};

Commands& commands() {
  static auto* c = new Commands();
  return *c;
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_command_args: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Payload payload;
  if (auto json = parse_json(text)) {
    payload = std::move(*json);
  } else {
    payload = Bytes(data, data + size);
  }
  Commands& c = commands();
  for (const std::string& name : c.table.names()) {
    const Command* command = c.table.find(name);
    c.ran = false;
    Reply reply = command->invoke(payload);
    if (!reply.ok()) {
      check(!c.ran, "an argument error ran the body");
      const std::string prefix = "invalid args `";
      check(reply.error().rfind(prefix, 0) == 0, "the error is not the wrapped argument error");
      check(reply.error().find("` for command `" + name + "`: ") != std::string::npos, "the error names no command");
      check(utf8::valid(reply.error()), "the error is not UTF-8");
      check(reply.error().size() <= kMaxErrorBytes, "the error grows with the input");
      continue;
    }
    check(c.ran, "a reply without the body");
    // Read the reply back: the same arguments, the same reply.
    const Json again = Json::parse(reply->dump());
    c.ran = false;
    Reply second = command->invoke(again);
    check(second.ok() && c.ran, "a reply read back is refused");
    check(second->dump() == reply->dump(), "a reply read back differs");
  }
  return 0;
}
