// kestrel: a command-line window on libkestrel.  Run `kestrel --help`, or
// `kestrel COMMAND --help`, for the commands and their arguments.
//
// The tool's groups, from the top down; each uses only the library and the
// groups below it:
//
// 1. main.cpp: the app, -v, the errors and the exit statuses.  Each command
//    adds itself in a setup function beside its work (command_line.h lists
//    them, with what they share).
// 2. The commands, none of which uses another:
//    - those that describe a disc: describe.cpp (open, volume, files, cat,
//      id, titles, nav, dump, info) with info_output.cpp (info's text and
//      JSON), chapters.cpp, and commands_command.cpp (the `commands` command:
//      the library's navigation-command decoder, in words);
//    - backup.cpp, over its copier layers: backup_plan (which files, where
//      they lie), backup_copy (reads, writes, the kernel's copy),
//      backup_rescue (the passes over failing blocks), backup_map (the map
//      file), backup_report and damage_places (what unread blocks hit);
//    - scan.cpp (a title's sub-pictures, forced or not) over
//      subpicture_units (the units read from packs, without libav);
//    - the title writers, extract.cpp here and rip and subtitles in the av
//      module, on one skeleton: title_writer (outputs checked, the disc and
//      the title, signals, progress, files under temporary names),
//      title_request (what is asked, opened) and title_blocks (the title's
//      blocks, damage named where it stops them);
//    - the av module kestrel-av.so: rip.cpp and subtitles.cpp over
//      rip_input (libavformat reading the title), rip_tracks, rip_time and
//      vobsub, entered through av_entry.cpp.  av_module.cpp loads it on
//      first use and holds rip's and subtitles' setups.  The module calls the
//      executable's code (which exports kestrel::*, exported.list), never the
//      other way.
// 3. What the disc's records mean, gathered for the commands: disc_info
//    (titles, chapters, streams, menus as plain values), title_evidence
//    (titles compared, the main feature) and scrambled (a pack's scrambling
//    bits; a title set's sampled; the line of a scrambled title).
// 4. Shared helpers: tool (Failure, opening a disc, the library's messages,
//    text), handles.h, output_file (temporary files, signals, refusing to
//    write over the disc), progress, languages.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <new>
#include <string>

#include "command_line.h"
#include "tool.h"

int main(int argc, char **argv) {
  using namespace kestrel::tool;
  CLI::App app{
      "Reads DVD-Video discs: a disc image, a block device, or a directory holding "
      "VIDEO_TS.",
      "kestrel"};
  app.set_version_flag("--version", "kestrel " KESTREL_VERSION_STRING);
  app.require_subcommand(1);
  app.fallthrough(false);

  // -v goes before or after the command: `kestrel -v info DISC` or
  // `kestrel info -v DISC`.
  CommandLine line;
  app.add_flag("-v,--verbose", line.verbose, kVerboseHelp);

  // In the order --help lists them.
  for (const auto setup :
       {setup_info, setup_chapters, setup_backup, setup_extract, setup_rip, setup_subtitles,
        setup_scan, setup_open, setup_volume, setup_files, setup_cat, setup_id, setup_titles,
        setup_commands, setup_nav, setup_dump})
    setup(app, line);

  // CLI11 would take an unknown command for a stray argument and ask for a
  // command; name it instead.
  const auto known = [&](const std::string &name) {
    return !app.get_subcommands([&](CLI::App *command) { return command->get_name() == name; })
                .empty();
  };
  if (argc > 1 && argv[1][0] != '-' && !known(argv[1])) {
    std::fprintf(stderr, "Unknown command: %s\nRun with --help for more information.\n", argv[1]);
    return kUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &error) {
    // Help and version are successes; everything else is a usage error.
    const int status = app.exit(error);
    return status == 0 ? kSuccess : kUsage;
  }
  show_library_messages(line.verbose);
  try {
    return line.run();
  } catch (const Failure &failure) {
    std::fprintf(stderr, "kestrel: %s\n", failure.what());
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "kestrel: out of memory\n");
  }
  return kFailure;
}
