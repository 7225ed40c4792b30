// Readers opened with a logger, as an application opens them, and what a
// logger receives set against what standard error would have received.
//
// The suite runs its message tests twice: as they stand, with readers whose
// diagnostics go to standard error, and with KESTREL_TEST_LOGGER set, where
// open_reader and open_reader_stream give every reader a logger.  That
// logger writes each message back to standard error in the form the library
// documents for it (as_written), so every test that matches what standard
// error received checks the logger's texts too, byte for byte; a message at
// a level other than the documented one is written with a mark that no
// expectation holds.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrel/kestrel.h"

namespace kestrel::test {

struct LogRecord {
  kestrel_log_level_t level;
  std::string text;
  bool operator==(const LogRecord &) const = default;
};

// A logger that keeps what it receives; `opaque` is the recorder.
struct LogRecorder {
  std::mutex mutex;
  std::vector<LogRecord> records;

  static void log(void *opaque, kestrel_log_level_t level, const char *message) {
    auto *self = static_cast<LogRecorder *>(opaque);
    const std::lock_guard lock(self->mutex);
    self->records.push_back({level, message});
  }
  std::vector<LogRecord> take() {
    const std::lock_guard lock(mutex);
    return std::exchange(records, {});
  }
};

// The text the library writes to standard error for a message a logger
// received as `text`: the "libkestrel: " prefix back (or "libkestrel:" before
// the function names a few messages begin with, "libkestrel," before
// ifoOpenVMGI), the blank lines around a value check, the final line break.
// The check diagnostics, the system's error texts and ifo_print's line have
// no prefix.
inline std::string as_written(const std::string &text) {
  if (text.starts_with("*** Zero check failed")) return text + "\n";
  if (text.starts_with("*** libkestrel: CHECK_VALUE failed")) return "\n" + text + "\n\n";
  if (text.starts_with("DVDOpenFileUDF:") || text.starts_with("DVDOpenFilePath:"))
    return "libkestrel:" + text + "\n";
  if (text.starts_with("ifoOpenVMGI():")) return "libkestrel," + text + "\n";
  if (text.starts_with("Can't open info file for title ")) return text + "\n";
  for (int error = 1; error < 134; ++error)
    if (text == std::strerror(error)) return text + "\n";
  return "libkestrel: " + text + "\n";
}

// The level the library documents for a message: warnings for the checks and
// for tables refused, cut short or repaired, and for sizes not believed;
// errors for everything else it says.
inline kestrel_log_level_t documented_level(std::string_view text) {
  constexpr std::string_view kWarnings[] = {
      "*** Zero check failed",
      "*** libkestrel: CHECK_VALUE failed",
      "Ignored size of file indicated in UDF.",
      "data mismatch: info_length",
      "PTT search table too small.",
      "Zero entries in PTT search table.",
      "*C_ADT nr_of_vobs > available info entries",
      "more than a disc can hold: the table is left out.",
      "more check diagnostics of",
      "would take the tables of the information files open on this disc",
      "claims tables larger than",
  };
  for (std::string_view warning : kWarnings)
    if (text.find(warning) != std::string_view::npos) return KESTREL_LOG_WARN;
  return KESTREL_LOG_ERROR;
}

// The logger of readers opened in KESTREL_TEST_LOGGER mode.
inline void write_back(void *, kestrel_log_level_t level, const char *message) {
  std::string text = as_written(message);
  if (level != documented_level(message))
    text = "[logged at level " + std::to_string(level) + "] " + text;
  const int saved = errno;
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  errno = saved;
}

inline bool through_logger() { return std::getenv("KESTREL_TEST_LOGGER") != nullptr; }

// DVDOpen, or kestrel_open with the write-back logger.
inline disc_reader_t *open_reader(const char *path) {
  return through_logger() ? kestrel_open(path, write_back, nullptr) : DVDOpen(path);
}

// DVDOpenStream, or kestrel_open_stream with the write-back logger.
inline disc_reader_t *open_reader_stream(void *stream, stream_callbacks_t *callbacks) {
  return through_logger() ? kestrel_open_stream(stream, callbacks, write_back, nullptr)
                          : DVDOpenStream(stream, callbacks);
}

}  // namespace kestrel::test
