// The Markdown export of a run's results and the command that shows the
// exported file's folder.
//
// An export never overwrites anything and never writes outside the export
// folder: the cleaned name cannot hold a separator or a control character,
// the file is created exclusively and without following a link planted at
// its name, and a name that is taken (by a file, a folder or a link, or by
// a file another program created a moment earlier) moves on to the next
// number.
//
// `reveal_in_folder` opens the export folder and nothing else: the page's
// path is accepted only when its folder, with every link and ".." resolved,
// is that folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/folders.h"
#include "platform/opener.h"

namespace twk::workflows {

namespace fs = std::filesystem;

inline constexpr std::string_view kFallbackExportName = "workflow";
// Numbered names run from " (2)" to " (998)"; when that one is taken too the
// export is refused.
inline constexpr int kLastExportNumber = 998;
// A file name holds at most 255 bytes here; the stem is cut (on a character
// boundary) so that even "{stem} (998).md" fits.
inline constexpr std::size_t kMaxFileNameBytes = 255;
inline constexpr std::size_t kMaxExportStemBytes = kMaxFileNameBytes - std::string_view(" (998).md").size();

// The downloads folder, else the documents folder, else the profile folder.
std::optional<fs::path> export_folder(const platform::KnownFolders& folders);

// Removes \ / : * ? " < > | and every control character (C0, DEL, C1),
// trims white space, then full stops, at both ends, cuts the stem to
// kMaxExportStemBytes; "workflow" when nothing is left.
std::string clean_export_name(std::string_view wanted);

// Writes `content` unchanged as a new file "{name}.md" (or "{name} (n).md")
// in `folder`; answers its full path.
Result<fs::path> write_markdown_export(const fs::path& folder, std::string_view filename, std::string_view content);

// The command: the export folder of `folders` (nullptr: none), the reply
// the full path as text.
Result<std::string> save_markdown_export(const platform::KnownFolders* folders, std::string_view filename,
                                         std::string_view content);

// Opens the export folder when `path`'s folder is that folder; the opener's
// error text when it fails; an error and no call otherwise.
Status reveal_in_folder(const platform::KnownFolders* folders, platform::Opener& opener, std::string_view path);

}  // namespace twk::workflows
