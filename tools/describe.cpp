// The commands that show what the library reads: whether a disc opens, its
// labels, files, identifier, titles, navigation packs and dumps, and info;
// each with its setup on the command line, after them.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "catalogue.h"
#include "command_line.h"
#include "disc_info.h"
#include "http_source.h"
#include "tool.h"

namespace kestrel::tool {

namespace {

// Ties the word typed for a domain to the library's constant. cmd_files lists files in the table's
// order and cmd_cat searches it by name. setup_cat repeats the four words in its own check, so a
// new row must be added there too or the parser refuses it.
struct DomainName {
  const char *name;
  read_domain_t domain;
};
constexpr DomainName kDomains[] = {{"ifo", READ_DOMAIN_IFO},
                                   {"bup", READ_DOMAIN_BUP},
                                   {"menu", READ_DOMAIN_MENU_VOB},
                                   {"title", READ_DOMAIN_TITLE_VOB}};

// A disc that does not open is an answer here, not an error: the Failure is caught, its cause is
// dropped, and the result goes to standard output with kFailure as the status.
int cmd_open(const std::string &disc) {
  // No path is not a disc that did not open: said as every command says it.
  if (disc.empty()) open_disc(disc);
  ReaderPtr reader;
  try {
    reader = open_disc(disc);
  } catch (const Failure &) {
  }
  if (!reader) {
    std::printf("%s: could not open\n", disc.c_str());
    return kFailure;
  }
  std::printf("%s: opened in %s mode\n", disc.c_str(), is_directory(disc) ? "directory" : "image");
  return kSuccess;
}

int cmd_volume(const std::string &disc) {
  // Volume labels are recorded in a disc image's volume descriptors; a folder
  // of files has none to read.
  if (is_directory(disc)) throw Failure(disc + ": a directory has no volume labels");
  ReaderPtr reader = open_disc(disc);
  // Zero-filled and one byte longer than the 32-byte identifier, so strlen below finds an end even
  // when the field is full.
  char volid[33] = {0};
  uint8_t volsetid[128];
  const int used = UDFGetVolumeIdentifier(reader.get(), volid, sizeof volid);
  // Both identifiers are needed: a 0 from the first call, or anything but the full 128 bytes from
  // the second, ends the command before a line is printed.
  if (used == 0 || UDFGetVolumeSetIdentifier(reader.get(), volsetid, sizeof volsetid) != 128)
    throw Failure(disc + ": no UDF volume identifiers");
  std::printf("volume identifier: %s\n",
              printable(reinterpret_cast<const uint8_t *>(volid), std::strlen(volid)).c_str());
  std::printf("volume set identifier: %s\n", dstring_text(volsetid, sizeof volsetid).c_str());
  return kSuccess;
}

int cmd_files(const std::string &disc) {
  ReaderPtr reader = open_disc(disc);
  // Title sets are numbered from 1 to 99; a set is there when its
  // information file or its backup is.
  for (int title = 0; title <= 99; ++title) {
    // Set 0, the video manager, is not tested here. A gap in the numbers is skipped, not taken as
    // the end, so a disc with sets 1 and 3 lists both.
    if (title > 0 && !has_title_set(reader.get(), title)) continue;
    for (const DomainName &d : kDomains) {
      file_stat_t stat;
      // The video manager has menu video but no title video.
      if (title == 0 && d.domain == READ_DOMAIN_TITLE_VOB) continue;
      // A file that is not there is passed over without a word, since a set may well lack one,
      // such as its menu video.
      if (DVDFileStat(reader.get(), title, d.domain, &stat) != 0) continue;
      std::printf("%2d %-5s %d part%s %lld bytes", title, d.name, stat.part_count,
                  stat.part_count == 1 ? "" : "s", static_cast<long long>(stat.size));
      // A video split into parts shows them as a sum: parts of 4096 and 2048 bytes print as 6144
      // bytes (4096 + 2048).
      if (stat.part_count > 1) {
        std::printf(" (");
        for (int i = 0; i < stat.part_count; ++i)
          std::printf("%s%lld", i ? " + " : "", static_cast<long long>(stat.part_sizes[i]));
        std::printf(")");
      }
      std::printf("\n");
    }
  }
  return kSuccess;
}

// Standard output carries the file's own bytes, so the domain, the set and the file are all
// checked before the first write, and causes of failure travel as a Failure.
int cmd_cat(const std::string &disc, int set, const std::string &domain_name) {
  const DomainName *domain = nullptr;
  for (const DomainName &d : kDomains)
    if (domain_name == d.name) domain = &d;
  if (domain == nullptr) throw Failure("unknown domain " + domain_name);
  ReaderPtr reader = open_disc(disc);
  require_title_set(reader.get(), disc, set);
  file_stat_t stat;
  if (DVDFileStat(reader.get(), set, domain->domain, &stat) != 0)
    throw Failure(disc + ": title set " + std::to_string(set) + " has no " + domain->name +
                  " file");
  FilePtr file(DVDOpenFile(reader.get(), set, domain->domain));
  if (!file) throw Failure(disc + ": cannot open the " + domain->name + " file");
  // Whole blocks in 1 MiB requests; the bytes of a last partial block are not
  // part of any block read and are left out.
  constexpr int32_t kRun = 512;
  std::vector<unsigned char> buffer(kRun * DVD_BLOCK_LEN);
  const int32_t blocks = DVDFileSize(file.get());
  for (int32_t at = 0; at < blocks; at += kRun) {
    // The last request is cut to what remains: 1200 blocks are read as 512, 512 and 176.
    const int32_t n = std::min(kRun, blocks - at);
    const int32_t got = KestrelBlocks(file.get(), at, static_cast<size_t>(n), buffer.data());
    // What a short read did deliver is written before the failure below is raised, so the output
    // reaches up to the block that the message names. The element size is a block, so fwrite's
    // result compares with got directly.
    if (got > 0 && std::fwrite(buffer.data(), DVD_BLOCK_LEN, static_cast<size_t>(got), stdout) !=
                       static_cast<size_t>(got))
      throw Failure("cannot write to standard output");
    // A negative result counts as no blocks: at block 512, a result of -1 names block 512 and a
    // result of 100 names block 612.
    if (got != n)
      throw Failure(disc + ": read stopped at block " + std::to_string(at + std::max(got, 0)));
  }
  flush_output();
  return kSuccess;
}

int cmd_id(const std::string &disc) {
  ReaderPtr reader = open_disc(disc);
  unsigned char id[16];
  if (DVDDiscID(reader.get(), id) != 0) {
    // Called only for the Failure it throws: if the video manager itself cannot be read, that is
    // the cause reported, and the message about title sets is left for the other cases.
    open_video_manager(reader.get(), disc);
    throw Failure(disc + ": no disc identifier: an information file of a title set cannot be read");
  }
  std::printf("%s\n", hex(id, sizeof id).c_str());
  return kSuccess;
}

int cmd_titles(const std::string &disc, double min_duration) {
  ReaderPtr reader = open_disc(disc);
  DiscInfo info = collect_disc_info(reader, disc);
  // Lengths are known only once the disc has been read, so titles are dropped afterwards. The
  // default of 0 keeps them all, a title of unknown length stays whatever the limit, and the
  // number left out appears among the notes printed at the end.
  leave_out_short_titles(info, min_duration);
  // Each language brings its own leading space, which is why the format below has none after
  // "audio" and "subpictures". Streams of en, no language and fr give " en - fr", and no streams
  // give " none".
  const auto languages = [](const auto &streams) {
    std::string text;
    for (const auto &stream : streams)
      text.append(" ").append(stream.language.empty() ? "-" : stream.language);
    return text.empty() ? std::string(" none") : text;
  };
  for (const TitleInfo &t : info.titles) {
    // Null when the title names a set outside those the disc counts; the title is still listed,
    // with its languages as unknown.
    const TitleSetInfo *set = find_title_set(info, t.title_set);
    const std::size_t chapters = t.chapters.size();
    // The strings behind the c_str() calls are temporaries that last until printf returns, so they
    // can be used here but their pointers must not be kept.
    std::printf("title %2d: set %2d, %3zu chapter%s, %s, %d angle%s, audio%s, subpictures%s%s\n",
                t.number, t.title_set, chapters, chapters == 1 ? "" : "s",
                t.duration ? t.duration->clock().c_str() : "unknown length", t.angles,
                t.angles == 1 ? "" : "s", set ? languages(set->audio).c_str() : " unknown",
                set ? languages(set->subpictures).c_str() : " unknown",
                title_marks(info, t).c_str());
  }
  for (const std::string &note : info.notes) std::printf("note: %s\n", note.c_str());
  flush_output();
  return kSuccess;
}

// Follows the address map of the information file instead of scanning the video: each entry is the
// sector where a VOBU starts, and its navigation pack is the first block there.
int cmd_nav(const std::string &disc, int set, bool dump) {
  ReaderPtr reader = open_disc(disc);
  require_title_set(reader.get(), disc, set);
  IfoPtr vts(ifoOpen(reader.get(), set));
  FilePtr title(DVDOpenFile(reader.get(), set, READ_DOMAIN_TITLE_VOB));
  // The information file can open and still hold no address map, so the map is tested by itself
  // before it is dereferenced.
  if (!vts || !vts->vts_vobu_admap || !title)
    throw Failure(disc + ": title set " + std::to_string(set) + " has no title video to decode");
  const vobu_admap_t &map = *vts->vts_vobu_admap;
  const uint32_t vobus = vobu_count(map);
  std::vector<unsigned char> pack(DVD_BLOCK_LEN);
  // The dumps print what the packets hold, which may be any bytes.
  const auto walk = [&] {
    for (uint32_t i = 0; i < vobus; ++i) {
      const uint32_t sector = map.vobu_start_sectors[i];
      // A sector that cannot be read ends the whole command, while one that reads but holds no
      // navigation pack is reported below and the walk goes on.
      if (KestrelBlocks(title.get(), static_cast<int32_t>(sector), 1, pack.data()) != 1)
        throw Failure(disc + ": cannot read sector " + std::to_string(sector));
      pci_t pci;
      dsi_t dsi;
      // pci and dsi start uninitialised and are used only after this call returns 0, so the
      // failing case must leave the iteration here.
      if (kestrel_nav_pack(pack.data(), &pci, &dsi) != 0) {
        std::printf("sector %u: no navigation pack\n", sector);
        continue;
      }
      if (dump) {
        // The DSI dump ends without a line break of its own.
        std::printf("sector %u\n", sector);
        navPrint_PCI(&pci);
        navPrint_DSI(&dsi);
        std::printf("\n");
        continue;
      }
      // The time into the cell, as info shows times: real time and frames.
      const auto elapsed = DiscTime::from_bcd(dsi.dsi_gi.c_eltm);
      // A time that cannot be decoded prints as unknown, not as zero. At 25 frames a second, one
      // second shows as 00:00:01.000 (25 frames).
      const std::string time =
          elapsed ? elapsed->clock() + " (" + std::to_string(elapsed->frames) + " frames)"
                  : "unknown";
      std::printf("sector %7u  cell %3u  vob %3u  time %s", sector, dsi.dsi_gi.vobu_c_idn,
                  dsi.dsi_gi.vobu_vob_idn, time.c_str());
      // The low two bits of hli_ss are the highlight status: with both clear the VOBU has no
      // highlight, and the button count is not shown.
      if (pci.hli.hl_gi.hli_ss & 0x03) std::printf("  buttons %u", pci.hli.hl_gi.btn_ns);
      std::printf("\n");
    }
  };
  // The short listing prints only numbers and fixed words, so it goes straight out; the dump runs
  // the same walk inside print_escaped.
  if (dump)
    print_escaped(walk);
  else
    walk();
  return kSuccess;
}

int cmd_dump(const std::string &disc, int set) {
  ReaderPtr reader = open_disc(disc);
  // For set 0 the video manager is opened first, so that its own failure is the one reported.
  if (set == 0) open_video_manager(reader.get(), disc);
  require_title_set(reader.get(), disc, set);
  // The dump reports a file that does not open but cannot say so to its
  // caller: open it once here for the exit status.
  if (!IfoPtr(ifoOpen(reader.get(), set)))
    throw Failure(disc + ": the information file of title set " + std::to_string(set) +
                  " cannot be read");
  // The handle opened for the check was a temporary and is closed by now; ifo_print gets the
  // reader and the set number and opens the file for itself.
  print_escaped([&] { ifo_print(reader.get(), set); });
  return kSuccess;
}

// The information is gathered in full before any output. A Failure while reading therefore leaves
// standard output empty, and cmd_info can still write an error document there in place of the real
// one.
int show_info(const std::string &disc, bool as_json, int title, double min_duration) {
  const DiscInfo info = info_as_asked(disc, title, min_duration);
  if (as_json)
    write_info_json(info, stdout);
  else
    write_info_text(info, stdout);
  flush_output();
  return kSuccess;
}

int cmd_info(const std::string &disc, bool as_json, int title, double min_duration) {
  if (!as_json) return show_info(disc, false, title, min_duration);
  // A script reading the document learns of a failure from it too: the same
  // cause as the line on standard error, without the disc's name before it.
  try {
    return show_info(disc, true, title, min_duration);
  } catch (const Failure &failure) {
    // The same shown name goes into the document and to failure_cause, which needs it to find what
    // to take off the front of the message.
    const std::string shown = shown_disc(disc);
    write_info_json_error(shown, failure_cause(shown, failure.what()), stdout);
    // The result is not looked at, because the failure in hand matters more; the rethrow passes it
    // on unchanged to the caller.
    std::fflush(stdout);
    throw;
  }
}

}  // namespace

void setup_info(CLI::App &app, CommandLine &line) {
  // One disc or many (a catalogue, catalogue.h): DISC... and --from.
  CLI::App *info = app.add_subcommand("info",
                                      "everything about a disc: labels, identifier, "
                                      "titles, chapters, streams, menus");
  struct Info {
    CatalogueRequest request;
    std::string from;
  };
  // The parser writes into this object after setup_info has returned. The callback's copy of the
  // pointer keeps it alive until then, and the copy in line.run until the command has run.
  const auto options = std::make_shared<Info>();
  CatalogueRequest &request = options->request;
  info->add_option("DISC", request.discs,
                   "the disc: an image, a device, a directory or an http(s):// URL of an image; "
                   "several make a catalogue")
      ->transform(url_name());
  info->add_flag("-v,--verbose", line.verbose, kVerboseHelp);
  add_network_options(*info);
  info->add_flag("--json", request.json,
                 "one JSON document (its schema is in kestrel(1)); for several discs, one a line");
  info->add_option("--title", request.title, "show this title alone")->check(CLI::Range(1, 99));
  add_min_duration(*info, request.min_duration);
  info->add_option("--from", options->from,
                   "read the discs from this file, one a line (- for standard input)");
  info->add_option("-j,--jobs", request.jobs,
                   "discs read at once (default: the number of cores; four times that for URLs)")
      ->check(CLI::Range(1, 1024));
  // Runs once the line is parsed and only stores the work in line.run. DISC cannot be marked as
  // required, since --from may stand in for it, so the lack of both is raised here as the parser's
  // own error.
  info->callback([&line, options] {
    if (options->request.discs.empty() && options->from.empty()) throw CLI::RequiredError("DISC");
    line.run = [options] {
      CatalogueRequest &asked = options->request;
      // One disc named on the line: the document as it always was.
      if (asked.discs.size() == 1 && options->from.empty())
        return cmd_info(asked.discs[0], asked.json, asked.title, asked.min_duration);
      // Listed discs follow those named on the line: a.iso with a list holding b.iso gives a.iso,
      // then b.iso. They are added to the shared request itself, so a second call of line.run
      // would add them again. A list of a single disc still makes a catalogue.
      if (!options->from.empty()) {
        // These names did not pass through the DISC option and its url_name transform, so each
        // goes through disc_argument instead.
        for (const std::string &listed : read_disc_list(options->from))
          asked.discs.push_back(disc_argument(listed));
      }
      return run_catalogue(asked);
    };
  });
}

// The single-disc commands share this pattern: the parser's callback stores a closure, and the
// work waits until line.run is called. The line is captured by reference, so line.disc is read at
// that moment and the line must outlive the closure.
void setup_open(CLI::App &app, CommandLine &line) {
  add_disc_command(app, line, "open", "whether the disc opens, and in which mode")
      ->callback([&line] { line.run = [&line] { return cmd_open(line.disc); }; });
}

void setup_volume(CLI::App &app, CommandLine &line) {
  add_disc_command(app, line, "volume", "the UDF volume and volume set identifiers")
      ->callback([&line] { line.run = [&line] { return cmd_volume(line.disc); }; });
}

void setup_files(CLI::App &app, CommandLine &line) {
  add_disc_command(app, line, "files", "every file by title set and domain, with sizes")
      ->callback([&line] { line.run = [&line] { return cmd_files(line.disc); }; });
}

void setup_cat(CLI::App &app, CommandLine &line) {
  CLI::App *cat = add_disc_command(app, line, "cat", "a file's bytes to standard output");
  struct Cat {
    int set = 0;
    std::string domain;
  };
  // Held by shared pointer because the options bind to its fields, which are filled in long after
  // this function's own variables are gone.
  const auto options = std::make_shared<Cat>();
  cat->add_option("SET", options->set, "title set number; 0 is the video manager")
      ->required()
      ->check(CLI::Range(0, 99));
  cat->add_option("DOMAIN", options->domain, "ifo, bup, menu or title")
      ->required()
      ->check(CLI::IsMember({"ifo", "bup", "menu", "title"}));
  cat->callback([&line, options] {
    line.run = [&line, options] { return cmd_cat(line.disc, options->set, options->domain); };
  });
}

void setup_id(CLI::App &app, CommandLine &line) {
  add_disc_command(app, line, "id", "the disc identifier, in hexadecimal")->callback([&line] {
    line.run = [&line] { return cmd_id(line.disc); };
  });
}

void setup_titles(CLI::App &app, CommandLine &line) {
  CLI::App *titles =
      add_disc_command(app, line, "titles", "each title: title set, chapters, angles, languages");
  const auto min_duration = std::make_shared<double>(0);
  // The option writes through this reference into the shared value, which the closure reads only
  // when the command runs.
  add_min_duration(*titles, *min_duration);
  titles->callback([&line, min_duration] {
    line.run = [&line, min_duration] { return cmd_titles(line.disc, *min_duration); };
  });
}

void setup_nav(CLI::App &app, CommandLine &line) {
  CLI::App *nav = add_disc_command(
      app, line, "nav", "the navigation pack of every VOBU of a title set's title video");
  struct Nav {
    int set = 0;
    bool dump = false;
  };
  const auto options = std::make_shared<Nav>();
  // Begins at 1, unlike cat and dump, because the video manager has no title video to walk.
  nav->add_option("SET", options->set, "title set number")->required()->check(CLI::Range(1, 99));
  nav->add_flag("--dump", options->dump, "print the PCI and DSI packets whole");
  nav->callback([&line, options] {
    line.run = [&line, options] { return cmd_nav(line.disc, options->set, options->dump); };
  });
}

void setup_dump(CLI::App &app, CommandLine &line) {
  CLI::App *dump = add_disc_command(
      app, line, "dump", "the dump of the video manager's or a title set's information file");
  // SET is optional, so this 0 is what cmd_dump receives when none is given.
  const auto set = std::make_shared<int>(0);
  dump->add_option("SET", *set, "title set number; 0 (the default) is the video manager")
      ->check(CLI::Range(0, 99));
  dump->callback([&line, set] { line.run = [&line, set] { return cmd_dump(line.disc, *set); }; });
}

}  // namespace kestrel::tool
