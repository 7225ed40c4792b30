#include "util/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace kestrel {
namespace {

// Standard error is unbuffered: a message written in pieces would reach it in
// as many writes, interleaved with other threads' and processes' output.
// Each message is formed whole and written once.
void emit(const std::string &text) { std::fwrite(text.data(), 1, text.size(), stderr); }

std::string vformat(const char *format, va_list args) __attribute__((format(printf, 1, 0)));
std::string vformat(const char *format, va_list args) {
  char small[512];
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  std::string text;
  if (length < 0) {
    va_end(again);
    return text;
  }
  if (static_cast<std::size_t>(length) < sizeof small) {
    text.assign(small, static_cast<std::size_t>(length));
  } else {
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

bool admitted(diagnostic_limit_t *limit) { return limit == nullptr || limit->admit(); }

}  // namespace

void report(const char *format, ...) {
  va_list args;
  va_start(args, format);
  try {
    emit(vformat(format, args));
  } catch (...) {
    // Out of memory for a message: the message is lost, nothing else.
  }
  va_end(args);
}

void report_system_error(const char *prefix) { std::perror(prefix); }

bool all_zero(const void *data, std::size_t size) {
  // The first byte is zero and every byte equals the one before it.
  const auto *bytes = static_cast<const unsigned char *>(data);
  return size == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, size - 1) == 0);
}

void report_zero_check(diagnostic_limit_t *limit, const char *file, int line,
                       const char *expression, const void *field, std::size_t size) {
  if (!admitted(limit)) return;
  try {
    std::string text =
        format("*** Zero check failed in %s:%i\n    for %s = 0x", file, line, expression);
    const auto *bytes = static_cast<const unsigned char *>(field);
    constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < size; ++i) {
      text += kHex[bytes[i] >> 4];
      text += kHex[bytes[i] & 15];
    }
    text += '\n';
    emit(text);
  } catch (...) {
  }
}

void report_zero_check_value(diagnostic_limit_t *limit, const char *file, int line,
                             const char *expression, unsigned int value) {
  if (!admitted(limit)) return;
  report("*** Zero check failed in %s:%i\n    for %s = 0x%x\n", file, line, expression, value);
}

void report_value_check(diagnostic_limit_t *limit, const char *file, int line,
                        const char *condition) {
  if (!admitted(limit)) return;
  report("\n*** libkestrel: CHECK_VALUE failed in %s:%i ***\n*** for %s ***\n\n", file, line,
         condition);
}

}  // namespace kestrel
