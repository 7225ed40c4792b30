/*
 * Opens the shared library at the first call, fills a table of function pointers and starts the
 * library; later calls return that table or throw the stored error again. The function-local
 * static keeps either outcome, so a failed load is not tried twice.
 */
#include "curl_library.h"

#include <dlfcn.h>

#include "tool.h"

namespace kestrel::tool {

namespace {

template <typename Function>
bool look_up(void *handle, const char *name, Function &function, std::string &error) {
  function = reinterpret_cast<Function>(::dlsym(handle, name));
  // The first missing name stays in the message; later ones find the error already set.
  if (function == nullptr && error.empty()) error = std::string("it has no ") + name;
  return function != nullptr;
}

}  // namespace

const CurlLibrary &libcurl() {
  static const CurlLibrary library = [] {
    CurlLibrary loaded;
    // Kept for the life of the process: handles may outlive any one disc.
    void *handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char *why = ::dlerror();
      loaded.error = why != nullptr ? why : "it cannot be loaded";
      return loaded;
    }
    look_up(handle, "curl_global_init", loaded.global_init, loaded.error);
    look_up(handle, "curl_easy_init", loaded.easy_init, loaded.error);
    look_up(handle, "curl_easy_setopt", loaded.easy_setopt, loaded.error);
    look_up(handle, "curl_easy_perform", loaded.easy_perform, loaded.error);
    look_up(handle, "curl_easy_cleanup", loaded.easy_cleanup, loaded.error);
    look_up(handle, "curl_easy_strerror", loaded.easy_strerror, loaded.error);
    // The empty error shows that every lookup succeeded, so global_init is not null when called.
    if (loaded.error.empty() && loaded.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      loaded.error = "it cannot start";
    return loaded;
  }();
  // Thrown outside the initialiser: a throw within it would leave the static unset and make the
  // next call load again.
  if (!library.error.empty())
    throw Failure("reading a URL needs libcurl (libcurl.so.4): " + library.error);
  return library;
}

}  // namespace kestrel::tool
