#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/folders.h"

namespace twk::platform {
namespace {

std::optional<fs::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0' || v[0] != '/') return std::nullopt;  // XDG: relative values are ignored
  return fs::path(v);
}

std::optional<fs::path> home() { return env_path("HOME"); }

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Reads XDG_<NAME>_DIR from user-dirs.dirs ("$HOME/Downloads" form).
std::optional<fs::path> user_dir(const char* key) {
  auto config = env_path("XDG_CONFIG_HOME");
  if (!config) {
    auto h = home();
    if (!h) return std::nullopt;
    config = *h / ".config";
  }
  std::ifstream in(*config / "user-dirs.dirs");
  std::string line;
  const std::string prefix = std::string(key) + "=";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    std::string value = line.substr(prefix.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) {
      auto h = home();
      if (!h) return std::nullopt;
      value = h->string() + value.substr(5);
    }
    if (value.empty() || value[0] != '/') return std::nullopt;
    return fs::path(value);
  }
  return std::nullopt;
}

std::optional<fs::path> existing(std::optional<fs::path> p) {
  if (p && is_dir(*p)) return p;
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> XdgFolders::roaming_app_data() const {
  if (auto c = env_path("XDG_CONFIG_HOME")) return c;
  if (auto h = home()) return *h / ".config";
  return std::nullopt;
}

std::optional<fs::path> XdgFolders::downloads() const {
  if (auto d = existing(user_dir("XDG_DOWNLOAD_DIR"))) return d;
  if (auto h = home()) return existing(*h / "Downloads");
  return std::nullopt;
}

std::optional<fs::path> XdgFolders::documents() const {
  if (auto d = existing(user_dir("XDG_DOCUMENTS_DIR"))) return d;
  if (auto h = home()) return existing(*h / "Documents");
  return std::nullopt;
}

std::optional<fs::path> XdgFolders::profile() const { return existing(home()); }

std::optional<fs::path> XdgFolders::startup() const {
  auto r = roaming_app_data();
  if (!r) return std::nullopt;
  return *r / "autostart";
}

std::optional<fs::path> XdgFolders::private_runtime() const {
  if (auto r = existing(env_path("XDG_RUNTIME_DIR"))) return r;
  if (auto c = env_path("XDG_CACHE_HOME")) return c;
  if (auto h = home()) return *h / ".cache";
  return std::nullopt;
}

FixedFolders FixedFolders::under(const fs::path& root) {
  FixedFolders f;
  f.roaming = root / "roaming";
  f.downloads_dir = root / "Downloads";
  f.documents_dir = root / "Documents";
  f.profile_dir = root / "home";
  f.startup_dir = root / "autostart";
  f.runtime_dir = root / "runtime";
  return f;
}

}  // namespace twk::platform
