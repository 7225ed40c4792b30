// Where first play and the title menu lead: the jumps, calls and links of
// program chains followed breadth first, every branch taken, with the
// buttons of menus read from their navigation packs.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "ifo/ifo_cache.h"
#include "kestrel/commands.h"
#include "kestrel/ifo_read.h"
#include "kestrel/nav_read.h"
#include "play/plan.h"
#include "titles/titles.h"
#include "util/handles.h"

namespace kestrel::titles {

int menu_of_entry(uint8_t entry_id) {
  const int kind = entry_id & 0x0F;
  return (entry_id & 0x80) && kind >= 2 && kind <= 7 ? kind : 0;
}

namespace {

// A program chain the search can stand in, and the domain its commands run
// in: the first-play chain, a menu chain of the video manager or of a title
// set (language unit, chain), or a title set's title chain.  Language units
// that name one chain table are one table: the unit kept is the first that
// names it.
struct Chain {
  int32_t domain = KESTREL_STEP_FIRST_PLAY;
  int set = 0, unit = 0, pgc = 0;
  int title = 0;  // a title chain reached as this title's
  auto operator<=>(const Chain &) const = default;
};

bool is_menu(const Chain &c) {
  return c.domain == KESTREL_STEP_MANAGER_MENU || c.domain == KESTREL_STEP_SET_MENU;
}

// The most chains one search stands in.  A disc may name 99 title sets of
// 99 language units of 9,999 menu chains each; no disc made to be played
// needs more than a few hundred, and each chain costs the search a few dozen
// bytes of its own.
constexpr std::size_t kMaxChains = 200000;
// The most navigation packs read for menu buttons in one search, and per
// chain: the first VOBU of each cell holds the buttons its still shows.
constexpr int kMaxNavReads = 2048, kMaxNavReadsPerChain = 16;

class JumpSearch {
 public:
  JumpSearch(disc_reader_t *reader, const ifo_file_t &vmg) : reader_(reader), vmg_(vmg) {}

  // Every title reached from `starts`, breadth first, so that the way kept
  // for each is a shortest one.  A step keeps only a link to the step it came
  // from; a way is built for a title found, not for every chain passed.
  void run(int32_t from, const std::vector<Chain> &starts, std::vector<Target> &out) {
    nodes_.clear();
    std::map<Chain, std::size_t> seen;
    std::set<int> found;
    // Every chain and menu is taken once, whatever the number of commands
    // and language units that name it: a hostile disc may hold thousands.
    expanded_.clear();
    const auto visit = [&](const Chain &c, std::size_t parent, int button, const vm_cmd_t *cmd) {
      if (nodes_.size() >= kMaxChains || !seen.emplace(c, nodes_.size()).second) return;
      Node node{c, parent, button, {}};
      if (cmd != nullptr) std::memcpy(node.command, cmd->bytes, sizeof node.command);
      nodes_.push_back(node);
    };
    for (const Chain &c : starts) visit(canonical(c), kNoParent, 0, nullptr);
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
          out.push_back({title, from, way(at, button, command)});
          // A title's own chains go on: a warning title's post command
          // may lead to the feature.
          for (const Chain &c : chains_of_title(title)) next.push_back(c);
        }
        for (const Chain &c : next) visit(canonical(c), at, button, &command);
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

  // A chain stood in: the step it was reached from, the button of that
  // step's chain whose command led here (0: not a button's), and that
  // command.
  struct Node {
    Chain chain;
    std::size_t parent = kNoParent;
    int button = 0;
    uint8_t command[8];
  };

  // The steps from the start to node `at`, whose command `last` (of
  // `button`, or none) named a title: each step's chain, with the button and
  // the command that took the way on from it.
  std::vector<Step> way(std::size_t at, int button, const vm_cmd_t &last) {
    std::vector<Step> steps;
    const uint8_t *command = last.bytes;
    for (std::size_t n = at;; n = nodes_[n].parent) {
      Step s = step(nodes_[n].chain);
      s.button = button;
      std::memcpy(s.command, command, sizeof s.command);
      steps.push_back(s);
      button = nodes_[n].button;
      command = nodes_[n].command;
      if (nodes_[n].parent == kNoParent) break;
    }
    std::reverse(steps.begin(), steps.end());
    return steps;
  }

  Step step(const Chain &c) {
    Step s;
    s.domain = c.domain;
    s.title_set = c.set;
    s.unit = c.unit;
    s.pgc = c.pgc;
    s.title = c.title;
    if (is_menu(c))
      if (const pgci_srp_t *r = record(c)) s.menu = menu_of_entry(r->entry_id);
    return s;
  }

  const ifo_file_t *title_set(int set) {
    if (set < 1 || set > 99) return nullptr;
    auto at = sets_.find(set);
    if (at == sets_.end()) {
      file_stat_t stat;
      const bool there = DVDFileStat(reader_, set, READ_DOMAIN_IFO, &stat) == 0 ||
                         DVDFileStat(reader_, set, READ_DOMAIN_BUP, &stat) == 0;
      at = sets_.emplace(set, there ? shared_ifo(reader_, set) : SharedIfo()).first;
    }
    return at->second.get();
  }

  const pgci_ut_t *menu_table(int set) {
    if (set == 0) return vmg_.pgci_ut;
    const ifo_file_t *vts = title_set(set);
    return vts ? vts->pgci_ut : nullptr;
  }

  const pgci_ut_t *menu_table(const Chain &c) {
    return menu_table(c.domain == KESTREL_STEP_MANAGER_MENU ? 0 : c.set);
  }

  // A menu chain named with the first language unit that names its unit's
  // chain table: units that share a table (the library gives them one
  // pgcit_t) are searched once.
  Chain canonical(Chain c) {
    if (!is_menu(c)) return c;
    const pgci_ut_t *table = menu_table(c);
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
    if (c.domain == KESTREL_STEP_TITLE) {
      const ifo_file_t *vts = title_set(c.set);
      return vts ? vts->vts_pgcit : nullptr;
    }
    const pgci_ut_t *table = menu_table(c);
    if (table == nullptr || table->lu == nullptr || c.unit < 1 || c.unit > table->nr_of_lus)
      return nullptr;
    return table->lu[c.unit - 1].pgcit;
  }

  // The chain's record in its table; null for first play or a chain the
  // table does not have.
  const pgci_srp_t *record(const Chain &c) {
    if (c.domain == KESTREL_STEP_FIRST_PLAY) return nullptr;
    const pgcit_t *chains = chains_of(c);
    if (chains == nullptr || chains->pgci_srp == nullptr || c.pgc < 1 ||
        c.pgc > chains->nr_of_pgci_srp)
      return nullptr;
    return &chains->pgci_srp[c.pgc - 1];
  }

  const pgc_t *chain_pgc(const Chain &c) {
    if (c.domain == KESTREL_STEP_FIRST_PLAY) return vmg_.first_play_pgc;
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
    if (!is_menu(c) || pgc.cell_playback == nullptr) return out;
    disc_file_t *file = menu_video(c.domain == KESTREL_STEP_MANAGER_MENU ? 0 : c.set);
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
        if (menu_of_entry(chains->pgci_srp[p].entry_id) == menu)
          out.push_back(
              {set == 0 ? KESTREL_STEP_MANAGER_MENU : KESTREL_STEP_SET_MENU, set, u + 1, p + 1});
    }
    return out;
  }

  // The chains a title plays (at angle 1), each once, in the order it first
  // plays them; none when it has no play order.
  std::vector<Chain> chains_of_title(int title) {
    std::vector<Chain> out;
    const tt_srpt_t *table = vmg_.tt_srpt;
    if (table == nullptr || table->title == nullptr || title < 1 || title > table->nr_of_srpts)
      return out;
    const title_info_t &info = table->title[title - 1];
    const ifo_file_t *vts = title_set(info.title_set_nr);
    Plan plan;
    std::string why;
    if (vts == nullptr || !plan_title(*vts, info, title, plan, why)) return out;
    for (const PlanSlot &slot : plan.slots) {
      const Chain c{KESTREL_STEP_TITLE, info.title_set_nr, 0,
                    slot.choices[slot.choice(1)].shown.pgcn, title};
      if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
    }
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
    const bool in_set = at.domain == KESTREL_STEP_SET_MENU || at.domain == KESTREL_STEP_TITLE;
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
              next.push_back({KESTREL_STEP_FIRST_PLAY});
              break;
            case KESTREL_DOMAIN_VMGM_MENU:
              if (expanded_.insert({0, 2}).second)
                for (const Chain &c : menus(0, 2)) next.push_back(c);
              break;
            case KESTREL_DOMAIN_VMGM_PGC:
              next.push_back({KESTREL_STEP_MANAGER_MENU, 0,
                              at.domain == KESTREL_STEP_MANAGER_MENU ? at.unit : 1, cmd.jump.pgc});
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
    if (links && cmd.link.kind == KESTREL_LINK_PGCN && at.domain != KESTREL_STEP_FIRST_PLAY)
      next.push_back({at.domain, at.set, at.unit, cmd.link.number});
  }

  disc_reader_t *reader_;
  const ifo_file_t &vmg_;
  std::vector<Node> nodes_;                 // the chains of this run, in the order reached
  std::set<std::pair<int, int>> expanded_;  // the menus (set, kind) taken in this run
  std::map<int, SharedIfo> sets_;
  std::map<int, FilePtr> menu_files_;
  int nav_reads_ = 0;
  unsigned char block_[DVD_BLOCK_LEN];
  pci_t pci_;
};

}  // namespace

std::vector<Target> find_jump_targets(disc_reader_t *reader, const ifo_file_t &vmg) {
  JumpSearch search(reader, vmg);
  std::vector<Target> out;
  search.run(KESTREL_FROM_FIRST_PLAY, {Chain{KESTREL_STEP_FIRST_PLAY}}, out);
  const std::vector<Chain> menus = search.manager_menus(2);
  if (!menus.empty()) search.run(KESTREL_FROM_TITLE_MENU, menus, out);
  return out;
}

}  // namespace kestrel::titles
