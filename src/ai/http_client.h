// The HTTP layer every AI client uses: one blocking client on libcurl with
// the shared limits (15 s per request, 4 s to connect, no retries), a limit of
// its own per request where a caller sets one, streamed bodies through a
// callback, and multipart forms.
//
// Safety rules that no caller can turn off: only http and https URLs (also
// after a redirect), TLS certificates always verified, header values without
// line breaks, and no redirects unless the request asks for them (requests
// that carry a key or a token never do). Proxies come from the environment as
// libcurl reads them (http_proxy, https_proxy, no_proxy).
//
// The client also carries the origins it talks to (the own service's base URL
// and each provider's API origin): build settings for the program, a loopback
// peer for the tests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/strings.h"
#include "platform/clock.h"

namespace twk::ai {

using Millis = std::chrono::milliseconds;

// Origins without a trailing slash; a request URL is an origin followed
// directly by a path.
struct AiEndpoints {
  std::string service_base_url;
  std::string openai;
  std::string anthropic;
  std::string gemini;
  std::string openrouter;
};

// Every time limit of the AI clients in one place, so that tests can shrink
// them to milliseconds.
struct HttpLimits {
  Millis shared_total{15000};       // the shared client's default per request
  Millis connect{4000};             // every request
  Millis provider_chat{30000};      // provider chat requests
  Millis key_test{10000};           // OpenAI-compatible and Anthropic key tests
  Millis gemini_key_test{30000};    // Gemini key test
  Millis openrouter_models{15000};  // OpenRouter model list
  Millis transcription{60000};      // audio upload
  Millis stream_idle{60000};        // a streamed exchange without a byte received
  Millis stream_total{600000};      // a whole streamed exchange
};

struct HttpClientOptions {
  AiEndpoints endpoints;
  HttpLimits limits;
  // Network waits are marked as blocked on this clock, so simulated time may
  // move while a participant waits for a peer. The real clock when null.
  platform::Clock* clock = nullptr;
};

// The shipped program's options: the origins are build settings.
HttpClientOptions shipped_http_options();

enum class NetErrorKind {
  kTimeout,         // a limit ran out
  kResolve,         // the host name could not be resolved
  kConnect,         // the connection was refused or could not be made
  kTls,             // handshake or certificate failure
  kInvalidRequest,  // the request could not be built (bad URL, scheme, header)
  kAborted,         // the caller's body callback or cancel flag stopped it
  kOther,
};

// A failed exchange. `description` is the client's own wording, the text
// that user messages carry in their "{}" placeholder; it holds no URL.
// `causes` is the chain of causes that error classification reads.
struct NetError {
  NetErrorKind kind = NetErrorKind::kOther;
  std::string description;
  std::vector<std::string> causes;
  // The status line and headers had arrived: the body could not be read.
  bool after_headers = false;
};

struct HttpHeader {
  std::string name;
  std::string value;
};

struct MultipartPart {
  std::string name;
  std::string data;
  std::optional<std::string> filename;  // escaped by the client in the part header
  std::optional<std::string> content_type;
  // When set, the part's content is read from here while the body goes out,
  // piece by piece and without a copy (large uploads); `data` is then unused.
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;        // an empty value is sent as "Name:" with nothing after it
  std::optional<std::string> body;        // sent as it is; POST without one sends Content-Length 0
  std::vector<MultipartPart> form;        // non-empty: a multipart/form-data body, parts in order
  std::optional<Millis> timeout;          // total limit of this request; the client's default otherwise
  std::optional<Millis> connect_timeout;  // the client's connect limit otherwise
  // Fails the exchange as a time-out when no byte of the reply arrives for
  // this long (counted from the start, so connecting is included).
  std::optional<Millis> idle_timeout;
  // Called on the sending thread after every piece of the body and at least
  // every kHeartbeatPeriod while the exchange waits (work that must not wait
  // for the next byte, such as sending held text to a window).
  std::function<void()> heartbeat;
  bool follow_redirects = false;
  std::shared_ptr<std::atomic<bool>> cancel;  // set to stop the exchange early
};

struct HttpResponse {
  int status = 0;
  std::vector<HttpHeader> headers;
  std::string body;                                                // raw bytes; empty when a body callback took them
  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
};

struct HttpOutcome {
  std::optional<NetError> error;
  HttpResponse response;  // status valid unless error && !error->after_headers
  bool ok() const { return !error.has_value(); }
  bool got_reply() const { return !error || error->after_headers; }
};

inline constexpr Millis kHeartbeatPeriod{10};

// Receives each piece of the body as it arrives, with the reply's status;
// returning false stops the exchange (it then ends as kAborted).
using BodySink = std::function<bool(int status, std::string_view bytes)>;

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options);
  // The shared client of start-up. It makes no use of the transfer library
  // yet (ai/curl_library.h: loaded by the first request), so it does not
  // fail; a library that cannot be loaded fails each request instead, with
  // the reason as the error's description.
  static Result<std::shared_ptr<HttpClient>> create(HttpClientOptions options);

  const AiEndpoints& endpoints() const { return options_.endpoints; }
  const HttpLimits& limits() const { return options_.limits; }
  platform::Clock& clock() const;

  // Blocks until the exchange ends. Without a sink the body is collected
  // into the response.
  HttpOutcome send(const HttpRequest& request, const BodySink& sink = nullptr) const;

 private:
  HttpClientOptions options_;
};

// A whole reply read as text: the status and the body decoded as UTF-8 (ill-
// formed bytes become U+FFFD). A body that could not be read counts as empty.
struct TextReply {
  std::optional<NetError> no_reply;  // set when no status arrived
  // Set when the status arrived but the body broke off: a successful status
  // then has no answer to read, and callers report this network failure
  // rather than the body as unreadable.
  std::optional<NetError> cut;
  int status = 0;
  std::string body;
  bool success() const { return !no_reply && status >= 200 && status <= 299; }
  // The failure that kept a successful reply from arriving whole.
  const NetError* lost() const {
    if (no_reply) return &*no_reply;
    if (cut && success()) return &*cut;
    return nullptr;
  }
};
TextReply exchange_text(const HttpClient& client, const HttpRequest& request);

// GETs a public file (no key or token goes with it, so redirects are
// followed) within `limit`, handing its body to `sink` piece by piece.
// Fails with a sentence when the exchange failed, the status was not 200,
// or `sink` answered false. Used for the update manifest and package.
Status fetch_public_file(const HttpClient& client, const std::string& url, Millis limit,
                         const std::function<bool(std::string_view)>& sink);

// The status written as its code and standard reason phrase ("503 Service
// Unavailable"); a code without one shows "<unknown status code>".
std::string status_text(int status);

// The host part of a URL, or the text itself when it does not parse.
std::string host_of(std::string_view url);

// Percent-encoding of a path segment or query value (base/strings.h).
using twk::percent_encode;

}  // namespace twk::ai
