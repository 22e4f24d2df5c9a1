// What the AI clients and the actions both know of an AI request's outcome:
// the empty-reply rule applied to every outcome, and the domain of the own
// AI service that the network error message names.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>

namespace twk::core {

// --- the empty-reply rule ---------------------------------------------------

inline constexpr std::string_view kEmptyResultError = "The AI returned an empty result.";

// The outcome of one AI request as the AI clients return it: optional result,
// error, credit count and target flag.
template <class T>
concept AiOutcome = requires(T o) {
  { o.result } -> std::convertible_to<std::optional<std::string>>;
  { o.error } -> std::convertible_to<std::optional<std::string>>;
  o.credits_remaining = std::nullopt;
  o.targets_existing_text = std::nullopt;
};

// True (after logging "[action] empty-result failed: the model returned
// nothing usable") when the outcome carries a result that is blank after
// trimming Unicode white space.
bool check_empty_result(const std::optional<std::string>& result);

// Applied by the AI request to every outcome, on both routes: a blank result
// becomes the failure kEmptyResultError with nothing else; any other outcome,
// one without a result included, comes back unchanged (white space kept).
template <AiOutcome Outcome>
Outcome empty_result_error(Outcome outcome) {
  if (!check_empty_result(outcome.result)) return outcome;
  Outcome failed{};
  failed.result = std::nullopt;
  failed.error = std::string(kEmptyResultError);
  failed.credits_remaining = std::nullopt;
  failed.targets_existing_text = std::nullopt;
  return failed;
}

// --- the own service's domain -------------------------------------------------

// The domain that the network message asks IT to allow: the host of the own
// AI service. The AI subsystem sets it from the service's base URL.
inline constexpr std::string_view kDefaultServiceDomain = "api.tarnwick.ai";
void set_service_domain(std::string_view domain);
std::string service_domain();

}  // namespace twk::core
