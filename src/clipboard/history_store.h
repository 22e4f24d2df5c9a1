// The clipboard history: the newest-first list of copied texts and images in
// the shared state, with the fingerprints of the last text and image
// recorded. Every operation here runs with the state locked and waits on
// nothing else; file deletions ignore every error.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/app_state.h"

namespace twk::clipboard {

using core::ClipboardHistory;
using core::ClipboardItem;

inline constexpr std::size_t kPreviewMaxBytes = 60;  // a longer trimmed text is cut
inline constexpr std::size_t kPreviewCutBytes = 58;  // characters starting below this offset stay

// The one-line preview of a text: trimmed; beyond 60 bytes, the characters
// that start within the first 58 bytes and "...".
std::string clip_preview(std::string_view text);

// "Image {width}×{height}".
std::string image_label(std::uint32_t width, std::uint32_t height);

// The next entry id of this process: 1, 2, 3, ... shared by texts and images.
std::uint64_t next_clip_id();

// A text entry made now (`wall_ms` before the epoch stamps 0).
ClipboardItem make_clip_item(std::string text, std::optional<std::string> source_app, std::int64_t wall_ms);

// Records a copied text at the front unless it is blank or has the same
// fingerprint as the last text recorded; true when an entry was added.
bool add_text_clip(ClipboardHistory& history, std::string text, std::optional<std::string> source_app,
                   std::int64_t wall_ms);

// Records a saved image at the front unless its fingerprint is the last
// image's, in which case the file is deleted; true when an entry was added.
bool add_image_clip(ClipboardHistory& history, std::uint64_t fingerprint, std::string image_path, std::string thumb,
                    std::uint32_t width, std::uint32_t height, std::optional<std::string> source_app,
                    std::int64_t wall_ms);

// Down to max_items after an insertion: the oldest unpinned entry older than
// the newest goes first, the oldest pinned one when all of those are pinned;
// the files of removed image entries are deleted.
void trim_clip_history(ClipboardHistory& history);

// Removes the newest entry with this id and deletes its file; true when one
// was found.
bool remove_clip(ClipboardHistory& history, std::uint64_t id);

// Flips `pinned` of the newest entry with this id; true when one was found.
bool toggle_clip_pin(ClipboardHistory& history, std::uint64_t id);

// The entries, in list order, whose text or preview contains the query, both
// sides lower-cased with full Unicode lower-casing; an empty query keeps all.
std::vector<const ClipboardItem*> filter_clips(const ClipboardHistory& history, std::string_view query);

// Deletes the file of every unpinned entry that has one.
void delete_history_image_files(const std::deque<ClipboardItem>& items);
// Deletes the file of every entry that has one, pinned or not (sign-out).
void delete_all_history_image_files(const std::deque<ClipboardItem>& items);

// The clear command: the files of the unpinned entries, then the unpinned
// entries themselves; pinned entries keep their order, the fingerprints stay.
void clear_clip_history(ClipboardHistory& history);

// Signing out: every file and every entry, and both fingerprints back to 0.
void empty_clip_history_for_sign_out(ClipboardHistory& history);

// Deletes one file, ignoring every error.
void delete_clip_file(const std::string& path);

}  // namespace twk::clipboard
