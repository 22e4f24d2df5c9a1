#include "core/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <system_error>

namespace twk::core {
namespace {

std::mutex g_mutex;
std::optional<fs::path> g_root;
bool g_root_set = false;

fs::path roaming_or_current() {
  std::lock_guard g(g_mutex);
  if (g_root_set && g_root) return *g_root;
  if (!g_root_set) {
    // Not configured (a tool or test that skipped start-up): the XDG default.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && x[0] == '/') return fs::path(x);
    if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') return fs::path(h) / ".config";
  }
  return fs::path(".");
}

}  // namespace

void set_roaming_root(std::optional<fs::path> root) {
  std::lock_guard g(g_mutex);
  g_root = std::move(root);
  g_root_set = true;
}

void create_private_dir(const fs::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0) {
    // Already there: make sure it is ours alone.
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) {
      ::chmod(dir.c_str(), 0700);
    }
  }
}

fs::path app_data_path() { return roaming_or_current() / "tarnwick-ai"; }

fs::path app_data_dir() {
  fs::path dir = app_data_path();
  create_private_dir(dir);
  return dir;
}

fs::path sibling_data_path() { return roaming_or_current() / "tarnwick"; }

fs::path sibling_data_dir() {
  fs::path dir = sibling_data_path();
  create_private_dir(dir);
  return dir;
}

fs::path logs_dir() {
  fs::path dir = app_data_dir() / "logs";
  create_private_dir(dir);
  return dir;
}

}  // namespace twk::core
