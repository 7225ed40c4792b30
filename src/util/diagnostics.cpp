/*
 * Builds each diagnostic as one complete string and hands it to a single exit, which picks the
 * reader's logger or standard error. The check reporters first ask the optional limit whether the
 * message may be written, then format it and pass it on. A system error headed for standard error
 * goes through perror instead. Exceptions thrown while a message is built or delivered are
 * swallowed in the reporting functions, so a failed report does not unwind into the code that was
 * reading.
 */
#include "util/diagnostics.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace kestrel {
namespace {

// Standard error is unbuffered: a message written in pieces would reach it in
// as many writes, interleaved with other threads' and processes' output.
// Each message is formed whole and written once, or passed to the logger in
// one call.
void emit(const log_sink_t &sink, kestrel_log_level_t level, std::string text) {
  if (sink.reported != nullptr) ++*sink.reported;
  // A null in_logger means nothing tracks re-entry, so the logger is then called whenever there is
  // one.
  if (sink.fn == nullptr || (sink.in_logger != nullptr && *sink.in_logger)) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    return;
  }
  // Only the logger's copy is trimmed; standard error gets the text exactly as formatted.
  text = logged_text(std::move(text));
  // The flag is down again however the logger returns.
  struct Running {
    bool *flag;
    explicit Running(bool *f) : flag(f) {
      if (flag) *flag = true;
    }
    ~Running() {
      if (flag) *flag = false;
    }
  } running(sink.in_logger);
  // The pointer is into a local string, so it is valid only until the logger returns.
  sink.fn(sink.opaque, level, text.c_str());
}

std::string vformat(const char *format, va_list args) __attribute__((format(printf, 1, 0)));
std::string vformat(const char *format, va_list args) {
  char small[512];
  va_list again;
  // The first vsnprintf consumes args, so a second pass over the arguments needs its own copy.
  va_copy(again, args);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  std::string text;
  if (length < 0) {
    va_end(again);
    return text;
  }
  // The returned length excludes the terminator: 511 characters fit in the 512 bytes, while 512
  // take the second pass.
  if (static_cast<std::size_t>(length) < sizeof small) {
    text.assign(small, static_cast<std::size_t>(length));
  } else {
    // One extra byte gives vsnprintf room for its terminator; the second resize drops it again.
    text.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<std::size_t>(length));
  }
  va_end(again);
  return text;
}

std::string format(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  return text;
}

// Asking has a side effect, as it uses up one of the limit's places or adds to its held-back
// count, so call it once per diagnostic.
bool admitted(diagnostic_limit_t *limit) { return limit == nullptr || limit->admit(); }

}  // namespace

void report(const log_sink_t &sink, kestrel_log_level_t level, const char *format, ...) {
  va_list args;
  va_start(args, format);
  try {
    emit(sink, level, vformat(format, args));
  } catch (...) {
    // Out of memory for a message: the message is lost, nothing else.
  }
  va_end(args);
}

// The tail is cut before the head so that the index in first still holds. "\nlibkestrel: x\n"
// becomes "x", and text made only of line breaks becomes empty. After a comma the space stays:
// "libkestrel, x" gives " x".
std::string logged_text(std::string text) {
  const std::size_t first = text.find_first_not_of('\n');
  if (first == std::string::npos) return {};
  text.erase(text.find_last_not_of('\n') + 1);
  text.erase(0, first);
  constexpr std::string_view kName = "libkestrel";
  if (text.starts_with(kName) && text.size() > kName.size()) {
    const char after = text[kName.size()];
    if (after == ':' || after == ',') {
      std::size_t cut = kName.size() + 1;
      if (after == ':' && cut < text.size() && text[cut] == ' ') ++cut;
      text.erase(0, cut);
    }
  }
  return text;
}

void report_system_error(const log_sink_t &sink, kestrel_log_level_t level, const char *prefix) {
  if (sink.reported != nullptr) ++*sink.reported;
  // This is the test emit makes, repeated here because perror writes to standard error by itself
  // and reads errno directly.
  if (sink.fn == nullptr || (sink.in_logger != nullptr && *sink.in_logger)) {
    std::perror(prefix);
    return;
  }
  // The system's text as perror gives it, through a thread-safe lookup.
  const int error = errno;
  try {
    std::string text = std::error_code(error, std::generic_category()).message();
    if (prefix != nullptr && *prefix != '\0') text = std::string(prefix) + ": " + text;
    emit(sink, level, std::move(text));
  } catch (...) {
  }
}

std::string decimal(int64_t value) {
  char text[24];
  // The longest value, -9223372036854775808, takes 20 characters and a terminator, so 24 bytes
  // suffice.
  std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  return text;
}

bool all_zero(const void *data, std::size_t size) {
  // The first byte is zero and every byte equals the one before it.
  const auto *bytes = static_cast<const unsigned char *>(data);
  // For three bytes, memcmp compares bytes 0 and 1 with bytes 1 and 2, which carries the leading
  // zero along. Size 0 must be settled first, since bytes[0] would be read and size - 1 would
  // wrap.
  return size == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, size - 1) == 0);
}

void report_zero_check(const log_sink_t &sink, diagnostic_limit_t *limit, const char *file,
                       int line, const char *expression, const void *field, std::size_t size) {
  if (!admitted(limit)) return;
  try {
    std::string text =
        format("*** Zero check failed in %s:%i\n    for %s = 0x", file, line, expression);
    const auto *bytes = static_cast<const unsigned char *>(field);
    constexpr char kHex[] = "0123456789abcdef";
    // Bytes are printed in memory order, two digits each, with no byte swap: stored 01 00 appears
    // as 0x0100 on every host.
    for (std::size_t i = 0; i < size; ++i) {
      text += kHex[bytes[i] >> 4];
      text += kHex[bytes[i] & 15];
    }
    text += '\n';
    emit(sink, KESTREL_LOG_WARN, std::move(text));
  } catch (...) {
  }
}

void report_zero_check_value(const log_sink_t &sink, diagnostic_limit_t *limit, const char *file,
                             int line, const char *expression, unsigned int value) {
  if (!admitted(limit)) return;
  report(sink, KESTREL_LOG_WARN, "*** Zero check failed in %s:%i\n    for %s = 0x%x\n", file, line,
         expression, value);
}

// The name follows "*** " here, so logged_text removes only the outer line breaks and a logger
// still sees "libkestrel:".
void report_value_check(const log_sink_t &sink, diagnostic_limit_t *limit, const char *file,
                        int line, const char *condition) {
  if (!admitted(limit)) return;
  report(sink, KESTREL_LOG_WARN,
         "\n*** libkestrel: CHECK_VALUE failed in %s:%i ***\n*** for %s ***\n\n", file, line,
         condition);
}

}  // namespace kestrel
