#include "clipboard/history_store.h"

#include <algorithm>
#include <atomic>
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

// Finds a lowered query in a lowered haystack. Keystroke-sized queries are
// short: one or two bytes go to the library's byte search, longer ones to a
// skip table made once per search.
class Matcher {
 public:
  explicit Matcher(std::string_view needle)
      : needle_(needle),
        skip_(needle.size() > 2 ? std::optional<Searcher>(Searcher(needle.begin(), needle.end())) : std::nullopt) {}

  bool in(std::string_view hay) const {
    if (needle_.empty()) return true;
    if (hay.size() < needle_.size()) return false;
    if (!skip_) return hay.find(needle_) != std::string_view::npos;
    return std::search(hay.begin(), hay.end(), *skip_) != hay.end();
  }

 private:
  using Searcher = std::boyer_moore_horspool_searcher<std::string_view::const_iterator>;
  std::string_view needle_;
  std::optional<Searcher> skip_;
};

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
  const Matcher matcher(lowered);
  std::vector<const ClipboardItem*> out;
  for (const ClipboardItem& item : history.items) {
    if (matcher.in(item.search_text) || matcher.in(item.search_preview)) out.push_back(&item);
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
