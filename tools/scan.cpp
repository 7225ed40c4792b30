// kestrel scan: a title's sub-picture streams read from its video, each with
// its subtitles, how many are forced and when they are shown.  A forced
// subtitle is one the disc shows even with subtitles off (foreign dialogue
// in a film); a player learns it only from the units themselves, so the
// title's video is read, in play order.
#include "scan.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "command_line.h"
#include "disc_info.h"
#include "languages.h"
#include "rip_time.h"
#include "scrambled.h"
#include "subpicture_units.h"
#include "title_blocks.h"

namespace kestrel::tool {

namespace {

// Where each cell of the play order plays: its start in the title (the
// library's cell starts, less the first cell read's), and the presentation
// time its video starts at (its first navigation pack's), so that a unit's
// time in its cell is moved to the cell's place.  Cells whose timestamps
// start over at a join are placed right so.
struct CellClock {
  std::vector<int64_t> start, first_pts;
  int64_t time(int cell, int64_t pts) const {
    if (cell < 0 || static_cast<std::size_t>(cell) >= start.size()) return -1;
    const auto c = static_cast<std::size_t>(cell);
    if (first_pts[c] < 0) return -1;
    return std::max<int64_t>(start[c] + pts_distance(first_pts[c], pts), 0);
  }
};

}  // namespace

int ScannedStream::forced() const {
  return static_cast<int>(std::count_if(subtitles.begin(), subtitles.end(),
                                        [](const ScannedSubtitle &s) { return s.forced; }));
}

std::vector<ScannedStream> subpicture_streams(disc_reader_t *reader, const std::string &disc,
                                              int title) {
  open_video_manager(reader, disc);  // or the failure that says why there is none
  const TitleInfoPtr info(kestrel_title_info(reader, title, 1));
  if (!info || info->status != KESTREL_TITLE_COMPLETE || info->video == nullptr)
    throw Failure(disc + ": title " + std::to_string(title) + "'s streams cannot be read");
  // The picture as it is shown: 4:3, or 16:9 shown wide (as rip and
  // subtitles take them).
  const int mode = info->video->aspect == 3 ? KESTREL_SUBP_WIDE : KESTREL_SUBP_4_3;
  std::vector<ScannedStream> streams;
  for (int32_t s = 0; s < info->subpicture_count; ++s) {
    const kestrel_subpicture_t &subpicture = *info->subpictures[s];
    const int id = subpicture.stream_ids[mode];
    if (id < 0) continue;
    ScannedStream stream;
    stream.number = subpicture.number;
    stream.id = id;
    stream.language = subpicture.language;
    streams.push_back(stream);
  }
  return streams;
}

void scan_subpictures(std::vector<ScannedStream> &streams, const ReaderPtr &reader,
                      const TitleRequest &request, const PlayedTitle &played, Progress &progress,
                      const std::function<void()> &between) {
  const TitleInfoPtr info(kestrel_title_info(reader.get(), request.title, request.angle));
  if (!info || info->status != KESTREL_TITLE_COMPLETE)
    throw Failure(request.disc + ": title " + std::to_string(request.title) +
                  "'s cells cannot be read: " + library_error(reader));
  kestrel_stream_t *stream = played.stream.get();
  kestrel_stream_position_t at{};
  const int first = kestrel_stream_position(stream, &at) == 0 ? at.cell_index : 0;
  const int64_t origin =
      first >= 0 && first < info->cell_count ? info->cells[first]->start_ticks : 0;
  CellClock clock;
  for (int32_t i = 0; i < info->cell_count; ++i) {
    clock.start.push_back(i > first ? info->cells[i]->start_ticks - origin : 0);
    clock.first_pts.push_back(-1);
  }
  const kestrel_stream_cell_t *cells = nullptr;
  const int32_t cell_count = kestrel_stream_cells(stream, &cells);

  std::vector<ScannedStream *> by_number(32, nullptr);
  for (ScannedStream &s : streams) by_number[static_cast<std::size_t>(s.id & 0x1F)] = &s;
  SubpictureUnits units([&](const SubpictureUnit &unit) {
    ScannedStream *s = by_number[static_cast<std::size_t>(unit.stream)];
    if (s == nullptr) return;  // a stream the chain does not make available
    const SubpictureControl control = read_subpicture_control(unit.data.data(), unit.data.size());
    const int64_t time = unit.pts < 0 ? -1 : clock.time(unit.cell, unit.pts);
    if (!control.error.empty() || time < 0) {
      ++s->unreadable;
      return;
    }
    if (!control.shown) return;  // never shown: no subtitle
    ScannedSubtitle subtitle;
    subtitle.start = time + control.start;
    subtitle.end = control.stop >= 0 ? time + control.stop : -1;
    subtitle.forced = control.forced;
    s->subtitles.push_back(subtitle);
  });

  constexpr int32_t kRun = 512;  // 1 MiB a request
  std::vector<unsigned char> buffer(static_cast<std::size_t>(kRun) * DVD_BLOCK_LEN);
  TitleBlocks blocks(reader, request, played);
  for (;;) {
    between();
    const int32_t got = blocks.read(buffer.data(), kRun);
    if (got == 0) break;
    if (got < 0) throw blocks.failure();
    // One read stays in one cell; at the cell's first block stands its
    // first navigation pack, which says when its video starts.
    const kestrel_stream_position_t &where = blocks.at();
    const int cell = where.cell_index;
    for (int32_t b = 0; b < got; ++b) {
      const unsigned char *block = buffer.data() + static_cast<std::size_t>(b) * DVD_BLOCK_LEN;
      if (cell >= 0 && cell < cell_count && cell < info->cell_count &&
          where.sector + static_cast<uint32_t>(b) == cells[cell].first_sector) {
        pci_t pci;
        if (kestrel_nav_pack(block, &pci, nullptr) == 0)
          clock.first_pts[static_cast<std::size_t>(cell)] = pci.pci_gi.vobu_s_ptm;
      }
      units.pack(block, cell);
    }
    progress.add(int64_t{got} * DVD_BLOCK_LEN);
  }
}

std::vector<ScannedStream> scan_before_writing(const ReaderPtr &reader, const TitleRequest &request,
                                               const std::function<void()> &between) {
  std::vector<ScannedStream> streams =
      subpicture_streams(reader.get(), request.disc, request.title);
  if (streams.empty()) return streams;
  const PlayedTitle played = open_played(reader, request);
  Progress progress(stderr, played.bytes, !request.quiet && ::isatty(STDERR_FILENO) != 0);
  progress.set_file(played.what + ": forced subtitles");
  try {
    scan_subpictures(streams, reader, request, played, progress, between);
  } catch (const Failure &) {
    // Damage is the command's to meet and name, where its own reading
    // reaches it (or, reading on past it, to skip): what was read before it
    // decides.
    progress.finish(false);
    return streams;
  }
  progress.finish();
  return streams;
}

namespace {

// The version of scan's document (doc/kestrel-scan.schema.json).
constexpr const char *kScanSchema = "kestrel-scan/1";

struct ScanOptions {
  TitleRequest request;
  bool json = false;
};

std::string seconds_text(int64_t ticks) { return clock_text(ticks, 3); }

nlohmann::json time_json(int64_t ticks) {
  if (ticks < 0) return nullptr;
  // Seconds to the millisecond, as a number.
  return static_cast<double>((ticks + 45) / 90) / 1000;
}

int scan_title(ScanOptions &options) {
  TitleRequest &request = options.request;
  ReaderPtr reader = open_disc(request.disc);
  bool main_feature = false;
  if (request.title == 0) {
    open_video_manager(reader.get(), request.disc);
    const DiscTitlesPtr found(kestrel_disc_titles(reader.get()));
    if (!found) throw Failure(request.disc + ": " + library_error(reader));
    if (found->main_feature == nullptr || found->main_feature->title == 0)
      throw Failure(request.disc + ": the disc names no main feature; give a TITLE");
    request.title = found->main_feature->title;
    main_feature = true;
  }
  const PlayedTitle played = open_played(reader, request);  // or why the title cannot play
  // A scrambled title's sub-pictures are noise: said before anything is
  // read (and TitleBlocks stops at a scrambled pack met later).
  refuse_scrambled(reader, request, played);
  std::vector<ScannedStream> streams =
      subpicture_streams(reader.get(), request.disc, request.title);
  if (!streams.empty()) {
    Progress progress(stderr, played.bytes, !request.quiet && ::isatty(STDERR_FILENO) != 0);
    progress.set_file(played.what);
    scan_subpictures(streams, reader, request, played, progress, [] {});
    progress.finish();
  }

  if (options.json) {
    nlohmann::json doc;
    doc["version"] = kScanSchema;
    doc["disc"] = request.disc;
    doc["title"] = request.title;
    doc["main_feature"] = main_feature;
    nlohmann::json list = nlohmann::json::array();
    for (const ScannedStream &s : streams) {
      nlohmann::json subtitles = nlohmann::json::array();
      for (const ScannedSubtitle &t : s.subtitles)
        subtitles.push_back(
            {{"start", time_json(t.start)}, {"end", time_json(t.end)}, {"forced", t.forced}});
      list.push_back(
          {{"number", s.number},
           {"stream_id", s.id},
           {"language", s.language.empty() ? nlohmann::json(nullptr) : nlohmann::json(s.language)},
           {"count", s.subtitles.size()},
           {"forced", s.forced()},
           {"unreadable", s.unreadable},
           {"subtitles", subtitles}});
    }
    doc["subpicture_streams"] = list;
    std::printf("%s\n", doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return kSuccess;
  }
  std::printf("%s: title %d%s: %zu sub-picture stream%s\n", request.disc.c_str(), request.title,
              main_feature ? " (the main feature)" : "", streams.size(),
              streams.size() == 1 ? "" : "s");
  for (const ScannedStream &s : streams) {
    const std::string name = language_name(s.language);
    std::string language = s.language.empty() ? "no language" : s.language;
    if (!name.empty()) language += ", " + name;
    const std::size_t count = s.subtitles.size();
    const int forced = s.forced();
    std::printf("sub-picture stream %d (%s, id 0x%02X): %zu subtitle%s, ", s.number,
                language.c_str(), s.id, count, count == 1 ? "" : "s");
    if (forced == 0)
      std::printf("none forced");
    else if (s.all_forced())
      std::printf("all forced");
    else
      std::printf("%d forced", forced);
    if (s.unreadable > 0)
      std::printf(" (%d unit%s unreadable)", s.unreadable, s.unreadable == 1 ? "" : "s");
    std::printf("\n");
    // The forced ones, with their times: what a rip must keep.
    for (const ScannedSubtitle &t : s.subtitles)
      if (t.forced)
        std::printf("  forced %s to %s\n", seconds_text(t.start).c_str(),
                    t.end < 0 ? "the next" : seconds_text(t.end).c_str());
  }
  return kSuccess;
}

int cmd_scan(ScanOptions &options) {
  if (!options.json) return scan_title(options);
  // A script reading the document learns of a failure from it too, as from
  // info's: the cause the line on standard error gives, without the disc.
  try {
    return scan_title(options);
  } catch (const Failure &failure) {
    const std::string &disc = options.request.disc;
    std::string message = failure.what();
    if (message.starts_with(disc + ": ")) message.erase(0, disc.size() + 2);
    const nlohmann::json doc = {
        {"version", kScanSchema}, {"disc", disc}, {"error", {{"message", message}}}};
    std::printf("%s\n", doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    std::fflush(stdout);
    throw;
  }
}

}  // namespace

void setup_scan(CLI::App &app, CommandLine &line) {
  CLI::App *scan =
      add_disc_command(app, line, "scan",
                       "reads a title's video for its sub-pictures: per stream the subtitles, "
                       "how many are forced and when (TITLE: the main feature when left out)");
  const auto options = std::make_shared<ScanOptions>();
  scan->add_option("TITLE", options->request.title, "title number, as info numbers titles")
      ->check(CLI::Range(1, 99));
  scan->add_flag("--json", options->json, "one JSON document (its schema is in kestrel(1))");
  scan->add_flag("-q,--quiet", options->request.quiet, "no progress");
  scan->callback([&line, options] {
    options->request.disc = line.disc;
    line.run = [options] { return cmd_scan(*options); };
  });
}

}  // namespace kestrel::tool
