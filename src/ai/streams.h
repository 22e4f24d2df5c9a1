// Streamed completions: one AI request whose answer arrives piece by piece,
// forwarded to a window as "stream-chunk" events, the whole answer returned
// at the end. Routes as the plain request does: the own service's stream, or
// the provider stream of the user's own key.
//
// Limits: no byte for stream_idle (60 s) or the whole exchange past
// stream_total (10 min) fails the stream; the provider streams have no other
// connect limit than the idle one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ai/cloud_ai.h"
#include "ai/sse.h"
#include "base/result.h"
#include "core/events.h"
#include "platform/clock.h"

namespace twk::ai {

struct StreamedCompletion {
  std::string text;
  std::optional<std::int32_t> credits_remaining;  // own service only
};

// Pieces arriving faster than this share one event.
inline constexpr platform::Millis kChunkEventInterval{33};

// The window a stream feeds. Each event is "stream-chunk" {chunk,
// accumulated}: the text added since the last event and the whole text so
// far. A piece that arrives at least kChunkEventInterval after the last event
// is sent at once; a faster one is held and goes out with the next event, at
// the latest when the interval has passed (tick) or the stream ends (flush),
// so a long answer arriving at once costs a few events, not one per piece,
// and a slow one still gets one event per piece. A piece that arrives while
// text is held joins it and goes with it at the next tick (the stream ticks
// after every network read). Time is the clock's.
class StreamChunkSink {
 public:
  StreamChunkSink(core::EventSink* events, std::string label, platform::Clock& clock)
      : events_(events), label_(std::move(label)), clock_(clock) {}
  void add(std::string_view piece);
  // Sends held text whose interval has passed.
  void tick();
  // Sends held text now; call before announcing the end of the stream.
  void flush();
  const std::string& accumulated() const { return accumulated_; }
  std::size_t events_sent() const { return events_sent_; }

 private:
  void send();

  core::EventSink* events_;
  std::string label_;
  platform::Clock& clock_;
  std::string accumulated_;
  std::size_t sent_bytes_ = 0;  // of accumulated_, in events already sent
  bool held_ = false;           // a piece (possibly empty) not yet sent
  std::optional<platform::Instant> last_event_;
  std::size_t events_sent_ = 0;
};

// Called while a stream waits for bytes (the sink's tick).
using WaitFn = std::function<void()>;

// Blocking; called from a task, never on the event loop. Uses `http` for the
// origins, limits and clock, and copies nothing back into shared state. Every
// piece has been sent to the window when it returns, success or failure. A
// blank answer is a failure ("The AI returned an empty result."), never a
// success.
Result<StreamedCompletion> stream_ai_completion(const AiRequest& request, core::EventSink& events,
                                                std::string_view window_label);

// The own service's stream. `on_piece` receives every piece with the answer so far.
Result<StreamedCompletion> stream_service_completion(const HttpClient& http, std::string_view auth_token,
                                                     std::string_view text, std::string_view mode,
                                                     const std::optional<std::string>& language,
                                                     const std::optional<std::string>& app_category,
                                                     const PieceFn& on_piece, const WaitFn& on_wait = nullptr);

// The provider streams; each returns the whole answer or a failure sentence.
Result<std::string> stream_openai_compatible(const HttpClient& http, Provider provider, std::string_view api_key,
                                             std::string_view model, const std::optional<std::string>& base_url,
                                             std::string_view text, std::string_view mode,
                                             const std::optional<std::string>& extra_instruction,
                                             const PieceFn& on_piece, const WaitFn& on_wait = nullptr);
Result<std::string> stream_anthropic(const HttpClient& http, std::string_view api_key, std::string_view model,
                                     std::string_view text, std::string_view mode,
                                     const std::optional<std::string>& extra_instruction, const PieceFn& on_piece,
                                     const WaitFn& on_wait = nullptr);
Result<std::string> stream_gemini(const HttpClient& http, std::string_view api_key, std::string_view model,
                                  std::string_view text, std::string_view mode,
                                  const std::optional<std::string>& extra_instruction, const PieceFn& on_piece,
                                  const WaitFn& on_wait = nullptr);

}  // namespace twk::ai
