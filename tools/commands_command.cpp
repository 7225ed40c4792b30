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

// Each menu chain of a menu table: "menu SET:UNIT:PGC (language, kind)".
// A table that several language units name is printed with the first; one
// line then says which units share it.
void print_menus(const pgci_ut_t *table, int set, Printed &printed) {
  static const char *const kMenus[8] = {
      nullptr,      nullptr,      "title menu",  "root menu", "sub-picture menu",
      "audio menu", "angle menu", "chapter menu"};
  const std::string prefix = "menu " + std::to_string(set) + ":";
  for (int u = 0; table && table->lu && u < table->nr_of_lus; ++u) {
    if (table_owner(*table, u) != u) continue;
    const pgcit_t *chains = table->lu[u].pgcit;
    const std::string language = language_code(table->lu[u].lang_code);
    for (int c = 0; chains && chains->pgci_srp && c < chains->nr_of_pgci_srp; ++c) {
      const char *kind = kMenus[menu_kind(chains->pgci_srp[c].entry_id)];
      std::string what = language.empty() ? "" : language;
      if (kind) what += (what.empty() ? "" : ", ") + std::string(kind);
      print_chain(prefix + std::to_string(u + 1) + ":" + std::to_string(c + 1) +
                      (what.empty() ? "" : " (" + what + ")"),
                  chains->pgci_srp[c].pgc, printed);
    }
    std::vector<int> units;
    std::vector<std::string> languages;
    for (int v = u + 1; v < table->nr_of_lus; ++v) {
      if (table_owner(*table, v) != u) continue;
      units.push_back(v + 1);
      std::string code = language_code(table->lu[v].lang_code);
      if (code.empty()) code = "-";
      if (std::find(languages.begin(), languages.end(), code) == languages.end())
        languages.push_back(code);
    }
    if (units.empty()) continue;
    std::string names;
    for (const std::string &code : languages) names += (names.empty() ? "" : ", ") + code;
    std::printf("%s%s (%s): language unit%s %s %s unit %d's table, printed above\n", prefix.c_str(),
                number_runs(units).c_str(), names.c_str(), units.size() == 1 ? "" : "s",
                number_runs(units).c_str(), units.size() == 1 ? "shares" : "share", u + 1);
  }
}

int cmd_commands(const std::string &disc) {
  ReaderPtr reader = open_disc(disc);
  IfoPtr vmg = open_video_manager(reader.get(), disc);
  // Keyed by the records of information files held open to the end.
  Printed printed;
  if (vmg->first_play_pgc)
    print_chain("first play", vmg->first_play_pgc, printed);
  else
    std::printf("first play: none\n");
  print_menus(vmg->pgci_ut, 0, printed);

  // A disc holds at most 99 titles, whatever a damaged count says.
  const int titles =
      vmg->tt_srpt && vmg->tt_srpt->title ? std::min<int>(vmg->tt_srpt->nr_of_srpts, 99) : 0;
  std::map<int, IfoPtr> sets;
  std::set<int> menus_shown;
  for (int t = 1; t <= titles; ++t) {
    const int set = vmg->tt_srpt->title[t - 1].title_set_nr;
    if (set < 1 || set > 99 || !has_title_set(reader.get(), set)) {
      std::printf("title %d: title set %d cannot be read\n", t, set);
      continue;
    }
    if (!sets[set]) sets[set].reset(ifoOpen(reader.get(), set));
    const ifo_file_t *vts = sets[set].get();
    // The title set's menus, once, before its first title.
    if (vts && menus_shown.insert(set).second) print_menus(vts->pgci_ut, set, printed);
    const std::vector<int> played = title_chains(reader.get(), t);
    const pgcit_t *chains = vts ? vts->vts_pgcit : nullptr;
    if (played.empty() || chains == nullptr) {
      std::printf("title %d: its program chains cannot be read\n", t);
      continue;
    }
    for (const int pgcn : played)
      print_chain(
          "title " + std::to_string(t) + " (title set " + std::to_string(set) + ", program chain " +
              std::to_string(pgcn) + ")",
          pgcn >= 1 && pgcn <= chains->nr_of_pgci_srp ? chains->pgci_srp[pgcn - 1].pgc : nullptr,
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
