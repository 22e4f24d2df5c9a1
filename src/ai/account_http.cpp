#include "ai/account_http.h"

#include "base/strings.h"

namespace twk::ai {

HttpRequest service_request(const HttpClient& http, const char* method, std::string_view path, const std::string& token,
                            TokenHeader when) {
  HttpRequest req;
  req.method = method;
  req.url = http.endpoints().service_base_url + std::string(path);
  if (when == TokenHeader::kAlways || !token.empty()) req.headers.push_back({"x-desktop-token", token});
  return req;
}

std::string format_status(std::string_view pattern, int status) {
  const std::string code = std::to_string(status);
  return format_braces(pattern, {code});
}

}  // namespace twk::ai
