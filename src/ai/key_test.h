// Testing a provider key with a tiny request, the fixed model list of each
// provider, and OpenRouter's live model list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/http_client.h"
#include "ai/providers.h"
#include "base/result.h"

namespace twk::ai {

struct KeyTestOutcome {
  bool ok = false;
  std::string message;  // a short sentence the page shows either way
};

// Blocking. Only the status decides; the answer itself is never read.
KeyTestOutcome test_provider_key(const HttpClient& http, Provider provider, std::string_view api_key,
                                 std::string_view model, const std::optional<std::string>& base_url);

struct ModelEntry {
  std::string id;
  std::string label;
  bool operator==(const ModelEntry&) const = default;
};

std::vector<ModelEntry> byok_model_list(Provider provider);
// [{"id":..., "label":...}, ...] in list order.
OrderedJson byok_models_json(const std::vector<ModelEntry>& entries);

// Blocking. Entries sorted by lower-cased id (stable), or a failure sentence.
Result<std::vector<ModelEntry>> fetch_openrouter_model_list(const HttpClient& http);
// One element of the reply's `data`; nullopt when its id is not a string.
std::optional<ModelEntry> parse_openrouter_model(const Json& element);

}  // namespace twk::ai
