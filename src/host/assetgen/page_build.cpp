#include "host/assetgen/page_build.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <set>

#include "base/json.h"

namespace twk::host::assetgen {
namespace fs = std::filesystem;
namespace {

bool read_file(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// A source as a person finds it: relative to the folder above the pages'
// folder ("ui/assets/i18n.js"), else as recorded.
std::string shown(const fs::path& source, const fs::path& root) {
  const fs::path rel = source.lexically_relative(root.parent_path());
  return rel.empty() || *rel.begin() == ".." ? source.string() : rel.generic_string();
}

// What became of the first source of `entry` that no longer has its
// recorded content ("ui/x.js changed"), or "".
std::string changed_source(const Json& entry, const fs::path& root) {
  const Json* sources = entry.is_object() && entry.contains("sources") ? &entry["sources"] : nullptr;
  if (sources == nullptr || !sources->is_array()) return {};
  for (const Json& s : *sources) {
    const auto path = get_string(s, "path");
    const auto want = get_string(s, "sha256");
    if (!path || !want) return "a source without its hash";
    std::string bytes;
    if (!read_file(*path, bytes)) return shown(*path, root) + " is gone";
    if (sha256_hex(bytes) != *want) return shown(*path, root) + " changed";
  }
  return {};
}

std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string out;
  char buf[3];
  for (unsigned char c : digest) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

Result<std::vector<SourceFile>> read_page_build(const fs::path& dir) {
  std::string text;
  if (!read_file(dir / "manifest.json", text)) return fail("no page build in " + dir.string() + " (manifest.json)");
  const auto manifest = parse_json(text);
  if (!manifest || !manifest->is_object() || !(*manifest)["pages"].is_object() || !(*manifest)["files"].is_object()) {
    return fail("the page build's manifest in " + dir.string() + " is not readable");
  }
  const std::string prefix = get_string(*manifest, "prefix").value_or("");
  const fs::path root = get_string(*manifest, "root").value_or("");
  const Json& pages = (*manifest)["pages"];
  const Json& files = (*manifest)["files"];

  std::vector<std::string> problems;
  for (const auto& [page, entry] : pages.items()) {
    const std::string changed = changed_source(entry, root);
    if (!changed.empty()) problems.push_back(joined({page, ": ", changed, " since the page build"}));
  }
  for (const auto& [file, entry] : files.items()) {
    if (pages.contains(file)) continue;
    const std::string changed = changed_source(entry, root);
    if (!changed.empty()) problems.push_back(joined({file, ": ", changed, " since the page build"}));
  }
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root, ec)) {
    const std::string name = e.path().filename().string();
    const std::string page = joined({prefix, "/", name});
    if (e.is_regular_file() && name.size() > 5 && name.ends_with(".html") && !pages.contains(page)) {
      problems.push_back(page + ": a page the page build never saw");
    }
  }
  if (ec) problems.push_back(root.string() + ": " + ec.message());
  if (!problems.empty()) {
    std::sort(problems.begin(), problems.end());
    std::string message = "stale page build; build the pages again (cmake --build):";
    for (const auto& p : problems) message += "\n  " + p;
    return fail(message);
  }

  std::vector<SourceFile> out;
  for (const auto& [file, entry] : files.items()) {
    if (file.size() <= prefix.size() + 1 || file.compare(0, prefix.size() + 1, prefix + "/") != 0) {
      return fail(joined({"the page build lists ", file, " outside ", prefix, "/"}));
    }
    SourceFile f;
    f.path = file;
    if (!read_file(dir / file.substr(prefix.size() + 1), f.bytes)) return fail("the page build lacks " + file);
    out.push_back(std::move(f));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return out;
}

}  // namespace twk::host::assetgen
