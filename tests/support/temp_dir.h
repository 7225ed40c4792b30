// Scratch directories and files for tests, removed when the test ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::filesystem::path &path() const { return path_; }
  std::string str() const { return path_.string(); }
  // Path of a name inside the directory.
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Writes bytes to a file, replacing it.
void write_file(const std::string &path, const std::vector<uint8_t> &bytes);
// Creates a file of the given size, sparse (holes read as zero).
void write_sparse_file(const std::string &path, uint64_t size);
// Writes bytes at an offset of an existing file.
void write_at(const std::string &path, uint64_t offset, const std::vector<uint8_t> &bytes);
std::vector<uint8_t> read_file(const std::string &path);
// A file's bytes as a string.
std::string file_text(const std::string &path);
// The names of the entries of a directory, sorted.
std::vector<std::string> names_in(const std::filesystem::path &directory);

// A file of a directory-mode disc tree: its path below the root, and either
// its bytes or a size (then sparse: holes read as zero, so parts of a gigabyte
// cost nothing).
struct TreeFile {
  std::string path;
  std::vector<uint8_t> data;
  uint64_t size = 0;
};
// Creates the files (and their directories) below root.
void build_tree(const std::filesystem::path &root, const std::vector<TreeFile> &files);

// Changes the current directory for the scope of the object.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path &dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd &) = delete;
  ScopedCwd &operator=(const ScopedCwd &) = delete;

 private:
  std::filesystem::path saved_;
};

}  // namespace kestrel::test
