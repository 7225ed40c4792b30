#include "util/diagnostics.h"

#include <cstdarg>
#include <cstdio>

namespace kestrel {

void report(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

void report_system_error(const char *prefix) { std::perror(prefix); }

bool all_zero(const void *data, std::size_t size) {
  const auto *bytes = static_cast<const unsigned char *>(data);
  for (std::size_t i = 0; i < size; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

void report_zero_check(const char *file, int line, const char *expression, const void *field,
                       std::size_t size) {
  std::fprintf(stderr, "*** Zero check failed in %s:%i\n    for %s = 0x", file, line, expression);
  const auto *bytes = static_cast<const unsigned char *>(field);
  for (std::size_t i = 0; i < size; ++i) std::fprintf(stderr, "%02x", bytes[i]);
  std::fputc('\n', stderr);
}

void report_zero_check_value(const char *file, int line, const char *expression,
                             unsigned int value) {
  std::fprintf(stderr, "*** Zero check failed in %s:%i\n    for %s = 0x%x\n", file, line,
               expression, value);
}

void report_value_check(const char *file, int line, const char *condition) {
  std::fprintf(stderr, "\n*** libkestrel: CHECK_VALUE failed in %s:%i ***\n*** for %s ***\n\n",
               file, line, condition);
}

}  // namespace kestrel
