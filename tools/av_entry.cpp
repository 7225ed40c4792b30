// The entry point of the kestrel-av module: the table of the commands that
// need libav.  The commands themselves keep their place in rip.cpp and
// subtitles.cpp.
#include "av_module.h"
#include "kestrel/version.h"

extern "C" __attribute__((visibility("default"))) const kestrel::tool::AvCommands *
kestrel_av_commands() {
  static constexpr kestrel::tool::AvCommands commands{
      KESTREL_VERSION_STRING, sizeof(kestrel::tool::TitleRequest), kestrel::tool::cmd_rip,
      kestrel::tool::cmd_subtitles};
  return &commands;
}
