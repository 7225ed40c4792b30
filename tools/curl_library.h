// libcurl, loaded when the first URL is opened, so that the commands on
// local discs do not load it and the thirty-odd libraries it brings in: its
// header gives the types and constants only.
#pragma once

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <string>

namespace kestrel::tool {

// libcurl's functions, looked up once in the process when the first URL is
// opened: a tool that never reads a URL never loads it.  libcurl.so.4 is the
// soname of every libcurl since 7.16 with this interface.
struct CurlLibrary {
  std::string error;
  CURLcode (*global_init)(long) = nullptr;
  CURL *(*easy_init)() = nullptr;
  CURLcode (*easy_setopt)(CURL *, CURLoption, ...) = nullptr;
  CURLcode (*easy_perform)(CURL *) = nullptr;
  void (*easy_cleanup)(CURL *) = nullptr;
  const char *(*easy_strerror)(CURLcode) = nullptr;
};

// The functions, or a Failure that says why libcurl cannot be had.
const CurlLibrary &libcurl();

}  // namespace kestrel::tool
