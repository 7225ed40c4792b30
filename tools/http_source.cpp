#include "http_source.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include "curl_library.h"
#include "kestrel/version.h"
#include "tool.h"

namespace kestrel::tool {

namespace {

// The image's first bytes, asked for with its size: the volume recognition
// sequence of its file system lies in them, so the first reads of the
// library cost no request of their own.
constexpr int64_t kHeadBytes = 64 * 1024;
// Ranges asked for in one request: servers refuse a Range header longer
// than a few kilobytes.
constexpr std::size_t kRangesPerRequest = 64;
// Redirects followed for one request: an object store's URL may pass
// through a few, a loop must not go on.
constexpr long kMaxRedirects = 8;
// Tries of one range in all, whatever the progress each made: a server
// that gives a few bytes and drops the connection every time ends too.
constexpr int kMostTries = 64;
// The headers of one part of a multipart answer, at most (a server writes
// about a hundred bytes there).
constexpr std::size_t kPartOverhead = 1024;

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// A decimal number of at most 18 digits (no sign, no space), or -1.
int64_t number(std::string_view text) {
  if (text.empty() || text.size() > 18) return -1;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// "bytes FIRST-LAST/TOTAL" (TOTAL may be "*": unknown).
struct ContentRange {
  int64_t first = -1, last = -1, total = -1;
  bool valid = false;
};

ContentRange parse_content_range(std::string_view text) {
  ContentRange range;
  text = trim(text);
  if (!starts_with_nocase(text, "bytes ")) return range;
  text.remove_prefix(6);
  const auto dash = text.find('-'), slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash)
    return range;
  range.first = number(text.substr(0, dash));
  range.last = number(text.substr(dash + 1, slash - dash - 1));
  const std::string_view total = text.substr(slash + 1);
  range.total = total == "*" ? -1 : number(total);
  range.valid =
      range.first >= 0 && range.last >= range.first && (total == "*" || (range.total > range.last));
  return range;
}

// A reason phrase for an answer that came without one (HTTP/2 has none).
const char *reason_of(long status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 410:
      return "Gone";
    case 416:
      return "Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
  }
  return "";
}

// What a transfer was stopped for by this side, at the end of an answer's
// headers, before its body: nothing of an answer that cannot be used is
// downloaded.
enum class Stop {
  kNone,
  kIgnoresRanges,  // 200: the whole image would follow
  kStatus,         // an error status (4xx, 5xx) or another that is no answer to a range
  kSizeChanged,    // the image's total is not the size first given
  kOtherRange,     // a range other than asked, or none
  kTooLong,        // more bytes than asked for
};

// One request's answer as it arrives.
struct Transfer {
  // What was asked: one range (first to last) into `out`, or several, the
  // body held whole up to `hold_limit` bytes.
  int64_t asked_first = 0, asked_last = 0;
  unsigned char *out = nullptr;
  bool hold = false;
  std::size_t hold_limit = 0;
  // The image's size as known, or -1 before the first answer.
  int64_t size = -1;

  long status = 0;
  std::string reason;
  ContentRange range;
  std::string content_type;
  Stop stop = Stop::kNone;
  bool final_headers = false;
  int64_t got = 0;
  std::string held;

  // The end of an answer's headers: whether its body is wanted.
  bool accept() {
    final_headers = true;
    if (status == 200) return (stop = Stop::kIgnoresRanges, false);
    if (status != 206) return (stop = Stop::kStatus, false);
    const bool multipart = starts_with_nocase(content_type, "multipart/byteranges");
    if (multipart) {
      if (!hold) return (stop = Stop::kOtherRange, false);
      return true;
    }
    if (!range.valid || range.total < 0) return (stop = Stop::kOtherRange, false);
    if (size >= 0 && range.total != size) return (stop = Stop::kSizeChanged, false);
    if (hold) {
      // One range for several: the server joined them.  Taken while it is
      // no longer than what was asked for plus its gaps would allow.
      if (static_cast<uint64_t>(range.last - range.first + 1) > hold_limit)
        return (stop = Stop::kTooLong, false);
      return true;
    }
    if (range.first != asked_first || range.last > asked_last)
      return (stop = Stop::kOtherRange, false);
    return true;
  }
};

size_t on_header(char *data, size_t size, size_t count, void *opaque) {
  auto &t = *static_cast<Transfer *>(opaque);
  const size_t bytes = size * count;
  const std::string_view line = trim(std::string_view(data, bytes));
  if (starts_with_nocase(line, "http/")) {
    // A new answer (after a redirect, or a 100 Continue): forget the last.
    t.status = 0;
    t.reason.clear();
    t.range = ContentRange{};
    t.content_type.clear();
    t.final_headers = false;
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return bytes;
    std::string_view rest = line.substr(space + 1);
    const auto next = rest.find(' ');
    t.status = static_cast<long>(number(rest.substr(0, next)));
    if (next != std::string_view::npos) t.reason = std::string(trim(rest.substr(next + 1)));
    return bytes;
  }
  if (line.empty()) {
    // Redirects are followed and interim answers passed over by libcurl.
    if ((t.status >= 300 && t.status < 400) || (t.status >= 100 && t.status < 200)) return bytes;
    return t.accept() ? bytes : 0;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return bytes;
  const std::string_view name = line.substr(0, colon), value = trim(line.substr(colon + 1));
  if (name.size() == 13 && starts_with_nocase(name, "content-range"))
    t.range = parse_content_range(value);
  else if (name.size() == 12 && starts_with_nocase(name, "content-type"))
    t.content_type = std::string(value);
  return bytes;
}

size_t on_body(char *data, size_t size, size_t count, void *opaque) {
  auto &t = *static_cast<Transfer *>(opaque);
  const size_t bytes = size * count;
  if (!t.final_headers || t.stop != Stop::kNone || t.status != 206) return 0;
  if (t.hold) {
    if (bytes > t.hold_limit - std::min(t.hold_limit, t.held.size()))
      return (t.stop = Stop::kTooLong, 0);
    t.held.append(data, bytes);
    return bytes;
  }
  const int64_t room = t.range.last - t.range.first + 1 - t.got;
  if (static_cast<int64_t>(bytes) > room) return (t.stop = Stop::kTooLong, 0);
  std::memcpy(t.out + t.got, data, bytes);
  t.got += static_cast<int64_t>(bytes);
  return bytes;
}

std::string status_text(const Transfer &t) {
  std::string reason = t.reason.empty() ? reason_of(t.status) : t.reason;
  return std::to_string(t.status) +
         (reason.empty() ? ""
                         : " " + printable(reinterpret_cast<const uint8_t *>(reason.data()),
                                           std::min<std::size_t>(reason.size(), 80)));
}

// A failure no try can mend: said at once.
[[noreturn]] void refuse(const Transfer &t) {
  switch (t.stop) {
    case Stop::kIgnoresRanges:
      throw Failure(
          "the server ignores byte ranges (it answered 200 to a range request); the image is "
          "read in ranges, never downloaded whole");
    case Stop::kSizeChanged:
      throw Failure("the image's size changed between requests, from " + std::to_string(t.size) +
                    " to " + std::to_string(t.range.total) + " bytes; it is not read further");
    case Stop::kOtherRange:
    case Stop::kTooLong:
      throw Failure("the server answered another byte range than the one asked for");
    default:
      throw Failure("the server answered " + status_text(t));
  }
}

bool retried(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_LOGIN_DENIED:
    case CURLE_OUT_OF_MEMORY:
      return false;
    default:
      return true;
  }
}

// What went wrong with a transfer, as a phrase.  libcurl's own text is
// generic: it never carries the URL.
std::string problem(CURLcode code, const NetworkOptions &options) {
  if (code == CURLE_OPERATION_TIMEDOUT) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", options.timeout);
    return std::string("no answer within ") + seconds +
           (options.timeout == 1 ? " second" : " seconds");
  }
  if (code == CURLE_COULDNT_CONNECT) return "cannot connect to the server";
  if (code == CURLE_TOO_MANY_REDIRECTS)
    return "more than " + std::to_string(kMaxRedirects) + " redirects";
  std::string text = libcurl().easy_strerror(code);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return "the transfer failed: " + text;
}

std::string range_text(int64_t first, int64_t last) {
  return std::to_string(first) + "-" + std::to_string(last);
}

struct CurlCloser {
  void operator()(CURL *curl) const { libcurl().easy_cleanup(curl); }
};
using CurlPtr = std::unique_ptr<CURL, CurlCloser>;

}  // namespace

bool is_url(const std::string &argument) {
  return starts_with_nocase(argument, "http://") || starts_with_nocase(argument, "https://");
}

struct HttpSource::State {
  std::string url;
  NetworkOptions options;
  int64_t size = -1;
  std::vector<unsigned char> head;
  // Set once a server answers a request of several ranges otherwise than
  // with their parts: each range is asked for on its own from then on.
  std::atomic<bool> one_range_only{false};
  // Handles not in use.  A handle keeps its connection open between
  // requests, so a fetch that takes one back reuses the connection.
  std::mutex idle_mutex;
  std::vector<CurlPtr> idle;

  CurlPtr take() {
    {
      const std::lock_guard lock(idle_mutex);
      if (!idle.empty()) {
        CurlPtr curl = std::move(idle.back());
        idle.pop_back();
        return curl;
      }
    }
    CurlPtr curl(libcurl().easy_init());
    if (!curl) throw Failure("cannot start a transfer: out of memory");
    CURL *c = curl.get();
    libcurl().easy_setopt(c, CURLOPT_URL, url.c_str());
    libcurl().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    libcurl().easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
    libcurl().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    libcurl().easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    libcurl().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    libcurl().easy_setopt(c, CURLOPT_USERAGENT, "kestrel/" KESTREL_VERSION_STRING);
    const auto milliseconds = static_cast<long>(std::ceil(options.timeout * 1000));
    libcurl().easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, milliseconds);
    // A transfer that stalls: less than a byte a second for `timeout`.
    libcurl().easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    libcurl().easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                          std::max(1L, static_cast<long>(std::ceil(options.timeout))));
    libcurl().easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    libcurl().easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    return curl;
  }

  void give_back(CurlPtr curl) {
    const std::lock_guard lock(idle_mutex);
    idle.push_back(std::move(curl));
  }

  CURLcode perform(CURL *curl, Transfer &t, const std::string &ranges) {
    libcurl().easy_setopt(curl, CURLOPT_RANGE, ranges.c_str());
    libcurl().easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    libcurl().easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    return libcurl().easy_perform(curl);
  }

  void pause(int failures) {
    const double seconds = std::min(8.0, 0.25 * std::pow(2.0, std::max(0, failures - 1)));
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }

  // Fetches `length` bytes at `offset` into `out`, resuming where a broken
  // transfer stopped; with `probe`, the size is learnt from the first answer
  // and `length` cut to it.  Returns the bytes fetched.
  int64_t fetch_one(CURL *curl, int64_t offset, int64_t length, unsigned char *out,
                    bool probe = false) {
    int64_t got = 0;
    int failures = 0;
    std::string last_problem;
    for (int tries = 0; got < length; ++tries) {
      Transfer t;
      t.asked_first = offset + got;
      t.asked_last = offset + length - 1;
      t.out = out + got;
      t.size = size;
      const CURLcode code = perform(curl, t, range_text(t.asked_first, t.asked_last));
      const int64_t before = got;
      if (t.final_headers && t.status == 206 && t.stop == Stop::kNone) {
        if (probe && size < 0) {
          size = t.range.total;
          length = std::min(length, size - offset);
        }
        got += t.got;
      }
      if (t.stop != Stop::kNone && !(t.stop == Stop::kStatus && t.status >= 500)) refuse(t);
      if (got >= length) break;
      if (code == CURLE_OK && t.stop == Stop::kNone)
        last_problem = "the answer ended early";
      else if (t.stop == Stop::kStatus)
        last_problem = "the server answered " + status_text(t);
      else if (!retried(code))
        throw Failure(problem(code, options));
      else
        last_problem = problem(code, options);
      failures = got > before ? 0 : failures + 1;
      if (failures > options.retries || tries + 1 >= kMostTries)
        throw Failure(last_problem + " (" + std::to_string(tries + 1) +
                      (tries == 0 ? " try)" : " tries)"));
      if (got == before) pause(failures);
    }
    return got;
  }

  // Fetches the ranges `which` of `ranges` in one request of several
  // ranges; those the answer did not give are fetched one by one.
  void fetch_many(CURL *curl, const std::vector<ByteRange> &ranges,
                  const std::vector<unsigned char *> &out, const std::vector<std::size_t> &which) {
    std::vector<bool> done(which.size(), false);
    if (!one_range_only && which.size() > 1) {
      Transfer t;
      t.hold = true;
      t.size = size;
      std::string ranges_header;
      std::size_t limit = 4096;
      for (std::size_t k : which) {
        ranges_header += (ranges_header.empty() ? "" : ",") +
                         range_text(ranges[k].offset, ranges[k].offset + ranges[k].length - 1);
        limit += static_cast<std::size_t>(ranges[k].length) + kPartOverhead;
      }
      t.hold_limit = limit;
      const CURLcode code = perform(curl, t, ranges_header);
      if (t.stop == Stop::kStatus && t.status >= 400 && t.status < 500) refuse(t);
      if (t.stop == Stop::kSizeChanged) refuse(t);
      if (code == CURLE_OK && t.stop == Stop::kNone) {
        const auto copy = [&](int64_t first, int64_t last, const unsigned char *bytes) {
          for (std::size_t i = 0; i < which.size(); ++i) {
            const ByteRange &r = ranges[which[i]];
            if (done[i] || r.offset < first || r.offset + r.length - 1 > last) continue;
            std::memcpy(out[which[i]], bytes + (r.offset - first), static_cast<size_t>(r.length));
            done[i] = true;
          }
        };
        if (starts_with_nocase(t.content_type, "multipart/byteranges")) {
          if (!parse_parts(t, copy, which.size())) one_range_only = true;
        } else {
          // One range for all: its bytes are used, and each range is asked
          // for on its own from now on.
          if (static_cast<int64_t>(t.held.size()) == t.range.last - t.range.first + 1)
            copy(t.range.first, t.range.last,
                 reinterpret_cast<const unsigned char *>(t.held.data()));
          one_range_only = true;
        }
      } else if (t.stop == Stop::kIgnoresRanges || t.stop == Stop::kOtherRange ||
                 t.stop == Stop::kTooLong) {
        one_range_only = true;
      }
    }
    for (std::size_t i = 0; i < which.size(); ++i)
      if (!done[i]) {
        const ByteRange &r = ranges[which[i]];
        fetch_one(curl, r.offset, r.length, out[which[i]]);
      }
  }

  // Reads a multipart/byteranges body: parts between boundary lines, each
  // with a Content-Range header, then exactly its bytes.  Every offset is
  // checked against the bytes held, and the whole answer before any of it
  // is used: anything else than that shape refuses it all (false), since a
  // part that does not end where it says casts doubt on those before it.
  template <typename Copy>
  bool parse_parts(const Transfer &t, Copy &&copy, std::size_t asked) const {
    const std::string_view type = t.content_type;
    const auto at = type.find("boundary=");
    if (at == std::string_view::npos) return false;
    std::string_view boundary = type.substr(at + 9);
    boundary = trim(boundary.substr(0, boundary.find(';')));
    if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
      boundary = boundary.substr(1, boundary.size() - 2);
    if (boundary.empty() || boundary.size() > 200) return false;
    const std::string delimiter = "--" + std::string(boundary);
    const std::string_view body = t.held;
    struct Part {
      ContentRange range;
      std::size_t at;
    };
    std::vector<Part> parts;
    std::size_t pos = body.find(delimiter);
    while (pos != std::string_view::npos) {
      pos += delimiter.size();
      if (body.substr(pos, 2) == "--") {
        for (const Part &part : parts)
          copy(part.range.first, part.range.last,
               reinterpret_cast<const unsigned char *>(body.data() + part.at));
        return !parts.empty();
      }
      // At most the parts asked for (a server may join some, never split).
      if (parts.size() >= asked || body.substr(pos, 2) != "\r\n") return false;
      pos += 2;
      const auto headers_end = body.find("\r\n\r\n", pos);
      if (headers_end == std::string_view::npos || headers_end - pos > kPartOverhead) return false;
      ContentRange range;
      for (std::size_t line = pos; line < headers_end;) {
        const auto end = std::min(body.find("\r\n", line), headers_end);
        const std::string_view header = body.substr(line, end - line);
        if (starts_with_nocase(header, "content-range:"))
          range = parse_content_range(header.substr(14));
        line = end + 2;
      }
      if (!range.valid || range.total != size) return false;
      pos = headers_end + 4;
      const auto length = static_cast<uint64_t>(range.last - range.first + 1);
      if (length > body.size() - pos) return false;
      parts.push_back({range, pos});
      pos += static_cast<std::size_t>(length);
      if (body.substr(pos, 2) != "\r\n") return false;
      pos += 2;
      if (body.substr(pos, delimiter.size()) != delimiter) return false;
    }
    return false;
  }
};

HttpSource::HttpSource(const std::string &url, const NetworkOptions &options)
    : state_(std::make_unique<State>()) {
  libcurl();  // loaded and set up, or the Failure that says why not
  state_->url = url;
  state_->options = options;
  state_->head.resize(kHeadBytes);
  CurlPtr curl = state_->take();
  const int64_t got = state_->fetch_one(curl.get(), 0, kHeadBytes, state_->head.data(), true);
  state_->head.resize(static_cast<std::size_t>(got));
  state_->give_back(std::move(curl));
}

HttpSource::~HttpSource() = default;

int64_t HttpSource::size() const { return state_->size; }

void HttpSource::fetch(const std::vector<ByteRange> &ranges,
                       const std::vector<unsigned char *> &out) {
  const auto held = static_cast<int64_t>(state_->head.size());
  std::vector<std::size_t> wanted;
  for (std::size_t k = 0; k < ranges.size() && k < out.size(); ++k) {
    const ByteRange &r = ranges[k];
    if (r.length <= 0) continue;
    if (r.offset < 0 || r.offset > state_->size || r.length > state_->size - r.offset)
      throw Failure("a read past the end of the image");
    if (r.offset + r.length <= held)
      std::memcpy(out[k], state_->head.data() + r.offset, static_cast<size_t>(r.length));
    else
      wanted.push_back(k);
  }
  if (wanted.empty()) return;
  CurlPtr curl = state_->take();
  for (std::size_t first = 0; first < wanted.size(); first += kRangesPerRequest) {
    const std::vector<std::size_t> batch(
        wanted.begin() + static_cast<std::ptrdiff_t>(first),
        wanted.begin() +
            static_cast<std::ptrdiff_t>(std::min(first + kRangesPerRequest, wanted.size())));
    state_->fetch_many(curl.get(), ranges, out, batch);
  }
  state_->give_back(std::move(curl));
}

}  // namespace kestrel::tool
