// The names URLs are shown by, and the network options of the run: one
// place that keeps a URL's query (signatures, tokens) and credentials out of
// every line the tool prints.
#include <map>
#include <mutex>
#include <string>

#include "http_source.h"
#include "tool.h"

namespace kestrel::tool {

namespace {

std::mutex names_mutex;
NetworkOptions options_given;
std::map<std::string, std::string> urls_by_name;

}  // namespace

void set_network_options(const NetworkOptions &options) {
  const std::lock_guard lock(names_mutex);
  options_given = options;
}

NetworkOptions network_options() {
  const std::lock_guard lock(names_mutex);
  return options_given;
}

std::string printable_url(const std::string &url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return "";
  const std::string scheme = url.substr(0, scheme_end + 3);
  const std::string rest = url.substr(scheme_end + 3);
  const auto authority_end = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, authority_end);
  // user:password@host: the part before the last '@' is credentials.
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  std::string path;
  if (authority_end != std::string::npos && rest[authority_end] == '/')
    path = rest.substr(authority_end, rest.find_first_of("?#", authority_end) - authority_end);
  const std::string name = scheme + authority + path;
  return printable(reinterpret_cast<const uint8_t *>(name.data()), name.size());
}

std::string disc_argument(const std::string &argument) {
  if (!is_url(argument)) return argument;
  const std::string base = printable_url(argument);
  const std::lock_guard lock(names_mutex);
  std::string name = base;
  for (int n = 2;; ++n) {
    const auto [it, added] = urls_by_name.emplace(name, argument);
    if (added || it->second == argument) return name;
    name = base + " (" + std::to_string(n) + ")";
  }
}

std::string url_of(const std::string &name) {
  const std::lock_guard lock(names_mutex);
  const auto it = urls_by_name.find(name);
  return it == urls_by_name.end() ? name : it->second;
}

}  // namespace kestrel::tool
