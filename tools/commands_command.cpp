// kestrel commands: a disc's navigation commands in words, where they sit:
// the first-play chain, every menu chain (the video manager's and each title
// set's), and the chains each title plays, each command numbered in its
// list (pre, cell, post), as the player would meet them.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "command_line.h"
#include "tool.h"

namespace kestrel::tool {

namespace {

std::string command_text(const vm_cmd_t &command) {
  char line[96];
  kestrel_cmd_text(&command, line, sizeof line);
  return line;
}

void print_list(const char *name, const vm_cmd_t *commands, int count) {
  for (int i = 0; commands != nullptr && i < count; ++i)
    std::printf("  %s %d: %s\n", name, i + 1, command_text(commands[i]).c_str());
}

// The chains whose commands were printed, each under the heading it was
// printed with.  Entries of a table that point at the same bytes share one
// record, as do titles that play one chain: its commands are printed once,
// and every later heading names where (a crafted table of thousands of
// entries would otherwise repeat them thousands of times).
using Printed = std::map<const pgc_t *, std::string>;

// A chain's commands under its heading; "no commands" when it has none.
void print_chain(const std::string &heading, const pgc_t *pgc, Printed &printed) {
  std::printf("%s:\n", heading.c_str());
  if (pgc != nullptr) {
    const auto [first, fresh] = printed.emplace(pgc, heading);
    if (!fresh) {
      std::printf("  the same chain as %s\n", first->second.c_str());
      return;
    }
  }
  const pgc_command_tbl_t *table = pgc ? pgc->command_tbl : nullptr;
  if (table == nullptr || table->nr_of_pre + table->nr_of_post + table->nr_of_cell == 0) {
    std::printf("  no commands\n");
    return;
  }
  print_list("pre", table->pre_cmds, table->nr_of_pre);
  print_list("cell", table->cell_cmds, table->nr_of_cell);
  print_list("post", table->post_cmds, table->nr_of_post);
}

// Each menu chain of an information file's menu table: "menu SET:UNIT:PGC
// (language, kind)".  A table that several language units name is printed
// with the first; one line then says which units share it.
void print_menus(const kestrel_chains_t &chains, int set, Printed &printed) {
  const std::string prefix = "menu " + std::to_string(set) + ":";
  for (int32_t u = 0; u < chains.unit_count; ++u) {
    const kestrel_menu_unit_t &unit = *chains.units[u];
    if (unit.shares != 0) continue;
    const std::string language = unit.language;
    for (int32_t c = 0; c < unit.chain_count; ++c) {
      const kestrel_menu_chain_t &chain = *unit.chains[c];
      const char *kind = kestrel_menu_kind_name(chain.kind);
      std::string what = language;
      if (kind) {
        // "sub-picture menu": the one kind the words spell otherwise.
        const std::string name = chain.kind == KESTREL_MENU_SUBPICTURE ? "sub-picture" : kind;
        what += (what.empty() ? "" : ", ") + name + " menu";
      }
      print_chain(prefix + std::to_string(unit.number) + ":" + std::to_string(chain.number) +
                      (what.empty() ? "" : " (" + what + ")"),
                  chain.pgc, printed);
    }
    std::vector<int> units;
    std::vector<std::string> languages;
    for (int32_t v = u + 1; v < chains.unit_count; ++v) {
      const kestrel_menu_unit_t &other = *chains.units[v];
      if (other.shares != unit.number) continue;
      units.push_back(other.number);
      std::string code = other.language;
      if (code.empty()) code = "-";
      if (std::find(languages.begin(), languages.end(), code) == languages.end())
        languages.push_back(code);
    }
    if (units.empty()) continue;
    std::string names;
    for (const std::string &code : languages) names += (names.empty() ? "" : ", ") + code;
    std::printf("%s%s (%s): language unit%s %s %s unit %d's table, printed above\n", prefix.c_str(),
                number_runs(units).c_str(), names.c_str(), units.size() == 1 ? "" : "s",
                number_runs(units).c_str(), units.size() == 1 ? "shares" : "share", unit.number);
  }
}

int cmd_commands(const std::string &disc) {
  ReaderPtr reader = open_disc(disc);
  IfoPtr vmg = open_video_manager(reader.get(), disc);
  const ChainsPtr manager(kestrel_ifo_chains(vmg.get()));
  if (!manager) throw Failure(disc + ": " + library_error(reader));
  // Keyed by the records of information files held open to the end.
  Printed printed;
  if (manager->first_play)
    print_chain("first play", manager->first_play, printed);
  else
    std::printf("first play: none\n");
  print_menus(*manager, 0, printed);

  // Each title set's information file and its chains, held to the end.
  struct TitleSet {
    IfoPtr ifo;
    ChainsPtr chains;
  };
  std::map<int, TitleSet> sets;
  for (int32_t t = 0; t < manager->title_count; ++t) {
    const kestrel_title_entry_t &title = *manager->titles[t];
    const int set = title.title_set;
    if (set < 1 || set > 99 || !has_title_set(reader.get(), set)) {
      std::printf("title %d: title set %d cannot be read\n", title.number, set);
      continue;
    }
    TitleSet &held = sets[set];
    // The title set's menus, once, before its first title.
    if (!held.ifo) {
      held.ifo.reset(ifoOpen(reader.get(), set));
      held.chains.reset(kestrel_ifo_chains(held.ifo.get()));
      if (held.chains) print_menus(*held.chains, set, printed);
    }
    const std::vector<int> played = title_chains(reader.get(), title.number);
    if (played.empty() || !held.chains || held.chains->title_chain_count == 0) {
      std::printf("title %d: its program chains cannot be read\n", title.number);
      continue;
    }
    const kestrel_chains_t &chains = *held.chains;
    for (const int pgcn : played)
      print_chain("title " + std::to_string(title.number) + " (title set " + std::to_string(set) +
                      ", program chain " + std::to_string(pgcn) + ")",
                  pgcn >= 1 && pgcn <= chains.title_chain_count ? chains.title_chains[pgcn - 1]->pgc
                                                                : nullptr,
                  printed);
  }
  return kSuccess;
}

}  // namespace

void setup_commands(CLI::App &app, CommandLine &line) {
  add_disc_command(app, line, "commands",
                   "navigation commands in words: first play, menus, each title's chains")
      ->callback([&line] { line.run = [&line] { return cmd_commands(line.disc); }; });
}

}  // namespace kestrel::tool
