// The output of the page build (scripts/build-pages.mjs) as the files to
// embed. The build writes a manifest.json beside its output: every file it
// wrote, and for each the sources it was made from with their SHA-256. A
// source that changed since, or a page of the source folder that the build
// never saw, means the output no longer matches the pages: embedding it would
// serve a page whose scripts and hashes are stale, so it is refused with the
// page named.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "host/assetgen/assetgen.h"

namespace twk::host::assetgen {

// Lowercase hex of the SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

// The files of the page build in `dir` under their served paths (sorted), or
// an error that names every stale or missing page and file.
Result<std::vector<SourceFile>> read_page_build(const std::filesystem::path& dir);

}  // namespace twk::host::assetgen
