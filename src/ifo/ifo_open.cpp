// ifoOpen, ifoOpenVMGI, ifoOpenVTSI and ifoClose: an information file opened,
// checked and read table by table, with its backup standing in where the file
// cannot be read whole.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "file/disc_names.h"
#include "ifo/ifo_internal.h"
#include "ifo/ifo_reading.h"
#include "kestrel/ifo_read.h"
#include "util/diagnostics.h"
#include "util/handles.h"

namespace kestrel {
namespace {

IfoPtr new_handle() {
  return IfoPtr(static_cast<ifo_file_t *>(std::calloc(1, sizeof(ifo_file_t))));
}

// Opens the information file of a title, or its backup when the file itself
// does not open.
disc_file_t *open_information_file(disc_reader_t *reader, int title, bool *backup) {
  *backup = false;
  if (disc_file_t *file = DVDOpenFile(reader, title, READ_DOMAIN_IFO)) return file;
  *backup = true;
  return DVDOpenFile(reader, title, READ_DOMAIN_BUP);
}

// The file name shown in messages: at most 12 characters, longer names cut.
std::string message_name(int title, read_domain_t domain) {
  return disc_file_name(title, domain).substr(0, 12);
}

// The tables of each kind of file, in the order they are read.  A required
// table that fails rejects the file; the others are left out when they are
// absent or invalid.  A table that could not be read (the medium or the
// machine failed, not the disc's contents) sends the reader to the backup.
struct TableStep {
  int (*read)(ifo_file_t *);
  void (*release)(ifo_file_t *);
  bool required;
  const char *name;
};

constexpr TableStep kManagerTables[] = {
    {ifoRead_FP_PGC, ifoFree_FP_PGC, true, "FP_PGC"},
    {ifoRead_TT_SRPT, ifoFree_TT_SRPT, true, "TT_SRPT"},
    {ifoRead_PGCI_UT, ifoFree_PGCI_UT, false, "PGCI_UT"},
    {ifoRead_PTL_MAIT, ifoFree_PTL_MAIT, false, "PTL_MAIT"},
    {ifoRead_VTS_ATRT, ifoFree_VTS_ATRT, true, "VTS_ATRT"},
    {ifoRead_TXTDT_MGI, ifoFree_TXTDT_MGI, false, "TXTDT_MGI"},
    {ifoRead_C_ADT, ifoFree_C_ADT, false, "C_ADT"},
    {ifoRead_VOBU_ADMAP, ifoFree_VOBU_ADMAP, false, "VOBU_ADMAP"},
};

constexpr TableStep kTitleSetTables[] = {
    {ifoRead_VTS_PTT_SRPT, ifoFree_VTS_PTT_SRPT, true, "VTS_PTT_SRPT"},
    {ifoRead_PGCIT, ifoFree_PGCIT, true, "PGCIT"},
    {ifoRead_PGCI_UT, ifoFree_PGCI_UT, false, "PGCI_UT"},
    {ifoRead_VTS_TMAPT, ifoFree_VTS_TMAPT, false, "VTS_TMAPT"},
    {ifoRead_C_ADT, ifoFree_C_ADT, false, "C_ADT"},
    {ifoRead_VOBU_ADMAP, ifoFree_VOBU_ADMAP, false, "VOBU_ADMAP"},
    {ifoRead_TITLE_C_ADT, ifoFree_TITLE_C_ADT, true, "TITLE_C_ADT"},
    {ifoRead_TITLE_VOBU_ADMAP, ifoFree_TITLE_VOBU_ADMAP, true, "TITLE_VOBU_ADMAP"},
};

// How the tables of one file read: all of them; all but optional tables that
// could not be read (named in `omitted`); not at all; or not within the
// file's budget.
enum class Parse { Complete, Partial, Failed, OverBudget };

struct Parsed {
  IfoPtr handle;
  std::string name;  // for messages: VIDEO_TS.IFO, VTS_01_0.BUP, ...
  bool opened = false;
  Parse result = Parse::Failed;
  std::vector<const char *> omitted;
};

template <std::size_t N>
Parse read_tables(ifo_file_t *ifofile, const TableStep (&steps)[N],
                  std::vector<const char *> &omitted) {
  table_reading_t &t = ifofile->file->tables;
  for (const TableStep &step : steps) {
    t.failed = false;
    const bool read = step.read(ifofile) != 0;
    if (t.over_budget || t.over_reader_budget) return Parse::OverBudget;
    if (!t.failed && (read || !step.required)) continue;
    if (step.required) return Parse::Failed;
    // A table that failed to read may have kept what it read before the
    // failure: it goes whole or not at all.
    step.release(ifofile);
    omitted.push_back(step.name);
  }
  return omitted.empty() ? Parse::Complete : Parse::Partial;
}

// The kind of file follows its identifier, not the title number.  All the
// tables of one open share the file's budget.
Parse parse(ifo_file_t *ifofile, std::vector<const char *> &omitted) {
  table_reading_t &t = ifofile->file->tables;
  t = table_reading_t{};
  t.in_open = true;
  Parse result = Parse::Failed;
  if (read_vmgi_mat(ifofile))
    result = read_tables(ifofile, kManagerTables, omitted);
  else if (read_vtsi_mat(ifofile))
    result = read_tables(ifofile, kTitleSetTables, omitted);
  else if (t.over_budget || t.over_reader_budget)
    result = Parse::OverBudget;
  t.in_open = false;
  return result;
}

Parsed open_and_parse(disc_reader_t *reader, int title, read_domain_t domain) {
  Parsed p;
  p.name = message_name(title, domain);
  p.handle = new_handle();
  if (!p.handle) return p;
  p.handle->file = DVDOpenFile(reader, title, domain);
  if (p.handle->file == nullptr) return p;
  p.opened = true;
  p.result = parse(p.handle.get(), p.omitted);
  report_held_back(p.handle->file, p.name.c_str());
  if (p.result == Parse::OverBudget && p.handle->file->tables.over_reader_budget)
    report(reader->log, KESTREL_LOG_WARN,
           "libkestrel: %s would take the tables of the information files open on this disc past "
           "%llu bytes.\n",
           p.name.c_str(), static_cast<unsigned long long>(kReaderTableCeiling));
  else if (p.result == Parse::OverBudget)
    report(reader->log, KESTREL_LOG_WARN,
           "libkestrel: %s claims tables larger than %llu bytes, more than a file of its size "
           "can hold.\n",
           p.name.c_str(), static_cast<unsigned long long>(table_budget(p.handle->file)));
  return p;
}

// Hands over a file whose optional tables were partly left out, saying which.
ifo_file_t *with_omissions(Parsed &p) {
  for (const char *table : p.omitted)
    report(log_of(p.handle.get()), KESTREL_LOG_ERROR,
           "libkestrel: Read error in %s of %s, and its backup did not read either: the table "
           "is left out.\n",
           table, p.name.c_str());
  return p.handle.release();
}

ifo_file_t *open_complete(disc_reader_t *reader, int title) {
  Parsed first = open_and_parse(reader, title, READ_DOMAIN_IFO);
  if (first.opened && first.result == Parse::Complete) return first.handle.release();

  // The information file did not open, or has a fault: the backup may be
  // whole.  Its own failures are the ones reported.
  Parsed backup = open_and_parse(reader, title, READ_DOMAIN_BUP);
  if (backup.opened && backup.result == Parse::Complete) return backup.handle.release();
  if (first.opened && first.result == Parse::Partial) return with_omissions(first);
  if (!backup.opened) {
    report(reader->log, KESTREL_LOG_ERROR, "libkestrel: Can't open file %s.\n",
           backup.name.c_str());
    return nullptr;
  }
  if (backup.result == Parse::Partial) return with_omissions(backup);
  report(reader->log, KESTREL_LOG_ERROR, "libkestrel: Invalid IFO for title %d (%s).\n", title,
         backup.name.c_str());
  return nullptr;
}

ifo_file_t *open_manager(disc_reader_t *reader) {
  IfoPtr ifofile = new_handle();
  if (!ifofile) return nullptr;
  bool backup = false;
  ifofile->file = open_information_file(reader, 0, &backup);
  if (ifofile->file == nullptr) {
    report(reader->log, KESTREL_LOG_ERROR, "libkestrel: Can't open file VIDEO_TS.IFO.\n");
    return nullptr;
  }
  if (!read_vmgi_mat(ifofile.get())) {
    report(reader->log, KESTREL_LOG_ERROR,
           "libkestrel,ifoOpenVMGI(): Invalid main menu IFO (VIDEO_TS.IFO).\n");
    return nullptr;
  }
  return ifofile.release();
}

ifo_file_t *open_title_set(disc_reader_t *reader, int title) {
  IfoPtr ifofile = new_handle();
  if (!ifofile) return nullptr;
  if (title < 1 || title > 99) {
    report(reader->log, KESTREL_LOG_ERROR, "libkestrel: ifoOpenVTSI invalid title (%d).\n", title);
    return nullptr;
  }
  bool backup = false;
  ifofile->file = open_information_file(reader, title, &backup);
  if (ifofile->file == nullptr) {
    report(reader->log, KESTREL_LOG_ERROR, "libkestrel: Can't open file VTS_%02d_0.IFO.\n", title);
    return nullptr;
  }
  if (!read_vtsi_mat(ifofile.get()) || ifofile->vtsi_mat == nullptr) {
    report(reader->log, KESTREL_LOG_ERROR,
           "libkestrel: Invalid IFO for title %d (VTS_%02d_0.IFO).\n", title, title);
    return nullptr;
  }
  return ifofile.release();
}

}  // namespace
}  // namespace kestrel

using namespace kestrel;

extern "C" {

// A null reader fails as it does everywhere else: nothing to open, no
// logger to tell, so no message.
ifo_file_t *ifoOpen(disc_reader_t *reader, int title) {
  if (reader == nullptr || called_from_logger(reader, "ifoOpen")) return nullptr;
  try {
    return open_complete(reader, title);
  } catch (...) {
    return nullptr;
  }
}

ifo_file_t *ifoOpenVMGI(disc_reader_t *reader) {
  if (reader == nullptr || called_from_logger(reader, "ifoOpenVMGI")) return nullptr;
  try {
    return open_manager(reader);
  } catch (...) {
    return nullptr;
  }
}

ifo_file_t *ifoOpenVTSI(disc_reader_t *reader, int title) {
  if (reader == nullptr || called_from_logger(reader, "ifoOpenVTSI")) return nullptr;
  try {
    return open_title_set(reader, title);
  } catch (...) {
    return nullptr;
  }
}

void ifoClose(ifo_file_t *ifofile) {
  if (ifofile == nullptr || refused_from_logger(ifofile, "ifoClose")) return;
  ifoFree_VOBU_ADMAP(ifofile);
  ifoFree_TITLE_VOBU_ADMAP(ifofile);
  ifoFree_C_ADT(ifofile);
  ifoFree_TITLE_C_ADT(ifofile);
  ifoFree_TXTDT_MGI(ifofile);
  ifoFree_VTS_ATRT(ifofile);
  ifoFree_PTL_MAIT(ifofile);
  ifoFree_PGCI_UT(ifofile);
  ifoFree_TT_SRPT(ifofile);
  ifoFree_FP_PGC(ifofile);
  ifoFree_PGCIT(ifofile);
  ifoFree_VTS_PTT_SRPT(ifofile);
  ifoFree_VTS_TMAPT(ifofile);
  std::free(ifofile->vmgi_mat);
  ifofile->vmgi_mat = nullptr;
  std::free(ifofile->vtsi_mat);
  ifofile->vtsi_mat = nullptr;
  DVDCloseFile(ifofile->file);
  ifofile->file = nullptr;
  std::free(ifofile);
}

}  // extern "C"
