// The front end compiled into the program: every file of ui/ as its own
// Brotli stream, found by its exact path ("/index.html") through a perfect
// hash made at build time, with the script hashes the content security
// policy needs. The data is read-only; nothing changes it at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace twk::host {

// --- the generated data (see assetgen/) ---
struct AssetFile {
  const char* path;  // "/fonts/x.woff2"
  const std::uint8_t* brotli;
  std::size_t brotli_size;
  std::size_t size;  // decompressed
};

enum class HashKind { kScript, kStyle };

struct CspHash {
  HashKind kind;
  const char* source;  // "'sha256-...'"
};

struct PageHashes {
  const char* path;
  const CspHash* hashes;
  std::size_t count;
};

struct AssetTableData {
  const AssetFile* files;
  std::size_t file_count;
  // Hash and displace: bucket = hash(path, seed) % bucket_count; the bucket's
  // displacement d picks slot = hash(path, d) % slot_count; a slot holds a
  // file index or -1.
  std::uint64_t seed;
  const std::uint32_t* displacements;
  std::size_t bucket_count;
  const std::int32_t* slots;
  std::size_t slot_count;
  const CspHash* global_hashes;
  std::size_t global_hash_count;
  const PageHashes* pages;  // one entry per page, sorted by path
  std::size_t page_count;
};

class AssetTable {
 public:
  explicit AssetTable(const AssetTableData& data) : d_(data) {}

  // The entry with exactly this path, or nullptr.
  const AssetFile* find(std::string_view path) const;
  // The decompressed bytes of the file with this path, or nothing.
  std::optional<std::string> read(std::string_view path) const;
  static Result<std::string> decompress(const AssetFile& file);

  // The script hashes of every script file, in table order.
  std::vector<std::string> global_hashes() const;
  // The inline-script hashes of one page (empty for other paths).
  std::vector<std::string> page_hashes(std::string_view page_path) const;
  // The global hashes followed by the page's inline-script hashes.
  std::vector<std::string> hashes_for(std::string_view page_path) const;

  std::vector<std::string> paths() const;
  std::size_t size() const { return d_.file_count; }
  const AssetTableData& data() const { return d_; }

 private:
  const AssetTableData& d_;
};

// The two tables of the program: the front end, and the pages that only the
// test mode serves (empty when the build leaves them out).
const AssetTableData& app_assets();
const AssetTableData& test_assets();

}  // namespace twk::host
