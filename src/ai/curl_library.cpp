#include "ai/curl_library.h"

#include <dlfcn.h>

#include <cstdio>

#include "base/shared_library.h"

namespace twk::ai {
namespace {

std::string version_text(unsigned num) {
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u.%u", (num >> 16) & 0xFFU, (num >> 8) & 0xFFU, num & 0xFFU);
  return text;
}

}  // namespace

CurlLibrary load_curl_library(const char* name) {
  CurlLibrary lib;
  // Kept private, with the TLS stack it brings.
  SharedLibrary loader(name, "the transfer library");
  lib.handle = loader.handle();
  if (lib.handle == nullptr) {
    lib.error = loader.error();
    return lib;
  }
  loader.bind("curl_global_init", lib.global_init);
  loader.bind("curl_version_info", lib.version_info);
  loader.bind("curl_easy_init", lib.easy_init);
  loader.bind("curl_easy_cleanup", lib.easy_cleanup);
  loader.bind("curl_easy_setopt", lib.easy_setopt);
  loader.bind("curl_easy_getinfo", lib.easy_getinfo);
  loader.bind("curl_easy_strerror", lib.easy_strerror);
  loader.bind("curl_multi_init", lib.multi_init);
  loader.bind("curl_multi_cleanup", lib.multi_cleanup);
  loader.bind("curl_multi_add_handle", lib.multi_add_handle);
  loader.bind("curl_multi_remove_handle", lib.multi_remove_handle);
  loader.bind("curl_multi_perform", lib.multi_perform);
  loader.bind("curl_multi_poll", lib.multi_poll);
  loader.bind("curl_multi_info_read", lib.multi_info_read);
  loader.bind("curl_slist_append", lib.slist_append);
  loader.bind("curl_slist_free_all", lib.slist_free_all);
  loader.bind("curl_mime_init", lib.mime_init);
  loader.bind("curl_mime_free", lib.mime_free);
  loader.bind("curl_mime_addpart", lib.mime_addpart);
  loader.bind("curl_mime_name", lib.mime_name);
  loader.bind("curl_mime_data", lib.mime_data);
  loader.bind("curl_mime_data_cb", lib.mime_data_cb);
  loader.bind("curl_mime_filename", lib.mime_filename);
  loader.bind("curl_mime_type", lib.mime_type);
  loader.bind("curl_url", lib.url);
  loader.bind("curl_url_cleanup", lib.url_cleanup);
  loader.bind("curl_url_set", lib.url_set);
  loader.bind("curl_url_get", lib.url_get);
  loader.bind("curl_url_strerror", lib.url_strerror);
  loader.bind("curl_free", lib.free);
  auto give_up = [&lib](std::string why) {
    dlclose(lib.handle);
    lib = CurlLibrary{};
    lib.error = std::move(why);
    return lib;
  };
  if (!loader.error().empty()) return give_up(loader.error());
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
