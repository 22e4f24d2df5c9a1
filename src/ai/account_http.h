// Small pieces shared by the own-service account clients (sign-in,
// credits, account requests, sync, feedback).
#pragma once

#include <string>
#include <string_view>

#include "ai/http_client.h"

namespace twk::ai {

// Whether a request carries `x-desktop-token` with an empty token.
enum class TokenHeader { kAlways, kWhenSignedIn };

// A request to the own service's `path` with the token header.
HttpRequest service_request(const HttpClient& http, const char* method, std::string_view path, const std::string& token,
                            TokenHeader when = TokenHeader::kAlways);

// `pattern` with its "{}" replaced by the decimal status code.
std::string format_status(std::string_view pattern, int status);

}  // namespace twk::ai
