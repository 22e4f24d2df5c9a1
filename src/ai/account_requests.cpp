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

}  // namespace

std::string fetch_custom_modes(const AccountCall& call, core::EventSink& events) {
  const HttpRequest req = service_request(*call.http, "GET", kModesPath, call.token, TokenHeader::kWhenSignedIn);
  const TextReply reply = exchange_text(*call.http, req);
  if (reply.no_reply) return std::string(kEmptyList);
  if (reply.status == 401) {
    events.emit("auth-expired", OrderedJson(nullptr));
    return std::string(kEmptyList);
  }
  if (!reply.success()) return std::string(kEmptyList);
  auto j = parse_json(reply.body);
  if (!j || !j->is_object()) return std::string(kEmptyList);
  auto it = j->find("modes");
  if (it == j->end() || !it->is_array()) return std::string(kEmptyList);
  return dump_compact(*it);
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

Result<std::string> fetch_shortcuts_remote(const AccountCall& call, core::EventSink& events) {
  const HttpRequest req = service_request(*call.http, "GET", kShortcutsPath, call.token, TokenHeader::kAlways);
  const TextReply reply = exchange_text(*call.http, req);
  if (reply.no_reply) return fail(network_error(*reply.no_reply));
  if (reply.status == 401) {
    events.emit("auth-expired", OrderedJson(nullptr));
    return fail("Please sign in to Tarnwick first.");
  }
  if (!reply.success()) return fail(refusal_message(reply, "Couldn't load shortcuts ({})."));
  auto j = parse_json(reply.body);
  const Json* list = nullptr;
  if (j && j->is_object()) {
    if (auto it = j->find("shortcuts"); it != j->end() && it->is_array()) list = &*it;
  }
  if (list == nullptr) return fail("Couldn't load shortcuts: the service's answer holds no list.");
  return dump_compact(*list);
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
