#include "title_evidence.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <tuple>

#include "tool.h"

namespace kestrel::tool {

std::vector<TitleEvidence> compare_titles(const std::vector<TitlePlay> &titles) {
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

  std::vector<TitleEvidence> evidence(titles.size());
  std::vector<std::set<int>> distinct(titles.size());
  for (std::size_t i = 0; i < titles.size(); ++i) {
    const TitlePlay &t = titles[i];
    TitleEvidence &e = evidence[i];
    const std::vector<CellSpan> &numbered = cells_of_set[t.title_set];
    std::map<int, int> times_played;
    for (const CellSpan &c : t.cells) {
      const auto at = std::lower_bound(numbered.begin(), numbered.end(), c, by_sectors);
      const int number = static_cast<int>(at - numbered.begin()) + 1;
      e.cells.push_back(number);
      distinct[i].insert(number);
      if (++times_played[number] == 2) e.repeats.push_back(number);
      e.sectors += uint64_t{c.last} - std::min(c.first, c.last) + 1;
    }
    std::sort(e.repeats.begin(), e.repeats.end());
    e.in_disc_order = !t.cells.empty();
    for (std::size_t c = 1; c < t.cells.size(); ++c)
      if (t.cells[c].first <= t.cells[c - 1].last) e.in_disc_order = false;
  }
  for (std::size_t i = 0; i < titles.size(); ++i)
    for (std::size_t j = 0; j < titles.size(); ++j) {
      if (i == j || titles[i].title_set != titles[j].title_set || distinct[i].empty()) continue;
      const int other = titles[j].number;
      if (evidence[i].cells == evidence[j].cells)
        evidence[i].duplicate_of.push_back(other);
      else if (distinct[i] == distinct[j])
        evidence[i].shuffle_of.push_back(other);
      else if (std::any_of(distinct[i].begin(), distinct[i].end(),
                           [&](int c) { return distinct[j].count(c) != 0; }))
        evidence[i].shares_cells_with.push_back(other);
    }
  return evidence;
}

namespace {

// A program chain the search can stand in, and the domain its commands run
// in: the first-play chain, a menu chain of the video manager or of a title
// set (language unit, chain), or a title set's title chain.
struct Chain {
  enum Kind { kFirstPlay, kManagerMenu, kSetMenu, kTitleChain } kind = kFirstPlay;
  int set = 0, unit = 0, pgc = 0;
  int title = 0;  // a title chain reached as this title's
  auto operator<=>(const Chain &) const = default;
};

class JumpSearch {
 public:
  JumpSearch(disc_reader_t *reader, const ifo_file_t &vmg) : reader_(reader), vmg_(vmg) {}

  // Every title reached from `starts`, breadth first, so that the path kept
  // for each is a shortest one.
  void run(const std::string &from, const std::vector<Chain> &starts,
           std::vector<JumpTarget> &out) {
    std::set<Chain> seen;
    std::set<int> found;
    // Every chain and target is taken once, whatever the number of
    // commands that name it: a hostile disc may hold thousands.
    expanded_.clear();
    struct Step {
      Chain chain;
      std::vector<std::string> through;  // the chains before this one
      bool start = false;
    };
    std::deque<Step> queue;
    for (const Chain &c : starts)
      if (seen.insert(c).second) queue.push_back({c, {}, true});
    while (!queue.empty()) {
      Step step = std::move(queue.front());
      queue.pop_front();
      const pgc_t *pgc = chain_pgc(step.chain);
      if (pgc == nullptr || pgc->command_tbl == nullptr) continue;
      // The chains a target is reached through, the start left out.
      std::vector<std::string> through = step.through;
      if (!step.start) through.push_back(name(step.chain));
      const pgc_command_tbl_t &table = *pgc->command_tbl;
      const auto each = [&](const vm_cmd_t *commands, int count) {
        for (int i = 0; commands != nullptr && i < count; ++i) {
          kestrel_cmd_t cmd;
          if (kestrel_cmd_decode(&commands[i], &cmd) != 0) continue;
          std::vector<int> titles;
          std::vector<Chain> next;
          targets(step.chain, cmd, titles, next);
          for (const int title : titles) {
            if (!found.insert(title).second) continue;
            char text[96];
            kestrel_cmd_text(&commands[i], text, sizeof text);
            out.push_back({title, from, through, text});
            // A title's own chains go on: a warning title's post command
            // may lead to the feature.
            for (const Chain &c : chains_of_title(title)) next.push_back(c);
          }
          for (const Chain &c : next)
            if (seen.insert(c).second) queue.push_back({c, through, false});
        }
      };
      each(table.pre_cmds, table.nr_of_pre);
      each(table.cell_cmds, table.nr_of_cell);
      each(table.post_cmds, table.nr_of_post);
    }
  }

  // The video manager's title menus, in every language.
  std::vector<Chain> manager_menus(int menu) { return menus(0, menu); }

 private:
  const ifo_file_t *title_set(int set) {
    if (set < 1 || set > 99) return nullptr;
    auto at = sets_.find(set);
    if (at == sets_.end())
      at = sets_.emplace(set, IfoPtr(has_title_set(reader_, set) ? ifoOpen(reader_, set) : nullptr))
               .first;
    return at->second.get();
  }

  const pgci_ut_t *menu_table(int set) {
    if (set == 0) return vmg_.pgci_ut;
    const ifo_file_t *vts = title_set(set);
    return vts ? vts->pgci_ut : nullptr;
  }

  const pgcit_t *chains_of(const Chain &c) {
    if (c.kind == Chain::kTitleChain) {
      const ifo_file_t *vts = title_set(c.set);
      return vts ? vts->vts_pgcit : nullptr;
    }
    const pgci_ut_t *table = menu_table(c.kind == Chain::kManagerMenu ? 0 : c.set);
    if (table == nullptr || table->lu == nullptr || c.unit < 1 || c.unit > table->nr_of_lus)
      return nullptr;
    return table->lu[c.unit - 1].pgcit;
  }

  // The chain's record in its table; null for first play or a chain the
  // table does not have.
  const pgci_srp_t *record(const Chain &c) {
    if (c.kind == Chain::kFirstPlay) return nullptr;
    const pgcit_t *chains = chains_of(c);
    if (chains == nullptr || chains->pgci_srp == nullptr || c.pgc < 1 ||
        c.pgc > chains->nr_of_pgci_srp)
      return nullptr;
    return &chains->pgci_srp[c.pgc - 1];
  }

  const pgc_t *chain_pgc(const Chain &c) {
    if (c.kind == Chain::kFirstPlay) return vmg_.first_play_pgc;
    const pgci_srp_t *r = record(c);
    return r ? r->pgc : nullptr;
  }

  // The menu chains of a menu table whose entry is `menu` (2 title, 3 root,
  // ...), in every language unit.
  std::vector<Chain> menus(int set, int menu) {
    std::vector<Chain> out;
    const pgci_ut_t *table = menu_table(set);
    for (int u = 0; table && table->lu && u < table->nr_of_lus; ++u) {
      const pgcit_t *chains = table->lu[u].pgcit;
      for (int p = 0; chains && chains->pgci_srp && p < chains->nr_of_pgci_srp; ++p)
        if (menu_kind(chains->pgci_srp[p].entry_id) == menu)
          out.push_back({set == 0 ? Chain::kManagerMenu : Chain::kSetMenu, set, u + 1, p + 1});
    }
    return out;
  }

  // The chains a title plays, each once.
  std::vector<Chain> chains_of_title(int title) {
    std::vector<Chain> out;
    const tt_srpt_t *table = vmg_.tt_srpt;
    if (table == nullptr || table->title == nullptr || title < 1 || title > table->nr_of_srpts)
      return out;
    const int set = table->title[title - 1].title_set_nr;
    for (const int pgcn : title_chains(reader_, title))
      out.push_back({Chain::kTitleChain, set, 0, pgcn, title});
    return out;
  }

  // The disc's title that is title `ttn` of title set `set`, or 0.
  int title_of_set(int set, int ttn) const {
    const tt_srpt_t *table = vmg_.tt_srpt;
    for (int t = 0; table && table->title && t < table->nr_of_srpts; ++t)
      if (table->title[t].title_set_nr == set && table->title[t].vts_ttn == ttn) return t + 1;
    return 0;
  }

  int title_count() const { return vmg_.tt_srpt ? vmg_.tt_srpt->nr_of_srpts : 0; }

  // Where one command can lead from `at`: titles, and chains to search.
  void targets(const Chain &at, const kestrel_cmd_t &cmd, std::vector<int> &titles,
               std::vector<Chain> &next) {
    const bool in_set = at.kind == Chain::kSetMenu || at.kind == Chain::kTitleChain;
    if (cmd.kind == KESTREL_CMD_JUMP) {
      switch (cmd.jump.kind) {
        case KESTREL_JUMP_TT:
          if (cmd.jump.title >= 1 && cmd.jump.title <= title_count())
            titles.push_back(cmd.jump.title);
          break;
        case KESTREL_JUMP_VTS_TT:
        case KESTREL_JUMP_VTS_PTT:
          if (in_set)
            if (const int title = title_of_set(at.set, cmd.jump.title)) titles.push_back(title);
          break;
        case KESTREL_JUMP_SS:
        case KESTREL_CALL_SS:
          switch (cmd.jump.domain) {
            case KESTREL_DOMAIN_FP:
              next.push_back({Chain::kFirstPlay});
              break;
            case KESTREL_DOMAIN_VMGM_MENU:
              if (expanded_.insert({0, 2}).second)
                for (const Chain &c : menus(0, 2)) next.push_back(c);
              break;
            case KESTREL_DOMAIN_VMGM_PGC:
              next.push_back({Chain::kManagerMenu, 0, at.kind == Chain::kManagerMenu ? at.unit : 1,
                              cmd.jump.pgc});
              break;
            case KESTREL_DOMAIN_VTSM: {
              // From the video manager a title set menu is named with its
              // title set; from a title set, its own.
              const int set = cmd.jump.title_set != 0 ? cmd.jump.title_set : in_set ? at.set : 0;
              if (set != 0 && expanded_.insert({set, cmd.jump.menu}).second)
                for (const Chain &c : menus(set, cmd.jump.menu)) next.push_back(c);
              break;
            }
          }
          break;
      }
      return;
    }
    // A link to a chain stays in the domain: the same menu language unit, or
    // the title set's title chains.
    const bool links = cmd.kind == KESTREL_CMD_LINK || cmd.kind >= KESTREL_CMD_SET_SYSTEM;
    if (links && cmd.link.kind == KESTREL_LINK_PGCN && at.kind != Chain::kFirstPlay)
      next.push_back({at.kind, at.set, at.unit, cmd.link.number});
  }

  std::string name(const Chain &c) {
    switch (c.kind) {
      case Chain::kFirstPlay:
        return "first play";
      case Chain::kManagerMenu:
        if (const pgci_srp_t *r = record(c); r && menu_kind(r->entry_id) == 2)
          return "the title menu";
        return "VMGM pgc " + std::to_string(c.pgc);
      case Chain::kSetMenu:
        return "title set " + std::to_string(c.set) + " menu pgc " + std::to_string(c.pgc);
      case Chain::kTitleChain:
        if (c.title != 0) return "title " + std::to_string(c.title);
        return "title set " + std::to_string(c.set) + " pgc " + std::to_string(c.pgc);
    }
    return "";
  }

  disc_reader_t *reader_;
  const ifo_file_t &vmg_;
  std::set<std::pair<int, int>> expanded_;  // the menus (set, kind) taken in this run
  std::map<int, IfoPtr> sets_;
};

}  // namespace

std::vector<JumpTarget> find_jump_targets(disc_reader_t *reader, const ifo_file_t &vmg) {
  JumpSearch search(reader, vmg);
  std::vector<JumpTarget> out;
  search.run("first play", {Chain{Chain::kFirstPlay}}, out);
  const std::vector<Chain> menus = search.manager_menus(2);
  if (!menus.empty()) search.run("the title menu", menus, out);
  return out;
}

std::string titles_phrase(std::vector<int> numbers) {
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  std::vector<std::string> runs;
  for (std::size_t i = 0; i < numbers.size();) {
    std::size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    std::string run = std::to_string(numbers[i]);
    if (j > i) run.append("-").append(std::to_string(numbers[j]));
    runs.push_back(run);
    i = j + 1;
  }
  std::string text = numbers.size() == 1 ? "title " : "titles ";
  for (std::size_t r = 0; r < runs.size(); ++r) {
    if (r > 0) text += r + 1 == runs.size() ? " and " : ", ";
    text += runs[r];
  }
  return text;
}

MainFeature choose_main_feature(const std::vector<TitlePlay> &titles,
                                const std::vector<TitleEvidence> &evidence,
                                const std::vector<JumpTarget> &targets) {
  MainFeature main;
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
  const auto sound = [&](std::size_t i) { return evidence[i].sound(); };
  std::vector<std::size_t> reached, all;
  for (std::size_t i = 0; i < titles.size(); ++i) all.push_back(i);
  for (const JumpTarget &t : targets)
    for (const std::size_t i : all)
      if (titles[i].number == t.title) reached.push_back(i);

  std::size_t chosen = longest(reached, sound);
  if (chosen != kNone) {
    main.by_jumps = true;
    for (const JumpTarget &t : targets) {
      if (t.title != titles[chosen].number) continue;
      std::string reason = t.from + (t.through.empty() ? " jumps to it" : " leads to it through ");
      for (std::size_t k = 0; k < t.through.size(); ++k)
        reason += (k ? ", then " : "") + t.through[k];
      main.reasons.push_back(reason);
      break;  // the first way found is the shortest; the others are in the targets
    }
  } else {
    main.reasons.push_back(targets.empty()
                               ? "no jump from first play or the title menu leads to a title"
                               : "no title that first play or the title menu leads to plays its "
                                 "cells in disc order without repeats");
    chosen = longest(all, sound);
    if (chosen == kNone) {
      chosen = longest(all, [](std::size_t) { return true; });
      if (chosen == kNone) {
        main.reasons = {"no title's play order can be read"};
        return main;
      }
      main.reasons.push_back("no title plays its cells in disc order without repeats");
      main.reasons.push_back("the longest title");
    }
  }
  main.title = titles[chosen].number;
  const TitleEvidence &e = evidence[chosen];
  if (e.sound()) {
    const std::size_t n = e.cells.size();
    main.reasons.push_back("plays its " + std::to_string(n) + (n == 1 ? " cell" : " cells") +
                           " in disc order");
    if (!main.by_jumps) main.reasons.push_back("the longest title that does");
  }
  // The titles that play its cells, and how.
  std::vector<int> duplicates, shuffles, sharing;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    if (i == chosen) continue;
    const TitleEvidence &other = evidence[i];
    const auto names = [&](const std::vector<int> &list) {
      return std::find(list.begin(), list.end(), main.title) != list.end();
    };
    if (names(other.duplicate_of))
      duplicates.push_back(titles[i].number);
    else if (names(other.shuffle_of))
      shuffles.push_back(titles[i].number);
    else if (names(other.shares_cells_with))
      sharing.push_back(titles[i].number);
  }
  const auto verb = [](const std::vector<int> &list, const char *one, const char *many) {
    return titles_phrase(list) + (list.size() == 1 ? one : many);
  };
  if (!duplicates.empty())
    main.reasons.push_back(verb(duplicates, " plays the same cells in the same order",
                                " play the same cells in the same order"));
  if (!shuffles.empty())
    main.reasons.push_back(
        verb(shuffles, " reuses its cells out of order", " reuse its cells out of order"));
  if (!sharing.empty())
    main.reasons.push_back(verb(sharing, " plays some of its cells", " play some of its cells"));
  return main;
}

}  // namespace kestrel::tool
