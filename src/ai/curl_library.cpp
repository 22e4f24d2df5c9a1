#include "ai/curl_library.h"

#include <dlfcn.h>

#include <cstdio>

namespace twk::ai {
namespace {

// Looks up one entry point; the first one missing is named in `missing`.
template <class Fn>
void bind_entry(void* handle, const char* name, Fn& fn, std::string& missing) {
  fn = reinterpret_cast<Fn>(dlsym(handle, name));
  if (fn == nullptr && missing.empty()) missing = name;
}

std::string version_text(unsigned num) {
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u.%u", (num >> 16) & 0xFFU, (num >> 8) & 0xFFU, num & 0xFFU);
  return text;
}

}  // namespace

CurlLibrary load_curl_library(const char* name) {
  CurlLibrary lib;
  // RTLD_LOCAL: its symbols (and those of the TLS stack it brings) stay out
  // of the process's global namespace, so nothing else binds to them.
  lib.handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (lib.handle == nullptr) {
    const char* why = dlerror();
    lib.error = "the transfer library could not be loaded: " + std::string(why != nullptr ? why : name);
    return lib;
  }
  std::string missing;
  bind_entry(lib.handle, "curl_global_init", lib.global_init, missing);
  bind_entry(lib.handle, "curl_version_info", lib.version_info, missing);
  bind_entry(lib.handle, "curl_easy_init", lib.easy_init, missing);
  bind_entry(lib.handle, "curl_easy_cleanup", lib.easy_cleanup, missing);
  bind_entry(lib.handle, "curl_easy_setopt", lib.easy_setopt, missing);
  bind_entry(lib.handle, "curl_easy_getinfo", lib.easy_getinfo, missing);
  bind_entry(lib.handle, "curl_easy_strerror", lib.easy_strerror, missing);
  bind_entry(lib.handle, "curl_multi_init", lib.multi_init, missing);
  bind_entry(lib.handle, "curl_multi_cleanup", lib.multi_cleanup, missing);
  bind_entry(lib.handle, "curl_multi_add_handle", lib.multi_add_handle, missing);
  bind_entry(lib.handle, "curl_multi_remove_handle", lib.multi_remove_handle, missing);
  bind_entry(lib.handle, "curl_multi_perform", lib.multi_perform, missing);
  bind_entry(lib.handle, "curl_multi_poll", lib.multi_poll, missing);
  bind_entry(lib.handle, "curl_multi_info_read", lib.multi_info_read, missing);
  bind_entry(lib.handle, "curl_slist_append", lib.slist_append, missing);
  bind_entry(lib.handle, "curl_slist_free_all", lib.slist_free_all, missing);
  bind_entry(lib.handle, "curl_mime_init", lib.mime_init, missing);
  bind_entry(lib.handle, "curl_mime_free", lib.mime_free, missing);
  bind_entry(lib.handle, "curl_mime_addpart", lib.mime_addpart, missing);
  bind_entry(lib.handle, "curl_mime_name", lib.mime_name, missing);
  bind_entry(lib.handle, "curl_mime_data", lib.mime_data, missing);
  bind_entry(lib.handle, "curl_mime_data_cb", lib.mime_data_cb, missing);
  bind_entry(lib.handle, "curl_mime_filename", lib.mime_filename, missing);
  bind_entry(lib.handle, "curl_mime_type", lib.mime_type, missing);
  bind_entry(lib.handle, "curl_url", lib.url, missing);
  bind_entry(lib.handle, "curl_url_cleanup", lib.url_cleanup, missing);
  bind_entry(lib.handle, "curl_url_set", lib.url_set, missing);
  bind_entry(lib.handle, "curl_url_get", lib.url_get, missing);
  bind_entry(lib.handle, "curl_url_strerror", lib.url_strerror, missing);
  bind_entry(lib.handle, "curl_free", lib.free, missing);
  auto give_up = [&lib](std::string why) {
    dlclose(lib.handle);
    lib = CurlLibrary{};
    lib.error = std::move(why);
    return lib;
  };
  if (!missing.empty()) return give_up("the transfer library " + std::string(name) + " lacks " + missing);
  // An older release would take the options it does not know as errors
  // that only show at the first request, one by one; refuse it here, once.
  const curl_version_info_data* info = lib.version_info(CURLVERSION_NOW);
  if (info == nullptr || info->version_num < kCurlOldestVersion) {
    return give_up("the transfer library " + std::string(name) + " is " +
                   (info != nullptr ? version_text(info->version_num) : std::string("of an unknown release")) +
                   ", older than the " + version_text(kCurlOldestVersion) + " this program needs");
  }
  if (lib.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    // Its set-up may have left state behind, so the handle stays open; the
    // entry points are dropped with the rest.
    void* const handle = lib.handle;
    lib = CurlLibrary{};
    lib.handle = handle;
    lib.error = "the transfer library " + std::string(name) + " could not start";
  }
  return lib;
}

const CurlLibrary& curl_library() {
  static const CurlLibrary lib = load_curl_library(kCurlLibraryName);
  return lib;
}

}  // namespace twk::ai
