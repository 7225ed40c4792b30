// The names of a disc's files, in the one place that makes them.
//
// VIDEO_TS holds, for the video manager (title 0), VIDEO_TS.IFO, its backup
// VIDEO_TS.BUP and the menu video objects VIDEO_TS.VOB; and for each title set
// nn, VTS_nn_0.IFO, VTS_nn_0.BUP, the menu video objects VTS_nn_0.VOB and the
// title video objects in up to nine parts, VTS_nn_1.VOB to VTS_nn_9.VOB.
#pragma once

#include <string>

#include "kestrel/disc_reader.h"

namespace kestrel {

// The name of a title's file of a domain, as VIDEO_TS lists it; `part` (1 to
// 9) picks a part of the title video objects.
std::string disc_file_name(int title, read_domain_t domain, int part = 0);

// The same file's path on the disc's file system: /VIDEO_TS/NAME.
std::string disc_file_path(int title, read_domain_t domain, int part = 0);

}  // namespace kestrel
