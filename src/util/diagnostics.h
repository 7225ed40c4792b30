// The utility layer, a leaf that every layer may use: byte order
// (byteorder.h), the bit reader, the user operation bits (user_ops.h), the
// MD5 digest (md5.h) and the diagnostics here.  None of it reads a disc.
//
// The one place that writes the library's messages: to a reader's logger
// when it has one, to standard error otherwise.
//
// Messages are part of the library's contract: callers and tests match them
// byte for byte, so every text is passed in whole by the code that reports.
#pragma once

#include <cstddef>
#include <string>

#include "kestrel/disc_reader.h"

namespace kestrel {

// Where one reader's diagnostics go: its logger, or standard error when it has
// none (fn null).  Copied into whatever reports for the reader (its inputs, the
// table readers), so that a message never depends on anything else being open.
struct log_sink_t {
  kestrel_log_fn fn = nullptr;
  void *opaque = nullptr;
  // Set while the logger runs (its reader's flag): a message reported then
  // comes from a call the logger made into its own reader, which the library
  // refuses; it goes to standard error, since the logger is busy and a second
  // call of it would recurse.
  bool *in_logger = nullptr;
  // Counts every message written for the reader (its reader's count): a
  // layer that keeps what it read can tell a read that said nothing from one
  // whose messages a second read would have to say again.
  unsigned long *reported = nullptr;
};

// Standard error: what reports for no reader.
inline constexpr log_sink_t kStandardError{};

// printf-style message, whole: in one write to standard error, or in one call
// of the logger, which receives the text without its "libkestrel: " prefix
// and the line breaks around it.
void report(const log_sink_t &sink, kestrel_log_level_t level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// The text a logger receives for a message written as `text` to standard
// error: without the leading and trailing line breaks, then without a leading
// "libkestrel: ", "libkestrel:" or "libkestrel,".
std::string logged_text(std::string text);

// A bound on the reserved-field and consistency diagnostics of one piece of
// work (the tables of one information file): a crafted file can break the same
// rule in every one of a million records, and a million lines help no one.
// The first kShown are written; the rest are only counted.
struct diagnostic_limit_t {
  static constexpr unsigned kShown = 20;
  unsigned shown = 0;
  unsigned held_back = 0;
  // Counts one more diagnostic; true when it is to be written.
  bool admit() {
    if (shown < kShown) {
      ++shown;
      return true;
    }
    ++held_back;
    return false;
  }
};

// The C library's error printer: "prefix: <system text>\n", or only the system
// text when the prefix is empty.  errno is the caller's, untouched until here.
void report_system_error(const log_sink_t &sink, kestrel_log_level_t level, const char *prefix);

// A number as text, for messages.  (Not std::to_string: its table of digits
// would be one more object the library shares with its callers' copies.)
std::string decimal(int64_t value);

// True when every byte of [data, data + size) is zero.
bool all_zero(const void *data, std::size_t size);

// The diagnostics of the checks below, at the warning level, to `sink`;
// `limit` (null: none) bounds how many are written.
void report_zero_check(const log_sink_t &sink, diagnostic_limit_t *limit, const char *file,
                       int line, const char *expression, const void *field, std::size_t size);
void report_zero_check_value(const log_sink_t &sink, diagnostic_limit_t *limit, const char *file,
                             int line, const char *expression, unsigned int value);
void report_value_check(const log_sink_t &sink, diagnostic_limit_t *limit, const char *file,
                        int line, const char *condition);

}  // namespace kestrel

// Reserved fields and consistency rules of the on-disc tables.  Both checks only
// print: a damaged value is reported and the reader goes on.  The expression
// text printed is the argument as written at the call site, so call sites keep
// it exactly as the message should read.  The source file named is
// KESTREL_DIAGNOSTIC_SOURCE where a layer defines it (its diagnostics name the
// file its public layout promises, whichever of its files reports), and
// otherwise __FILE__, which is repository-relative (see -fmacro-prefix-map in
// the build).
#ifndef KESTREL_DIAGNOSTIC_SOURCE
#define KESTREL_DIAGNOSTIC_SOURCE __FILE__
#endif
// The diagnostic_limit_t * that bounds the checks where a layer defines one
// (the information files count per file); none elsewhere.
#ifndef KESTREL_DIAGNOSTIC_LIMIT
#define KESTREL_DIAGNOSTIC_LIMIT nullptr
#endif
// The log_sink_t the checks report to where a layer reads for a reader (the
// information files report to their reader's); standard error elsewhere.
#ifndef KESTREL_DIAGNOSTIC_SINK
#define KESTREL_DIAGNOSTIC_SINK ::kestrel::kStandardError
#endif

// A reserved field held as bytes (array, integer or packed record).
#define CHECK_ZERO(field)                                                                 \
  do {                                                                                    \
    if (!::kestrel::all_zero(&(field), sizeof(field)))                                    \
      ::kestrel::report_zero_check(KESTREL_DIAGNOSTIC_SINK, KESTREL_DIAGNOSTIC_LIMIT,     \
                                   KESTREL_DIAGNOSTIC_SOURCE, __LINE__, #field, &(field), \
                                   sizeof(field));                                        \
  } while (0)

// A reserved bit field inside a packed record.
#define CHECK_ZERO_BITS(field)                                                              \
  do {                                                                                      \
    if ((field) != 0)                                                                       \
      ::kestrel::report_zero_check_value(KESTREL_DIAGNOSTIC_SINK, KESTREL_DIAGNOSTIC_LIMIT, \
                                         KESTREL_DIAGNOSTIC_SOURCE, __LINE__, #field,       \
                                         static_cast<unsigned int>(field));                 \
  } while (0)

#define CHECK_VALUE(condition)                                                         \
  do {                                                                                 \
    if (!(condition))                                                                  \
      ::kestrel::report_value_check(KESTREL_DIAGNOSTIC_SINK, KESTREL_DIAGNOSTIC_LIMIT, \
                                    KESTREL_DIAGNOSTIC_SOURCE, __LINE__, #condition);  \
  } while (0)
