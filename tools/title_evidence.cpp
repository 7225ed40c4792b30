#include "title_evidence.h"

#include <algorithm>
#include <cstdio>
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
// set (language unit, chain), or a title set's title chain.  Language units
// that name one chain table are one table: the unit kept is the first that
// names it.
struct Chain {
  enum Kind { kFirstPlay, kManagerMenu, kSetMenu, kTitleChain } kind = kFirstPlay;
  int set = 0, unit = 0, pgc = 0;
  int title = 0;  // a title chain reached as this title's
  auto operator<=>(const Chain &) const = default;
};

// The most chains one search stands in.  A disc may name 99 title sets of
// 99 language units of 9,999 menu chains each; no disc made to be played
// needs more than a few hundred, and each chain costs the search a few dozen
// bytes of its own.
constexpr std::size_t kMaxChains = 200000;
// The most navigation packs read for menu buttons in one search, and per
// chain: the first VOBU of each cell holds the buttons its still shows.
constexpr int kMaxNavReads = 2048, kMaxNavReadsPerChain = 16;
// A path longer than this shows its first and last kPathEnds hops.
constexpr std::size_t kMaxPathHops = 9, kPathEnds = 4;

class JumpSearch {
 public:
  JumpSearch(disc_reader_t *reader, const ifo_file_t &vmg) : reader_(reader), vmg_(vmg) {}

  // Every title reached from `starts`, breadth first, so that the path kept
  // for each is a shortest one.  A step keeps only a link to the step it came
  // from; a path is built for a title found, not for every chain passed.
  void run(const std::string &from, const std::vector<Chain> &starts,
           std::vector<JumpTarget> &out) {
    nodes_.clear();
    std::map<Chain, std::size_t> seen;
    std::set<int> found;
    // Every chain and menu is taken once, whatever the number of commands
    // and language units that name it: a hostile disc may hold thousands.
    expanded_.clear();
    const auto visit = [&](const Chain &c, std::size_t parent, int button) {
      if (nodes_.size() >= kMaxChains || !seen.emplace(c, nodes_.size()).second) return;
      nodes_.push_back({c, parent, button});
    };
    for (const Chain &c : starts) visit(canonical(c), kNoParent, 0);
    for (std::size_t at = 0; at < nodes_.size(); ++at) {
      const Chain chain = nodes_[at].chain;
      const pgc_t *pgc = chain_pgc(chain);
      if (pgc == nullptr) continue;
      // One command of the chain (of button `button`, or 0): the titles it
      // names are found, the chains it leads to are queued.
      const auto follow = [&](const vm_cmd_t &command, int button) {
        kestrel_cmd_t cmd;
        if (kestrel_cmd_decode(&command, &cmd) != 0) return;
        std::vector<int> titles;
        std::vector<Chain> next;
        targets(chain, cmd, titles, next);
        for (const int title : titles) {
          if (!found.insert(title).second) continue;
          char text[96];
          kestrel_cmd_text(&command, text, sizeof text);
          JumpTarget target{title, from, {}, text};
          target.from_button = path(at, button, target.through);
          out.push_back(std::move(target));
          // A title's own chains go on: a warning title's post command
          // may lead to the feature.
          for (const Chain &c : chains_of_title(title)) next.push_back(c);
        }
        for (const Chain &c : next) visit(canonical(c), at, button);
      };
      const auto each = [&](const vm_cmd_t *commands, int count) {
        for (int i = 0; commands != nullptr && i < count; ++i) follow(commands[i], 0);
      };
      if (const pgc_command_tbl_t *table = pgc->command_tbl) {
        each(table->pre_cmds, table->nr_of_pre);
        each(table->cell_cmds, table->nr_of_cell);
      }
      // A menu's buttons are chosen while it shows, before its post commands.
      for (const auto &[number, command] : buttons(chain, *pgc)) follow(command, number);
      if (const pgc_command_tbl_t *table = pgc->command_tbl)
        each(table->post_cmds, table->nr_of_post);
    }
  }

  // The video manager's title menus, in every language.
  std::vector<Chain> manager_menus(int menu) { return menus(0, menu); }

 private:
  static constexpr std::size_t kNoParent = static_cast<std::size_t>(-1);

  // A chain stood in: the step it was reached from, and the button of that
  // step's chain whose command led here (0: not a button's).
  struct Node {
    Chain chain;
    std::size_t parent = kNoParent;
    int button = 0;
  };

  // The chains from the start to node `at`, whose command (of `button`, or
  // none) named a title, in words: each hop's chain, with the button that
  // took the way on.  The start is left out (it is the target's `from`)
  // unless a button of it took the way on.  A long path keeps its first and
  // last hops and says how many were left out.  Returns whether the start's
  // button is the first hop.
  bool path(std::size_t at, int button, std::vector<std::string> &through) {
    std::vector<std::pair<std::size_t, int>> hops;  // node, button out of it
    for (std::size_t n = at;; n = nodes_[n].parent) {
      hops.emplace_back(n, button);
      button = nodes_[n].button;
      if (nodes_[n].parent == kNoParent) break;
    }
    std::reverse(hops.begin(), hops.end());
    const bool from_button = hops.front().second != 0;
    if (!from_button) hops.erase(hops.begin());
    const auto hop = [&](const std::pair<std::size_t, int> &h) {
      std::string text = name(nodes_[h.first].chain);
      if (h.second != 0) text += "'s button " + std::to_string(h.second);
      return text;
    };
    if (hops.size() <= kMaxPathHops) {
      for (const auto &h : hops) through.push_back(hop(h));
    } else {
      for (std::size_t i = 0; i < kPathEnds; ++i) through.push_back(hop(hops[i]));
      through.push_back(std::to_string(hops.size() - 2 * kPathEnds) + " more chains");
      for (std::size_t i = hops.size() - kPathEnds; i < hops.size(); ++i)
        through.push_back(hop(hops[i]));
    }
    return from_button;
  }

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

  // A menu chain named with the first language unit that names its unit's
  // chain table: units that share a table (the library gives them one
  // pgcit_t) are searched once.
  Chain canonical(Chain c) {
    if (c.kind != Chain::kManagerMenu && c.kind != Chain::kSetMenu) return c;
    const pgci_ut_t *table = menu_table(c.kind == Chain::kManagerMenu ? 0 : c.set);
    if (table == nullptr || table->lu == nullptr || c.unit < 1 || c.unit > table->nr_of_lus)
      return c;
    const pgcit_t *chains = table->lu[c.unit - 1].pgcit;
    for (int u = 0; u < c.unit - 1; ++u)
      if (table->lu[u].pgcit == chains) {
        c.unit = u + 1;
        break;
      }
    return c;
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

  // The buttons of a menu chain and their commands, by button number.  They
  // are not in the information files: each navigation pack of the menu's
  // video carries the highlight its VOBU shows.  The first VOBU of each cell
  // is read (a menu is most often one still cell), within a budget of reads
  // per chain and per search; a button is taken once, as first seen.
  std::vector<std::pair<int, vm_cmd_t>> buttons(const Chain &c, const pgc_t &pgc) {
    std::vector<std::pair<int, vm_cmd_t>> out;
    if (c.kind != Chain::kManagerMenu && c.kind != Chain::kSetMenu) return out;
    if (pgc.cell_playback == nullptr) return out;
    disc_file_t *file = menu_video(c.kind == Chain::kManagerMenu ? 0 : c.set);
    if (file == nullptr) return out;
    std::set<int> taken;
    for (int i = 0; i < pgc.nr_of_cells && i < kMaxNavReadsPerChain && nav_reads_ < kMaxNavReads;
         ++i) {
      const uint32_t sector = pgc.cell_playback[i].first_sector;
      ++nav_reads_;
      if (sector > INT32_MAX || KestrelBlocks(file, static_cast<int32_t>(sector), 1, block_) != 1)
        continue;
      if (kestrel_nav_pack(block_, &pci_, nullptr) != 0 || (pci_.hli.hl_gi.hli_ss & 0x03) == 0)
        continue;
      // With two or three button groups (one per display mode) the 36
      // entries are shared out among them; the first group's are read.
      const int groups = std::max(1, static_cast<int>(pci_.hli.hl_gi.btngr_ns));
      const int count = std::min<int>(pci_.hli.hl_gi.btn_ns, 36 / groups);
      for (int b = 0; b < count; ++b)
        if (taken.insert(b + 1).second) out.emplace_back(b + 1, pci_.hli.btnit[b].cmd);
    }
    return out;
  }

  // The menu video of a title set (0: the video manager's), opened once.
  disc_file_t *menu_video(int set) {
    auto at = menu_files_.find(set);
    if (at == menu_files_.end())
      at = menu_files_.emplace(set, FilePtr(DVDOpenFile(reader_, set, READ_DOMAIN_MENU_VOB))).first;
    return at->second.get();
  }

  // The menu chains of a menu table whose entry is `menu` (2 title, 3 root,
  // ...), in every language unit that has a table of its own.
  std::vector<Chain> menus(int set, int menu) {
    std::vector<Chain> out;
    const pgci_ut_t *table = menu_table(set);
    std::set<const pgcit_t *> tables;
    for (int u = 0; table && table->lu && u < table->nr_of_lus; ++u) {
      const pgcit_t *chains = table->lu[u].pgcit;
      if (!tables.insert(chains).second) continue;
      for (int p = 0; chains && chains->pgci_srp && p < chains->nr_of_pgci_srp; ++p)
        if (kestrel_menu_kind(chains->pgci_srp[p].entry_id) == menu)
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
        if (const pgci_srp_t *r = record(c);
            r && kestrel_menu_kind(r->entry_id) == KESTREL_MENU_TITLE)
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
  std::vector<Node> nodes_;                 // the chains of this run, in the order reached
  std::set<std::pair<int, int>> expanded_;  // the menus (set, kind) taken in this run
  std::map<int, IfoPtr> sets_;
  std::map<int, FilePtr> menu_files_;
  int nav_reads_ = 0;
  unsigned char block_[DVD_BLOCK_LEN];
  pci_t pci_;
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

namespace {

// A playing time as hours, minutes and seconds: "01:58:02".
std::string clock_text(int64_t ticks) {
  const int64_t seconds = std::max<int64_t>(ticks, 0) / 90000;
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

}  // namespace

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

  // A jump alone does not make the main feature of a title shorter than
  // half the longest title that plays its cells in disc order: first play
  // most often jumps to a warning or an intro whose post command goes to the
  // menu, and the film is a button away.  Half leaves room for a film beside
  // a longer bonus title, and none for a warning or a trailer beside a film.
  const std::size_t longest_sound = longest(all, sound);
  std::size_t chosen = longest(reached, sound);
  const bool too_short = chosen != kNone && titles[chosen].ticks < titles[longest_sound].ticks / 2;
  if (chosen != kNone && !too_short) {
    main.by_jumps = true;
    for (const JumpTarget &t : targets) {
      if (t.title != titles[chosen].number) continue;
      // A path that leaves its start by a button names it as its first hop.
      const std::size_t skip = t.from_button && !t.through.empty() ? 1 : 0;
      std::string reason = skip ? t.through[0] : t.from;
      reason += t.through.size() == skip ? " jumps to it" : " leads to it through ";
      for (std::size_t k = skip; k < t.through.size(); ++k)
        reason += (k > skip ? ", then " : "") + t.through[k];
      main.reasons.push_back(reason);
      break;  // the first way found is the shortest; the others are in the targets
    }
    std::set<int> also;  // a title may be reached from both starts
    for (const std::size_t i : reached)
      if (sound(i)) also.insert(titles[i].number);
    if (also.size() > 1)
      main.reasons.push_back("the longest of " + titles_phrase({also.begin(), also.end()}) +
                             " that the jumps and buttons lead to");
  } else {
    if (too_short)
      main.reasons.push_back("title " + std::to_string(titles[chosen].number) +
                             ", the longest title in disc order that first play or the title "
                             "menu leads to, lasts " +
                             clock_text(titles[chosen].ticks) + ", less than half of this one's " +
                             clock_text(titles[longest_sound].ticks));
    else
      main.reasons.push_back(targets.empty()
                                 ? "no jump from first play or the title menu leads to a title"
                                 : "no title that first play or the title menu leads to plays its "
                                   "cells in disc order without repeats");
    chosen = longest_sound;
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
