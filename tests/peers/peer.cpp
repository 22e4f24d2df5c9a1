#include "peers/peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace twk::peers {
namespace {

constexpr std::size_t kMaxHeaderBytes = 1 << 20;
constexpr Millis kMaxHang{120000};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim_sp(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string route_key(std::string_view method, std::string_view path) {
  return std::string(method) + " " + std::string(path);
}

const char* reason_of(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Whatever";
  }
}

std::optional<std::string> find_header(const std::vector<Header>& headers, std::string_view name) {
  const std::string want = lower(name);
  for (const auto& [k, v] : headers) {
    if (lower(k) == want) return v;
  }
  return std::nullopt;
}

// name="..." or filename="..." inside a Content-Disposition value, raw.
std::optional<std::string> disposition_param(std::string_view value, std::string_view param) {
  std::size_t pos = 0;
  while (pos < value.size()) {
    const auto semi = value.find(';', pos);
    std::string_view item =
        trim_sp(value.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos));
    pos = semi == std::string_view::npos ? value.size() : semi + 1;
    const auto eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    if (lower(trim_sp(item.substr(0, eq))) != param) continue;
    std::string_view v = trim_sp(item.substr(eq + 1));
    if (v.size() >= 2 && v.front() == '"') {
      // Up to the closing quote (a quote inside was escaped by the sender, or
      // the header is broken: then the rest of the line counts).
      const auto close = v.find('"', 1);
      return std::string(v.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    }
    return std::string(v);
  }
  return std::nullopt;
}

std::vector<RecordedPart> parse_multipart(std::string_view content_type, std::string_view body) {
  std::vector<RecordedPart> parts;
  const auto b = lower(content_type).find("boundary=");
  if (b == std::string::npos) return parts;
  std::string_view boundary = content_type.substr(b + 9);
  if (const auto semi = boundary.find(';'); semi != std::string_view::npos) boundary = boundary.substr(0, semi);
  boundary = trim_sp(boundary);
  if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"') {
    boundary = boundary.substr(1, boundary.size() - 2);
  }
  const std::string delim = "--" + std::string(boundary);
  auto pos = body.find(delim);
  while (pos != std::string_view::npos) {
    pos += delim.size();
    if (body.substr(pos, 2) == "--") break;
    if (body.substr(pos, 2) == "\r\n") pos += 2;
    const auto head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string_view::npos) break;
    RecordedPart part;
    std::string_view head = body.substr(pos, head_end - pos);
    std::size_t lp = 0;
    while (lp <= head.size()) {
      const auto eol = head.find("\r\n", lp);
      std::string_view line = head.substr(lp, eol == std::string_view::npos ? std::string_view::npos : eol - lp);
      if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        part.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_sp(line.substr(colon + 1))));
      }
      if (eol == std::string_view::npos) break;
      lp = eol + 2;
    }
    if (auto cd = find_header(part.headers, "Content-Disposition")) {
      part.name = disposition_param(*cd, "name").value_or("");
      part.filename = disposition_param(*cd, "filename");
    }
    part.content_type = find_header(part.headers, "Content-Type");
    const std::size_t data_start = head_end + 4;
    const auto next = body.find("\r\n" + delim, data_start);
    if (next == std::string_view::npos) break;
    part.data = std::string(body.substr(data_start, next - data_start));
    parts.push_back(std::move(part));
    pos = next + 2;
  }
  return parts;
}

SSL_CTX* make_untrusted_tls_context() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  SSL_CTX* ctx = nullptr;
  if (key != nullptr && cert != nullptr) {
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    if (X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "IP:127.0.0.1")) {
      X509_add_ext(cert, san, -1);
      X509_EXTENSION_free(san);
    }
    X509_sign(cert, key, EVP_sha256());
    ctx = SSL_CTX_new(TLS_server_method());
    if (ctx != nullptr) {
      SSL_CTX_use_certificate(ctx, cert);
      SSL_CTX_use_PrivateKey(ctx, key);
    }
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  return ctx;
}

}  // namespace

// ---------------------------------------------------------------- Reply

Reply Reply::json(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

Reply Reply::text(int status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(content_type));
  return r;
}

Reply Reply::empty(int status) {
  Reply r;
  r.status = status;
  return r;
}

Reply Reply::sse(std::vector<Piece> pieces, std::string content_type) {
  Reply r;
  r.pieces = std::move(pieces);
  r.headers.emplace_back("Content-Type", std::move(content_type));
  return r;
}

Reply Reply::hang() {
  Reply r;
  r.fault = Fault::kHang;
  return r;
}

Reply Reply::close_no_reply() {
  Reply r;
  r.fault = Fault::kCloseNoReply;
  return r;
}

Reply& Reply::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

Reply Peer::reply_from_json(const nlohmann::json& j) {
  Reply r;
  if (!j.is_object()) return r;
  r.status = j.value("status", 200);
  if (auto h = j.find("headers"); h != j.end() && h->is_object()) {
    for (auto it = h->begin(); it != h->end(); ++it) {
      if (it.value().is_string()) r.headers.emplace_back(it.key(), it.value().get<std::string>());
    }
  }
  r.body = j.value("body", std::string());
  if (auto p = j.find("pieces"); p != j.end() && p->is_array()) {
    std::vector<Piece> pieces;
    for (const auto& e : *p) {
      pieces.push_back(Piece{e.value("data", std::string()), Millis(e.value("delay_ms", 0))});
    }
    r.pieces = std::move(pieces);
  }
  if (auto t = j.find("truncate_at"); t != j.end() && t->is_number_unsigned()) r.truncate_at = t->get<std::size_t>();
  if (auto raw = j.find("raw"); raw != j.end() && raw->is_string()) r.raw = raw->get<std::string>();
  r.delay = Millis(j.value("delay_ms", 0));
  r.held = j.value("held", false);
  const std::string fault = j.value("fault", std::string());
  if (fault == "hang") r.fault = Reply::Fault::kHang;
  if (fault == "close") r.fault = Reply::Fault::kCloseNoReply;
  if (fault == "hang_after_pieces") r.fault = Reply::Fault::kHangAfterPieces;
  if (fault == "close_after_pieces") r.fault = Reply::Fault::kCloseAfterPieces;
  return r;
}

// ---------------------------------------------------------------- RecordedRequest

std::optional<std::string> RecordedRequest::header(std::string_view name) const { return find_header(headers, name); }

std::size_t RecordedRequest::header_count(std::string_view name) const {
  const std::string want = lower(name);
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const Header& h) { return lower(h.first) == want; }));
}

std::optional<nlohmann::json> RecordedRequest::json() const {
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

nlohmann::ordered_json RecordedRequest::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["method"] = method;
  j["path"] = path;
  j["query"] = query;
  nlohmann::ordered_json hs = nlohmann::ordered_json::array();
  for (const auto& [k, v] : headers) hs.push_back({k, v});
  j["headers"] = hs;
  j["body"] = body;
  nlohmann::ordered_json ps = nlohmann::ordered_json::array();
  for (const auto& p : parts) {
    nlohmann::ordered_json pj = nlohmann::ordered_json::object();
    pj["name"] = p.name;
    pj["filename"] = p.filename ? nlohmann::ordered_json(*p.filename) : nlohmann::ordered_json(nullptr);
    pj["content_type"] = p.content_type ? nlohmann::ordered_json(*p.content_type) : nlohmann::ordered_json(nullptr);
    pj["size"] = p.data.size();
    ps.push_back(std::move(pj));
  }
  j["parts"] = ps;
  return j;
}

// ---------------------------------------------------------------- connections

struct Peer::Conn {
  int fd = -1;
  SSL* ssl = nullptr;
  std::string in;

  ~Conn() {
    if (ssl != nullptr) SSL_free(ssl);
    if (fd >= 0) ::close(fd);
  }

  // Reads more bytes into `in`; false at the end or on an error.
  bool fill() {
    char buf[16384];
    ssize_t n;
    if (ssl != nullptr) {
      n = SSL_read(ssl, buf, sizeof(buf));
    } else {
      do {
        n = ::recv(fd, buf, sizeof(buf), 0);
      } while (n < 0 && errno == EINTR);
    }
    if (n <= 0) return false;
    in.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  bool write_all(std::string_view data) {
    while (!data.empty()) {
      ssize_t n;
      if (ssl != nullptr) {
        n = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
      } else {
        do {
          n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
      }
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // The next request, or nullopt when the connection ended first.
  std::optional<RecordedRequest> read_request() {
    std::size_t head_end;
    while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
      if (in.size() > kMaxHeaderBytes || !fill()) return std::nullopt;
    }
    RecordedRequest r;
    std::string_view head(in.data(), head_end);
    const auto eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    const auto sp1 = line.find(' ');
    const auto sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
    r.method = std::string(line.substr(0, sp1));
    r.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    const auto q = r.target.find('?');
    r.path = r.target.substr(0, q);
    if (q != std::string::npos) r.query = r.target.substr(q + 1);
    std::size_t pos = eol == std::string_view::npos ? head.size() : eol + 2;
    while (pos < head.size()) {
      const auto next = head.find("\r\n", pos);
      std::string_view hl = head.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
      if (const auto colon = hl.find(':'); colon != std::string_view::npos) {
        r.headers.emplace_back(std::string(hl.substr(0, colon)), std::string(trim_sp(hl.substr(colon + 1))));
      }
      if (next == std::string_view::npos) break;
      pos = next + 2;
    }
    in.erase(0, head_end + 4);

    if (auto expect = r.header("Expect"); expect && lower(*expect) == "100-continue") {
      write_all("HTTP/1.1 100 Continue\r\n\r\n");
    }
    if (auto te = r.header("Transfer-Encoding"); te && lower(*te).find("chunked") != std::string::npos) {
      for (;;) {
        std::size_t le;
        while ((le = in.find("\r\n")) == std::string::npos) {
          if (!fill()) return std::nullopt;
        }
        const std::size_t size = std::strtoul(in.substr(0, le).c_str(), nullptr, 16);
        in.erase(0, le + 2);
        while (in.size() < size + 2) {
          if (!fill()) return std::nullopt;
        }
        r.body.append(in, 0, size);
        in.erase(0, size + 2);
        if (size == 0) break;
      }
    } else if (auto cl = r.header("Content-Length")) {
      const std::size_t size = std::strtoull(cl->c_str(), nullptr, 10);
      while (in.size() < size) {
        if (!fill()) return std::nullopt;
      }
      r.body = in.substr(0, size);
      in.erase(0, size);
    }
    if (auto ct = r.header("Content-Type"); ct && lower(*ct).starts_with("multipart/form-data")) {
      r.parts = parse_multipart(*ct, r.body);
    }
    return r;
  }
};

// ---------------------------------------------------------------- Peer

Peer::Peer() : Peer(Options{}) {}

Peer::Peer(Options options) : options_(options) {
  ::signal(SIGPIPE, SIG_IGN);
  if (options_.tls) ssl_ctx_ = make_untrusted_tls_context();
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(options_.port));
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(listen_fd_, 64) != 0) {
    throw std::runtime_error(std::string("peer: cannot listen: ") + std::strerror(errno));
  }
  socklen_t len = sizeof(addr);
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("peer: pipe failed");
  acceptor_ = std::thread([this] { accept_loop(); });
}

Peer::~Peer() {
  stop();
  if (ssl_ctx_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

std::string Peer::origin() const {
  return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void Peer::script(std::string_view method, std::string_view path, Reply reply) {
  std::lock_guard g(m_);
  scripts_[route_key(method, path)].push_back(std::move(reply));
}

void Peer::always(std::string_view method, std::string_view path, Reply reply) {
  std::lock_guard g(m_);
  defaults_[route_key(method, path)] = std::move(reply);
}

void Peer::reset() {
  std::lock_guard g(m_);
  scripts_.clear();
  defaults_.clear();
  record_.clear();
}

std::vector<RecordedRequest> Peer::requests() const {
  std::lock_guard g(m_);
  return record_;
}

std::vector<RecordedRequest> Peer::requests_to(std::string_view method, std::string_view path) const {
  std::lock_guard g(m_);
  std::vector<RecordedRequest> out;
  for (const auto& r : record_) {
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

std::size_t Peer::count() const {
  std::lock_guard g(m_);
  return record_.size();
}

bool Peer::wait_for_requests(std::size_t n, Millis limit) const {
  std::unique_lock lk(m_);
  return cv_.wait_for(lk, limit, [&] { return record_.size() >= n; });
}

void Peer::release_hangs() {
  std::lock_guard g(m_);
  ++release_generation_;
  cv_.notify_all();
}

bool Peer::wait_or_stop(Millis d) {
  std::unique_lock lk(m_);
  const auto gen = release_generation_;
  return !cv_.wait_for(lk, d, [&] { return stopping_ || release_generation_ != gen; });
}

void Peer::wait_until_released() { wait_or_stop(kMaxHang); }

bool Peer::wait_for_release(std::uint64_t gen) {
  std::unique_lock lk(m_);
  cv_.wait(lk, [&] { return stopping_ || release_generation_ != gen; });
  return !stopping_;
}

void Peer::stop() {
  {
    std::lock_guard g(m_);
    if (stopping_ && !acceptor_.joinable()) return;
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    cv_.notify_all();
  }
  if (wake_pipe_[1] >= 0) {
    const char c = 'x';
    [[maybe_unused]] auto n = ::write(wake_pipe_[1], &c, 1);
  }
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return active_ == 0; });
  }
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
  for (int& fd : wake_pipe_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void Peer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    auto conn = std::make_shared<Conn>();
    conn->fd = fd;
    std::lock_guard g(m_);
    if (stopping_) return;  // conn closes its fd
    open_fds_.insert(fd);
    ++active_;
    // Detached: a long-running peer must not collect finished threads; stop()
    // waits for the count instead.
    std::thread([this, conn] {
      serve(conn);
      std::lock_guard done(m_);
      --active_;
      cv_.notify_all();
    }).detach();
  }
}

void Peer::serve(std::shared_ptr<Conn> conn) {
  auto forget = [&] {
    std::lock_guard g(m_);
    open_fds_.erase(conn->fd);
  };
  if (ssl_ctx_ != nullptr) {
    conn->ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
    SSL_set_fd(conn->ssl, conn->fd);
    if (SSL_accept(conn->ssl) <= 0) {
      ERR_clear_error();
      forget();
      return;
    }
  }
  auto req = conn->read_request();
  if (!req) {
    forget();
    return;
  }
  Reply reply;
  // A held reply goes at the first release after its request was recorded:
  // a test that saw the request and then released it is never too early.
  std::uint64_t recorded_before_release = 0;
  if (!control_route(*req, reply)) {
    {
      std::lock_guard g(m_);
      record_.push_back(*req);
      recorded_before_release = release_generation_;
      cv_.notify_all();
    }
    reply = next_reply(*req);
  }
  send_reply(*conn, *req, reply, recorded_before_release);
  forget();
  ::shutdown(conn->fd, SHUT_RDWR);
}

Reply Peer::next_reply(const RecordedRequest& req) {
  if (options_.cors && req.method == "OPTIONS") {
    Reply r = Reply::empty(204);
    r.header("Access-Control-Allow-Methods", "GET, POST");
    r.header("Access-Control-Allow-Headers", "x-desktop-token, content-type");
    return r;
  }
  std::lock_guard g(m_);
  const std::string key = route_key(req.method, req.path);
  if (auto it = scripts_.find(key); it != scripts_.end() && !it->second.empty()) {
    Reply r = std::move(it->second.front());
    it->second.pop_front();
    return r;
  }
  if (auto it = defaults_.find(key); it != defaults_.end()) return it->second;
  return Reply::json(404, R"({"error":{"message":"the peer has no reply for )" + key + R"("}})");
}

bool Peer::control_route(const RecordedRequest& req, Reply& out) {
  if (!options_.control || !req.path.starts_with("/__peer/")) return false;
  if (req.path == "/__peer/requests") {
    nlohmann::ordered_json arr = nlohmann::ordered_json::array();
    for (const auto& r : requests()) arr.push_back(r.to_json());
    // Uploads carry binary bodies: bytes that are not UTF-8 are replaced.
    out = Reply::json(200, arr.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  } else if (req.path == "/__peer/reset") {
    reset();
    out = Reply::empty(204);
  } else if (req.path == "/__peer/release") {
    release_hangs();
    out = Reply::empty(204);
  } else if (req.path == "/__peer/script") {
    auto j = nlohmann::json::parse(req.body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      out = Reply::json(400, R"({"error":"script must be a JSON object"})");
      return true;
    }
    const std::string method = j.value("method", std::string("GET"));
    const std::string path = j.value("path", std::string("/"));
    const bool repeat = j.value("always", false);
    if (auto replies = j.find("replies"); replies != j.end() && replies->is_array()) {
      for (const auto& rj : *replies) {
        if (repeat) {
          always(method, path, reply_from_json(rj));
        } else {
          script(method, path, reply_from_json(rj));
        }
      }
    }
    out = Reply::empty(204);
  } else {
    out = Reply::json(404, R"({"error":"unknown control route"})");
  }
  return true;
}

void Peer::send_reply(Conn& conn, const RecordedRequest& req, const Reply& reply, std::uint64_t release) {
  if (reply.held && !wait_for_release(release)) return;
  if (reply.delay.count() > 0 && !wait_or_stop(reply.delay)) return;
  if (reply.fault == Reply::Fault::kHang) {
    wait_until_released();
    return;
  }
  if (reply.fault == Reply::Fault::kCloseNoReply) return;
  if (reply.raw) {
    conn.write_all(*reply.raw);
    return;
  }
  std::vector<Header> headers = reply.headers;
  if (options_.cors) {
    if (auto origin = req.header("Origin")) headers.emplace_back("Access-Control-Allow-Origin", *origin);
  }
  auto has = [&](std::string_view name) { return find_header(headers, name).has_value(); };
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_of(reply.status) + "\r\n";
  for (const auto& [k, v] : headers) head += k + ": " + v + "\r\n";
  if (reply.pieces) {
    if (!has("Transfer-Encoding")) head += "Transfer-Encoding: chunked\r\n";
  } else if (!has("Content-Length")) {
    head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  }
  head += "Connection: close\r\n\r\n";
  if (!conn.write_all(head)) return;

  if (!reply.pieces) {
    if (reply.truncate_at) {
      conn.write_all(std::string_view(reply.body).substr(0, std::min(*reply.truncate_at, reply.body.size())));
      return;
    }
    conn.write_all(reply.body);
    return;
  }
  for (const auto& piece : *reply.pieces) {
    if (piece.delay.count() > 0 && !wait_or_stop(piece.delay)) return;
    if (piece.data.empty()) continue;  // an empty chunk would end the body
    char size[32];
    std::snprintf(size, sizeof(size), "%zx\r\n", piece.data.size());
    if (!conn.write_all(std::string(size) + piece.data + "\r\n")) return;
  }
  if (reply.fault == Reply::Fault::kHangAfterPieces) {
    wait_until_released();
    return;
  }
  if (reply.fault == Reply::Fault::kCloseAfterPieces) return;
  conn.write_all("0\r\n\r\n");
}

int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  // Without a bound port the answer would be port 0, which is no closed port.
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  if (fd >= 0) ::close(fd);
  if (!bound) throw std::runtime_error("closed_port: could not bind a loopback port");
  return ntohs(addr.sin_port);
}

}  // namespace twk::peers
