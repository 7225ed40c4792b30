/*
 * Turns the library's record of a disc's titles into owned lists and ready-made English: which
 * titles share cells, how first play and the title menu lead to titles, and why one title is taken
 * as the main feature. title_evidence drives it, converting the titles first, then the jump
 * targets, and only then wording the main feature, which reads both results. The main feature
 * itself is already chosen in the record; the code here explains that choice and does not make it.
 * Titles keep the record's order throughout, so one index serves both the record and the converted
 * list.
 */
#include "title_evidence.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace kestrel::tool {

// Takes its list by value because it sorts it and drops duplicates before joining consecutive
// numbers into runs: {5, 1, 2, 3, 2} becomes "titles 1-3 and 5". An empty list would give a bare
// "titles ", so callers here check for that first.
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
  // Counts titles, not runs: 1-3 is a single run but still needs the plural.
  std::string text = numbers.size() == 1 ? "title " : "titles ";
  for (std::size_t r = 0; r < runs.size(); ++r) {
    if (r > 0) text += r + 1 == runs.size() ? " and " : ", ";
    text += runs[r];
  }
  return text;
}

// Keeps the numbers in the order given, unsorted and without runs, since that is the order of
// play: {2, 3, 5} gives " (plays titles 2, 3 and 5 in a row)". The leading space lets the text
// follow a title's name directly, and an empty row adds nothing.
std::string play_all_mark(const TitleEvidence &evidence) {
  const std::vector<int> &row = evidence.plays;
  if (row.empty()) return "";
  std::string text = " (plays titles ";
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i > 0) text += i + 1 == row.size() ? " and " : ", ";
    text += std::to_string(row[i]);
  }
  return text + " in a row)";
}

namespace {

// A playing time as hours, minutes and seconds: "01:58:02".
std::string clock_text(int64_t ticks) {
  // Ticks run at 90000 a second and a part second is dropped: 637380000 ticks are 7082 seconds,
  // shown as 01:58:02. A negative time, such as the -1 that ticks_of gives for an unknown title,
  // shows as zero.
  const int64_t seconds = std::max<int64_t>(ticks, 0) / 90000;
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

// Copies the values, so the result does not depend on the record staying alive; a null pointer or
// a count of zero or less gives an empty list.
std::vector<int> numbers(int32_t count, const int32_t *values) {
  return values == nullptr || count <= 0 ? std::vector<int>{}
                                         : std::vector<int>(values, values + count);
}

// A chain of a way, in words: "first play", "the title menu", "VMGM pgc 2",
// "title set 1 menu pgc 3", "title 2", "title set 1 pgc 4".
std::string step_name(const kestrel_path_step_t &s) {
  switch (s.domain) {
    case KESTREL_STEP_FIRST_PLAY:
      return "first play";
    case KESTREL_STEP_MANAGER_MENU:
      if (s.menu == 2) return "the title menu";
      return "VMGM pgc " + std::to_string(s.pgc);
    case KESTREL_STEP_SET_MENU:
      return "title set " + std::to_string(s.title_set) + " menu pgc " + std::to_string(s.pgc);
    case KESTREL_STEP_TITLE:
      // A title number of 0 means the chain has none to go by, so it is named by its title set and
      // pgc instead.
      if (s.title != 0) return "title " + std::to_string(s.title);
      return "title set " + std::to_string(s.title_set) + " pgc " + std::to_string(s.pgc);
  }
  return "";
}

JumpTarget target_words(const kestrel_jump_target_t &t) {
  JumpTarget target;
  target.title = t.title;
  target.from = t.from == KESTREL_FROM_FIRST_PLAY ? "first play" : "the title menu";
  // Without steps there is no first or last step to read below, so the hops and the command stay
  // at their defaults.
  if (t.step_count <= 0 || t.steps == nullptr) return target;
  const kestrel_path_step_t &start = *t.steps[0];
  target.from_button = start.button != 0;
  // The start is the target's `from`, a hop of its own only when a button
  // of it took the way on.
  for (int32_t i = target.from_button ? 0 : 1; i < t.step_count; ++i) {
    const kestrel_path_step_t &s = *t.steps[i];
    std::string hop = step_name(s);
    if (s.button != 0) hop += "'s button " + std::to_string(s.button);
    target.through.push_back(hop);
    // omitted_after is an index into the steps, so it is compared with i and not with the number
    // of hops pushed, which is one behind when the start is left out.
    if (t.omitted > 0 && i == t.omitted_after)
      target.through.push_back(std::to_string(t.omitted) + " more chains");
  }
  // The command shown is the last step's, the one that finally reaches the title. Its bytes are
  // copied into the type kestrel_cmd_text takes, and must fit there.
  vm_cmd_t command;
  std::copy(std::begin(t.steps[t.step_count - 1]->command),
            std::end(t.steps[t.step_count - 1]->command), command.bytes);
  char text[96];
  kestrel_cmd_text(&command, text, sizeof text);
  target.command = text;
  return target;
}

// The test for cells comes first because a title with none has no repeats either and could
// otherwise pass.
bool sound(const TitleEvidence &e) {
  return !e.cells.empty() && e.in_disc_order && e.repeats.empty();
}

// Builds the reasons as sentence parts in a fixed order: how the title was reached or why jumps
// did not decide, how it plays its cells, then which other titles use them. evidence must match
// found.titles index for index.
MainFeature main_feature_words(const kestrel_disc_titles_t &found,
                               const std::vector<TitleEvidence> &evidence,
                               const std::vector<JumpTarget> &targets) {
  MainFeature main;
  const kestrel_main_feature_t *choice = found.main_feature;
  if (choice == nullptr || choice->rule == KESTREL_MAIN_NONE || choice->title == 0) {
    main.reasons = {"no title's play order can be read"};
    return main;
  }
  main.title = choice->title;
  // The titles by number: their index in the record.
  const auto index_of = [&](int number) {
    for (int32_t i = 0; i < found.title_count; ++i)
      if (found.titles[i]->number == number) return static_cast<std::size_t>(i);
    // The list's size stands for "not found", so callers compare with it before indexing.
    return evidence.size();
  };
  const auto ticks_of = [&](int number) {
    const std::size_t i = index_of(number);
    return i < evidence.size() ? found.titles[i]->ticks : -1;
  };
  main.by_jumps = choice->rule == KESTREL_MAIN_BY_JUMPS;
  if (main.by_jumps && choice->target >= 0 &&
      static_cast<std::size_t>(choice->target) < targets.size()) {
    const JumpTarget &t = targets[static_cast<std::size_t>(choice->target)];
    // A way that leaves its start by a button names it as its first hop.
    const std::size_t skip = t.from_button && !t.through.empty() ? 1 : 0;
    // With hops "the title menu's button 3" and "title set 1 menu pgc 3", skip is 1 and the reason
    // reads "the title menu's button 3 leads to it through title set 1 menu pgc 3". With the
    // button alone, nothing is left after skip and it reads "the title menu's button 3 jumps to
    // it".
    std::string reason = skip ? t.through[0] : t.from;
    reason += t.through.size() == skip ? " jumps to it" : " leads to it through ";
    for (std::size_t k = skip; k < t.through.size(); ++k)
      reason += (k > skip ? ", then " : "") + t.through[k];
    main.reasons.push_back(reason);
  }
  const std::vector<int> reached = numbers(choice->reached_count, choice->reached);
  if (main.by_jumps && reached.size() > 1)
    main.reasons.push_back("the longest of " + titles_phrase(reached) +
                           " that the jumps and buttons lead to");
  if (!main.by_jumps) {
    if (choice->passed_over != 0)
      main.reasons.push_back("title " + std::to_string(choice->passed_over) +
                             ", the longest title in disc order that first play or the title "
                             "menu leads to, lasts " +
                             clock_text(ticks_of(choice->passed_over)) +
                             ", less than half of this one's " +
                             clock_text(ticks_of(choice->longest_sound)));
    else
      main.reasons.push_back(targets.empty()
                                 ? "no jump from first play or the title menu leads to a title"
                                 : "no title that first play or the title menu leads to plays its "
                                   "cells in disc order without repeats");
    // Under this rule no title passed the disc order test, so plain length decided.
    if (choice->rule == KESTREL_MAIN_LONGEST) {
      main.reasons.push_back("no title plays its cells in disc order without repeats");
      main.reasons.push_back("the longest title");
    }
  }
  const std::size_t chosen = index_of(main.title);
  if (chosen < evidence.size() && sound(evidence[chosen])) {
    const std::size_t n = evidence[chosen].cells.size();
    main.reasons.push_back("plays its " + std::to_string(n) + (n == 1 ? " cell" : " cells") +
                           " in disc order");
    if (!main.by_jumps) main.reasons.push_back("the longest title that does");
  }
  // The titles that play its cells, and how.
  std::vector<int> duplicates, shuffles, sharing;
  for (std::size_t i = 0; i < evidence.size(); ++i) {
    if (i == chosen) continue;
    const TitleEvidence &other = evidence[i];
    const auto names = [&](const std::vector<int> &list) {
      return std::find(list.begin(), list.end(), main.title) != list.end();
    };
    const int number = found.titles[i]->number;
    // The relation is read from the other title's lists, closest first, so a title that appears in
    // several is named once, under the strongest.
    if (names(other.duplicate_of))
      duplicates.push_back(number);
    else if (names(other.shuffle_of))
      shuffles.push_back(number);
    else if (names(other.shares_cells_with))
      sharing.push_back(number);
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

}  // namespace

TitlesEvidence title_evidence(const kestrel_disc_titles_t &found) {
  TitlesEvidence out;
  for (int32_t i = 0; i < found.title_count; ++i) {
    const kestrel_title_relations_t &t = *found.titles[i];
    TitleEvidence e;
    e.cells = numbers(t.cell_count, t.cells);
    e.in_disc_order = t.in_disc_order != 0;
    e.repeats = numbers(t.repeat_count, t.repeats);
    e.duplicate_of = numbers(t.duplicate_count, t.duplicate_of);
    e.shuffle_of = numbers(t.shuffle_count, t.shuffle_of);
    e.shares_cells_with = numbers(t.sharing_count, t.shares_cells_with);
    e.plays = numbers(t.plays_count, t.plays);
    e.sectors = t.sectors;
    out.titles.push_back(std::move(e));
  }
  for (int32_t i = 0; i < found.target_count; ++i)
    out.targets.push_back(target_words(*found.targets[i]));
  // Must follow both loops: the choice's target is an index into out.targets, and title numbers
  // are resolved to indexes in out.titles.
  out.main_feature = main_feature_words(found, out.titles, out.targets);
  out.longest_title = found.longest_title;
  return out;
}

}  // namespace kestrel::tool
