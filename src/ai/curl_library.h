// The transfer library (libcurl), loaded at the first request instead of at
// start: it and the libraries it brings (a second TLS stack, Kerberos, LDAP,
// SSH, IDN, ...) take about 4 MB of the resident set and run their set-up as
// they load, which a program at rest, making no request, should not pay for.
//
// The program is therefore not linked to libcurl: its header gives the types
// and constants, and every entry point src uses is reached through the table
// below. Nothing else may call a curl_ function directly (the link would
// fail, since the library is not on the link line).
#pragma once

#include <curl/curl.h>

#include <string>

namespace twk::ai {

// The library's soname: the ABI the table below was written against.
inline constexpr const char* kCurlLibraryName = "libcurl.so.4";

// The oldest release that has every option the HTTP client sets
// (CURLOPT_PROTOCOLS_STR and CURLOPT_REDIR_PROTOCOLS_STR came in 7.85.0).
inline constexpr unsigned kCurlOldestVersion = 0x075500;

struct CurlLibrary {
  void* handle = nullptr;
  // Why it cannot be used; empty when every entry point below is set and
  // the library has been through curl_global_init.
  std::string error;

  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_version_info) version_info = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_mime_init) mime_init = nullptr;
  decltype(&::curl_mime_free) mime_free = nullptr;
  decltype(&::curl_mime_addpart) mime_addpart = nullptr;
  decltype(&::curl_mime_name) mime_name = nullptr;
  decltype(&::curl_mime_data) mime_data = nullptr;
  decltype(&::curl_mime_data_cb) mime_data_cb = nullptr;
  decltype(&::curl_mime_filename) mime_filename = nullptr;
  decltype(&::curl_mime_type) mime_type = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_strerror) url_strerror = nullptr;
  decltype(&::curl_free) free = nullptr;

  bool usable() const { return error.empty(); }
};

// Loads `name`, looks up every entry point, checks the release and runs
// curl_global_init. A failure is a value: `error` says which step failed
// (not found, an entry point missing, too old, set-up failed) and the
// handle is closed again. Tests load other names; the program uses
// curl_library().
CurlLibrary load_curl_library(const char* name);

// The process's library, loaded by the first caller (thread-safe) and kept
// to the end: transfers made from it may still run on other threads.
const CurlLibrary& curl_library();

}  // namespace twk::ai
