/*
 * libkestrel: a reader of DVD-Video discs.  This header includes the whole
 * public interface.
 */
#ifndef KESTREL_KESTREL_H
#define KESTREL_KESTREL_H

#include "kestrel/api.h"
#include "kestrel/bitreader.h"
#include "kestrel/commands.h"
#include "kestrel/disc_reader.h"
#include "kestrel/disc_titles.h"
#include "kestrel/ifo_print.h"
#include "kestrel/ifo_read.h"
#include "kestrel/ifo_types.h"
#include "kestrel/nav_print.h"
#include "kestrel/nav_read.h"
#include "kestrel/nav_types.h"
#include "kestrel/program_chains.h"
#include "kestrel/sector_places.h"
#include "kestrel/time.h"
#include "kestrel/title_info.h"
#include "kestrel/title_stream.h"
#include "kestrel/udf.h"
#include "kestrel/version.h"

#endif /* KESTREL_KESTREL_H */
