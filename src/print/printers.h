// The printing layer: human-readable dumps of information files and
// navigation packets.  Every printer writes through a FILE * it is given, so
// that the tool and the tests can send a dump anywhere; the public printers
// pass standard output.  The layer reads the records that the layers below
// produce and opens nothing but through ifoOpen.
//
// The texts are the dump format callers see: labels, the spaces that align
// values, and the requests to report codes without a meaning are printed
// exactly as they stand.
#pragma once

#include <cstdio>

#include "kestrel/disc_reader.h"
#include "kestrel/ifo_types.h"
#include "kestrel/nav_types.h"

namespace kestrel {

// A playing time: "hh:mm:ss.ff @ rate fps", no line break.
void print_time(std::FILE *out, const bcd_time_t *time);

// Stream attributes, each as one run of words without a line break.
void dump_video_attr(std::FILE *out, const video_attr_t *attr);
void dump_audio_attr(std::FILE *out, const audio_attr_t *attr);
void dump_subp_attr(std::FILE *out, const subp_attr_t *attr);

// The structured tables of an information file; each ends the lines it
// starts.  A null program chain prints "None".
void dump_pgc(std::FILE *out, const pgc_t *pgc);
void dump_command(std::FILE *out, int index, const vm_cmd_t *command);
void dump_pgcit(std::FILE *out, const pgcit_t *pgcit, bool menu);
void dump_pgci_ut(std::FILE *out, const pgci_ut_t *pgci_ut);
void dump_c_adt(std::FILE *out, const c_adt_t *c_adt);
void dump_vobu_admap(std::FILE *out, const vobu_admap_t *map);

// The whole dump of one information file (ifo_print); the open failure goes
// to `err`.
void print_ifo(std::FILE *out, std::FILE *err, disc_reader_t *reader, int title);

// The navigation packets, one labelled value per line; the DSI dump ends
// without a final line break.
void print_pci(std::FILE *out, const pci_t *pci);
void print_dsi(std::FILE *out, const dsi_t *dsi);

}  // namespace kestrel
