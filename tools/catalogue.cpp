#include "catalogue.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "http_source.h"
#include "tool.h"

namespace kestrel::tool {

namespace {

// What a printer writes to a stream, as text.
std::string captured(const std::function<void(std::FILE *)> &write) {
  char *data = nullptr;
  std::size_t size = 0;
  std::FILE *memory = open_memstream(&data, &size);
  if (memory == nullptr) throw std::bad_alloc();
  try {
    write(memory);
  } catch (...) {
    std::fclose(memory);
    std::free(data);
    throw;
  }
  const bool failed = std::fclose(memory) != 0;
  const std::unique_ptr<char, decltype(&std::free)> owned(data, std::free);
  if (failed || data == nullptr) throw std::bad_alloc();
  return std::string(data, size);
}

// One disc's part of the output, made on a worker's thread.
struct Entry {
  bool done = false;
  bool failed = false;
  std::string out;    // for standard output
  std::string error;  // the line for standard error, when it failed
};

Entry catalogue_entry(const std::string &disc, const CatalogueRequest &request) {
  Entry entry;
  const std::string shown = shown_disc(disc);
  std::string message;
  try {
    const DiscInfo info = info_as_asked(disc, request.title, request.min_duration);
    entry.out = request.json ? compact_json(info_json_text(info))
                             : captured([&](std::FILE *out) { write_info_text(info, out); });
    return entry;
  } catch (const Failure &failure) {
    message = failure.what();
  } catch (const std::bad_alloc &) {
    message = shown + ": out of memory";
  } catch (const std::exception &e) {
    message = shown + ": " + e.what();
  }
  entry.failed = true;
  entry.error = "kestrel: " + message + "\n";
  if (request.json)
    entry.out = compact_json(captured(
        [&](std::FILE *out) { write_info_json_error(shown, failure_cause(shown, message), out); }));
  return entry;
}

// "catalogued 12 of 26 discs" on a terminal, redrawn at most ten times a
// second and once at the end.
class CatalogueProgress {
 public:
  CatalogueProgress(std::size_t total, bool shown) : total_(total), shown_(shown) {}
  void update(std::size_t done, std::size_t failed, bool last) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!last && drawn_ && now - last_draw_ < std::chrono::milliseconds(100)) return;
    last_draw_ = now;
    drawn_ = true;
    std::string line = "catalogued " + std::to_string(done) + " of " + std::to_string(total_) +
                       (total_ == 1 ? " disc" : " discs");
    if (failed > 0) line += ", " + std::to_string(failed) + " failed";
    std::fprintf(stderr, "\r%s\x1b[K%s", line.c_str(), last ? "\n" : "");
    std::fflush(stderr);
  }
  // Clears the line before a line of its own is written on standard error.
  void clear() {
    if (shown_ && drawn_) std::fputs("\r\x1b[K", stderr);
  }

 private:
  std::size_t total_;
  bool shown_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace

DiscInfo info_as_asked(const std::string &disc, int title, double min_duration) {
  const std::string shown = shown_disc(disc);
  DiscInfo info;
  {
    ReaderPtr reader = open_disc(disc);
    info = read_disc_info(reader, shown);
  }
  leave_out_short_titles(info, min_duration);
  if (title != 0) {
    const auto count = info.titles.size();
    const auto it = std::find_if(info.titles.begin(), info.titles.end(),
                                 [&](const TitleInfo &t) { return t.number == title; });
    if (it == info.titles.end()) throw no_such_title(shown, title, count);
    TitleInfo kept = std::move(*it);
    info.titles.clear();
    info.titles.push_back(std::move(kept));
  }
  return info;
}

std::string shown_disc(const std::string &disc) {
  return is_url(disc) ? printable_url(disc) : disc;
}

std::string failure_cause(const std::string &disc, const std::string &message) {
  const std::string prefix = disc + ": ";
  if (message.starts_with(prefix)) return message.substr(prefix.size());
  return message;
}

std::string compact_json(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      out += c;
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
      out += c;
      if (c == '"') in_string = true;
    }
  }
  return out;
}

std::vector<std::string> read_disc_list(const std::string &file) {
  std::ifstream opened;
  if (file != "-") {
    opened.open(file);
    if (!opened) throw Failure(file + ": cannot read the list of discs");
  }
  std::istream &in = file == "-" ? std::cin : opened;
  std::vector<std::string> discs;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) discs.push_back(line);
  }
  if (in.bad()) throw Failure((file == "-" ? "standard input" : file) + ": cannot read the list");
  return discs;
}

int run_catalogue(const CatalogueRequest &request) {
  const std::vector<std::string> &discs = request.discs;
  const std::size_t count = discs.size();
  unsigned jobs = request.jobs;
  if (jobs == 0) {
    jobs = std::max(1u, std::thread::hardware_concurrency());
    if (std::any_of(discs.begin(), discs.end(), is_url)) jobs *= 4;
  }
  const std::size_t workers = std::min<std::size_t>(jobs, std::max<std::size_t>(count, 1));
  // Discs are taken in order and written in order: a disc is not started
  // more than this far ahead of the first not written, so that a slow disc
  // holds back a bounded number of finished ones.
  const std::size_t ahead = 4 * workers + 16;

  std::vector<Entry> entries(count);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0, written = 0;
  bool stopping = false;

  const auto work = [&] {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stopping || next >= count || next < written + ahead; });
      if (stopping || next >= count) return;
      const std::size_t i = next++;
      lock.unlock();
      Entry entry;
      try {
        entry = catalogue_entry(discs[i], request);
      } catch (...) {
        // Not even the failure's document could be made (memory ran out):
        // the line on standard error alone.
        entry = Entry{};
        entry.failed = true;
        entry.error = "kestrel: " + shown_disc(discs[i]) + ": out of memory\n";
      }
      entry.done = true;
      lock.lock();
      entries[i] = std::move(entry);
      changed.notify_all();
    }
  };
  // Whatever ends the writing (standard output closed, say), the workers
  // stop taking discs and are joined.
  struct Workers {
    std::vector<std::thread> threads;
    std::mutex &mutex;
    std::condition_variable &changed;
    bool &stopping;
    ~Workers() {
      {
        const std::lock_guard lock(mutex);
        stopping = true;
      }
      changed.notify_all();
      for (std::thread &thread : threads) thread.join();
    }
  } pool{{}, mutex, changed, stopping};
  for (std::size_t w = 0; w < workers; ++w) pool.threads.emplace_back(work);

  CatalogueProgress progress(count, ::isatty(STDERR_FILENO) != 0);
  std::size_t failed = 0, texts = 0;
  for (std::size_t i = 0; i < count; ++i) {
    Entry entry;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return entries[i].done; });
      entry = std::move(entries[i]);
      entries[i] = Entry{};
      written = i + 1;
    }
    changed.notify_all();
    if (entry.failed) {
      ++failed;
      progress.clear();
      std::fflush(stdout);
      std::fputs(entry.error.c_str(), stderr);
    }
    if (!entry.out.empty()) {
      // Texts apart by an empty line; documents one a line.
      if (!request.json && texts++ > 0) std::fputc('\n', stdout);
      std::fwrite(entry.out.data(), 1, entry.out.size(), stdout);
      if (request.json) std::fputc('\n', stdout);
    }
    // Each disc out as soon as it is done: a reader of the lines sees the
    // catalogue grow.
    flush_output();
    progress.update(i + 1, failed, i + 1 == count);
  }
  return failed > 0 ? kFailure : kSuccess;
}

}  // namespace kestrel::tool
