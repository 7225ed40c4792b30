// `kestrel chapters`: a title's chapters as the chapter files that muxers
// read.  Every time is a whole number of frames, kept in 90 kHz ticks.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>

#include "command_line.h"
#include "disc_info.h"
#include "tool.h"

namespace kestrel::tool {

namespace {

// One chapter as the writers take it. `end` is a point in time like `start`, not a length.
struct Mark {
  int number;
  int64_t start, end;  // ticks
};

// At least two digits: 3 gives "Chapter 03", 100 gives "Chapter 100". The longest int still fits
// the 32 bytes.
std::string chapter_name(int number) {
  char name[32];
  std::snprintf(name, sizeof name, "Chapter %02d", number);
  return name;
}

// Ticks go out unconverted because each chapter states its own TIMEBASE of 1/90000, so nothing is
// rounded. The casts match %lld whatever type int64_t is on the platform.
void write_ffmetadata(const std::vector<Mark> &marks, std::FILE *out) {
  std::fprintf(out, ";FFMETADATA1\n");
  for (const Mark &m : marks)
    std::fprintf(out, "\n[CHAPTER]\nTIMEBASE=1/90000\nSTART=%lld\nEND=%lld\ntitle=%s\n",
                 static_cast<long long>(m.start), static_cast<long long>(m.end),
                 chapter_name(m.number).c_str());
}

// This format has no field for an end, so `m.end` goes unused. Chapter 3 becomes the pair
// CHAPTER03= and CHAPTER03NAME=.
void write_ogm(const std::vector<Mark> &marks, std::FILE *out) {
  for (const Mark &m : marks)
    std::fprintf(out, "CHAPTER%02d=%s\nCHAPTER%02dNAME=%s\n", m.number,
                 clock_text(m.start, 3).c_str(), m.number, chapter_name(m.number).c_str());
}

// The names need no XML escaping: chapter_name makes them of letters, a space and a number. Titles
// taken from elsewhere would need it.
void write_xml(const std::vector<Mark> &marks, std::FILE *out) {
  std::fprintf(out,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE Chapters SYSTEM \"matroskachapters.dtd\">\n"
               "<Chapters>\n"
               "  <EditionEntry>\n");
  for (const Mark &m : marks)
    std::fprintf(out,
                 "    <ChapterAtom>\n"
                 "      <ChapterTimeStart>%s</ChapterTimeStart>\n"
                 "      <ChapterTimeEnd>%s</ChapterTimeEnd>\n"
                 "      <ChapterDisplay>\n"
                 "        <ChapterString>%s</ChapterString>\n"
                 "      </ChapterDisplay>\n"
                 "    </ChapterAtom>\n",
                 clock_text(m.start, 9).c_str(), clock_text(m.end, 9).c_str(),
                 chapter_name(m.number).c_str());
  std::fprintf(out,
               "  </EditionEntry>\n"
               "</Chapters>\n");
}

int cmd_chapters(const std::string &disc, int number, const std::string &format) {
  ReaderPtr reader = open_disc(disc);
  const TitleInfo title = collect_title(reader, disc, number);
  // No play order, no times: say why.
  if (!title.problem.empty()) throw Failure(disc + ": " + title.problem);
  // Every mark is gathered before a writer runs, so a chapter without times throws while standard
  // output is still empty, not after half a file.
  std::vector<Mark> marks;
  for (const ChapterInfo &c : title.chapters) {
    if (!c.start || !c.duration)
      throw Failure(disc + ": title " + std::to_string(number) + "'s chapter " +
                    std::to_string(c.number) + " has no playing time the disc can give");
    // A start of 900000 ticks and a duration of 450000 give an end of 1350000: from 10 s to 15 s.
    marks.push_back({c.number, c.start->ticks, c.start->ticks + c.duration->ticks});
  }
  // The last branch takes any other name as ffmetadata; the option's IsMember check keeps unknown
  // names from getting this far.
  if (format == "ogm")
    write_ogm(marks, stdout);
  else if (format == "xml")
    write_xml(marks, stdout);
  else
    write_ffmetadata(marks, stdout);
  flush_output();
  return kSuccess;
}

}  // namespace

void setup_chapters(CLI::App &app, CommandLine &line) {
  CLI::App *chapters =
      add_disc_command(app, line, "chapters", "a title's chapters as a chapter file for muxers");
  struct Chapters {
    int title = 0;
    std::string format = "ffmetadata";
  };
  // Shared, because the options are filled in at parsing, after this function has returned. The
  // callback's copy of the pointer keeps alive the fields that CLI11 holds by reference.
  const auto options = std::make_shared<Chapters>();
  chapters->add_option("TITLE", options->title, "title number, as info numbers titles")
      ->required()
      ->check(CLI::Range(1, 99));
  chapters
      ->add_option("--format", options->format,
                   "ffmetadata (ffmpeg's, the default), ogm (CHAPTERnn= lines) or xml "
                   "(Matroska chapters)")
      ->check(CLI::IsMember({"ffmetadata", "ogm", "xml"}));
  // `options` is captured by value to keep it alive, `line` by reference, so the CommandLine must
  // outlive both the parse and the run.
  chapters->callback([&line, options] {
    line.run = [&line, options] {
      return cmd_chapters(line.disc, options->title, options->format);
    };
  });
}

}  // namespace kestrel::tool
