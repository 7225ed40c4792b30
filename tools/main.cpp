// kestrel: a command-line window on libkestrel.  Run `kestrel --help`, or
// `kestrel COMMAND --help`, for the commands and their arguments.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <string>

#include "av_module.h"
#include "backup.h"
#include "commands.h"
#include "tool.h"

namespace {

using namespace kestrel::tool;

// A title set number as the library counts them: 0 is the video manager.
const CLI::Range kTitleSet(0, 99);

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{
      "Reads DVD-Video discs: a disc image, a block device, or a directory holding "
      "VIDEO_TS.",
      "kestrel"};
  app.set_version_flag("--version", "kestrel " KESTREL_VERSION_STRING);
  app.require_subcommand(1);
  app.fallthrough(false);

  // -v goes before or after the command: `kestrel -v info DISC` or
  // `kestrel info -v DISC`.
  bool verbose = false;
  constexpr const char *kVerboseHelp =
      "show the library's own messages, each with its level, on standard error";
  app.add_flag("-v,--verbose", verbose, kVerboseHelp);

  std::function<int()> run;
  std::string disc;
  int set = 0;
  const auto disc_argument = [&](CLI::App *command) {
    command->add_option("DISC", disc, "the disc: an image, a device or a directory")->required();
    command->add_flag("-v,--verbose", verbose, kVerboseHelp);
  };

  CLI::App *info = app.add_subcommand("info",
                                      "everything about a disc: labels, identifier, "
                                      "titles, chapters, streams, menus");
  disc_argument(info);
  bool json = false;
  info->add_flag("--json", json, "one JSON document (its schema is in kestrel(1))");
  int info_title = 0;
  info->add_option("--title", info_title, "show this title alone")->check(CLI::Range(1, 99));
  double min_duration = 0;
  constexpr const char *kMinDurationHelp = "leave out titles shorter than this, in seconds";
  const CLI::Validator seconds(
      [](std::string &text) -> std::string {
        char *end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || !(value >= 0 && value <= 1e9))
          return "must be a number of seconds, 0 or more";
        return "";
      },
      "SECONDS");
  info->add_option("--min-duration", min_duration, kMinDurationHelp)->check(seconds);
  info->callback([&] { run = [&] { return cmd_info(disc, json, info_title, min_duration); }; });

  CLI::App *chapters =
      app.add_subcommand("chapters", "a title's chapters as a chapter file for muxers");
  disc_argument(chapters);
  int title = 0;
  chapters->add_option("TITLE", title, "title number, as info numbers titles")
      ->required()
      ->check(CLI::Range(1, 99));
  std::string chapter_format = "ffmetadata";
  chapters
      ->add_option("--format", chapter_format,
                   "ffmetadata (ffmpeg's, the default), ogm (CHAPTERnn= lines) or xml "
                   "(Matroska chapters)")
      ->check(CLI::IsMember({"ffmetadata", "ogm", "xml"}));
  chapters->callback([&] { run = [&] { return cmd_chapters(disc, title, chapter_format); }; });

  BackupOptions backup_options;
  CLI::App *backup = app.add_subcommand(
      "backup", "copy the disc's VIDEO_TS files to OUTDIR/VIDEO_TS, byte for byte");
  disc_argument(backup);
  backup->add_option("OUTDIR", backup_options.output, "where VIDEO_TS is created")->required();
  backup
      ->add_option("--title", backup_options.title,
                   "copy only the video manager and the title set of this title")
      ->check(CLI::Range(1, 99));
  backup->add_flag("--force", backup_options.force, "replace files that exist");
  backup->add_flag("-q,--quiet", backup_options.quiet, "no progress and no summary");
  backup
      ->add_option("--retries", backup_options.retries,
                   "more passes over the blocks that still fail (default 0: each block is tried "
                   "once)")
      ->check(CLI::Range(0, 100));
  backup->add_option("--map", backup_options.map,
                     "record what is copied in this file, and go on from it when it exists");
  backup->callback([&] {
    backup_options.disc = disc;
    run = [&] { return cmd_backup(backup_options); };
  });

  const CLI::Validator chapter_check(
      [](std::string &text) {
        int first = 0;
        std::optional<int> last;
        if (parse_chapter_range(text, first, last)) return std::string();
        return "Value " + text + " is not a chapter (3) or a range (2-5, 2-)";
      },
      "A[-[B]]");
  ExtractOptions extract_options;
  CLI::App *extract = app.add_subcommand(
      "extract", "a title's or a menu's program stream, in play order, to standard output or -o");
  disc_argument(extract);
  extract->add_option("TITLE", extract_options.title, "title number, as info numbers titles")
      ->check(CLI::Range(1, 99));
  extract->add_option("--angle", extract_options.angle, "the angle to play (default 1)")
      ->check(CLI::Range(1, 9));
  std::string chapter_range, menu_coordinates;
  extract
      ->add_option("--chapters", chapter_range,
                   "one chapter (3), a range (2-5), or a chapter to the last (2-)")
      ->check(chapter_check);
  extract
      ->add_option("--menu", menu_coordinates,
                   "a menu instead of a title: SET:UNIT:PGC as info lists them (0:1:1)")
      ->check(CLI::Validator(
          [](std::string &text) {
            int a = 0, b = 0, c = 0;
            char end = 0;
            if (std::sscanf(text.c_str(), "%d:%d:%d%c", &a, &b, &c, &end) == 3 && a >= 0 &&
                a <= 99 && b >= 1 && c >= 1)
              return std::string();
            return "Value " + text + " is not SET:UNIT:PGC";
          },
          "SET:UNIT:PGC"));
  extract->add_option("-o,--output", extract_options.output, "write to this file");
  extract->add_flag("-q,--quiet", extract_options.quiet, "no progress");
  extract->add_flag("--force", extract_options.force, "replace the -o file if it exists");
  extract->callback([&] {
    extract_options.disc = disc;
    if (!menu_coordinates.empty()) {
      MenuCoordinates m;
      std::sscanf(menu_coordinates.c_str(), "%d:%d:%d", &m.set, &m.unit, &m.pgc);
      extract_options.menu = m;
      if (extract_options.title != 0)
        throw CLI::ValidationError("TITLE", "a title and --menu exclude each other");
    } else if (extract_options.title == 0) {
      throw CLI::RequiredError("TITLE (or --menu)");
    }
    if (!chapter_range.empty())
      parse_chapter_range(chapter_range, extract_options.first_chapter,
                          extract_options.last_chapter);
    run = [&] { return cmd_extract(extract_options); };
  });

  // The commands that write a title to files of their own: a title, an
  // angle, a range of chapters, where the output goes.
  const auto title_writer = [&](const char *name, const char *what, const char *output,
                                ExtractOptions &options, std::string &range,
                                int (*command)(const ExtractOptions &)) {
    CLI::App *sub = app.add_subcommand(name, what);
    disc_argument(sub);
    sub->add_option("TITLE", options.title, "title number, as info numbers titles")
        ->required()
        ->check(CLI::Range(1, 99));
    sub->add_option("--angle", options.angle, "the angle to play (default 1)")
        ->check(CLI::Range(1, 9));
    sub->add_option("--chapters", range,
                    "one chapter (3), a range (2-5), or a chapter to the last (2-)")
        ->check(chapter_check);
    sub->add_option("-o,--output", options.output, output);
    sub->add_flag("-q,--quiet", options.quiet, "no progress");
    sub->add_flag("--force", options.force, "replace files that exist");
    sub->callback([&, command] {
      options.disc = disc;
      if (!range.empty()) parse_chapter_range(range, options.first_chapter, options.last_chapter);
      run = [&, command] { return command(options); };
    });
  };
  ExtractOptions rip_options, subtitle_options;
  std::string rip_chapters, subtitle_chapters;
  title_writer("rip",
               "a title to one Matroska file: every stream, its language, chapters, losslessly",
               "the Matroska file (default title-NN.mkv)", rip_options, rip_chapters, run_rip);
  title_writer("subtitles", "a title's sub-pictures as VobSub, BASE.idx and BASE.sub",
               "BASE, the files' name without .idx or .sub (default title-NN)", subtitle_options,
               subtitle_chapters, run_subtitles);

  CLI::App *open = app.add_subcommand("open", "whether the disc opens, and in which mode");
  disc_argument(open);
  open->callback([&] { run = [&] { return cmd_open(disc); }; });

  CLI::App *volume = app.add_subcommand("volume", "the UDF volume and volume set identifiers");
  disc_argument(volume);
  volume->callback([&] { run = [&] { return cmd_volume(disc); }; });

  CLI::App *files = app.add_subcommand("files", "every file by title set and domain, with sizes");
  disc_argument(files);
  files->callback([&] { run = [&] { return cmd_files(disc); }; });

  CLI::App *cat = app.add_subcommand("cat", "a file's bytes to standard output");
  disc_argument(cat);
  cat->add_option("SET", set, "title set number; 0 is the video manager")
      ->required()
      ->check(kTitleSet);
  std::string domain;
  cat->add_option("DOMAIN", domain, "ifo, bup, menu or title")
      ->required()
      ->check(CLI::IsMember({"ifo", "bup", "menu", "title"}));
  cat->callback([&] { run = [&] { return cmd_cat(disc, set, domain); }; });

  CLI::App *id = app.add_subcommand("id", "the disc identifier, in hexadecimal");
  disc_argument(id);
  id->callback([&] { run = [&] { return cmd_id(disc); }; });

  CLI::App *titles =
      app.add_subcommand("titles", "each title: title set, chapters, angles, languages");
  disc_argument(titles);
  titles->add_option("--min-duration", min_duration, kMinDurationHelp)->check(seconds);
  titles->callback([&] { run = [&] { return cmd_titles(disc, min_duration); }; });

  CLI::App *commands = app.add_subcommand(
      "commands", "navigation commands in words: first play, menus, each title's chains");
  disc_argument(commands);
  commands->callback([&] { run = [&] { return cmd_commands(disc); }; });

  CLI::App *nav =
      app.add_subcommand("nav", "the navigation pack of every VOBU of a title set's title video");
  disc_argument(nav);
  nav->add_option("SET", set, "title set number")->required()->check(CLI::Range(1, 99));
  bool dump_packets = false;
  nav->add_flag("--dump", dump_packets, "print the PCI and DSI packets whole");
  nav->callback([&] { run = [&] { return cmd_nav(disc, set, dump_packets); }; });

  CLI::App *dump = app.add_subcommand(
      "dump", "the dump of the video manager's or a title set's information file");
  disc_argument(dump);
  dump->add_option("SET", set, "title set number; 0 (the default) is the video manager")
      ->check(kTitleSet);
  dump->callback([&] { run = [&] { return cmd_dump(disc, set); }; });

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
  show_library_messages(verbose);
  try {
    return run();
  } catch (const Failure &failure) {
    std::fprintf(stderr, "kestrel: %s\n", failure.what());
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "kestrel: out of memory\n");
  }
  return kFailure;
}
