#include "tool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

namespace kestrel::tool {

ReaderPtr open_disc(const std::string &path) {
  ReaderPtr reader(DVDOpen(path.c_str()));
  if (!reader) throw Failure(path + ": cannot open the disc");
  return reader;
}

bool is_directory(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool has_title_set(disc_reader_t *reader, int set) {
  file_stat_t stat;
  return DVDFileStat(reader, set, READ_DOMAIN_IFO, &stat) == 0 ||
         DVDFileStat(reader, set, READ_DOMAIN_BUP, &stat) == 0;
}

void require_title_set(disc_reader_t *reader, const std::string &disc, int set) {
  if (set == 0 || has_title_set(reader, set)) return;
  throw Failure(disc + ": there is no title set " + std::to_string(set));
}

std::string language_code(uint16_t code) {
  const auto letter = [](unsigned value) { return value >= 'a' && value <= 'z'; };
  const unsigned first = code >> 8, second = code & 0xFFu;
  if (!letter(first | 0x20u) || !letter(second | 0x20u)) return "";
  return {static_cast<char>(first), static_cast<char>(second)};
}

std::string printable(const uint8_t *bytes, size_t size) {
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] >= 0x20 && bytes[i] < 0x7F && bytes[i] != '\\') {
      text += static_cast<char>(bytes[i]);
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", bytes[i]);
      text += escape;
    }
  }
  return text;
}

void print_escaped(const std::function<void()> &print) {
  std::fflush(stdout);
  std::FILE *held = std::tmpfile();
  const int saved = held ? ::dup(STDOUT_FILENO) : -1;
  if (saved < 0 || ::dup2(::fileno(held), STDOUT_FILENO) < 0) {
    if (held) std::fclose(held);
    if (saved >= 0) ::close(saved);
    throw Failure("cannot hold the output for escaping: " + std::string(std::strerror(errno)));
  }
  // Standard output comes back however `print` ends; what it wrote before a
  // failure is still passed on.
  struct Restore {
    int saved;
    ~Restore() {
      std::fflush(stdout);
      ::dup2(saved, STDOUT_FILENO);
      ::close(saved);
    }
  };
  std::exception_ptr failure;
  {
    const Restore restore{saved};
    try {
      print();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  std::rewind(held);
  char buffer[65536];
  std::string out;
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, held)) > 0;) {
    out.clear();
    for (size_t i = 0; i < n; ++i) {
      const auto byte = static_cast<uint8_t>(buffer[i]);
      if (byte == '\n' || byte == '\t' || byte == '\\')
        out += static_cast<char>(byte);
      else
        out += printable(&byte, 1);
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  std::fclose(held);
  if (failure) std::rethrow_exception(failure);
}

std::string dstring_text(const uint8_t *bytes, size_t size) {
  const size_t used = bytes[size - 1];
  if (bytes[0] == 8 && used >= 1 && used < size) return printable(bytes + 1, used - 1);
  return printable(bytes, size);
}

std::string hex(const unsigned char *bytes, size_t size) {
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    text += digits;
  }
  return text;
}

void flush_output() {
  if (std::fflush(stdout) != 0) throw Failure("cannot write to standard output");
}

Failure no_such_title(const std::string &disc, int title, std::size_t count) {
  return Failure(disc + ": there is no title " + std::to_string(title) + "; the disc has " +
                 std::to_string(count) + (count == 1 ? " title" : " titles"));
}

}  // namespace kestrel::tool
