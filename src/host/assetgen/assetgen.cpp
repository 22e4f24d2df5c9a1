#include "host/assetgen/assetgen.h"

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <set>

#include "base/strings.h"
#include "host/asset_hash.h"

namespace twk::host::assetgen {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool iequal_prefix(std::string_view s, std::size_t pos, std::string_view lower) {
  if (s.size() - pos < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    char c = s[pos + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Reads the attributes of an opening tag from `pos` (just after the tag
// name) to its '>'. Returns the position after '>' (npos when the tag never
// ends) and whether an attribute named src is present.
std::size_t read_attributes(std::string_view html, std::size_t pos, bool& has_src) {
  has_src = false;
  while (pos < html.size()) {
    while (pos < html.size() && (is_space(html[pos]) || html[pos] == '/')) ++pos;
    if (pos >= html.size()) return std::string_view::npos;
    if (html[pos] == '>') return pos + 1;
    const std::size_t name_start = pos;
    while (pos < html.size() && !is_space(html[pos]) && html[pos] != '=' && html[pos] != '>' && html[pos] != '/') ++pos;
    const std::string name = ascii_lower(html.substr(name_start, pos - name_start));
    if (name == "src") has_src = true;
    while (pos < html.size() && is_space(html[pos])) ++pos;
    if (pos < html.size() && html[pos] == '=') {
      ++pos;
      while (pos < html.size() && is_space(html[pos])) ++pos;
      if (pos < html.size() && (html[pos] == '"' || html[pos] == '\'')) {
        const char quote = html[pos++];
        const std::size_t close = html.find(quote, pos);
        if (close == std::string_view::npos) return std::string_view::npos;
        pos = close + 1;
      } else {
        while (pos < html.size() && !is_space(html[pos]) && html[pos] != '>') ++pos;
      }
    }
  }
  return std::string_view::npos;
}

std::string base64(const unsigned char* data, std::size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(len));
  return out;
}

}  // namespace

std::string c_string_literal(std::string_view s, std::size_t wrap_after) {
  std::string out = "\"";
  std::size_t col = 0;
  for (unsigned char c : s) {
    if (wrap_after != 0 && col++ > wrap_after && c == ',') {
      out += ",\"\n    \"";
      col = 0;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f || c == '?') {
      // Octal escapes stop after three digits, unlike \x; '?' avoids trigraphs.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string crlf_to_lf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

std::string csp_sha256(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return "'sha256-" + base64(digest, sizeof digest) + "'";
}

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while ((pos = html.find('<', pos)) != std::string_view::npos) {
    if (html.compare(pos, 4, "<!--") == 0) {
      const std::size_t end = html.find("-->", pos + 4);
      if (end == std::string_view::npos) break;
      pos = end + 3;
      continue;
    }
    if (!iequal_prefix(html, pos, "<script") || pos + 7 >= html.size() ||
        !(is_space(html[pos + 7]) || html[pos + 7] == '>' || html[pos + 7] == '/')) {
      ++pos;
      continue;
    }
    bool has_src = false;
    const std::size_t body = read_attributes(html, pos + 7, has_src);
    if (body == std::string_view::npos) break;
    std::size_t close = body;
    for (;;) {
      close = html.find('<', close);
      if (close == std::string_view::npos || iequal_prefix(html, close, "</script")) break;
      ++close;
    }
    if (close == std::string_view::npos) break;
    if (!has_src) out.push_back(normalize_newlines(html.substr(body, close - body)));
    pos = close + 8;
  }
  return out;
}

bool is_page(std::string_view path) { return ends_with(path, ".html"); }
bool is_script(std::string_view path) { return ends_with(path, ".js") || ends_with(path, ".mjs"); }

std::string brotli_compress(std::string_view bytes, int quality) {
  std::size_t out_size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (out_size == 0) out_size = bytes.size() + 1024;
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &out_size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return {};
  }
  out.resize(out_size);
  return out;
}

Result<PerfectHash> build_perfect_hash(const std::vector<std::string>& keys) {
  if (std::set<std::string>(keys.begin(), keys.end()).size() != keys.size()) {
    return fail("duplicate path in the asset table");
  }
  PerfectHash ph;
  const std::size_t n = keys.size();
  if (n == 0) return ph;
  const std::size_t buckets = std::max<std::size_t>(1, n / 2);
  const std::size_t slots = n + n / 4 + 1;
  for (std::uint64_t seed = 1; seed < 10000; ++seed) {
    std::vector<std::vector<std::size_t>> members(buckets);
    for (std::size_t i = 0; i < n; ++i) members[asset_path_hash(keys[i], seed) % buckets].push_back(i);
    std::vector<std::size_t> order(buckets);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return members[a].size() > members[b].size(); });
    std::vector<std::int32_t> table(slots, -1);
    std::vector<std::uint32_t> disp(buckets, 0);
    bool all_placed = true;
    for (std::size_t b : order) {
      if (members[b].empty()) break;
      bool placed = false;
      for (std::uint32_t d = 1; d < 100000 && !placed; ++d) {
        std::vector<std::size_t> chosen;
        bool ok = true;
        for (std::size_t k : members[b]) {
          const std::size_t s = asset_path_hash(keys[k], d) % slots;
          if (table[s] != -1 || std::find(chosen.begin(), chosen.end(), s) != chosen.end()) {
            ok = false;
            break;
          }
          chosen.push_back(s);
        }
        if (!ok) continue;
        for (std::size_t j = 0; j < chosen.size(); ++j) table[chosen[j]] = static_cast<std::int32_t>(members[b][j]);
        disp[b] = d;
        placed = true;
      }
      if (!placed) {
        all_placed = false;
        break;
      }
    }
    if (!all_placed) continue;
    ph.seed = seed;
    ph.displacements = std::move(disp);
    ph.slots = std::move(table);
    return ph;
  }
  return fail("no perfect hash found for the asset table");
}

Result<BuiltTable> build_table(const std::vector<SourceFile>& files, int quality) {
  BuiltTable t;
  std::vector<std::string> keys;
  for (const SourceFile& f : files) {
    if (f.path.empty() || f.path[0] != '/') return fail("asset path must begin with /: " + f.path);
    BuiltFile b;
    b.path = f.path;
    b.size = f.bytes.size();
    b.brotli = brotli_compress(f.bytes, quality);
    if (b.brotli.empty()) return fail("could not compress " + f.path);
    t.files.push_back(std::move(b));
    keys.push_back(f.path);
    if (is_script(f.path)) t.global_hashes.push_back(csp_sha256(crlf_to_lf(f.bytes)));
    if (is_page(f.path)) {
      BuiltPage p;
      p.path = f.path;
      for (const std::string& script : inline_scripts(f.bytes)) p.hashes.push_back(csp_sha256(script));
      t.pages.push_back(std::move(p));
    }
  }
  std::sort(t.pages.begin(), t.pages.end(), [](const BuiltPage& a, const BuiltPage& b) { return a.path < b.path; });
  auto ph = build_perfect_hash(keys);
  if (!ph) return fail(ph.error());
  t.hash = std::move(ph).value();
  return t;
}

std::string emit_cpp(const BuiltTable& t, std::string_view function, std::string_view comment) {
  std::string o;
  o += "// Generated at build time from " + std::string(comment) + ". Do not edit.\n";
  o += "#include <cstdint>\n\n#include \"host/asset_table.h\"\n\nnamespace twk::host {\nnamespace {\n\n";
  char buf[16];
  for (std::size_t i = 0; i < t.files.size(); ++i) {
    o += "// " + t.files[i].path + "\nconst std::uint8_t kFile" + std::to_string(i) + "[] = {";
    const std::string& b = t.files[i].brotli;
    for (std::size_t j = 0; j < b.size(); ++j) {
      if (j % 20 == 0) o += "\n";
      std::snprintf(buf, sizeof buf, "%u,", static_cast<unsigned char>(b[j]));
      o += buf;
    }
    o += "\n};\n";
  }
  if (!t.files.empty()) {
    o += "\nconst AssetFile kFiles[] = {\n";
    for (std::size_t i = 0; i < t.files.size(); ++i) {
      o += "    {" + c_string_literal(t.files[i].path) + ", kFile" + std::to_string(i) + ", sizeof kFile" +
           std::to_string(i) + ", " + std::to_string(t.files[i].size) + "u},\n";
    }
    o += "};\nconst std::uint32_t kDisplacements[] = {";
    for (auto d : t.hash.displacements) o += std::to_string(d) + "u,";
    o += "};\nconst std::int32_t kSlots[] = {";
    for (auto s : t.hash.slots) o += std::to_string(s) + ",";
    o += "};\n";
  }
  if (!t.global_hashes.empty()) {
    o += "const CspHash kGlobalHashes[] = {\n";
    for (const auto& h : t.global_hashes) o += "    {HashKind::kScript, " + c_string_literal(h) + "},\n";
    o += "};\n";
  }
  for (std::size_t i = 0; i < t.pages.size(); ++i) {
    if (t.pages[i].hashes.empty()) continue;
    o += "const CspHash kPage" + std::to_string(i) + "[] = {\n";
    for (const auto& h : t.pages[i].hashes) o += "    {HashKind::kScript, " + c_string_literal(h) + "},\n";
    o += "};\n";
  }
  if (!t.pages.empty()) {
    o += "const PageHashes kPages[] = {\n";
    for (std::size_t i = 0; i < t.pages.size(); ++i) {
      const bool any = !t.pages[i].hashes.empty();
      o += "    {" + c_string_literal(t.pages[i].path) + ", " +
           (any ? "kPage" + std::to_string(i) : std::string("nullptr")) + ", " +
           std::to_string(t.pages[i].hashes.size()) + "},\n";
    }
    o += "};\n";
  }
  const bool files = !t.files.empty();
  o += "\nconst AssetTableData kData = {\n";
  o += files ? "    kFiles, " + std::to_string(t.files.size()) + ",\n" : "    nullptr, 0,\n";
  o += "    " + std::to_string(t.hash.seed) + "u,\n";
  o += files ? "    kDisplacements, " + std::to_string(t.hash.displacements.size()) + ",\n    kSlots, " +
                   std::to_string(t.hash.slots.size()) + ",\n"
             : "    nullptr, 0,\n    nullptr, 0,\n";
  o += t.global_hashes.empty() ? "    nullptr, 0,\n"
                               : "    kGlobalHashes, " + std::to_string(t.global_hashes.size()) + ",\n";
  o += t.pages.empty() ? "    nullptr, 0,\n" : "    kPages, " + std::to_string(t.pages.size()) + ",\n";
  o += "};\n\n}  // namespace\n\nconst AssetTableData& " + std::string(function) +
       "() { return kData; }\n\n}  // namespace twk::host\n";
  return o;
}

Result<std::unique_ptr<OwnedAssetTable>> OwnedAssetTable::build(const std::vector<SourceFile>& files) {
  auto built = build_table(files, 5);
  if (!built) return fail(built.error());
  std::unique_ptr<OwnedAssetTable> t(new OwnedAssetTable());
  t->built_ = std::move(built).value();
  const BuiltTable& b = t->built_;
  for (const BuiltFile& f : b.files) {
    t->files_.push_back(
        {f.path.c_str(), reinterpret_cast<const std::uint8_t*>(f.brotli.data()), f.brotli.size(), f.size});
  }
  for (const std::string& h : b.global_hashes) t->globals_.push_back({HashKind::kScript, h.c_str()});
  t->page_lists_.reserve(b.pages.size());
  for (const BuiltPage& p : b.pages) {
    auto& list = t->page_lists_.emplace_back();
    for (const std::string& h : p.hashes) list.push_back({HashKind::kScript, h.c_str()});
  }
  for (std::size_t i = 0; i < b.pages.size(); ++i) {
    t->pages_.push_back({b.pages[i].path.c_str(), t->page_lists_[i].data(), t->page_lists_[i].size()});
  }
  t->data_ = AssetTableData{t->files_.data(),
                            t->files_.size(),
                            b.hash.seed,
                            b.hash.displacements.data(),
                            b.hash.displacements.size(),
                            b.hash.slots.data(),
                            b.hash.slots.size(),
                            t->globals_.data(),
                            t->globals_.size(),
                            t->pages_.data(),
                            t->pages_.size()};
  return t;
}

}  // namespace twk::host::assetgen
