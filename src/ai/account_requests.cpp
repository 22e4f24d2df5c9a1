#include "ai/account_requests.h"

#include "ai/account_http.h"

namespace twk::ai {
namespace {

constexpr std::string_view kModesPath = "/api/modes";
constexpr std::string_view kShortcutsPath = "/api/shortcuts";
constexpr std::string_view kWorkflowsPath = "/api/workflows";

std::string network_error(const NetError& e) { return "Network error: " + e.description; }

// The service's own message when its error body carries one (an empty
// string included), else `fallback` with the status code.
std::string refusal_message(const TextReply& reply, std::string_view fallback) {
  if (auto j = parse_json(reply.body); j && j->is_object()) {
    if (auto it = j->find("error"); it != j->end() && it->is_string()) return it->get<std::string>();
  }
  return format_status(fallback, reply.status);
}

Result<std::string> write_mode(const AccountCall& call, const char* method, const Json& body,
                               std::string_view fallback) {
  HttpRequest req = service_request(*call.http, method, kModesPath, call.token);
  req.headers.insert(req.headers.begin(), {"Content-Type", "application/json"});
  req.body = dump_compact(body);
  const TextReply reply = exchange_text(*call.http, req);
  if (reply.no_reply) return fail(network_error(*reply.no_reply));
  if (reply.success()) return reply.body;
  return fail(refusal_message(reply, fallback));
}

// The two list reads: the named array member written back compact with
// sorted keys, "[]" for everything else.
std::string read_list(const AccountCall& call, core::EventSink& events, std::string_view path, const char* member,
                      bool token_always) {
  const HttpRequest req = service_request(*call.http, "GET", path, call.token,
                                          token_always ? TokenHeader::kAlways : TokenHeader::kWhenSignedIn);
  const TextReply reply = exchange_text(*call.http, req);
  if (reply.no_reply) return std::string(kEmptyList);
  if (reply.status == 401) {
    events.emit("auth-expired", OrderedJson(nullptr));
    return std::string(kEmptyList);
  }
  if (!reply.success()) return std::string(kEmptyList);
  auto j = parse_json(reply.body);
  if (!j || !j->is_object()) return std::string(kEmptyList);
  auto it = j->find(member);
  if (it == j->end() || !it->is_array()) return std::string(kEmptyList);
  return dump_compact(*it);
}

}  // namespace

std::string fetch_custom_modes(const AccountCall& call, core::EventSink& events) {
  return read_list(call, events, kModesPath, "modes", false);
}

Result<std::string> post_custom_mode(const AccountCall& call, const std::string& label, const std::string& prompt) {
  Json body = Json::object();
  body["label"] = label;
  body["prompt"] = prompt;
  return write_mode(call, "POST", body, "Couldn't create action ({}).");
}

Result<std::string> update_custom_mode(const AccountCall& call, const std::string& id, const std::string& label,
                                       const std::string& prompt) {
  Json body = Json::object();
  body["id"] = id;
  body["label"] = label;
  body["prompt"] = prompt;
  return write_mode(call, "PATCH", body, "Couldn't save changes ({}).");
}

Status delete_custom_mode(const AccountCall& call, const std::string& id) {
  // The id is one query value whatever it holds ("1&x=y" stays one value).
  HttpRequest req =
      service_request(*call.http, "DELETE", std::string(kModesPath) + "?id=" + percent_encode(id), call.token);
  const TextReply reply = exchange_text(*call.http, req);
  if (reply.no_reply) return fail(network_error(*reply.no_reply));
  if (reply.success()) return {};
  return fail(format_status("Couldn't delete action ({}).", reply.status));
}

std::string fetch_shortcuts_remote(const AccountCall& call, core::EventSink& events) {
  return read_list(call, events, kShortcutsPath, "shortcuts", true);
}

bool save_shortcuts_remote(const AccountCall& call, const Json& shortcuts) {
  HttpRequest req = service_request(*call.http, "POST", kShortcutsPath, call.token);
  req.headers.insert(req.headers.begin(), {"Content-Type", "application/json"});
  Json body = Json::object();
  body["shortcuts"] = shortcuts;
  req.body = dump_compact(body);
  const HttpOutcome out = call.http->send(req);
  return out.got_reply() && out.response.status >= 200 && out.response.status <= 299;
}

std::optional<std::vector<core::Workflow>> fetch_workflows_remote(const AccountCall& call, core::EventSink& events,
                                                                  const WorkflowListReader& reader) {
  HttpRequest req = service_request(*call.http, "GET", kWorkflowsPath, call.token);
  const TextReply reply = exchange_text(*call.http, req);
  if (reply.no_reply) return std::nullopt;
  if (reply.status == 401) {
    events.emit("auth-expired", OrderedJson(nullptr));
    return std::nullopt;
  }
  if (!reply.success() || !reader) return std::nullopt;
  auto j = parse_json(reply.body);
  if (!j || !j->is_object()) return std::nullopt;
  auto it = j->find("workflows");
  if (it == j->end() || !it->is_array()) return std::nullopt;
  return reader(*it);
}

}  // namespace twk::ai
