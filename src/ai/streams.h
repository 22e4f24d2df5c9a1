// Streamed completions: one AI request whose answer arrives piece by piece,
// each piece forwarded to a window as "stream-chunk", the whole answer
// returned at the end. Routes as the plain request does: the own service's
// stream, or the provider stream of the user's own key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ai/cloud_ai.h"
#include "ai/sse.h"
#include "base/result.h"
#include "core/events.h"

namespace twk::ai {

struct StreamedCompletion {
  std::string text;
  std::optional<std::int32_t> credits_remaining;  // own service only
};

// The window a stream feeds and the text it has been shown so far.
struct StreamChunkSink {
  core::EventSink* events = nullptr;
  std::string label;
  std::string accumulated;
};
// Appends the piece and sends "stream-chunk" {chunk, accumulated} to the
// sink's window (nothing when no window has that label).
void emit_stream_chunk(StreamChunkSink& sink, std::string_view piece);

// Blocking; called from a task, never on the event loop. Uses `http` for the
// origins and limits (the whole exchange may take stream_total), and copies
// nothing back into shared state. A blank answer is a failure ("The AI
// returned an empty result."), never a success.
Result<StreamedCompletion> stream_ai_completion(const AiRequest& request, core::EventSink& events,
                                                std::string_view window_label);

// The own service's stream. `on_piece` receives every piece with the answer so far.
Result<StreamedCompletion> stream_service_completion(const HttpClient& http, std::string_view auth_token,
                                                     std::string_view text, std::string_view mode,
                                                     const std::optional<std::string>& language,
                                                     const std::optional<std::string>& app_category,
                                                     const PieceFn& on_piece);

// The provider streams; each returns the whole answer or a failure sentence.
Result<std::string> stream_openai_compatible(const HttpClient& http, Provider provider, std::string_view api_key,
                                             std::string_view model, const std::optional<std::string>& base_url,
                                             std::string_view text, std::string_view mode,
                                             const std::optional<std::string>& extra_instruction,
                                             const PieceFn& on_piece);
Result<std::string> stream_anthropic(const HttpClient& http, std::string_view api_key, std::string_view model,
                                     std::string_view text, std::string_view mode,
                                     const std::optional<std::string>& extra_instruction, const PieceFn& on_piece);
Result<std::string> stream_gemini(const HttpClient& http, std::string_view api_key, std::string_view model,
                                  std::string_view text, std::string_view mode,
                                  const std::optional<std::string>& extra_instruction, const PieceFn& on_piece);

}  // namespace twk::ai
