// Building the embedded front end: compression, the script hashes of the
// content security policy, the perfect hash of the paths, and the C++ source
// that carries it all into the program. Used by the build tool (twk_embed)
// and by tests that need a table of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "host/asset_table.h"

namespace twk::host::assetgen {

struct SourceFile {
  std::string path;  // with a leading "/"
  std::string bytes;
};

// Script files are hashed over their text with CR LF line ends turned into
// LF, so a checkout with either line end gives the same hash.
std::string crlf_to_lf(std::string_view text);

// "'sha256-" + Base64(SHA-256(text)) + "'"
std::string csp_sha256(std::string_view text);

// The text of every script element without a src attribute, in document
// order, exactly as the browser hashes it (line ends as the parser reads
// them). Comments are skipped.
std::vector<std::string> inline_scripts(std::string_view html);

bool is_page(std::string_view path);    // ends with ".html"
bool is_script(std::string_view path);  // ends with ".js" or ".mjs"

std::string brotli_compress(std::string_view bytes, int quality = 11);

struct PerfectHash {
  std::uint64_t seed = 0;
  std::vector<std::uint32_t> displacements;  // one per bucket
  std::vector<std::int32_t> slots;           // key index or -1
};
// Fails on duplicate keys.
Result<PerfectHash> build_perfect_hash(const std::vector<std::string>& keys);

struct BuiltFile {
  std::string path;
  std::string brotli;
  std::size_t size = 0;
};
struct BuiltPage {
  std::string path;
  std::vector<std::string> hashes;
};
struct BuiltTable {
  std::vector<BuiltFile> files;
  PerfectHash hash;
  std::vector<std::string> global_hashes;  // script files, in file order
  std::vector<BuiltPage> pages;            // sorted by path
};

// Files are taken in the given order (the tool sorts them by path).
Result<BuiltTable> build_table(const std::vector<SourceFile>& files, int quality = 11);

// `s` as a C++ string literal (octal escapes for everything but printable
// ASCII); with `wrap_after`, the literal is split into adjacent pieces at the
// first comma after that many characters, so long JSON stays readable.
std::string c_string_literal(std::string_view s, std::size_t wrap_after = 0);

// A C++ source file that defines `const AssetTableData& {function}()` in
// namespace twk::host.
std::string emit_cpp(const BuiltTable& table, std::string_view function, std::string_view comment);

// A table held in memory (tests).
class OwnedAssetTable {
 public:
  static Result<std::unique_ptr<OwnedAssetTable>> build(const std::vector<SourceFile>& files);
  const AssetTableData& data() const { return data_; }
  AssetTable table() const { return AssetTable(data_); }

 private:
  OwnedAssetTable() = default;
  BuiltTable built_;
  std::vector<AssetFile> files_;
  std::vector<CspHash> globals_;
  std::vector<std::vector<CspHash>> page_lists_;
  std::vector<PageHashes> pages_;
  AssetTableData data_{};
};

}  // namespace twk::host::assetgen
