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

// Where the recorded audio's array of byte values lies in a text message:
// the value of "audio" in the object under the top-level "args", found by a
// walk that skips strings whole. npos when there is none.
struct Span {
  std::size_t begin = std::string_view::npos;  // at its '['
  std::size_t end = 0;                         // after its ']'
};

Span find_audio_array(std::string_view data) {
  int depth = 0;
  bool in_args = false;      // inside the object that is the value of top-level "args"
  std::string_view key;      // the last key read at this depth, once its ':' came
  std::string_view pending;  // a string that may be a key
  for (std::size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    if (c == '"') {
      const std::size_t start = i + 1;
      for (++i; i < data.size() && data[i] != '"'; ++i) {
        if (data[i] == '\\') ++i;
      }
      if (i >= data.size()) return {};
      pending = data.substr(start, i - start);
    } else if (c == ':') {
      key = pending;
    } else if (c == '{' || c == '[') {
      if (depth == 1 && c == '{' && key == "args") in_args = true;
      if (depth == 2 && in_args && c == '[' && key == "audio") {
        const std::size_t close = data.find(']', i);
        if (close == std::string_view::npos) return {};
        return {i, close + 1};
      }
      ++depth;
      key = {};
    } else if (c == '}' || c == ']') {
      --depth;
      if (depth == 1) in_args = false;
      key = {};
    } else if (c == ',') {
      key = {};
    }
  }
  return {};
}

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The id of a message refused unread, when the message starts with it
// (`{"id":N,`, as the pages write theirs): the refusal then reaches the
// call that waits for it. Nothing else of the message is looked at.
std::optional<std::uint64_t> leading_id(std::string_view data) {
  std::size_t i = 0;
  const auto skip = [&] {
    while (i < data.size() && json_space(data[i])) ++i;
  };
  const auto take = [&](std::string_view token) {
    skip();
    if (data.substr(i, token.size()) != token) return false;
    i += token.size();
    return true;
  };
  if (!take("{") || !take("\"id\"") || !take(":")) return std::nullopt;
  skip();
  const std::size_t first = i;
  std::uint64_t id = 0;
  // kMaxId has 16 digits; a 17th makes the number too large.
  while (i < data.size() && i - first < 17 && data[i] >= '0' && data[i] <= '9') {
    id = id * 10 + static_cast<std::uint64_t>(data[i] - '0');
    ++i;
  }
  const std::size_t digits = i - first;
  if (digits == 0 || (digits > 1 && data[first] == '0') || id > kMaxId) return std::nullopt;
  skip();
  if (i >= data.size() || (data[i] != ',' && data[i] != '}')) return std::nullopt;
  return id;
}

// The byte values of `[1,2,...]` straight into bytes: nullopt for anything
// else (the general reader then decides).
std::optional<core::commands::Bytes> read_byte_values(std::string_view list) {
  core::commands::Bytes out;
  // About four characters a value ("255,"); a shorter list only reallocates.
  out.reserve(list.size() / 4 + 1);
  std::size_t i = 1;  // after '['
  auto skip = [&] {
    while (i < list.size() && json_space(list[i])) ++i;
  };
  skip();
  if (i < list.size() && list[i] == ']') return out;
  for (;;) {
    skip();
    unsigned value = 0;
    std::size_t digits = 0;
    while (i < list.size() && list[i] >= '0' && list[i] <= '9' && digits < 4) {
      value = value * 10 + static_cast<unsigned>(list[i] - '0');
      ++digits;
      ++i;
    }
    // No leading zeros (as JSON says), nothing over 255.
    if (digits == 0 || value > 255 || (digits > 1 && list[i - digits] == '0')) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(value));
    skip();
    if (i >= list.size()) return std::nullopt;
    if (list[i] == ']') return i + 1 == list.size() ? std::optional(std::move(out)) : std::nullopt;
    if (list[i] != ',') return std::nullopt;
    ++i;
  }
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

namespace {
ReadResult read_text(std::string_view data, std::size_t readable_after);
}  // namespace

ReadResult read_bridge_message(std::string_view data, bool binary, std::size_t readable_after) {
  if (binary) return read_binary(data);
  const bool claims_audio = claims_large_command(data);
  if (data.size() > kMaxMessageBytes && !claims_audio) return refuse(leading_id(data), kTooLarge);
  if (claims_audio && data.size() > kRecordedAudioDirectBytes) {
    // The recorded audio as JSON is an array of numbers, about four
    // characters a byte: read as values, each would take a JSON value of
    // its own (sixteen bytes and more), several times the message. Its
    // bytes are read straight out of the text instead, and the rest of the
    // message, without them, goes the usual way.
    const Span audio = find_audio_array(data);
    if (audio.begin != std::string_view::npos) {
      if (auto bytes = read_byte_values(data.substr(audio.begin, audio.end - audio.begin))) {
        std::string rest;
        rest.reserve(data.size() - (audio.end - audio.begin) + 2);
        rest.append(data.substr(0, audio.begin)).append("[]").append(data.substr(audio.end));
        ReadResult r = read_text(rest, 0);
        if (r.message && r.message->kind == MessageKind::kCall && r.message->name == kLargeMessageCommand) {
          Json& args = std::get<Json>(r.message->args);
          if (args.is_object()) args["audio"] = Json::binary(std::move(*bytes));
        }
        return r;
      }
    }
  }
  return read_text(data, readable_after);
}

namespace {

// A text message read as JSON, whatever its size.
ReadResult read_text(std::string_view data, std::size_t readable_after) {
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
  } else if (*kind == "page-theme") {
    m.kind = MessageKind::kPageTheme;
  } else {
    return refuse(id, "Unknown bridge message kind.");
  }
  const bool needs_id =
      m.kind != MessageKind::kEmit && m.kind != MessageKind::kPageLoad && m.kind != MessageKind::kPageTheme;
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
    case MessageKind::kPageTheme: {
      const std::string* theme = string_field(obj, "theme");
      const auto parsed = theme != nullptr ? parse_page_theme(*theme) : std::nullopt;
      if (!parsed) return refuse(id, "Page-theme notice must be dark or light.");
      m.page_theme = *parsed;
      break;
    }
  }
  ReadResult r;
  r.id = id;
  r.message = std::move(m);
  return r;
}

}  // namespace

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
