// Answers the pages' HTTP requests from the embedded tables: checks that
// the request comes to 127.0.0.1:PORT from our own origin, finds the file
// with the fallbacks, and gives every page a fresh set of nonces and the
// content security policy that names them with the script hashes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "host/asset_table.h"
#include "host/build_config.h"
#include "host/http_types.h"

namespace twk::host {

// Placeholders that the pages carry in their nonce attributes.
inline constexpr std::string_view kStyleNoncePlaceholder = "__TWK_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__TWK_SCRIPT_NONCE__";

// The path of the bridge's WebSocket.
inline constexpr std::string_view kBridgePath = "/__twk/bridge";
// An empty page of the pages' origin, no script allowed: where the browser
// keeps a window ready for the next page (its renderer already serves the
// origin).
inline constexpr std::string_view kBlankPagePath = "/__twk/blank";

struct ServedAsset {
  std::string path;  // the table path that answered ("/index.html")
  std::string body;
  std::string content_type;
  std::optional<std::string> csp;  // pages only
};

class PageServer {
 public:
  using NonceSource = std::function<std::uint64_t()>;

  // `test_table` is served only when given (test mode); its paths begin /test/.
  PageServer(const AssetTableData& app, const AssetTableData* test_table, CspPolicy base_policy,
             NonceSource nonces = nullptr);

  // Development (test mode): answer from this folder first, the pages
  // unbundled and read anew on every request, so an edited page shows on a
  // reload; the embedded tables answer what the folder lacks (the fonts).
  void serve_from_disk(std::filesystem::path root);

  void set_port(std::uint16_t port);
  std::uint16_t port() const { return port_; }
  std::string origin() const;  // "http://127.0.0.1:PORT"

  // A refusal when the request is not for 127.0.0.1:PORT or comes from
  // another origin or site; nullopt when it may go on. A WebSocket upgrade
  // must carry our Origin.
  std::optional<HttpResponse> check_request(const HttpRequest& request) const;

  // A GET or HEAD of a page or file (check_request comes first).
  HttpResponse serve(const HttpRequest& request) const;

  // The asset answering a URL path (no query), with the fallbacks: the
  // path, path + ".html", path + "/index.html", then "/index.html".
  Result<ServedAsset> resolve(std::string_view url_path) const;

  // Content type from the extension, else from the first bytes.
  static std::string content_type(std::string_view path, std::string_view bytes);

 private:
  struct Found {
    const AssetFile* file = nullptr;
    const AssetTable* table = nullptr;
  };
  Found find(std::string_view path) const;
  std::optional<std::string> read_from_disk(std::string_view path) const;

  AssetTable app_;
  std::optional<AssetTable> test_;
  std::optional<std::filesystem::path> disk_root_;
  CspPolicy base_policy_;
  NonceSource nonces_;
  std::uint16_t port_ = 0;
};

// Percent-decodes a URL path; nullopt for a bad escape or a NUL.
std::optional<std::string> decode_url_path(std::string_view path);

// Replaces each placeholder occurrence with its own nonce and returns them.
std::vector<std::string> fill_nonces(std::string& page, std::string_view placeholder,
                                     const std::function<std::uint64_t()>& next);
// The base policy with the nonces and hashes added (a directive that gets
// nothing stays as it is).
CspPolicy policy_for_page(const CspPolicy& base, const std::vector<std::string>& script_nonces,
                          const std::vector<std::string>& hashes, const std::vector<std::string>& style_nonces);

}  // namespace twk::host
