/*
 * Sets up scratch directories, files and a changed working directory through POSIX calls and
 * std::filesystem. Creating, reading and writing report failure by throwing. build_tree picks
 * write_file when bytes are given and write_sparse_file when only a size is, then lengthens a
 * written file whose size asks for more than its bytes.
 */
#include "temp_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace kestrel::test {

TempDir::TempDir() {
  // mkdtemp replaces the six X characters in place, so the pattern must be writable, and path_ is
  // taken from it only after the call.
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrel-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void write_sparse_file(const std::string &path, uint64_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0)
    throw std::runtime_error("cannot create " + path);
  ::close(fd);
}

namespace {
void write_sparse_file_size(const std::string &path, uint64_t size) {
  if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0)
    throw std::runtime_error("cannot extend " + path);
}
}  // namespace

void write_at(const std::string &path, uint64_t offset, const std::vector<uint8_t> &bytes) {
  int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  // The file was opened without O_TRUNC, so bytes outside the written range keep their values.
  ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  ::close(fd);
  // A short write counts as a failure, just as a return of -1 does.
  if (n != static_cast<ssize_t>(bytes.size())) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string file_text(const std::string &path) {
  const std::vector<uint8_t> bytes = read_file(path);
  return {bytes.begin(), bytes.end()};
}

void build_tree(const std::filesystem::path &root, const std::vector<TreeFile> &files) {
  for (const TreeFile &f : files) {
    const auto path = root / f.path;
    std::filesystem::create_directories(path.parent_path());
    if (f.data.empty()) {
      write_sparse_file(path.string(), f.size);
    } else {
      write_file(path.string(), f.data);
      // Three bytes of data with size 4096 end up followed by 4093 zeros; a size below the data
      // length must not get here, because truncate would cut the file.
      if (f.size > f.data.size()) write_sparse_file_size(path.string(), f.size);
    }
  }
}

// The old directory is saved before the change, so nested scopes must end in reverse order to
// restore it.
ScopedCwd::ScopedCwd(const std::filesystem::path &dir) : saved_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

ScopedCwd::~ScopedCwd() {
  std::error_code ignored;
  std::filesystem::current_path(saved_, ignored);
}

std::vector<std::string> names_in(const std::filesystem::path &directory) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  // directory_iterator gives entries in no specified order, so sorting makes comparisons
  // repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kestrel::test
