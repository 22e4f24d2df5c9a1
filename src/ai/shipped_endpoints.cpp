// The origins of the shipped program, fixed at build time (CMake cache
// settings TWK_SERVICE_BASE_URL and TWK_*_ORIGIN).
#include "ai/http_client.h"

#ifndef TWK_SERVICE_BASE_URL
#error "TWK_SERVICE_BASE_URL must be set by the build"
#endif

namespace twk::ai {

HttpClientOptions shipped_http_options() {
  HttpClientOptions o;
  o.endpoints.service_base_url = TWK_SERVICE_BASE_URL;
  o.endpoints.openai = TWK_OPENAI_ORIGIN;
  o.endpoints.anthropic = TWK_ANTHROPIC_ORIGIN;
  o.endpoints.gemini = TWK_GEMINI_ORIGIN;
  o.endpoints.openrouter = TWK_OPENROUTER_ORIGIN;
  return o;
}

}  // namespace twk::ai
