// kestrel rip --all and --split-chapters: the files are planned and checked
// first (which titles, which names, none in the way), then written by up to
// two workers, each rip on its own thread with its own disc reader (a reader
// serves one thread at a time) and its own libav contexts.  Lines are
// written whole, one at a time, and the progress line counts every file's
// bytes.
#include "rip_many.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "disc_info.h"
#include "kestrel/kestrel.h"
#include "output_file.h"
#include "progress.h"
#include "title_evidence.h"
#include "tool.h"

namespace kestrel::tool {
namespace {

namespace fs = std::filesystem;

// One file to write: its title and chapters, and where.
struct Job {
  TitleRequest request;
  fs::path path;
  std::string what;   // "title 1", "title 1 chapter 2"
  int64_t bytes = 0;  // of the chapters played
};

struct DiscTitlesFree {
  void operator()(kestrel_disc_titles_t *titles) const { kestrel_disc_titles_free(titles); }
};

// The name the files take after: the disc's volume label; for a folder
// without one, the folder's name (that above VIDEO_TS); "" when none is
// left once made safe.
std::string disc_name(disc_reader_t *reader, const std::string &disc) {
  char volid[33] = {0};
  uint8_t volsetid[128];
  if (DVDUDFVolumeInfo(reader, volid, sizeof volid, volsetid, sizeof volsetid) == 0 &&
      volid[0] != 0)
    return label_file_name(volid);
  std::error_code error;
  fs::path path = fs::absolute(disc, error).lexically_normal();
  if (!path.has_filename()) path = path.parent_path();
  std::string name = path.filename().string();
  std::transform(name.begin(), name.end(), name.begin(), ::toupper);
  if (name == "VIDEO_TS") path = path.parent_path();
  return label_file_name(is_directory(disc) ? path.filename().string() : path.stem().string());
}

std::string seconds_text(double seconds) {
  return clock_text(static_cast<int64_t>(seconds * 90000 + 0.5), 3);
}

// Why `t` gets no file of its own under --all, or "": it plays the same
// cells as a title that does (a duplicate, or a shuffle of a title that plays
// them in disc order, or of one before it where none does), it plays others
// in a row, or its length is out of bounds.
std::string left_out_because(const kestrel_disc_titles_t &titles,
                             const kestrel_title_relations_t &t, const TitleRequest &request) {
  const auto sound = [](const kestrel_title_relations_t &r) {
    return r.cell_count > 0 && r.in_disc_order != 0 && r.repeat_count == 0;
  };
  const auto title = [&](int number) -> const kestrel_title_relations_t * {
    for (int32_t i = 0; i < titles.title_count; ++i)
      if (titles.titles[i]->number == number) return titles.titles[i];
    return nullptr;
  };
  if (t.cell_count == 0) return "its play order cannot be made";
  for (int32_t i = 0; i < t.duplicate_count; ++i)
    if (t.duplicate_of[i] < t.number)
      return "duplicate of title " + std::to_string(t.duplicate_of[i]);
  // Of titles that play the same cells in other orders, the one that plays
  // them in disc order is the real one (a decoy disc's main feature, a
  // television disc's play-all title); where none does, the first.
  if (!sound(t)) {
    const auto shuffle_of = [&](auto &&keeps) -> std::string {
      for (int32_t i = 0; i < t.shuffle_count; ++i) {
        const kestrel_title_relations_t *other = title(t.shuffle_of[i]);
        if (other != nullptr && keeps(*other))
          return "shuffle of title " + std::to_string(other->number);
      }
      return "";
    };
    std::string why = shuffle_of(sound);
    if (why.empty())
      why = shuffle_of([&](const kestrel_title_relations_t &r) { return r.number < t.number; });
    if (!why.empty()) return why;
  }
  if (t.plays_count > 0 && !request.include_play_all) {
    // As info marks it: "plays titles 1, 2 and 3 in a row".
    TitleEvidence row;
    row.plays.assign(t.plays, t.plays + t.plays_count);
    const std::string mark = play_all_mark(row);
    return mark.substr(2, mark.size() - 3) + " (--include-play-all keeps it)";
  }
  if (t.ticks >= 0) {
    const std::string lasts = "lasts " + clock_text(t.ticks, 3);
    if (request.min_duration > 0 && static_cast<double>(t.ticks) < request.min_duration * 90000)
      return lasts + ", less than --min-duration " + seconds_text(request.min_duration);
    if (request.max_duration > 0 && static_cast<double>(t.ticks) > request.max_duration * 90000)
      return lasts + ", more than --max-duration " + seconds_text(request.max_duration);
  }
  return "";
}

// A job for the title and chapters of `asked`, its bytes from the play order.
Job make_job(const ReaderPtr &reader, TitleRequest asked, fs::path path, std::string what) {
  asked.quiet = true;  // the progress line is the run's
  const PlayedTitle played = open_played(reader, asked);
  return {std::move(asked), std::move(path), std::move(what), played.bytes};
}

// Every title worth a file, each line of those left out printed.
std::vector<Job> plan_all(const ReaderPtr &reader, const TitleRequest &request,
                          const fs::path &folder) {
  std::unique_ptr<kestrel_disc_titles_t, DiscTitlesFree> titles(kestrel_disc_titles(reader.get()));
  if (!titles) throw Failure(request.disc + ": " + library_error(reader));
  const std::string name = disc_name(reader.get(), request.disc);
  std::vector<Job> jobs;
  for (int32_t i = 0; i < titles->title_count; ++i) {
    const kestrel_title_relations_t &t = *titles->titles[i];
    const std::string why = left_out_because(*titles, t, request);
    if (!why.empty()) {
      std::printf("title %d left out: %s\n", t.number, why.c_str());
      continue;
    }
    char file[48];
    std::snprintf(file, sizeof file, "title-%02d.mkv", t.number);
    TitleRequest asked = request;
    asked.title = t.number;
    asked.first_chapter = 0;
    asked.last_chapter.reset();
    jobs.push_back(make_job(reader, asked, folder / (name.empty() ? file : name + "-" + file),
                            "title " + std::to_string(t.number)));
  }
  return jobs;
}

// A file per chapter of the range asked for.
std::vector<Job> plan_chapters(const ReaderPtr &reader, const TitleRequest &request,
                               const fs::path &folder) {
  const PlayedTitle played = open_played(reader, request);
  std::vector<Job> jobs;
  for (int chapter = played.first; chapter <= played.last; ++chapter) {
    char file[48];
    std::snprintf(file, sizeof file, "title-%02d-chapter-%02d.mkv", request.title, chapter);
    TitleRequest asked = request;
    asked.first_chapter = chapter;
    asked.last_chapter = chapter;
    jobs.push_back(make_job(reader, asked, folder / file,
                            played.what + " chapter " + std::to_string(chapter)));
  }
  return jobs;
}

// Standard output's lines and standard error's, and the progress line of
// all the files, one writer at a time: a line is written whole, on a line of
// its own.
class Console {
 public:
  Console(int64_t total, bool shown, const std::string &what)
      : shown_(shown), progress_(stderr, total, shown) {
    progress_.set_file(what);
  }
  void line(std::FILE *out, const std::string &text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The progress line is drawn again at its next turn.
    if (shown_ && !progress_.finished()) std::fputs("\r\033[K", stderr);
    std::fputs(text.c_str(), out);
    std::fflush(out);
  }
  void add(int64_t bytes) {
    const std::lock_guard<std::mutex> lock(mutex_);
    progress_.add(bytes);
  }
  void finish(bool complete) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!progress_.finished()) progress_.finish(complete);
  }

 private:
  std::mutex mutex_;
  bool shown_;
  Progress progress_;
};

std::string names_phrase(const std::vector<std::string> &names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return text;
}

}  // namespace

int rip_many(const TitleRequest &request) {
  const fs::path folder = request.output.empty() ? fs::path(".") : fs::path(request.output);
  // A file name where a folder is wanted is most likely a slip, not a wish
  // for a folder named so.
  std::error_code error;
  if (folder.extension() == ".mkv" && !fs::exists(folder, error))
    throw Failure(request.output + ": with several files -o names their folder, not a file");
  std::vector<Job> jobs;
  {
    const ReaderPtr reader = open_disc(request.disc);
    jobs = request.all ? plan_all(reader, request, folder) : plan_chapters(reader, request, folder);
  }
  std::fflush(stdout);
  if (jobs.empty()) throw Failure(request.disc + ": every title is left out; nothing to rip");
  // Every output checked before anything is written.
  if (fs::exists(folder, error) && !fs::is_directory(folder, error))
    throw Failure(request.output + " is not a folder; with several files -o names their folder");
  for (const Job &job : jobs) {
    refuse_disc_output(request.disc, job.path.string());
    refuse_non_file(job.path, "the rip writes a file");
    refuse_existing(output_target(job.path), request.force);
  }
  if (!fs::exists(folder, error) && !fs::create_directories(folder, error) && error)
    throw Failure("cannot make the folder " + folder.string() + ": " + error.message());

  int64_t total = 0;
  for (const Job &job : jobs) total += job.bytes;
  Console console(total, !request.quiet && ::isatty(STDERR_FILENO) != 0,
                  std::to_string(jobs.size()) + " files");
  // Outermost: each rip's own guard leaves the signals to this one, and
  // stops (SignalStop) once one came, its file gone.
  const SignalGuard signals;
  enum class State { kWaiting, kWritten, kIncomplete, kFailed };
  std::vector<State> states(jobs.size(), State::kWaiting);
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    while (SignalGuard::caught() == 0) {
      const std::size_t i = next++;
      if (i >= jobs.size()) return;
      const Job &job = jobs[i];
      int64_t shown = 0;
      try {
        const RipDone done = rip_title(job.request, job.path, [&](int64_t bytes) {
          console.add(bytes - shown);
          shown = bytes;
        });
        console.add(job.bytes - shown);
        std::error_code unknown;
        const std::uintmax_t size = fs::file_size(job.path, unknown);
        console.line(stdout, job.path.string() + ": " + job.what + ", " +
                                 clock_text(done.ticks, 3) + ", " + std::to_string(done.chapters) +
                                 (done.chapters == 1 ? " chapter, " : " chapters, ") +
                                 Progress::size_text(static_cast<double>(size)) + "\n");
        states[i] = done.status == kSuccess ? State::kWritten : State::kIncomplete;
      } catch (const SignalStop &) {
        return;
      } catch (const Failure &failure) {
        console.line(stderr, std::string("kestrel: ") + failure.what() + "\n");
        states[i] = State::kFailed;
      } catch (const std::exception &e) {
        console.line(stderr, "kestrel: " + job.path.string() + ": " + e.what() + "\n");
        states[i] = State::kFailed;
      }
    }
  };
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t workers = std::min<std::size_t>(
      request.jobs > 0 ? static_cast<std::size_t>(request.jobs) : std::min(2u, cores), jobs.size());
  {
    std::vector<std::thread> threads;
    for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(work);
    work();
    for (std::thread &thread : threads) thread.join();
  }

  std::vector<std::string> unwritten;
  bool incomplete = false;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (states[i] == State::kIncomplete) incomplete = true;
    if (states[i] != State::kWritten && states[i] != State::kIncomplete)
      unwritten.push_back(jobs[i].path.string());
  }
  if (SignalGuard::caught() != 0 && !unwritten.empty()) {
    console.finish(false);
    console.line(stderr, "kestrel: interrupted; " + names_phrase(unwritten) +
                             (unwritten.size() == 1 ? " was" : " were") + " not written\n");
    SignalGuard::die_of_it();
  }
  console.finish(unwritten.empty());
  // A file with damage skipped (--keep-going) is written but incomplete,
  // as its own lines said.
  if (unwritten.empty()) return incomplete ? kFailure : kSuccess;
  console.line(stderr, "kestrel: " + std::to_string(jobs.size() - unwritten.size()) + " of " +
                           std::to_string(jobs.size()) + " files written; " +
                           names_phrase(unwritten) + (unwritten.size() == 1 ? " was" : " were") +
                           " not written\n");
  return kFailure;
}

}  // namespace kestrel::tool
