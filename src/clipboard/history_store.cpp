#include "clipboard/history_store.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>

#include "base/strings.h"
#include "base/utf8.h"
#include "clipboard/fingerprint.h"

namespace twk::clipboard {
namespace {

std::atomic<std::uint64_t> g_next_id{1};

std::uint64_t stamp_of(std::int64_t wall_ms) { return wall_ms < 0 ? 0 : static_cast<std::uint64_t>(wall_ms); }

void insert_front(ClipboardHistory& history, ClipboardItem item) {
  history.items.push_front(std::move(item));
  trim_clip_history(history);
}

// Whether `hay` holds `needle`. Start positions are tested 32 (AVX2) or 16
// (SSE2) at a time on the needle's first and last byte, and only where both
// agree is the rest compared (a person's queries are short, and their first
// and last bytes rarely agree together by chance).
struct Needle {
  const char* data;
  std::size_t size;  // at least 2
};

// Compares the rest of the needle at each start position set in `mask`.
inline bool any_full_match(const char* at, std::uint32_t mask, Needle n) {
  while (mask != 0) {
    const auto bit = static_cast<std::size_t>(std::countr_zero(mask));
    if (std::memcmp(at + bit + 1, n.data + 1, n.size - 2) == 0) return true;
    mask &= mask - 1;
  }
  return false;
}

// Tests start positions from `i` on, one by one; true at the first match.
inline bool scalar_from(const char* h, std::size_t i, std::size_t starts, Needle n) {
  for (; i < starts; ++i) {
    if (h[i] == n.data[0] && h[i + n.size - 1] == n.data[n.size - 1] &&
        std::memcmp(h + i + 1, n.data + 1, n.size - 2) == 0) {
      return true;
    }
  }
  return false;
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) bool contains_avx2(const char* h, std::size_t starts, Needle n) {
  const __m256i first = _mm256_set1_epi8(n.data[0]);
  const __m256i last = _mm256_set1_epi8(n.data[n.size - 1]);
  std::size_t i = 0;
  for (; i + 32 <= starts; i += 32) {
    const __m256i at_first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i));
    const __m256i at_last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i + n.size - 1));
    const auto mask = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(first, at_first), _mm256_cmpeq_epi8(last, at_last))));
    if (mask != 0 && any_full_match(h + i, mask, n)) return true;
  }
  return scalar_from(h, i, starts, n);
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

bool contains(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return true;
  if (hay.size() < needle.size()) return false;
  if (needle.size() == 1) return std::memchr(hay.data(), needle[0], hay.size()) != nullptr;
  const Needle n{needle.data(), needle.size()};
  const char* h = hay.data();
  const std::size_t starts = hay.size() - n.size + 1;
#if defined(__x86_64__) && defined(__GNUC__)
  if (kHasAvx2) return contains_avx2(h, starts, n);
#endif
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(n.data[0]);
  const __m128i last = _mm_set1_epi8(n.data[n.size - 1]);
  for (; i + 16 <= starts; i += 16) {
    const __m128i at_first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
    const __m128i at_last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + n.size - 1));
    const auto mask = static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(first, at_first), _mm_cmpeq_epi8(last, at_last))));
    if (mask != 0 && any_full_match(h + i, mask, n)) return true;
  }
#endif
  return scalar_from(h, i, starts, n);
}

}  // namespace

std::string clip_preview(std::string_view text) {
  const std::string_view trimmed = trim(text);
  if (trimmed.size() <= kPreviewMaxBytes) return std::string(trimmed);
  std::size_t end = 0;
  while (end < trimmed.size() && end < kPreviewCutBytes) {
    std::size_t next = end;
    utf8::decode(trimmed, next);
    end = next;
  }
  std::string out(trimmed.substr(0, end));
  out += "...";
  return out;
}

std::string image_label(std::uint32_t width, std::uint32_t height) {
  return "Image " + std::to_string(width) + "\u00D7" + std::to_string(height);
}

std::uint64_t next_clip_id() { return g_next_id.fetch_add(1, std::memory_order_relaxed); }

ClipboardItem make_clip_item(std::string text, std::optional<std::string> source_app, std::int64_t wall_ms) {
  ClipboardItem item;
  item.id = next_clip_id();
  item.timestamp = stamp_of(wall_ms);
  item.source_app = std::move(source_app);
  item.preview = clip_preview(text);
  item.search_text = unicode_lower(text);
  item.search_preview = unicode_lower(item.preview);
  item.text = std::move(text);
  return item;
}

bool add_text_clip(ClipboardHistory& history, std::string text, std::optional<std::string> source_app,
                   std::int64_t wall_ms) {
  if (trim(text).empty()) return false;
  const std::uint64_t fingerprint = text_fingerprint(text);
  if (fingerprint == history.last_text_hash) return false;
  history.last_text_hash = fingerprint;
  insert_front(history, make_clip_item(std::move(text), std::move(source_app), wall_ms));
  return true;
}

bool add_image_clip(ClipboardHistory& history, std::uint64_t fingerprint, std::string image_path, std::string thumb,
                    std::uint32_t width, std::uint32_t height, std::optional<std::string> source_app,
                    std::int64_t wall_ms) {
  if (fingerprint == history.last_image_hash) {
    delete_clip_file(image_path);
    return false;
  }
  history.last_image_hash = fingerprint;
  ClipboardItem item = make_clip_item(image_label(width, height), std::move(source_app), wall_ms);
  item.text.clear();
  item.search_text.clear();
  item.kind = "image";
  item.image_path = std::move(image_path);
  item.thumb = std::move(thumb);
  insert_front(history, std::move(item));
  return true;
}

void trim_clip_history(ClipboardHistory& history) {
  auto& items = history.items;
  while (items.size() > history.max_items) {
    // The newest entry, just inserted, is not a candidate: with every older
    // entry pinned, the oldest pinned one makes room rather than the new one.
    auto victim =
        std::find_if(items.rbegin(), std::prev(items.rend()), [](const ClipboardItem& i) { return !i.pinned; });
    auto at = victim == std::prev(items.rend()) ? std::prev(items.end()) : std::prev(victim.base());
    if (at->image_path) delete_clip_file(*at->image_path);
    items.erase(at);
  }
}

bool remove_clip(ClipboardHistory& history, std::uint64_t id) {
  auto& items = history.items;
  auto it = std::find_if(items.begin(), items.end(), [id](const ClipboardItem& i) { return i.id == id; });
  if (it == items.end()) return false;
  if (it->image_path) delete_clip_file(*it->image_path);
  items.erase(it);
  return true;
}

bool toggle_clip_pin(ClipboardHistory& history, std::uint64_t id) {
  for (ClipboardItem& item : history.items) {
    if (item.id == id) {
      item.pinned = !item.pinned;
      return true;
    }
  }
  return false;
}

std::vector<const ClipboardItem*> filter_clips(const ClipboardHistory& history, std::string_view query) {
  const std::string lowered = unicode_lower(query);
  std::vector<const ClipboardItem*> out;
  for (const ClipboardItem& item : history.items) {
    if (contains(item.search_text, lowered) || contains(item.search_preview, lowered)) out.push_back(&item);
  }
  return out;
}

void delete_history_image_files(const std::deque<ClipboardItem>& items) {
  for (const ClipboardItem& item : items) {
    if (!item.pinned && item.image_path) delete_clip_file(*item.image_path);
  }
}

void delete_all_history_image_files(const std::deque<ClipboardItem>& items) {
  for (const ClipboardItem& item : items) {
    if (item.image_path) delete_clip_file(*item.image_path);
  }
}

void clear_clip_history(ClipboardHistory& history) {
  delete_history_image_files(history.items);
  std::erase_if(history.items, [](const ClipboardItem& i) { return !i.pinned; });
}

void empty_clip_history_for_sign_out(ClipboardHistory& history) {
  delete_all_history_image_files(history.items);
  history.items.clear();
  history.last_text_hash = 0;
  history.last_image_hash = 0;
}

void delete_clip_file(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

}  // namespace twk::clipboard
