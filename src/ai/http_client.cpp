#include "ai/http_client.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "ai/curl_library.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace twk::ai {
namespace {

constexpr long kMaxRedirects = 10;

NetError invalid_request(const std::string& what) {
  NetError e;
  e.kind = NetErrorKind::kInvalidRequest;
  e.description = "builder error: " + what;
  e.causes = {e.description};
  return e;
}

bool header_name_ok(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == ':' || c == ';') return false;
  }
  return true;
}

bool header_value_ok(std::string_view value) {
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

bool has_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (ascii_lower(h.name) == ascii_lower(name)) return true;
  }
  return false;
}

// Only http and https; the URL must be absolute and well formed (no guessed
// scheme, no spaces).
std::optional<NetError> check_url(const CurlLibrary& curl, const std::string& url) {
  if (url.empty()) return invalid_request("empty URL");
  CURLU* u = curl.url();
  if (u == nullptr) return invalid_request("out of memory");
  std::optional<NetError> err;
  const CURLUcode rc = curl.url_set(u, CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) {
    err = invalid_request(std::string("invalid URL (") + curl.url_strerror(rc) + ")");
  } else {
    char* scheme = nullptr;
    if (curl.url_get(u, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || scheme == nullptr) {
      err = invalid_request("URL has no scheme");
    } else {
      const std::string s = ascii_lower(scheme);
      if (s != "http" && s != "https") err = invalid_request("URL scheme is not allowed");
    }
    curl.free(scheme);
  }
  curl.url_cleanup(u);
  return err;
}

using SteadyTime = std::chrono::steady_clock::time_point;

struct Transfer {
  const BodySink* sink = nullptr;
  HttpResponse* response = nullptr;
  const std::function<void()>* heartbeat = nullptr;
  bool headers_done = false;
  bool sink_stopped = false;
  const std::atomic<bool>* cancel = nullptr;
  SteadyTime last_byte{};  // start of the exchange, then the last byte received
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->last_byte = std::chrono::steady_clock::now();
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new header block (after "100 Continue" or a redirect) replaces the last.
    t->response->headers.clear();
    const auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      int code = 0;
      for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        code = code * 10 + (line[i] - '0');
        if (code > 9999) break;
      }
      t->response->status = code;
    }
    return n;
  }
  std::string_view trimmed = line;
  while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r')) trimmed.remove_suffix(1);
  if (trimmed.empty()) {
    if (t->response->status >= 200) t->headers_done = true;
    return n;
  }
  const auto colon = trimmed.find(':');
  if (colon != std::string_view::npos) {
    HttpHeader h;
    h.name = std::string(trimmed.substr(0, colon));
    h.value = std::string(twk::trim(trimmed.substr(colon + 1)));
    t->response->headers.push_back(std::move(h));
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->headers_done = true;
  t->last_byte = std::chrono::steady_clock::now();
  if (t->cancel != nullptr && t->cancel->load()) {
    t->sink_stopped = true;
    return 0;
  }
  if (t->sink != nullptr && *t->sink) {
    if (!(*t->sink)(t->response->status, std::string_view(data, n))) {
      t->sink_stopped = true;
      return 0;
    }
  } else {
    t->response->body.append(data, n);
  }
  if (t->heartbeat != nullptr) (*t->heartbeat)();
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return (t->cancel != nullptr && t->cancel->load()) ? 1 : 0;
}

NetErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return NetErrorKind::kTimeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return NetErrorKind::kResolve;
    case CURLE_COULDNT_CONNECT:
      return NetErrorKind::kConnect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return NetErrorKind::kTls;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return NetErrorKind::kInvalidRequest;
    case CURLE_ABORTED_BY_CALLBACK:
      return NetErrorKind::kAborted;
    default:
      return NetErrorKind::kOther;
  }
}

// The first cause names the kind the way a person would search for it; the
// classification of user messages reads these words. Host names and port
// numbers stay out of the causes (a port such as 40712 must not read as a
// proxy's "407").
std::string kind_cause(NetErrorKind kind) {
  switch (kind) {
    case NetErrorKind::kTimeout:
      return "operation timed out";
    case NetErrorKind::kResolve:
      return "dns error: failed to look up the host name";
    case NetErrorKind::kConnect:
      return "tcp connect error";
    case NetErrorKind::kTls:
      return "tls handshake error";
    case NetErrorKind::kInvalidRequest:
      return "builder error";
    case NetErrorKind::kAborted:
      return "aborted";
    case NetErrorKind::kOther:
      return "request error";
  }
  return "request error";
}

// Runs the transfer on a multi handle, so that the wait between network
// events is ours: the idle limit is checked and the heartbeat called while
// no byte arrives. curl's own limits (connect, total) still apply.
// A part read out of a shared buffer as the body is sent: the buffer stays
// alive (and uncopied) until the form is freed.
struct SharedBytesReader {
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  std::size_t pos = 0;
};

void attach_shared_bytes(const CurlLibrary& curl, curl_mimepart* part,
                         const std::shared_ptr<const std::vector<std::uint8_t>>& bytes) {
  auto* reader =
      new SharedBytesReader{bytes, 0};  // NOLINT(cppcoreguidelines-owning-memory): freed by libcurl's callback
  auto read = [](char* buffer, std::size_t size, std::size_t items, void* arg) -> std::size_t {
    auto* r = static_cast<SharedBytesReader*>(arg);
    const std::size_t n = std::min(size * items, r->bytes->size() - r->pos);
    std::memcpy(buffer, r->bytes->data() + r->pos, n);
    r->pos += n;
    return n;
  };
  auto seek = [](void* arg, curl_off_t offset, int origin) -> int {
    auto* r = static_cast<SharedBytesReader*>(arg);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > r->bytes->size()) {
      return CURL_SEEKFUNC_CANTSEEK;
    }
    r->pos = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
  };
  auto release = [](void* arg) {
    delete static_cast<SharedBytesReader*>(arg);
  };  // NOLINT(cppcoreguidelines-owning-memory)
  curl.mime_data_cb(part, static_cast<curl_off_t>(bytes->size()), read, seek, release, reader);
}

CURLcode perform(const CurlLibrary& curl, CURL* h, Transfer& t, std::optional<Millis> idle, bool& idle_expired) {
  CURLM* m = curl.multi_init();
  if (m == nullptr) return CURLE_OUT_OF_MEMORY;
  if (curl.multi_add_handle(m, h) != CURLM_OK) {
    curl.multi_cleanup(m);
    return CURLE_OUT_OF_MEMORY;
  }
  CURLcode rc = CURLE_OK;
  bool done = false;
  for (;;) {
    int running = 0;
    if (curl.multi_perform(m, &running) != CURLM_OK) {
      rc = CURLE_OUT_OF_MEMORY;
      break;
    }
    if (running == 0) {
      done = true;
      break;
    }
    if (t.heartbeat != nullptr) (*t.heartbeat)();
    long wait_ms = 1000;
    if (t.heartbeat != nullptr) wait_ms = kHeartbeatPeriod.count();
    if (idle) {
      const auto quiet = std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - t.last_byte);
      if (quiet >= *idle) {
        idle_expired = true;
        rc = CURLE_OPERATION_TIMEDOUT;
        break;
      }
      wait_ms = std::min<long>(wait_ms, static_cast<long>((*idle - quiet).count()) + 1);
    }
    if (curl.multi_poll(m, nullptr, 0, static_cast<int>(wait_ms), nullptr) != CURLM_OK) {
      rc = CURLE_OUT_OF_MEMORY;
      break;
    }
  }
  if (done) {
    int left = 0;
    rc = CURLE_OK;
    while (CURLMsg* msg = curl.multi_info_read(m, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) rc = msg->data.result;
    }
  }
  curl.multi_remove_handle(m, h);
  curl.multi_cleanup(m);
  return rc;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  const std::string want = ascii_lower(name);
  for (const auto& h : headers) {
    if (ascii_lower(h.name) == want) return h.value;
  }
  return std::nullopt;
}

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {}

// The transfer library is not loaded here but by the first request, so a
// program that makes none never maps it; a library that cannot be loaded is
// then that request's failure (and every later one's), not start-up's.
Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpClientOptions options) {
  return std::make_shared<HttpClient>(std::move(options));
}

platform::Clock& HttpClient::clock() const {
  return options_.clock != nullptr ? *options_.clock : platform::real_clock();
}

HttpOutcome HttpClient::send(const HttpRequest& req, const BodySink& sink) const {
  HttpOutcome out;
  const CurlLibrary& curl = curl_library();
  if (!curl.usable()) {
    NetError e;
    e.kind = NetErrorKind::kOther;
    e.description = curl.error;
    e.causes = {kind_cause(e.kind), curl.error};
    out.error = std::move(e);
    return out;
  }
  if (auto err = check_url(curl, req.url)) {
    out.error = std::move(err);
    return out;
  }
  for (const auto& h : req.headers) {
    if (!header_name_ok(h.name) || !header_value_ok(h.value)) {
      out.error = invalid_request("invalid header value");
      return out;
    }
  }

  CURL* h = curl.easy_init();
  if (h == nullptr) {
    out.error = invalid_request("could not start a transfer");
    return out;
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  Transfer t;
  t.sink = sink ? &sink : nullptr;
  t.response = &out.response;
  t.cancel = req.cancel.get();
  t.heartbeat = req.heartbeat ? &req.heartbeat : nullptr;
  t.last_byte = std::chrono::steady_clock::now();

  curl.easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
  curl.easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  const Millis connect = req.connect_timeout.value_or(options_.limits.connect);
  curl.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
  const Millis total = req.timeout.value_or(options_.limits.shared_total);
  curl.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
  curl.easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl.easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl.easy_setopt(h, CURLOPT_WRITEDATA, &t);
  if (req.cancel) {
    curl.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl.easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }

  curl_slist* headers = nullptr;
  for (const auto& hd : req.headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    const std::string line = hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value;
    headers = curl.slist_append(headers, line.c_str());
  }
  // No "Expect: 100-continue" pause before large bodies.
  headers = curl.slist_append(headers, "Expect:");

  curl_mime* mime = nullptr;
  const std::string method = req.method;
  if (!req.form.empty()) {
    mime = curl.mime_init(h);
    for (const auto& p : req.form) {
      curl_mimepart* part = curl.mime_addpart(mime);
      curl.mime_name(part, p.name.c_str());
      if (p.bytes) {
        attach_shared_bytes(curl, part, p.bytes);
      } else {
        curl.mime_data(part, p.data.data(), p.data.size());
      }
      // Form escaping: '"', CR and LF in the name are percent-encoded, so a
      // page-given file name cannot end the part header.
      if (p.filename) curl.mime_filename(part, p.filename->c_str());
      if (p.content_type) curl.mime_type(part, p.content_type->c_str());
    }
    curl.easy_setopt(h, CURLOPT_MIMEPOST, mime);
    if (method != "POST") curl.easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET") {
    curl.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl.easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (req.body || method == "POST") {
      const std::string& body = req.body ? *req.body : std::string();
      curl.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl.easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
      // libcurl would label a body as a form; only the caller's type is sent.
      if (!has_header(req.headers, "Content-Type")) headers = curl.slist_append(headers, "Content-Type:");
    }
    if (method != "POST") curl.easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  curl.easy_setopt(h, CURLOPT_HTTPHEADER, headers);

  CURLcode rc;
  bool idle_expired = false;
  {
    platform::BlockedScope blocked(clock());
    rc = perform(curl, h, t, req.idle_timeout, idle_expired);
  }

  if (rc != CURLE_OK) {
    NetError e;
    e.kind = (t.sink_stopped || rc == CURLE_ABORTED_BY_CALLBACK) ? NetErrorKind::kAborted : kind_of(rc);
    const std::string what = curl.easy_strerror(rc);
    if (idle_expired) {
      e.description = what + ": no data received for " + std::to_string(req.idle_timeout->count()) + " milliseconds";
    } else {
      e.description = errbuf[0] != '\0' ? what + ": " + std::string(errbuf) : what;
    }
    e.causes = {kind_cause(e.kind), what};
    long connect_code = 0;
    if (curl.easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connect_code) == CURLE_OK && connect_code >= 300) {
      e.causes.push_back("proxy refused the tunnel (" + std::to_string(connect_code) + ")");
    }
    e.after_headers = t.headers_done && out.response.status >= 200;
    out.error = std::move(e);
  } else {
    long code = 0;
    curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    out.response.status = static_cast<int>(code);
  }

  curl.slist_free_all(headers);
  if (mime != nullptr) curl.mime_free(mime);
  curl.easy_cleanup(h);
  return out;
}

TextReply exchange_text(const HttpClient& client, const HttpRequest& request) {
  TextReply r;
  HttpOutcome o = client.send(request);
  if (!o.got_reply()) {
    r.no_reply = std::move(o.error);
    return r;
  }
  r.status = o.response.status;
  if (o.ok()) {
    r.body = utf8::sanitize(o.response.body);
  } else {
    r.cut = std::move(o.error);
  }
  return r;
}

Status fetch_public_file(const HttpClient& client, const std::string& url, Millis limit,
                         const std::function<bool(std::string_view)>& sink) {
  HttpRequest request;
  request.url = url;
  request.timeout = limit;
  request.idle_timeout = std::min(limit, Millis{30000});
  request.follow_redirects = true;
  const HttpOutcome out =
      client.send(request, [&](int code, std::string_view bytes) { return code == 200 && sink(bytes); });
  if (out.got_reply() && out.response.status != 200) {
    return fail("The server answered " + status_text(out.response.status) + ".");
  }
  if (out.error) return fail(out.error->description);
  return {};
}

}  // namespace twk::ai
