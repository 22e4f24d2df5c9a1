#include "host/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

#include "host/asset_hash.h"

namespace twk::host {

const AssetFile* AssetTable::find(std::string_view path) const {
  if (d_.file_count == 0 || d_.bucket_count == 0 || d_.slot_count == 0) return nullptr;
  const std::uint32_t disp = d_.displacements[asset_path_hash(path, d_.seed) % d_.bucket_count];
  const std::int32_t index = d_.slots[asset_path_hash(path, disp) % d_.slot_count];
  if (index < 0 || static_cast<std::size_t>(index) >= d_.file_count) return nullptr;
  const AssetFile& f = d_.files[index];
  // The hash only says where the path would be; the path itself decides.
  if (std::string_view(f.path) != path) return nullptr;
  return &f;
}

Result<std::string> AssetTable::decompress(const AssetFile& file) {
  std::string out(file.size, '\0');
  std::size_t out_size = out.size();
  // One more byte than expected would be a corrupt stream; the decoder
  // refuses to write past out_size, which we check below.
  const auto rc =
      BrotliDecoderDecompress(file.brotli_size, file.brotli, &out_size, reinterpret_cast<std::uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != file.size) {
    return fail(std::string("embedded file ") + file.path + " could not be decompressed");
  }
  return out;
}

std::optional<std::string> AssetTable::read(std::string_view path) const {
  const AssetFile* f = find(path);
  if (f == nullptr) return std::nullopt;
  auto bytes = decompress(*f);
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

std::vector<std::string> AssetTable::global_hashes() const {
  std::vector<std::string> out;
  out.reserve(d_.global_hash_count);
  for (std::size_t i = 0; i < d_.global_hash_count; ++i) out.emplace_back(d_.global_hashes[i].source);
  return out;
}

std::vector<std::string> AssetTable::page_hashes(std::string_view page_path) const {
  const PageHashes* begin = d_.pages;
  const PageHashes* end = d_.pages + d_.page_count;
  const PageHashes* it = std::lower_bound(
      begin, end, page_path, [](const PageHashes& p, std::string_view key) { return std::string_view(p.path) < key; });
  std::vector<std::string> out;
  if (it == end || std::string_view(it->path) != page_path) return out;
  for (std::size_t i = 0; i < it->count; ++i) out.emplace_back(it->hashes[i].source);
  return out;
}

std::vector<std::string> AssetTable::hashes_for(std::string_view page_path) const {
  std::vector<std::string> out = global_hashes();
  for (auto& h : page_hashes(page_path)) out.push_back(std::move(h));
  return out;
}

std::vector<std::string> AssetTable::paths() const {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < d_.file_count; ++i) out.emplace_back(d_.files[i].path);
  return out;
}

}  // namespace twk::host
