#include "ai/streams.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "core/ai_outcome.h"
#include "platform/guard.h"

namespace twk::ai {
namespace {

// A failing reply's body is only ever shown as a message: keep at most this much.
constexpr std::size_t kMaxErrorBody = 1 << 20;

struct Exchange {
  HttpOutcome outcome;
  std::string error_body;  // the body of a status outside 2xx, as text
};

// Sends the request; a 2xx body goes to the reader piece by piece, any other
// body is collected for the failure message.
Exchange run_stream(const HttpClient& http, const HttpRequest& req, StreamReader& reader) {
  Exchange ex;
  std::string raw_error;
  ex.outcome = http.send(req, [&](int status, std::string_view bytes) {
    if (status >= 200 && status <= 299) return reader.feed(bytes);
    if (raw_error.size() < kMaxErrorBody) raw_error.append(bytes.substr(0, kMaxErrorBody - raw_error.size()));
    return true;
  });
  // A body that could not be read to its end counts as empty.
  if (ex.outcome.ok()) ex.error_body = utf8::sanitize(raw_error);
  return ex;
}

bool success_status(int status) { return status >= 200 && status <= 299; }

std::string api_error(std::string_view label, int status) {
  return std::string(label) + " API error (HTTP " + status_text(status) + ")";
}

// The end of a 2xx stream: the reader's own failure first (it stopped the
// transfer), then a transfer that broke off, then the last unfinished line.
std::optional<std::string> finish_stream(Exchange& ex, StreamReader& reader, const std::string& blank_failure) {
  if (reader.failure()) return is_blank(*reader.failure()) ? blank_failure : *reader.failure();
  if (ex.outcome.error) return "Stream read error: " + ex.outcome.error->description;
  reader.finish();
  if (reader.failure()) return is_blank(*reader.failure()) ? blank_failure : *reader.failure();
  return std::nullopt;
}

Result<std::string> provider_stream(const HttpClient& http, std::string_view api_key, const ByokSettings& settings,
                                    ProviderStreamFormat format, std::string_view text, std::string_view mode,
                                    const std::optional<std::string>& extra_instruction, const PieceFn& on_piece,
                                    const WaitFn& on_wait) {
  const std::string label = provider_label(settings.provider);
  const ProviderPrompt prompt =
      make_provider_prompt(text, mode, extra_instruction, format == ProviderStreamFormat::kGemini);
  HttpRequest req = build_chat_request(http, api_key, settings, prompt, /*stream=*/true);
  req.heartbeat = on_wait;

  ProviderStreamReader reader(format, on_piece);
  Exchange ex = run_stream(http, req, reader);
  if (!ex.outcome.got_reply()) return fail(label + " stream request failed: " + ex.outcome.error->description);
  const int status = ex.outcome.response.status;
  if (!success_status(status)) {
    auto message = body_error_message(ex.error_body);
    if (message && is_blank(*message)) message.reset();
    if (status == 401 && format != ProviderStreamFormat::kGemini) return fail("Invalid " + label + " API key.");
    if ((status == 400 || status == 403) && format == ProviderStreamFormat::kGemini) {
      return fail(message.value_or("Invalid Gemini API key."));
    }
    return fail(message.value_or(api_error(label, status)));
  }
  if (auto failed = finish_stream(ex, reader, api_error(label, status))) return fail(*failed);
  return reader.result();
}

}  // namespace

void StreamChunkSink::add(std::string_view piece) {
  accumulated_.append(piece);
  // Text already held goes at the next tick, which comes after every network
  // read; a piece joining it needs no look at the clock (a slow read on some
  // machines, and a burst brings thousands of pieces).
  if (std::exchange(held_, true)) return;
  tick();
}

void StreamChunkSink::tick() {
  if (!held_) return;
  if (last_event_ && clock_.now() - *last_event_ < kChunkEventInterval) return;
  send();
}

void StreamChunkSink::flush() {
  if (held_) send();
}

void StreamChunkSink::send() {
  held_ = false;
  last_event_ = clock_.now();
  const std::string_view chunk = std::string_view(accumulated_).substr(sent_bytes_);
  sent_bytes_ = accumulated_.size();
  if (events_ == nullptr) return;
  OrderedJson payload = OrderedJson::object();
  payload["chunk"] = std::string(chunk);
  payload["accumulated"] = accumulated_;
  events_->emit_to(label_, "stream-chunk", payload);
  ++events_sent_;
}

Result<StreamedCompletion> stream_service_completion(const HttpClient& http, std::string_view auth_token,
                                                     std::string_view text, std::string_view mode,
                                                     const std::optional<std::string>& language,
                                                     const std::optional<std::string>& app_category,
                                                     const PieceFn& on_piece, const WaitFn& on_wait) {
  if (text.size() > kMaxServiceTextBytes) return fail(text_too_long_message(text.size()));
  Json body = Json::object();
  if (app_category) body["app_category"] = *app_category;
  if (language) body["language"] = *language;
  body["mode"] = std::string(mode);
  body["stream"] = true;
  body["text"] = std::string(text);

  HttpRequest req;
  req.method = "POST";
  req.url = http.endpoints().service_base_url + "/api/process";
  req.headers = {{"Content-Type", "application/json"}, {"x-desktop-token", std::string(auth_token)}};
  req.body = dump_compact(body);
  req.timeout = http.limits().stream_total;
  req.idle_timeout = http.limits().stream_idle;
  req.heartbeat = on_wait;

  ServiceStreamReader reader(on_piece);
  Exchange ex = run_stream(http, req, reader);
  if (!ex.outcome.got_reply()) return fail("Stream request failed: " + ex.outcome.error->description);
  const int status = ex.outcome.response.status;
  const std::string fallback = "Request failed (" + std::to_string(status) + "). Please try again.";
  if (status == 401) return fail("Not authenticated. Please login.");
  if (!success_status(status)) {
    // The service words its own failures; a blank body gets the fallback.
    return fail(is_blank(ex.error_body) ? fallback : ex.error_body);
  }
  if (auto failed = finish_stream(ex, reader, fallback)) return fail(*failed);
  return StreamedCompletion{reader.text(), reader.credits_remaining()};
}

Result<std::string> stream_openai_compatible(const HttpClient& http, Provider provider, std::string_view api_key,
                                             std::string_view model, const std::optional<std::string>& base_url,
                                             std::string_view text, std::string_view mode,
                                             const std::optional<std::string>& extra_instruction,
                                             const PieceFn& on_piece, const WaitFn& on_wait) {
  return provider_stream(http, api_key, ByokSettings{provider, std::string(model), base_url},
                         ProviderStreamFormat::kOpenAiCompatible, text, mode, extra_instruction, on_piece, on_wait);
}

Result<std::string> stream_anthropic(const HttpClient& http, std::string_view api_key, std::string_view model,
                                     std::string_view text, std::string_view mode,
                                     const std::optional<std::string>& extra_instruction, const PieceFn& on_piece,
                                     const WaitFn& on_wait) {
  return provider_stream(http, api_key, ByokSettings{Provider::kAnthropic, std::string(model), std::nullopt},
                         ProviderStreamFormat::kAnthropic, text, mode, extra_instruction, on_piece, on_wait);
}

Result<std::string> stream_gemini(const HttpClient& http, std::string_view api_key, std::string_view model,
                                  std::string_view text, std::string_view mode,
                                  const std::optional<std::string>& extra_instruction, const PieceFn& on_piece,
                                  const WaitFn& on_wait) {
  return provider_stream(http, api_key, ByokSettings{Provider::kGemini, std::string(model), std::nullopt},
                         ProviderStreamFormat::kGemini, text, mode, extra_instruction, on_piece, on_wait);
}

Result<StreamedCompletion> stream_ai_completion(const AiRequest& r, core::EventSink& events,
                                                std::string_view window_label) {
  if (!r.http) return fail("HTTP client error: no HTTP client");
  const HttpClient& http = *r.http;
  StreamChunkSink sink(&events, std::string(window_label), http.clock());
  const PieceFn on_piece = [&sink](std::string_view piece, const std::string&) { sink.add(piece); };
  const WaitFn on_wait = [&sink] { sink.tick(); };
  // Whatever the outcome, the window has every piece before the caller
  // announces the end.
  struct FlushAtEnd {
    StreamChunkSink& sink;
    ~FlushAtEnd() {
      platform::guarded_noexcept("stream-chunk-flush", [this] { sink.flush(); });
    }
  } flush_at_end{sink};

  Result<StreamedCompletion> out = fail("");
  if (uses_own_key(r.byok_enabled, r.byok_provider, r.byok_api_key, r.byok_base_url)) {
    const auto instruction = own_key_instruction(r.mode, r.language, std::nullopt);
    Result<std::string> text = fail("");
    switch (r.byok_provider) {
      case Provider::kAnthropic:
        text = stream_anthropic(http, r.byok_api_key, r.byok_model, r.text, r.mode, instruction, on_piece, on_wait);
        break;
      case Provider::kGemini:
        text = stream_gemini(http, r.byok_api_key, r.byok_model, r.text, r.mode, instruction, on_piece, on_wait);
        break;
      default:
        text = stream_openai_compatible(http, r.byok_provider, r.byok_api_key, r.byok_model, r.byok_base_url, r.text,
                                        r.mode, instruction, on_piece, on_wait);
        break;
    }
    if (!text.ok()) return fail(text.error());
    out = StreamedCompletion{std::move(text).value(), std::nullopt};
  } else {
    out = stream_service_completion(http, r.auth_token, r.text, r.mode, r.language, r.app_category, on_piece, on_wait);
    if (!out.ok()) return out;
  }
  // A blank streamed answer fails like a blank plain one.
  if (core::check_empty_result(out->text)) return fail(std::string(core::kEmptyResultError));
  return out;
}

}  // namespace twk::ai
