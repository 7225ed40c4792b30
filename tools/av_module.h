// The commands that use libavformat and libavcodec (rip, subtitles) live in a
// module of their own, kestrel-av.so, which the tool loads on their first
// use: every other command starts without libav and the hundred-odd
// libraries it brings in.  The module calls back into the tool's shared code
// (the executable exports it), so a Failure thrown there reaches main's
// handlers like any other.  Their command line is the tool's, in
// av_module.cpp (setup_rip, setup_subtitles): only their work is here.
#pragma once

#include <cstddef>

#include "title_request.h"

namespace kestrel::tool {

// What the module hands the tool: its commands, and what it was built
// against, checked before any of them runs.
struct AvCommands {
  const char *version;       // KESTREL_VERSION_STRING of the module's build
  std::size_t request_size;  // sizeof(TitleRequest) of the module's build
  int (*rip)(const TitleRequest &request);
  int (*subtitles)(const TitleRequest &request);
};

// The module's commands (rip.cpp, subtitles.cpp).  A title to one Matroska
// file (no menu): output FILE.mkv, or title-NN.mkv.
int cmd_rip(const TitleRequest &options);
// A title's sub-pictures as VobSub: BASE.idx and BASE.sub (BASE from
// options.output, title-NN by default).
int cmd_subtitles(const TitleRequest &options);

// The module's one entry point; its C name is what the tool looks up.
#define KESTREL_AV_ENTRY "kestrel_av_commands"
using AvEntry = const AvCommands *(*)();

// Load the module (once) and run its command; a module that is missing or
// does not fit this tool throws Failure: "rip needs its module PATH: why".
int run_rip(const TitleRequest &request);
int run_subtitles(const TitleRequest &request);

}  // namespace kestrel::tool
