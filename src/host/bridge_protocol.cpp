#include "host/bridge_protocol.h"

#include <simdjson.h>

#include "host/bridge_json.h"

namespace twk::host {
namespace {

// The compact form of dump_compact, written with append_string.
template <class J>
void append_compact(std::string& out, const J& value) {
  switch (value.type()) {
    case J::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, it.key());
        out += ':';
        append_compact(out, it.value());
      }
      out += '}';
      return;
    }
    case J::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : value) {
        if (!first) out += ',';
        first = false;
        append_compact(out, e);
      }
      out += ']';
      return;
    }
    case J::value_t::string:
      append_json_string(out, value.template get_ref<const std::string&>());
      return;
    default:
      out += dump_compact(value);
  }
}

ReadResult refuse(std::optional<std::uint64_t> id, std::string text) {
  ReadResult r;
  r.id = id;
  r.error = std::move(text);
  return r;
}

// nullopt: absent. A present id that is not a whole number in range is an
// error in `bad`.
std::optional<std::uint64_t> read_id(const Json& obj, bool& bad) {
  bad = false;
  auto it = obj.find("id");
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= kMaxId) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0 &&
      static_cast<std::uint64_t>(it->get<std::int64_t>()) <= kMaxId) {
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  bad = true;
  return std::nullopt;
}

const std::string* string_field(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

bool valid_operation(std::string_view op) {
  if (op.empty() || op.size() > kMaxNameBytes) return false;
  for (char c : op) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.')) return false;
  }
  return true;
}

constexpr char kTooLarge[] = "Bridge message is too large.";

// Whether a text message names the one command allowed past the size limit,
// judged from its start alone: the pages write "cmd" before "args", so the
// name comes within the first bytes. A message that only claims it is
// refused once read (the claim buys no more than that command's own limit).
bool claims_large_command(std::string_view data) {
  constexpr std::size_t kLook = 512;
  const std::string needle = "\"cmd\":\"" + std::string(kLargeMessageCommand) + "\"";
  return data.substr(0, kLook).find(needle) != std::string_view::npos;
}

ReadResult read_binary(std::string_view data) {
  if (data.size() < 4) return refuse(std::nullopt, "Binary bridge message is too short.");
  const std::uint32_t n = (static_cast<std::uint32_t>(static_cast<unsigned char>(data[0])) << 24) |
                          (static_cast<std::uint32_t>(static_cast<unsigned char>(data[1])) << 16) |
                          (static_cast<std::uint32_t>(static_cast<unsigned char>(data[2])) << 8) |
                          static_cast<std::uint32_t>(static_cast<unsigned char>(data[3]));
  if (n > kMaxBinaryHeaderBytes || n > data.size() - 4) {
    return refuse(std::nullopt, "Binary bridge message has a bad header length.");
  }
  const std::string_view header = data.substr(4, n);
  if (!json_depth_within(header, kMaxJsonDepth)) return refuse(std::nullopt, "Bridge message is nested too deeply.");
  auto parsed = parse_json(header);
  if (!parsed || !parsed->is_object())
    return refuse(std::nullopt, "Binary bridge message header is not a JSON object.");
  bool bad_id = false;
  auto id = read_id(*parsed, bad_id);
  if (bad_id) return refuse(std::nullopt, "Bridge message id must be a whole number from 0 to 2^53-1.");
  const std::string* kind = string_field(*parsed, "kind");
  if (kind == nullptr || *kind != "call") return refuse(id, "Binary bridge messages carry command calls only.");
  if (!id) return refuse(std::nullopt, "Bridge message has no id.");
  const std::string* cmd = string_field(*parsed, "cmd");
  if (cmd == nullptr) return refuse(id, "Bridge message field cmd must be a string.");
  if (data.size() > kMaxMessageBytes && *cmd != kLargeMessageCommand) return refuse(id, kTooLarge);
  BridgeMessage m;
  m.kind = MessageKind::kCall;
  m.id = id;
  m.name = *cmd;
  const std::string_view bytes = data.substr(4 + n);
  m.args = core::commands::Bytes(bytes.begin(), bytes.end());
  ReadResult r;
  r.id = id;
  r.message = std::move(m);
  return r;
}

}  // namespace

bool valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool valid_label(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

bool json_depth_within(std::string_view text, std::size_t limit) { return scan_json_text(text, limit).depth_within; }

ReadResult read_bridge_message(std::string_view data, bool binary, std::size_t readable_after) {
  if (binary) return read_binary(data);
  if (data.size() > kMaxMessageBytes && !claims_large_command(data)) return refuse(std::nullopt, kTooLarge);
  // Deep nesting would cost the recursive writers (and readers) their stack.
  const TextScan scan = scan_json_text(data, kMaxJsonDepth);
  if (!scan.depth_within) return refuse(std::nullopt, "Bridge message is nested too deeply.");
  // The fast reader gives nlohmann's value or nothing; nlohmann's reader
  // then decides (and refuses what it refuses).
  auto parsed = fast_parse_json(data, scan, readable_after);
  if (!parsed) parsed = parse_json(data);
  if (!parsed || !parsed->is_object()) return refuse(std::nullopt, "Bridge message is not a JSON object.");
  // Arguments and payloads are moved out of the parsed message: a large
  // text is never copied here.
  Json& obj = *parsed;
  bool bad_id = false;
  auto id = read_id(obj, bad_id);
  if (bad_id) return refuse(std::nullopt, "Bridge message id must be a whole number from 0 to 2^53-1.");
  const std::string* kind = string_field(obj, "kind");
  if (kind == nullptr) return refuse(id, "Bridge message has no kind.");

  BridgeMessage m;
  m.id = id;
  if (*kind == "call") {
    m.kind = MessageKind::kCall;
  } else if (*kind == "listen") {
    m.kind = MessageKind::kListen;
  } else if (*kind == "unlisten") {
    m.kind = MessageKind::kUnlisten;
  } else if (*kind == "emit") {
    m.kind = MessageKind::kEmit;
  } else if (*kind == "host") {
    m.kind = MessageKind::kHost;
  } else if (*kind == "page-load") {
    m.kind = MessageKind::kPageLoad;
  } else {
    return refuse(id, "Unknown bridge message kind.");
  }
  const bool needs_id = m.kind != MessageKind::kEmit && m.kind != MessageKind::kPageLoad;
  if (needs_id && !id) return refuse(std::nullopt, "Bridge message has no id.");
  if (data.size() > kMaxMessageBytes && m.kind != MessageKind::kCall) return refuse(id, kTooLarge);

  switch (m.kind) {
    case MessageKind::kCall: {
      const std::string* cmd = string_field(obj, "cmd");
      if (cmd == nullptr) return refuse(id, "Bridge message field cmd must be a string.");
      if (data.size() > kMaxMessageBytes && *cmd != kLargeMessageCommand) return refuse(id, kTooLarge);
      m.name = *cmd;
      auto args = obj.find("args");
      m.args = (args == obj.end()) ? Json::object() : std::move(*args);
      break;
    }
    case MessageKind::kListen:
    case MessageKind::kUnlisten:
    case MessageKind::kEmit: {
      const std::string* event = string_field(obj, "event");
      if (event == nullptr || !valid_event_name(*event)) return refuse(id, "Bridge message has no valid event name.");
      m.name = *event;
      if (m.kind == MessageKind::kEmit) {
        auto payload = obj.find("payload");
        m.args = (payload == obj.end()) ? Json(nullptr) : std::move(*payload);
        // Any "source" the page wrote is ignored: the bridge stamps the
        // sender's label itself.
        auto target = obj.find("target");
        if (target != obj.end() && !target->is_null()) {
          if (!target->is_string() || !valid_label(target->get_ref<const std::string&>())) {
            return refuse(id, "Bridge message field target must be a window label.");
          }
          m.target = target->get<std::string>();
        }
      }
      break;
    }
    case MessageKind::kHost: {
      const std::string* op = string_field(obj, "op");
      if (op == nullptr || !valid_operation(*op)) return refuse(id, "Bridge message has no valid host operation.");
      m.name = *op;
      auto args = obj.find("args");
      if (args == obj.end() || args->is_null()) {
        m.args = Json::object();
      } else if (args->is_object()) {
        m.args = std::move(*args);
      } else {
        return refuse(id, "Bridge message field args must be an object.");
      }
      break;
    }
    case MessageKind::kPageLoad: {
      const std::string* event = string_field(obj, "event");
      if (event != nullptr && *event == "started") {
        m.page_load = PageLoadEvent::kStarted;
      } else if (event != nullptr && *event == "finished") {
        m.page_load = PageLoadEvent::kFinished;
      } else {
        return refuse(id, "Page-load notice must be started or finished.");
      }
      break;
    }
  }
  ReadResult r;
  r.id = id;
  r.message = std::move(m);
  return r;
}

std::string write_compact(const Json& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

std::string write_compact(const OrderedJson& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

std::string reply_message(std::uint64_t id, core::commands::Reply reply) {
  std::string out = "{\"id\":" + std::to_string(id);
  if (reply.ok()) {
    out += ",\"ok\":";
    append_compact(out, reply.value());
  } else {
    out += ",\"err\":";
    append_json_string(out, reply.error());
  }
  out += '}';
  return out;
}

std::string error_message(std::optional<std::uint64_t> id, std::string_view text) {
  OrderedJson out = OrderedJson::object();
  out["id"] = id ? OrderedJson(*id) : OrderedJson(nullptr);
  out["err"] = std::string(text);
  return dump_compact(out);
}

std::string event_message(std::string_view event, const std::string& payload_json,
                          const std::optional<std::string>& source) {
  // The payload is written once per emit and spliced into each copy.
  OrderedJson head = OrderedJson::object();
  head["kind"] = "event";
  head["event"] = std::string(event);
  if (source) head["source"] = *source;
  std::string text = dump_compact(head);
  text.pop_back();  // the closing brace
  text += ",\"payload\":";
  text += payload_json;
  text += "}";
  return text;
}

std::string page_call_message(std::string_view name, const OrderedJson& args) {
  OrderedJson out = OrderedJson::object();
  out["kind"] = "page-call";
  out["name"] = std::string(name);
  out["args"] = args;
  return dump_compact(out);
}

std::string hello_message(std::string_view label, std::string_view version, bool acrylic) {
  OrderedJson out = OrderedJson::object();
  out["kind"] = "hello";
  out["label"] = std::string(label);
  out["version"] = std::string(version);
  out["acrylic"] = acrylic;
  return dump_compact(out);
}

}  // namespace twk::host
