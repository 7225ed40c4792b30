/*
 * Turns the record of a backup's blocks into text and back. Writing folds neighbouring blocks of
 * one state into runs. Reading starts each listed file with all blocks untried and paints the runs
 * over them, so blocks that no run covers stay untried. The reader works on its own copy of the
 * caller's files and hands it over only when the whole text has been accepted. Both directions use
 * the same two word tables, which keeps their wording in step.
 */
#include "backup_map.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <sstream>
#include <string_view>

namespace kestrel::tool {

namespace {

constexpr int64_t kBlock = 2048;
constexpr std::string_view kHeader1 = "kestrel backup map 1";
constexpr std::string_view kHeader2 = "kestrel backup map 2";

struct StateName {
  BlockState state;
  const char *word;
};
constexpr std::array<StateName, 6> kStates = {{{BlockState::kUntried, "untried"},
                                               {BlockState::kUntrimmed, "untrimmed"},
                                               {BlockState::kUnscraped, "unscraped"},
                                               {BlockState::kBad, "bad"},
                                               {BlockState::kCopied, "copied"},
                                               {BlockState::kBorrowed, "borrowed"}}};

// Indexed by the value of FileMap::Status, and read_map casts an index back to it, so the order
// must follow the enum.
constexpr std::array<const char *, 3> kStatuses = {"untried", "partial", "done"};

// The words of a line, split at single spaces.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  // With <= even an empty line yields one empty word, which lets read_map look at words[0]
  // unchecked. Doubled or trailing spaces give empty words too, and so fail the word counts there.
  // The views point into the line and last only as long as it does.
  for (std::size_t at = 0; at <= line.size();) {
    const std::size_t end = std::min(line.find(' ', at), line.size());
    words.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// A decimal number without sign or spaces.
bool number(std::string_view text, int64_t &value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "12x" stops early at the x, "-5" parses but is below zero, and a number too large for 64 bits
  // sets the error: each is refused.
  return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

// "FIRST-LAST".
bool range(std::string_view text, int64_t &first, int64_t &last) {
  const std::size_t dash = text.find('-');
  return dash != std::string_view::npos && number(text.substr(0, dash), first) &&
         number(text.substr(dash + 1), last) && first <= last;
}

}  // namespace

// Rounds up: 2048 bytes are 1 block, 2049 are 2, and none are 0.
int64_t FileMap::blocks_in(int64_t bytes) { return (bytes + kBlock - 1) / kBlock; }

// Needs `size` set beforehand, and leaves `status` to the caller.
void FileMap::start() {
  blocks.assign(static_cast<std::size_t>(blocks_in(size)), BlockState::kUntried);
  pass = 1;
  position = step = 0;
  borrowed_from.clear();
}

int64_t FileMap::bytes_in(BlockState state) const {
  int64_t bytes = 0;
  // The last block counts only for what it holds: of 5000 bytes, block 2 has 5000 - 4096 = 904.
  for (std::size_t b = 0; b < blocks.size(); ++b)
    if (blocks[b] == state) bytes += std::min(kBlock, size - static_cast<int64_t>(b) * kBlock);
  return bytes;
}

const char *state_word(BlockState state) {
  for (const StateName &s : kStates)
    if (s.state == state) return s.word;
  return "untried";
}

std::string map_text(const std::vector<FileMap> &files) {
  std::string text = std::string(kHeader2) + "\n";
  for (const FileMap &f : files) {
    // A name must hold no space, as read_map expects exactly four words here.
    text += "file " + f.name + " " + std::to_string(f.size) + " " +
            kStatuses[static_cast<std::size_t>(f.status)] + "\n";
    if (f.status == FileMap::Status::kUntried) continue;
    text += "pass " + std::to_string(f.pass) + " " + std::to_string(f.position) + " " +
            std::to_string(f.step) + "\n";
    const auto blocks = static_cast<int64_t>(f.blocks.size());
    for (int64_t b = 0; b < blocks;) {
      const BlockState state = f.blocks[static_cast<std::size_t>(b)];
      // Both ends are inclusive: copied, copied, bad becomes "copied 0-1" and "bad 2-2".
      int64_t end = b;
      while (end + 1 < blocks && f.blocks[static_cast<std::size_t>(end + 1)] == state) ++end;
      text += std::string(state_word(state)) + " " + std::to_string(b) + "-" + std::to_string(end);
      if (state == BlockState::kBorrowed) text += " " + f.borrowed_from;
      text += "\n";
      b = end + 1;
    }
  }
  return text;
}

MapProblem read_map(const std::string &text, std::vector<FileMap> &files) {
  std::vector<FileMap> read = files;
  std::istringstream lines(text);
  std::string line;
  int number_of_line = 0;
  std::size_t count = 0;  // files read so far
  const auto unreadable = [&] { return MapProblem{MapProblem::Kind::kUnreadable, number_of_line}; };
  bool first_version = false;
  while (std::getline(lines, line)) {
    ++number_of_line;
    if (number_of_line == 1) {
      if (line != kHeader1 && line != kHeader2) return unreadable();
      first_version = line == kHeader1;
      continue;
    }
    const std::vector<std::string_view> words = words_of(line);
    int64_t a = 0, b = 0;
    if (words[0] == "file") {
      if (words.size() != 4 || !number(words[2], a)) return unreadable();
      const auto status = std::find(kStatuses.begin(), kStatuses.end(), words[3]);
      if (status == kStatuses.end()) return unreadable();
      // The count is tested first, which keeps the index within `read` when the map lists too many
      // files.
      if (count == read.size() || read[count].name != words[1] || read[count].size != a)
        return {MapProblem::Kind::kOtherFiles, number_of_line};
      FileMap &f = read[count++];
      f.start();
      f.status = static_cast<FileMap::Status>(status - kStatuses.begin());
      continue;
    }
    // Refuses a line before the first file, or under an untried file, for which map_text writes no
    // details.
    if (count == 0 || read[count - 1].status == FileMap::Status::kUntried) return unreadable();
    FileMap &f = read[count - 1];
    const auto blocks = static_cast<int64_t>(f.blocks.size());
    if (words[0] == "pass") {
      int64_t pass = 0, position = 0, step = 0;
      // A position equal to the block count is valid: the pass has reached the file's end.
      if (first_version || words.size() != 4 || !number(words[1], pass) || pass < 1 || pass > 2 ||
          !number(words[2], position) || !number(words[3], step) || position > blocks ||
          step > blocks)
        return unreadable();
      f.pass = static_cast<int>(pass);
      f.position = position;
      f.step = step;
      continue;
    }
    const auto state = std::find_if(kStates.begin(), kStates.end(),
                                    [&](const StateName &s) { return words[0] == s.word; });
    const bool borrowed = state != kStates.end() && state->state == BlockState::kBorrowed;
    // range() has ensured 0 <= a <= b, so b < blocks keeps the fill below inside the vector. An
    // empty file accepts no run.
    if (state == kStates.end() || words.size() != (borrowed ? 3u : 2u) || !range(words[1], a, b) ||
        b >= blocks)
      return unreadable();
    // The first version knew copied, bad and untried blocks only.
    if (first_version && state->state != BlockState::kCopied && state->state != BlockState::kBad &&
        state->state != BlockState::kUntried)
      return unreadable();
    if (borrowed) {
      // A file has room for one source name, so all its borrowed runs must agree on it.
      if (words[2].empty() || (!f.borrowed_from.empty() && f.borrowed_from != words[2]))
        return unreadable();
      f.borrowed_from = words[2];
    }
    // Where runs overlap, the later line wins.
    std::fill(f.blocks.begin() + a, f.blocks.begin() + b + 1, state->state);
  }
  if (number_of_line == 0) return {MapProblem::Kind::kUnreadable, 1};
  if (count != read.size()) return {MapProblem::Kind::kOtherFiles, number_of_line};
  files = std::move(read);
  return {};
}

}  // namespace kestrel::tool
