// How titles compare by the cells they play, and the choice of the main
// feature: pure functions of play orders and targets.
#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <tuple>

#include "titles/titles.h"

namespace kestrel::titles {
namespace {

// The titles a title plays in a row (see kestrel_title_relations_t), by
// their numbers, or none.  `p` is sound and its cells are numbered: it plays
// each number once, so each has one place in it, and a title fits at the
// place of its first cell when each of its cells lies at the next place.
// Of the rows of fitting titles that cover it, the one of most titles is
// kept (the episodes, not a title that plays two of them), then the one of
// lowest numbers first: the last places are settled first, and at each
// place the titles are tried in number order.
std::vector<int32_t> row_of_titles(std::size_t p, const std::vector<TitlePlay> &titles,
                                   const std::vector<Relations> &relations,
                                   const std::vector<std::set<int32_t>> &distinct) {
  const std::vector<int32_t> &cells = relations[p].cells;
  const std::size_t n = cells.size();
  std::map<int32_t, std::size_t> place;
  for (std::size_t i = 0; i < n; ++i) place[cells[i]] = i;
  // The titles that may be part of a row: others of the set that play some
  // of these cells, not all, each once.  A whole title fits at most one place.
  std::vector<std::vector<std::size_t>> starting(n);
  for (std::size_t t = 0; t < titles.size(); ++t) {
    const std::vector<int32_t> &own = relations[t].cells;
    if (t == p || titles[t].title_set != titles[p].title_set || own.empty() || own.size() >= n ||
        distinct[t].size() != own.size())
      continue;
    const auto at = place.find(own.front());
    if (at == place.end() || own.size() > n - at->second) continue;
    if (std::equal(own.begin(), own.end(), cells.begin() + static_cast<std::ptrdiff_t>(at->second)))
      starting[at->second].push_back(t);
  }
  // most[i]: the most titles that cover the places from i on (-1: none do);
  // first[i]: the title that starts such a row.
  std::vector<int> most(n + 1, -1);
  std::vector<std::size_t> first(n + 1, 0);
  most[n] = 0;
  for (std::size_t i = n; i-- > 0;) {
    std::sort(starting[i].begin(), starting[i].end(),
              [&](std::size_t a, std::size_t b) { return titles[a].number < titles[b].number; });
    for (const std::size_t t : starting[i]) {
      const std::size_t next = i + relations[t].cells.size();
      if (most[next] >= 0 && most[next] + 1 > most[i]) {
        most[i] = most[next] + 1;
        first[i] = t;
      }
    }
  }
  std::vector<int32_t> row;
  if (most[0] < 2) return row;  // one title alone is a duplicate, not a row
  for (std::size_t i = 0; i < n; i += relations[first[i]].cells.size())
    row.push_back(titles[first[i]].number);
  return row;
}

}  // namespace

std::vector<Relations> compare_titles(const std::vector<TitlePlay> &titles) {
  // Each title set's cells that some title plays, numbered in disc order.
  const auto by_sectors = [](const CellSpan &a, const CellSpan &b) {
    return std::tie(a.first, a.last) < std::tie(b.first, b.last);
  };
  std::map<int, std::vector<CellSpan>> cells_of_set;
  for (const TitlePlay &t : titles)
    for (const CellSpan &c : t.cells) cells_of_set[t.title_set].push_back(c);
  for (auto &[set, cells] : cells_of_set) {
    std::sort(cells.begin(), cells.end(), by_sectors);
    cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
  }

  std::vector<Relations> relations(titles.size());
  std::vector<std::set<int32_t>> distinct(titles.size());
  for (std::size_t i = 0; i < titles.size(); ++i) {
    const TitlePlay &t = titles[i];
    Relations &r = relations[i];
    const std::vector<CellSpan> &numbered = cells_of_set[t.title_set];
    std::map<int32_t, int> times_played;
    for (const CellSpan &c : t.cells) {
      const auto at = std::lower_bound(numbered.begin(), numbered.end(), c, by_sectors);
      const auto number = static_cast<int32_t>(at - numbered.begin()) + 1;
      r.cells.push_back(number);
      distinct[i].insert(number);
      if (++times_played[number] == 2) r.repeats.push_back(number);
      r.sectors += uint64_t{c.last} - std::min(c.first, c.last) + 1;
    }
    std::sort(r.repeats.begin(), r.repeats.end());
    r.in_disc_order = !t.cells.empty();
    for (std::size_t c = 1; c < t.cells.size(); ++c)
      if (t.cells[c].first <= t.cells[c - 1].last) r.in_disc_order = false;
  }
  for (std::size_t i = 0; i < titles.size(); ++i) {
    for (std::size_t j = 0; j < titles.size(); ++j) {
      if (i == j || titles[i].title_set != titles[j].title_set || distinct[i].empty()) continue;
      const int other = titles[j].number;
      if (relations[i].cells == relations[j].cells)
        relations[i].duplicate_of.push_back(other);
      else if (distinct[i] == distinct[j])
        relations[i].shuffle_of.push_back(other);
      else if (std::any_of(distinct[i].begin(), distinct[i].end(),
                           [&](int32_t c) { return distinct[j].count(c) != 0; }))
        relations[i].shares_cells_with.push_back(other);
    }
    if (relations[i].sound()) relations[i].plays = row_of_titles(i, titles, relations, distinct);
  }
  return relations;
}

ShownWay shown_way(const std::vector<Step> &steps) {
  ShownWay way;
  // The start counts as a step of the way only when a button of it (a
  // viewer's choice there) took the way on.
  const std::size_t first = !steps.empty() && steps.front().button != 0 ? 0 : 1;
  const std::size_t counted = steps.size() > first ? steps.size() - first : 0;
  if (counted <= kMostShownSteps) {
    way.steps = steps;
    return way;
  }
  way.steps.assign(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(first + kShownEnds));
  way.omitted = static_cast<int32_t>(counted - 2 * kShownEnds);
  way.omitted_after = static_cast<int32_t>(way.steps.size()) - 1;
  way.steps.insert(way.steps.end(), steps.end() - static_cast<std::ptrdiff_t>(kShownEnds),
                   steps.end());
  return way;
}

int32_t longest_title(const std::vector<TitlePlay> &titles) {
  int64_t longest = -1;
  int32_t number = 0;
  for (const TitlePlay &t : titles)
    if (t.ticks > longest) {
      longest = t.ticks;
      number = t.number;
    }
  return number;
}

MainChoice choose_main_feature(const std::vector<TitlePlay> &titles,
                               const std::vector<Relations> &relations,
                               const std::vector<Target> &targets) {
  MainChoice main;
  // Titles by their index in `titles`; kNone for none.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // The longest of `candidates` that `accept` takes; the first of equals.
  const auto longest = [&](const std::vector<std::size_t> &candidates, auto accept) {
    std::size_t best = kNone;
    for (const std::size_t i : candidates)
      if (titles[i].ticks >= 0 && accept(i) &&
          (best == kNone || titles[i].ticks > titles[best].ticks))
        best = i;
    return best;
  };
  const auto sound = [&](std::size_t i) { return relations[i].sound(); };
  std::vector<std::size_t> reached, all;
  for (std::size_t i = 0; i < titles.size(); ++i) all.push_back(i);
  for (const Target &t : targets)
    for (const std::size_t i : all)
      if (titles[i].number == t.title) reached.push_back(i);
  std::set<int32_t> reached_sound;
  for (const std::size_t i : reached)
    if (sound(i)) reached_sound.insert(titles[i].number);
  main.reached.assign(reached_sound.begin(), reached_sound.end());

  // A jump alone does not make the main feature of a title shorter than
  // half the longest sound title: first play most often jumps to a warning
  // or an intro whose post command goes to the menu, and the film is a
  // button away.  Half leaves room for a film beside a longer bonus title,
  // and none for a warning or a trailer beside a film.
  const std::size_t longest_sound = longest(all, sound);
  if (longest_sound != kNone) main.longest_sound = titles[longest_sound].number;
  std::size_t chosen = longest(reached, sound);
  if (chosen != kNone && titles[chosen].ticks < titles[longest_sound].ticks / 2) {
    main.passed_over = titles[chosen].number;
    chosen = kNone;
  }
  if (chosen != kNone) {
    main.rule = KESTREL_MAIN_BY_JUMPS;
    // The first way found is a shortest one.
    for (std::size_t t = 0; t < targets.size() && main.target < 0; ++t)
      if (targets[t].title == titles[chosen].number) main.target = static_cast<int32_t>(t);
  } else if (longest_sound != kNone) {
    main.rule = KESTREL_MAIN_LONGEST_SOUND;
    chosen = longest_sound;
  } else {
    chosen = longest(all, [](std::size_t) { return true; });
    if (chosen == kNone) return main;
    main.rule = KESTREL_MAIN_LONGEST;
  }
  main.title = titles[chosen].number;
  return main;
}

namespace {

// The record and everything it points at, released together.
struct Holder : kestrel_disc_titles_t {
  std::vector<Relations> relations;
  std::vector<kestrel_title_relations_t> title_records;
  std::vector<const kestrel_title_relations_t *> title_pointers;
  std::vector<ShownWay> ways;
  std::vector<std::vector<kestrel_path_step_t>> step_records;
  std::vector<std::vector<const kestrel_path_step_t *>> step_pointers;
  std::vector<kestrel_jump_target_t> target_records;
  std::vector<const kestrel_jump_target_t *> target_pointers;
  MainChoice main;
  kestrel_main_feature_t main_record{};
};

// A list's count and its first element (null for none).
template <typename T>
void point(const std::vector<T> &list, int32_t &count, const T *&first) {
  count = static_cast<int32_t>(list.size());
  first = list.empty() ? nullptr : list.data();
}

}  // namespace

kestrel_disc_titles_t *make_disc_titles(const std::vector<TitlePlay> &titles,
                                        const std::vector<Target> &targets) {
  try {
    auto h = std::make_unique<Holder>();
    kestrel_disc_titles_t &out = *h;
    out = kestrel_disc_titles_t{};
    out.size = sizeof(kestrel_disc_titles_t);
    h->relations = compare_titles(titles);
    h->title_records.resize(titles.size());
    for (std::size_t i = 0; i < titles.size(); ++i) {
      const Relations &r = h->relations[i];
      kestrel_title_relations_t &t = h->title_records[i];
      t.size = sizeof t;
      t.number = titles[i].number;
      t.title_set = titles[i].title_set;
      t.ticks = titles[i].ticks;
      t.sectors = r.sectors;
      t.in_disc_order = r.in_disc_order ? 1 : 0;
      point(r.cells, t.cell_count, t.cells);
      point(r.repeats, t.repeat_count, t.repeats);
      point(r.duplicate_of, t.duplicate_count, t.duplicate_of);
      point(r.shuffle_of, t.shuffle_count, t.shuffle_of);
      point(r.shares_cells_with, t.sharing_count, t.shares_cells_with);
      point(r.plays, t.plays_count, t.plays);
      h->title_pointers.push_back(&t);
    }
    point(h->title_pointers, out.title_count, out.titles);

    h->ways.reserve(targets.size());
    for (const Target &target : targets) h->ways.push_back(shown_way(target.steps));
    h->step_records.resize(targets.size());
    h->step_pointers.resize(targets.size());
    h->target_records.resize(targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
      const ShownWay &way = h->ways[i];
      std::vector<kestrel_path_step_t> &records = h->step_records[i];
      for (const Step &s : way.steps) {
        kestrel_path_step_t r{};
        r.size = sizeof r;
        r.domain = s.domain;
        r.title_set = s.title_set;
        r.unit = s.unit;
        r.pgc = s.pgc;
        r.title = s.title;
        r.menu = s.menu;
        r.button = s.button;
        std::copy(std::begin(s.command), std::end(s.command), r.command);
        records.push_back(r);
      }
      for (const kestrel_path_step_t &r : records) h->step_pointers[i].push_back(&r);
      kestrel_jump_target_t &t = h->target_records[i];
      t.size = sizeof t;
      t.title = targets[i].title;
      t.from = targets[i].from;
      point(h->step_pointers[i], t.step_count, t.steps);
      t.omitted = way.omitted;
      t.omitted_after = way.omitted_after;
      h->target_pointers.push_back(&t);
    }
    point(h->target_pointers, out.target_count, out.targets);

    h->main = choose_main_feature(titles, h->relations, targets);
    kestrel_main_feature_t &m = h->main_record;
    m.size = sizeof m;
    m.title = h->main.title;
    m.rule = h->main.rule;
    m.target = h->main.target;
    point(h->main.reached, m.reached_count, m.reached);
    m.passed_over = h->main.passed_over;
    m.longest_sound = h->main.longest_sound;
    out.main_feature = &m;
    out.longest_title = longest_title(titles);
    return h.release();
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

}  // namespace kestrel::titles

extern "C" void kestrel_disc_titles_free(kestrel_disc_titles_t *titles) {
  delete static_cast<kestrel::titles::Holder *>(titles);
}
