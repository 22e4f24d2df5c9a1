#include "host/page_server.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <iterator>

#include "base/strings.h"
#include "base/utf8.h"
#include "host/assetgen/assetgen.h"
#include "host/random.h"

namespace twk::host {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

void common_headers(HttpResponse& r) {
  r.headers.emplace_back("Cache-Control", "no-store");
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  r.headers.emplace_back("Referrer-Policy", "no-referrer");
  r.headers.emplace_back("Cross-Origin-Resource-Policy", "same-origin");
  r.headers.emplace_back("X-Frame-Options", "DENY");
}

HttpResponse plain(int status, std::string text) {
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.headers.emplace_back("Content-Security-Policy", "default-src 'none'");
  common_headers(r);
  r.body = std::move(text);
  return r;
}

}  // namespace

std::optional<std::string> decode_url_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%') {
      if (i + 2 >= path.size()) return std::nullopt;
      const int hi = hex(path[i + 1]);
      const int lo = hex(path[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += path[i];
    }
  }
  if (out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

std::vector<std::string> fill_nonces(std::string& page, std::string_view placeholder,
                                     const std::function<std::uint64_t()>& next) {
  std::vector<std::string> nonces;
  std::size_t pos = 0;
  while ((pos = page.find(placeholder, pos)) != std::string::npos) {
    std::string nonce = std::to_string(next());
    page.replace(pos, placeholder.size(), nonce);
    pos += nonce.size();
    nonces.push_back(std::move(nonce));
  }
  return nonces;
}

CspPolicy policy_for_page(const CspPolicy& base, const std::vector<std::string>& script_nonces,
                          const std::vector<std::string>& hashes, const std::vector<std::string>& style_nonces) {
  CspPolicy out = base;
  for (auto& d : out) {
    if (d.name == "script-src") {
      for (const auto& n : script_nonces) d.sources.push_back("'nonce-" + n + "'");
      for (const auto& h : hashes) d.sources.push_back(h);
    } else if (d.name == "style-src") {
      for (const auto& n : style_nonces) d.sources.push_back("'nonce-" + n + "'");
    }
  }
  return out;
}

PageServer::PageServer(const AssetTableData& app, const AssetTableData* test_table, CspPolicy base_policy,
                       NonceSource nonces)
    : app_(app), base_policy_(std::move(base_policy)), nonces_(std::move(nonces)) {
  if (test_table != nullptr) test_.emplace(*test_table);
  if (!nonces_) nonces_ = [] { return random_u64(); };
}

void PageServer::serve_from_disk(std::filesystem::path root) { disk_root_ = std::move(root); }

std::optional<std::string> PageServer::read_from_disk(std::string_view path) const {
  if (!disk_root_ || path.size() < 2 || path[0] != '/') return std::nullopt;
  // Only names inside the folder: no "..", ".", empty or backslashed steps.
  std::string_view rest = path.substr(1);
  for (std::size_t start = 0; start <= rest.size();) {
    const std::size_t slash = std::min(rest.find('/', start), rest.size());
    const std::string_view step = rest.substr(start, slash - start);
    if (step.empty() || step == "." || step == ".." || step.find('\\') != std::string_view::npos) return std::nullopt;
    start = slash + 1;
  }
  const std::filesystem::path file = *disk_root_ / std::filesystem::path(std::string(rest));
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void PageServer::set_port(std::uint16_t port) { port_ = port; }

std::string PageServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::optional<HttpResponse> PageServer::check_request(const HttpRequest& request) const {
  // The Host check stops pages of other sites that rebind a name of theirs
  // to 127.0.0.1; only the literal address is ours (page storage is per
  // origin, so there is exactly one).
  // A second Host (or Origin) could name another site to whoever reads that
  // one; only a request that names each once is judged.
  if (request.repeated_guard_header)
    return plain(400, "Bad request: a Host, Origin or Sec-Fetch-Site header repeats.\n");
  const std::string expected_host = "127.0.0.1:" + std::to_string(port_);
  if (!request.host || ascii_lower(*request.host) != expected_host) return plain(403, "Forbidden: wrong Host.\n");
  if (request.origin && *request.origin != origin()) return plain(403, "Forbidden: wrong Origin.\n");
  if (request.websocket_upgrade && !request.origin) return plain(403, "Forbidden: no Origin.\n");
  if (request.sec_fetch_site && (*request.sec_fetch_site == "cross-site" || *request.sec_fetch_site == "same-site")) {
    return plain(403, "Forbidden: request from another site.\n");
  }
  return std::nullopt;
}

PageServer::Found PageServer::find(std::string_view path) const {
  if (const AssetFile* f = app_.find(path)) return {f, &app_};
  if (test_) {
    if (const AssetFile* f = test_->find(path)) return {f, &*test_};
  }
  return {};
}

Result<ServedAsset> PageServer::resolve(std::string_view url_path) const {
  std::string path(url_path);
  if (path.empty() || path == "/") path = "/index.html";
  const std::array<std::string, 4> candidates = {
      path, path + ".html", ends_with(path, "/") ? path + "index.html" : path + "/index.html", "/index.html"};
  ServedAsset served;
  Found found;
  bool from_disk = false;
  for (const auto& c : candidates) {
    if (auto disk = read_from_disk(c)) {
      served.path = c;
      served.body = std::move(*disk);
      from_disk = true;
      break;
    }
    found = find(c);
    if (found.file != nullptr) break;
  }
  if (!from_disk) {
    if (found.file == nullptr) return fail("asset not found: " + path);
    auto bytes = AssetTable::decompress(*found.file);
    if (!bytes) return fail(bytes.error());
    served.path = found.file->path;
    served.body = std::move(bytes).value();
  }
  served.content_type = content_type(served.path, served.body);
  if (ends_with(served.path, ".html") && !base_policy_.empty()) {
    const auto style = fill_nonces(served.body, kStyleNoncePlaceholder, nonces_);
    const auto script = fill_nonces(served.body, kScriptNoncePlaceholder, nonces_);
    // A test page also gets the front end's global hashes: it loads its
    // scripts from there. A page read from disk has its inline scripts
    // hashed as it is now.
    std::vector<std::string> hashes = from_disk ? app_.global_hashes() : found.table->hashes_for(served.path);
    if (from_disk) {
      for (const auto& script_text : assetgen::inline_scripts(served.body)) {
        hashes.push_back(assetgen::csp_sha256(script_text));
      }
    } else if (found.table != &app_) {
      auto app_globals = app_.global_hashes();
      hashes.insert(hashes.begin(), app_globals.begin(), app_globals.end());
    }
    served.csp = render_csp(policy_for_page(csp_for_port(base_policy_, port_), script, hashes, style));
  }
  return served;
}

HttpResponse PageServer::serve(const HttpRequest& request) const {
  if (request.method != "GET" && request.method != "HEAD") {
    HttpResponse r = plain(405, "Method not allowed.\n");
    r.headers.emplace_back("Allow", "GET, HEAD");
    return r;
  }
  std::string_view target = request.target;
  if (target.empty() || target[0] != '/') return plain(400, "Bad request target.\n");
  std::string_view query;
  const auto cut = target.find_first_of("?#");
  if (cut != std::string_view::npos) {
    if (target[cut] == '?') query = target.substr(cut + 1, target.find('#', cut) - cut - 1);
    target = target.substr(0, cut);
  }
  if (target == kBridgePath) return plain(426, "This address takes WebSocket connections only.\n");
  if (target == kBlankPagePath) {
    HttpResponse r;
    r.status = 200;
    r.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    r.headers.emplace_back("Content-Security-Policy", "default-src 'none'");
    common_headers(r);
    r.body = "<!doctype html><html translate=\"no\"><meta charset=\"utf-8\"><title></title>";
    // The colour the window it fills shows (the pages' theme), when asked
    // as six hex digits; anything else is left out.
    constexpr std::string_view kBackground = "bg=";
    const bool hex = query.size() == kBackground.size() + 6 && query.substr(0, kBackground.size()) == kBackground &&
                     std::all_of(query.begin() + kBackground.size(), query.end(),
                                 [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
    if (hex) r.body += "<body bgcolor=\"#" + std::string(query.substr(kBackground.size())) + "\">";
    r.body += "\n";
    return r;
  }
  auto path = decode_url_path(target);
  if (!path) return plain(400, "Bad request path.\n");
  auto served = resolve(*path);
  if (!served) return plain(404, "Not found.\n");
  HttpResponse r;
  r.status = 200;
  r.headers.emplace_back("Content-Type", served->content_type);
  if (served->csp) r.headers.emplace_back("Content-Security-Policy", *served->csp);
  common_headers(r);
  r.body = std::move(served->body);
  return r;
}

std::string PageServer::content_type(std::string_view path, std::string_view bytes) {
  static const std::pair<std::string_view, std::string_view> kByExtension[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
      {".txt", "text/plain; charset=utf-8"},
  };
  const std::string lower = ascii_lower(path);
  for (const auto& [ext, type] : kByExtension) {
    if (ends_with(lower, ext)) return std::string(type);
  }
  auto starts = [&](std::string_view magic) { return bytes.substr(0, magic.size()) == magic; };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xff\xd8\xff")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (starts("wOF2")) return "font/woff2";
  if (starts("ID3")) return "audio/mpeg";
  const std::string head = ascii_lower(trim_start(bytes.substr(0, 256)));
  if (head.rfind("<!doctype html", 0) == 0 || head.rfind("<html", 0) == 0) return "text/html; charset=utf-8";
  if (head.rfind("<svg", 0) == 0) return "image/svg+xml";
  if (utf8::valid(bytes) && bytes.find('\0') == std::string_view::npos) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace twk::host
