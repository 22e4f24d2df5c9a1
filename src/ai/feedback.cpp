#include "ai/feedback.h"

#include "ai/account_http.h"
#include "ai/http_client.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "core/log.h"

namespace twk::ai {
namespace {

using core::commands::CommandKind;

constexpr std::string_view kFeedbackPath = "/api/feedback";
constexpr std::string_view kScorePath = "/api/nps";

// The blocking POST on the service-call pool; a lost task counts as a
// network failure.
Status post_on_pool(const AccountDeps& d, std::string_view path, std::string body, bool sign_in_required) {
  auto done = d.service_calls
                  .run([&d, path, body = std::move(body), sign_in_required] {
                    return post_with_desktop_token(d, path, body, sign_in_required);
                  })
                  .get();
  if (!done.ok()) return fail("network");
  return done.value();
}

}  // namespace

std::string feedback_body(const FeedbackInput& in) {
  Json b = Json::object();
  b["app_version"] = in.app_version;
  if (in.logs && !in.logs->empty()) b["logs"] = *in.logs;
  b["message"] = std::string(utf8::first_chars(in.message, kMaxFeedbackChars));
  b["os"] = in.os;
  b["type"] = in.kind;
  return dump_compact(b);
}

std::string score_body(const ScoreInput& in) {
  Json b = Json::object();
  b["app_version"] = in.app_version;
  if (in.comment && !trim(*in.comment).empty()) {
    b["comment"] = *in.comment;
  } else {
    b["comment"] = nullptr;
  }
  b["score"] = in.score;
  b["trigger"] = in.trigger;
  return dump_compact(b);
}

Status post_with_desktop_token(const AccountDeps& d, std::string_view path, const std::string& body,
                               bool sign_in_required) {
  std::string token;
  std::shared_ptr<HttpClient> http;
  d.state.with([&](core::AppState& s) {
    token = s.auth_token;
    http = s.http;
  });
  if (sign_in_required && token.empty()) return fail("unauthorized");
  const std::string p(path);
  if (!http) {
    core::write_log_line("[feedback] POST " + p + " failed: no HTTP client");
    return fail("network");
  }
  HttpRequest req = service_request(*http, "POST", path, token, TokenHeader::kWhenSignedIn);
  req.headers.insert(req.headers.begin(), {"Content-Type", "application/json"});
  req.body = body;
  const HttpOutcome out = http->send(req);
  if (!out.got_reply()) {
    core::write_log_line("[feedback] POST " + p + " failed: " + out.error->description);
    return fail("network");
  }
  const int status = out.response.status;
  if (status >= 200 && status <= 299) {
    core::write_log_line("[feedback] POST " + p + " ok");
    return {};
  }
  if (status == 401) {
    core::write_log_line("[feedback] POST " + p + " rejected: 401");
    d.events.emit("auth-expired", OrderedJson(nullptr));
    return fail("unauthorized");
  }
  core::write_log_line("[feedback] POST " + p + " failed: " + status_text(status));
  return fail("server:" + std::to_string(status));
}

void register_feedback_commands(core::commands::CommandTable& table, const AccountDeps& deps) {
  const AccountDeps* d = &deps;
  table.add(
      "send_feedback", CommandKind::kAsync, {"kind", "message", "appVersion", "os", "logs"},
      [d](std::string kind, std::string message, std::string app_version, std::string os,
          std::optional<std::string> logs) -> Status {
        FeedbackInput in{std::move(kind), std::move(message), std::move(app_version), std::move(os), std::move(logs)};
        return post_on_pool(*d, kFeedbackPath, feedback_body(in), true);
      });
  table.add("send_nps", CommandKind::kAsync, {"score", "comment", "trigger", "appVersion"},
            [d](std::int64_t score, std::optional<std::string> comment, std::string trigger,
                std::string app_version) -> Status {
              ScoreInput in{score, std::move(comment), std::move(trigger), std::move(app_version)};
              return post_on_pool(*d, kScorePath, score_body(in), false);
            });
}

}  // namespace twk::ai
