// Play orders made up for tests of the titles compared: titles over cells of
// title set 1 laid one after another, and the owner of the library's answer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kestrel/kestrel.h"
#include "titles/titles.h"

namespace kestrel::test {

struct TitlesFree {
  void operator()(kestrel_disc_titles_t *t) const { kestrel_disc_titles_free(t); }
};
using TitlesPtr = std::unique_ptr<kestrel_disc_titles_t, TitlesFree>;

// Cell k (from 1) covers sectors 100k to 100k + 99.
inline titles::CellSpan cell(int k) {
  return {static_cast<uint32_t>(100 * k), static_cast<uint32_t>(100 * k + 99)};
}

// Title `number` of set `set` playing the cells in that order for `seconds`;
// a negative time is an unknown one.
inline titles::TitlePlay title(int number, std::vector<int> cells, int64_t seconds, int set = 1) {
  titles::TitlePlay t{number, set, {}, seconds < 0 ? -1 : seconds * 90000};
  for (const int k : cells) t.cells.push_back(cell(k));
  return t;
}

}  // namespace kestrel::test
