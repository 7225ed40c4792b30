// An information file's program chains as records, and the menu an entry
// chain is: the one home of the menu kinds' numbers and names.
#include "kestrel/program_chains.h"

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "file/file_handle.h"
#include "io/disc_reader.h"
#include "util/diagnostics.h"

namespace {

// The tree one kestrel_chains_t hands out, kept whole in one object so that
// one delete releases it.
struct ChainsHolder : kestrel_chains_t {
  // The unique_ptr vectors own the records and the plain pointer vectors are the arrays the C side
  // reads. A record keeps its address when its owning vector grows, so the pointers stay good.
  std::vector<std::unique_ptr<kestrel_menu_chain_t>> menu_chains;
  std::vector<std::unique_ptr<kestrel_menu_unit_t>> units_held;
  std::vector<std::vector<const kestrel_menu_chain_t *>> unit_chains;
  std::vector<std::vector<int32_t>> unit_kinds;
  std::vector<const kestrel_menu_unit_t *> unit_list;
  std::vector<std::unique_ptr<kestrel_title_chain_t>> title_chains_held;
  std::vector<const kestrel_title_chain_t *> title_chain_list;
  std::vector<std::unique_ptr<kestrel_title_entry_t>> titles_held;
  std::vector<const kestrel_title_entry_t *> title_list;
};

// A chain without cell playback records counts as no cells, whatever number it stores.
int32_t cells_of(const pgc_t *pgc) {
  return pgc != nullptr && pgc->cell_playback != nullptr ? pgc->nr_of_cells : 0;
}

// Works in two passes: the first fills each unit's kinds and chains, the second points the units
// at the finished arrays.
void add_menus(ChainsHolder &h, const pgci_ut_t &table) {
  const int units = table.lu != nullptr ? table.nr_of_lus : 0;
  // Both outer vectors get their full size here and do not grow again, so the `kinds` reference
  // taken below and the data pointers handed out later stay valid.
  h.unit_chains.resize(static_cast<std::size_t>(units));
  h.unit_kinds.resize(static_cast<std::size_t>(units));
  // Units that name one table share its record: the first is its owner.
  std::map<const pgcit_t *, int> owners;
  for (int u = 0; u < units; ++u) {
    const pgci_lu_t &lu = table.lu[u];
    auto unit = std::make_unique<kestrel_menu_unit_t>();
    unit->size = sizeof(kestrel_menu_unit_t);
    unit->number = u + 1;
    // The code packs two letters, high byte first: 0x656E gives 'e' and 'n'. Unless both are ASCII
    // letters, the language stays all zeros from make_unique.
    const char first = static_cast<char>(lu.lang_code >> 8),
               second = static_cast<char>(lu.lang_code);
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (letter(first) && letter(second)) {
      unit->language[0] = first;
      unit->language[1] = second;
    }
    std::vector<int32_t> &kinds = h.unit_kinds[static_cast<std::size_t>(u)];
    // A unit without a table never looks for an owner and never becomes one, so two such units do
    // not count as sharing.
    const auto owner = lu.pgcit != nullptr ? owners.find(lu.pgcit) : owners.end();
    if (owner != owners.end()) {
      // If units 1 and 3 name one table, unit 3 gets shares 1 and a copy of unit 1's kinds, but
      // its own chain list stays empty. The owner always comes earlier in the loop, so its kinds
      // are complete.
      unit->shares = owner->second + 1;
      kinds = h.unit_kinds[static_cast<std::size_t>(owner->second)];
    } else {
      if (lu.pgcit != nullptr) owners.emplace(lu.pgcit, u);
      const pgcit_t *chains = lu.pgcit;
      const int count =
          chains != nullptr && chains->pgci_srp != nullptr ? chains->nr_of_pgci_srp : 0;
      for (int c = 0; c < count; ++c) {
        const pgci_srp_t &srp = chains->pgci_srp[c];
        auto chain = std::make_unique<kestrel_menu_chain_t>();
        chain->size = sizeof(kestrel_menu_chain_t);
        chain->number = c + 1;
        chain->entry_id = srp.entry_id;
        chain->kind = kestrel_menu_kind(srp.entry_id);
        chain->cells = cells_of(srp.pgc);
        chain->pgc = srp.pgc;
        // Kinds are listed once each, in the order their first entry chain appears.
        if (chain->kind != KESTREL_MENU_NONE &&
            std::find(kinds.begin(), kinds.end(), chain->kind) == kinds.end())
          kinds.push_back(chain->kind);
        h.unit_chains[static_cast<std::size_t>(u)].push_back(chain.get());
        h.menu_chains.push_back(std::move(chain));
      }
    }
    h.units_held.push_back(std::move(unit));
  }
  // Pointers into the inner vectors are taken only now, since a push_back in the first pass could
  // have moved their storage.
  for (int u = 0; u < units; ++u) {
    kestrel_menu_unit_t &unit = *h.units_held[static_cast<std::size_t>(u)];
    const auto &kinds = h.unit_kinds[static_cast<std::size_t>(u)];
    const auto &chains = h.unit_chains[static_cast<std::size_t>(u)];
    unit.kind_count = static_cast<int32_t>(kinds.size());
    unit.kinds = kinds.data();
    unit.chain_count = static_cast<int32_t>(chains.size());
    unit.chains = chains.data();
    h.unit_list.push_back(&unit);
  }
}

void add_title_chains(ChainsHolder &h, const pgcit_t &table) {
  const int count = table.pgci_srp != nullptr ? table.nr_of_pgci_srp : 0;
  for (int c = 0; c < count; ++c) {
    const pgci_srp_t &srp = table.pgci_srp[c];
    auto chain = std::make_unique<kestrel_title_chain_t>();
    chain->size = sizeof(kestrel_title_chain_t);
    chain->number = c + 1;
    // The top bit marks an entry chain and the low seven bits give the title within the set: 0x81
    // gives entry 1, set_title 1.
    chain->entry = srp.entry_id >> 7;
    chain->set_title = srp.entry_id & 0x7F;
    chain->cells = cells_of(srp.pgc);
    chain->pgc = srp.pgc;
    h.title_chain_list.push_back(chain.get());
    h.title_chains_held.push_back(std::move(chain));
  }
}

void add_titles(ChainsHolder &h, const tt_srpt_t &table) {
  // A disc holds at most 99 titles, whatever a damaged count says.
  const int count = table.title != nullptr ? std::min<int>(table.nr_of_srpts, 99) : 0;
  for (int t = 0; t < count; ++t) {
    const title_info_t &info = table.title[t];
    auto entry = std::make_unique<kestrel_title_entry_t>();
    entry->size = sizeof(kestrel_title_entry_t);
    entry->number = t + 1;
    entry->title_set = info.title_set_nr;
    entry->set_title = info.vts_ttn;
    entry->angles = info.nr_of_angles;
    h.title_list.push_back(entry.get());
    h.titles_held.push_back(std::move(entry));
  }
}

}  // namespace

extern "C" {

// Only an entry chain, with the top bit set, can be a menu of some kind: 0x83 is tested as kind 3,
// while 0x03 gives KESTREL_MENU_NONE. Bits 4 to 6 are ignored.
int32_t kestrel_menu_kind(uint8_t entry_id) {
  const int32_t kind = entry_id & 0x0F;
  return (entry_id & 0x80) != 0 && kind >= KESTREL_MENU_TITLE && kind <= KESTREL_MENU_CHAPTER
             ? kind
             : KESTREL_MENU_NONE;
}

// The names stand in the order of the kind constants, counted from KESTREL_MENU_TITLE. Any other
// number, KESTREL_MENU_NONE included, gives null.
const char *kestrel_menu_kind_name(int32_t kind) {
  static const char *const kNames[] = {"title", "root", "subpicture", "audio", "angle", "chapter"};
  if (kind < KESTREL_MENU_TITLE || kind > KESTREL_MENU_CHAPTER) return nullptr;
  return kNames[kind - KESTREL_MENU_TITLE];
}

// The records borrow their pgc pointers from `ifo`, so it must stay open as long as the result is
// used. A table that is absent gives an empty list, not a failure.
kestrel_chains_t *kestrel_ifo_chains(const ifo_file_t *ifo) {
  if (ifo == nullptr) return nullptr;
  try {
    auto h = std::make_unique<ChainsHolder>();
    kestrel_chains_t &c = *h;
    // Assigning through the base reference clears the public record alone and leaves the holder's
    // vectors as they are.
    c = {};
    c.size = sizeof(kestrel_chains_t);
    c.first_play = ifo->first_play_pgc;
    if (ifo->pgci_ut != nullptr) add_menus(*h, *ifo->pgci_ut);
    if (ifo->vts_pgcit != nullptr) add_title_chains(*h, *ifo->vts_pgcit);
    if (ifo->tt_srpt != nullptr) add_titles(*h, *ifo->tt_srpt);
    // The counts and arrays are published after all the add steps, when the lists no longer grow.
    c.unit_count = static_cast<int32_t>(h->unit_list.size());
    c.units = h->unit_list.data();
    c.title_chain_count = static_cast<int32_t>(h->title_chain_list.size());
    c.title_chains = h->title_chain_list.data();
    c.title_count = static_cast<int32_t>(h->title_list.size());
    c.titles = h->title_list.data();
    return h.release();
  } catch (const std::bad_alloc &) {
    // The reader's own log is used when the file leads to one, otherwise standard error. The
    // half-built holder has already been released by unwinding.
    const kestrel::log_sink_t &log = ifo->file != nullptr && ifo->file->reader != nullptr
                                         ? ifo->file->reader->log
                                         : kestrel::kStandardError;
    kestrel::report(log, KESTREL_LOG_ERROR,
                    "libkestrel: Out of memory listing an information file's program chains.\n");
    return nullptr;
  }
}

// The cast back to the holder is needed: the public record has no virtual destructor, and the
// vectors must be freed with it. Null is accepted.
void kestrel_chains_free(kestrel_chains_t *chains) { delete static_cast<ChainsHolder *>(chains); }

}  // extern "C"
