/*
 * libkestrel: opening information files and reading their tables.
 *
 * ifoOpen reads every table of a video manager (title 0) or title set
 * (1 to 99) information file, falling back to the .BUP backup.  ifoOpenVMGI
 * and ifoOpenVTSI read only the management table; the ifoRead_* functions
 * complete such a handle table by table and return 1 on success, 0 on
 * failure.  Every table is released by ifoClose or by its ifoFree_* function,
 * which leaves the member null.
 */
#ifndef KESTREL_IFO_READ_H
#define KESTREL_IFO_READ_H

#include "kestrel/api.h"
#include "kestrel/disc_reader.h"
#include "kestrel/ifo_types.h"

KESTREL_BEGIN_DECLS

KESTREL_API ifo_file_t *ifoOpen(disc_reader_t *reader, int title);
KESTREL_API ifo_file_t *ifoOpenVMGI(disc_reader_t *reader);
KESTREL_API ifo_file_t *ifoOpenVTSI(disc_reader_t *reader, int title);
KESTREL_API void ifoClose(ifo_file_t *ifofile);

KESTREL_API int ifoRead_TT_SRPT(ifo_file_t *ifofile);
KESTREL_API void ifoFree_TT_SRPT(ifo_file_t *ifofile);
KESTREL_API int ifoRead_VTS_PTT_SRPT(ifo_file_t *ifofile);
KESTREL_API void ifoFree_VTS_PTT_SRPT(ifo_file_t *ifofile);

KESTREL_API int ifoRead_FP_PGC(ifo_file_t *ifofile);
KESTREL_API void ifoFree_FP_PGC(ifo_file_t *ifofile);
KESTREL_API int ifoRead_PGCIT(ifo_file_t *ifofile);
KESTREL_API void ifoFree_PGCIT(ifo_file_t *ifofile);
KESTREL_API int ifoRead_PGCI_UT(ifo_file_t *ifofile);
KESTREL_API void ifoFree_PGCI_UT(ifo_file_t *ifofile);

KESTREL_API int ifoRead_C_ADT(ifo_file_t *ifofile);
KESTREL_API void ifoFree_C_ADT(ifo_file_t *ifofile);
KESTREL_API int ifoRead_TITLE_C_ADT(ifo_file_t *ifofile);
KESTREL_API void ifoFree_TITLE_C_ADT(ifo_file_t *ifofile);
KESTREL_API int ifoRead_VOBU_ADMAP(ifo_file_t *ifofile);
KESTREL_API void ifoFree_VOBU_ADMAP(ifo_file_t *ifofile);
KESTREL_API int ifoRead_TITLE_VOBU_ADMAP(ifo_file_t *ifofile);
KESTREL_API void ifoFree_TITLE_VOBU_ADMAP(ifo_file_t *ifofile);

KESTREL_API int ifoRead_PTL_MAIT(ifo_file_t *ifofile);
KESTREL_API void ifoFree_PTL_MAIT(ifo_file_t *ifofile);
KESTREL_API int ifoRead_VTS_ATRT(ifo_file_t *ifofile);
KESTREL_API void ifoFree_VTS_ATRT(ifo_file_t *ifofile);
KESTREL_API int ifoRead_VTS_TMAPT(ifo_file_t *ifofile);
KESTREL_API void ifoFree_VTS_TMAPT(ifo_file_t *ifofile);
KESTREL_API int ifoRead_TXTDT_MGI(ifo_file_t *ifofile);
KESTREL_API void ifoFree_TXTDT_MGI(ifo_file_t *ifofile);

KESTREL_END_DECLS

#endif /* KESTREL_IFO_READ_H */
