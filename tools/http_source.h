// Disc images behind an http:// or https:// URL: the bytes fetched in ranges
// with libcurl, and the one name a URL is shown by.
//
// A URL often carries its credentials in its query string (an object store's
// presigned signature, a token) or before the host (user:password).  The
// tool never prints them: each URL argument is known by its printable name,
// scheme://host/path, in every message, progress line and document, and the
// full URL is kept here, out of sight, for the requests alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "read_cache.h"

namespace kestrel::tool {

// How long a request may wait and how often a failed one is tried again:
// --timeout and --retries.
struct NetworkOptions {
  // Seconds to connect, and seconds a transfer may go without a byte.
  double timeout = 30;
  // Tries after the first one for a connection reset, a timeout or a 5xx
  // answer, each after a longer pause (0.25 s, doubling, at most 8 s).
  int retries = 3;
};

// The options every URL of this run is read with; set from the command line
// before any command runs.
void set_network_options(const NetworkOptions &options);
NetworkOptions network_options();

// Whether a disc argument is a URL (http:// or https://, any letter case).
bool is_url(const std::string &argument);

// A URL without what must not be printed: "scheme://host[:port]/path", no
// user, password, query or fragment.
std::string printable_url(const std::string &url);

// The name a disc argument is shown by: a path as it is; for a URL, its
// printable name, the URL itself kept to be opened by that name.  Two URLs
// with the same printable name get " (2)", " (3)" ... after it.
std::string disc_argument(const std::string &argument);

// The URL to request for a name disc_argument gave (a URL given otherwise is
// its own).
std::string url_of(const std::string &name);

// An image behind a URL.  The constructor asks for the image's first bytes
// and learns its size from the answer; it throws Failure with a phrase (no
// URL in it) when the image cannot be had: "403 Forbidden", "the server
// ignores byte ranges ...", a connection that keeps failing.
class HttpSource : public RangeSource {
 public:
  HttpSource(const std::string &url, const NetworkOptions &options);
  ~HttpSource() override;
  int64_t size() const override;
  void fetch(const std::vector<ByteRange> &ranges,
             const std::vector<unsigned char *> &out) override;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace kestrel::tool
