// Streaming speed of libkestrel against plain reads of the same bytes, and of
// its disc identifier (an MD5 digest of the information files) against the
// machine's md5sum, measured in one run.  Only the public API is used.
//
//   cmake --preset bench && cmake --build --preset bench && build-bench/bench/kestrel_bench
//
// A title of three 128 MiB part files is streamed in 1 MiB requests with
// KestrelBlocks, from a disc image and from a VIDEO_TS directory, and the same
// bytes are read with read() calls of the same size, the two alternating.  The
// closing lines give each pair's throughput ratio (ours / baseline; 1.0 is
// parity), the median over the repetitions.  The kestrel tool's backup of
// that title runs against cp of the same files, and title 1, one cell over
// the three parts, is played with kestrel_stream_read against read() of the
// same bytes.  The rip of a real title (eight cells of a one-minute clip,
// about 150 MiB) runs in turn with extract -o of the same title and with
// libavformat demultiplexing that title's program stream from a file, into
// nothing: the sum of those two is what any rip built on libavformat costs
// at least, and the summary gives the rip's time over it.  The rip also
// runs against the route people take without it: extract -o, then ffmpeg
// copying the stream to Matroska.
//
// With --busy, a thread spins for the whole run, so that the ratios are
// measured with the other core of a two-core machine busy.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "kestrel/kestrel.h"
#include "support/handles.h"
#include "support/ifo_builder.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "support/udf_builder.h"

namespace {

using namespace kestrel::test;

constexpr size_t kPartSize = size_t{128} << 20;
constexpr int kParts = 3;
constexpr size_t kRequest = size_t{1} << 20;
constexpr size_t kRequestBlocks = kRequest / DVD_BLOCK_LEN;

// A title set information file whose title 1 is one chapter of one plain
// cell over all `blocks` sectors of the title video.
Bytes whole_title_ifo(uint32_t blocks) {
  ByteWriter ptt;
  ptt.be16(0, 1).be32(4, 15).be32(8, 12).be16(12, 1).be16(14, 1);
  ByteWriter pgc;
  pgc.put(0, pgc_bytes(1, 1, 0, 236, 238, 262)).u8(236, 1);
  pgc.be32(238 + 20, blocks - 1);  // the cell's last sector
  pgc.be16(262, 1).u8(265, 1);     // its position: video object 1, cell 1
  ByteWriter pgcit;
  pgcit.be16(0, 1).be32(4, static_cast<uint32_t>(16 + pgc.bytes().size() - 1));
  pgcit.u8(8, 0x81).be32(12, 16).put(16, pgc.bytes());
  ByteWriter cells;
  cells.be16(0, 1).be32(4, 19).be16(8, 1).u8(10, 1).be32(12, 0).be32(16, blocks - 1);
  ByteWriter vobus;
  vobus.be32(0, 7).be32(4, 0);
  IfoFile vts = IfoFile::title_set();
  vts.table(kVtsPttSrpt, 1, ptt.bytes())
      .table(kVtsPgcit, 2, pgcit.bytes())
      .table(kVtsCAdt, 3, cells.bytes())
      .table(kVtsVobuAdmap, 4, vobus.bytes());
  Bytes bytes = vts.bytes().bytes();
  bytes.resize((bytes.size() + DVD_BLOCK_LEN - 1) / DVD_BLOCK_LEN * DVD_BLOCK_LEN);
  return bytes;
}

// The material, made once per process.
struct Material {
  Material() {
    Bytes part(kPartSize);
    uint64_t x = 0x9E3779B97F4A7C15;  // xorshift: bytes with no structure
    for (auto &byte : part) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      byte = static_cast<uint8_t>(x);
    }
    std::vector<TreeFile> tree;
    UdfOptions options;
    // The sample disc's information files, so that the disc has a video
    // manager and a title set 1 to back up.
    // Title set 1's own information file makes its title 1 one cell over the
    // whole title video.
    for (const char *name : {"VIDEO_TS.IFO", "VTS_01_0.IFO"}) {
      const Bytes ifo =
          std::string(name) == "VTS_01_0.IFO"
              ? whole_title_ifo(static_cast<uint32_t>(kParts * (kPartSize / DVD_BLOCK_LEN)))
              : read_file(authored_disc("sample").video_ts() + "/" + name);
      tree.push_back({std::string("VIDEO_TS/") + name, ifo, 0});
      options.files.push_back({name, ifo, 0});
    }
    for (int p = 1; p <= kParts; ++p) {
      const std::string name = "VTS_01_" + std::to_string(p) + ".VOB";
      tree.push_back({"VIDEO_TS/" + name, part, 0});
      options.files.push_back({name, part, 0});
      parts.push_back(dir / ("VIDEO_TS/" + name));
    }
    build_tree(dir.path(), tree);
    const UdfImage built = UdfImage::build(options);
    image = dir / "disc.iso";
    built.save(image);
    title_offset = static_cast<off_t>(built.layout().partition_start +
                                      built.layout().file_data.at("VTS_01_1.VOB")) *
                   DVD_BLOCK_LEN;
    // A disc whose video manager information file is 128 MiB: the sample
    // disc's, followed by the part's bytes.  The identifier digests it whole.
    Bytes manager = read_file(authored_disc("sample").video_ts() + "/VIDEO_TS.IFO");
    manager.insert(manager.end(), part.begin(), part.end());
    build_tree(dir.path() / "id", {{"VIDEO_TS/VIDEO_TS.IFO", manager, 0}});
    id_disc = dir / "id";
    digest_file = id_disc + "/VIDEO_TS/VIDEO_TS.IFO";
    digest_bytes = static_cast<int64_t>(manager.size());
    // Write everything back now, so that no writeback runs during a measurement.
    ::sync();
  }
  TempDir dir;
  std::string image;
  off_t title_offset = 0;
  std::vector<std::string> parts;
  std::string id_disc;
  std::string digest_file;
  int64_t digest_bytes = 0;
};

Material &material() {
  static Material m;
  return m;
}

constexpr int64_t kTitleBytes = int64_t{kParts} * static_cast<int64_t>(kPartSize);

void read_fd(int fd, off_t from, int64_t bytes, std::vector<uint8_t> &buffer) {
  ::lseek(fd, from, SEEK_SET);
  for (int64_t done = 0; done < bytes;) {
    const ssize_t n = ::read(fd, buffer.data(), kRequest);
    if (n <= 0) break;
    done += n;
  }
  benchmark::DoNotOptimize(buffer.data());
}

double seconds_of(const std::function<void()> &work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs `works` one after the other, each iteration starting one further
// along, so that drift in the machine's speed touches all alike, and
// returns each one's median run time, so that a run the machine stalled
// (writeback of a virtual disk, another process on one of the two cores)
// moves none.  `reset`, if given, runs untimed before each run.
std::vector<double> run_group(benchmark::State &state,
                              const std::vector<std::function<void()>> &works,
                              const std::function<void()> &reset = {}) {
  std::vector<std::vector<double>> times(works.size());
  std::size_t first = 0;
  for (auto _ : state) {
    for (std::size_t k = 0; k < works.size(); ++k) {
      const std::size_t w = (first + k) % works.size();
      if (reset) reset();
      times[w].push_back(seconds_of(works[w]));
    }
    first = (first + 1) % works.size();
    state.SetIterationTime(0);  // only the counters below matter
  }
  std::vector<double> medians;
  for (const auto &t : times) medians.push_back(median(t));
  return medians;
}

// The baseline against our code, in turn first: each one's throughput and
// their ratio (ours / baseline) from their median times.
void run_pair(benchmark::State &state, int64_t bytes, const std::function<void()> &baseline,
              const std::function<void()> &ours, const std::function<void()> &reset = {}) {
  const std::vector<double> t = run_group(state, {baseline, ours}, reset);
  const double base_time = t[0], our_time = t[1];
  state.counters["baseline_MBps"] = static_cast<double>(bytes) / base_time / 1e6;
  state.counters["ours_MBps"] = static_cast<double>(bytes) / our_time / 1e6;
  state.counters["ratio"] = base_time / our_time;
}

// Streams title 1 of a disc with KestrelBlocks in 1 MiB requests.  It reads
// into the baseline's own buffer: where the destination lies in memory
// (huge pages or not) moves a copy-bound measurement by several percent, and
// both sides must be measured alike.
struct TitleStream {
  TitleStream(const std::string &disc, std::vector<uint8_t> &destination)
      : TitleStream(open_disc(disc), destination) {}
  TitleStream(ReaderPtr opened, std::vector<uint8_t> &destination)
      : reader(std::move(opened)),
        title(DVDOpenFile(reader.get(), 1, READ_DOMAIN_TITLE_VOB)),
        buffer(destination) {}
  void operator()() {
    const int32_t blocks = DVDFileSize(title.get());
    for (int32_t at = 0; at < blocks; at += static_cast<int32_t>(kRequestBlocks))
      KestrelBlocks(title.get(), at, kRequestBlocks, buffer.data());
    benchmark::DoNotOptimize(buffer.data());
  }
  ReaderPtr reader;
  FilePtr title;
  std::vector<uint8_t> &buffer;
};

// The title's bytes read with read() from the image, against `Ours` made on
// the image and the same buffer.
template <typename Ours>
void image_pair(benchmark::State &state) {
  Material &m = material();
  std::vector<uint8_t> buffer(kRequest);
  const int fd = ::open(m.image.c_str(), O_RDONLY);
  Ours ours(m.image, buffer);
  run_pair(
      state, kTitleBytes, [&] { read_fd(fd, m.title_offset, kTitleBytes, buffer); },
      [&] { ours(); });
  ::close(fd);
}

// The same from the directory's part files.
template <typename Ours>
void directory_pair(benchmark::State &state) {
  Material &m = material();
  std::vector<uint8_t> buffer(kRequest);
  std::vector<int> fds;
  for (const auto &p : m.parts) fds.push_back(::open(p.c_str(), O_RDONLY));
  Ours ours(m.dir.str(), buffer);
  run_pair(
      state, kTitleBytes,
      [&] {
        for (int fd : fds) read_fd(fd, 0, static_cast<int64_t>(kPartSize), buffer);
      },
      [&] { ours(); });
  for (int fd : fds) ::close(fd);
}

void BM_StreamImage(benchmark::State &state) { image_pair<TitleStream>(state); }

// A caller's stream over a file descriptor: what a player with its own I/O
// layer hands DVDOpenStream.
struct FdStream {
  int fd;
  static int seek(void *s, uint64_t position) {
    return ::lseek(static_cast<FdStream *>(s)->fd, static_cast<off_t>(position), SEEK_SET) < 0 ? -1
                                                                                               : 0;
  }
  static int read(void *s, void *buffer, int size) {
    return static_cast<int>(
        ::read(static_cast<FdStream *>(s)->fd, buffer, static_cast<size_t>(size)));
  }
};

void BM_StreamCallbacks(benchmark::State &state) {
  Material &m = material();
  std::vector<uint8_t> buffer(kRequest);
  FdStream fd{::open(m.image.c_str(), O_RDONLY)};
  stream_callbacks_t callbacks{FdStream::seek, FdStream::read, nullptr};
  TitleStream by_stream(ReaderPtr(DVDOpenStream(&fd, &callbacks)), buffer);
  TitleStream by_path(m.image, buffer);
  run_pair(
      state, kTitleBytes, [&] { by_path(); }, [&] { by_stream(); });
  ::close(fd.fd);
}

void BM_StreamDirectory(benchmark::State &state) { directory_pair<TitleStream>(state); }

// Plays title 1 with kestrel_stream_read in 1 MiB requests, from its start.
struct PlayedTitle {
  PlayedTitle(const std::string &disc, std::vector<uint8_t> &destination)
      : reader(open_disc(disc)),
        stream(kestrel_title_open(reader.get(), 1, 1)),
        buffer(destination) {}
  void operator()() {
    kestrel_stream_seek_chapter(stream.get(), 1);
    while (kestrel_stream_read(stream.get(), buffer.data(), kRequestBlocks) > 0) {
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  ReaderPtr reader;
  kestrel::api::StreamPtr stream;
  std::vector<uint8_t> &buffer;
};

void BM_TitleStreamImage(benchmark::State &state) { image_pair<PlayedTitle>(state); }
void BM_TitleStreamDirectory(benchmark::State &state) { directory_pair<PlayedTitle>(state); }

// The kestrel tool measured: the one built with the benchmark, or the one
// KESTREL_BENCH_TOOL names (another build, to compare two on one machine).
std::string tool() {
  const char *other = std::getenv("KESTREL_BENCH_TOOL");
  return other != nullptr && *other != 0 ? other : KESTREL_TOOL;
}

void BM_DiscId(benchmark::State &state) {
  const Material &m = material();
  const std::string command = "md5sum '" + m.digest_file + "' > /dev/null";
  run_pair(
      state, m.digest_bytes,
      [&] {
        if (std::system(command.c_str()) != 0) state.SkipWithError("md5sum failed");
      },
      [&] {
        // Opens the disc, finds its title sets, reads and digests the file.
        ReaderPtr reader = open_disc(m.id_disc);
        unsigned char id[16];
        if (DVDDiscID(reader.get(), id) != 0) state.SkipWithError("DVDDiscID failed");
        benchmark::DoNotOptimize(id);
      });
}

// Backing up title 1 with the kestrel tool against copying the same files
// with cp, both run as commands into a fresh directory.  The copies are
// removed, and the disc synced, untimed, before each run.
void backup_pair(benchmark::State &state, const std::string &disc) {
  Material &m = material();
  const std::string base_out = m.dir / "cp-out", our_out = m.dir / "backup-out";
  const std::string cp = "cp -r '" + m.dir.str() + "/VIDEO_TS' '" + base_out + "/'";
  const std::string backup = std::string("'").append(tool()) + "' backup '" + disc + "' '" +
                             our_out + "' --title 1 --quiet";
  int64_t bytes = 0;
  for (const auto &entry : std::filesystem::directory_iterator(m.dir / "VIDEO_TS"))
    bytes += static_cast<int64_t>(entry.file_size());
  run_pair(
      state, bytes,
      [&] {
        if (std::system(cp.c_str()) != 0) state.SkipWithError("cp failed");
      },
      [&] {
        if (std::system(backup.c_str()) != 0) state.SkipWithError("kestrel backup failed");
      },
      [&] {
        std::filesystem::remove_all(base_out);
        std::filesystem::remove_all(our_out);
        std::filesystem::create_directories(base_out);
        // Nothing left for writeback to do during the next run.
        ::sync();
      });
}

void BM_BackupDirectory(benchmark::State &state) { backup_pair(state, material().dir.str()); }
void BM_BackupImage(benchmark::State &state) { backup_pair(state, material().image); }

// The rip's disc: real MPEG video, AC-3, LPCM and sub-pictures, authored
// once per process by bench/author-rip-title.sh (ffmpeg, spumux, dvdauthor);
// empty when those tools are missing.
struct RipMaterial {
  RipMaterial() {
    const std::string command =
        std::string("'") + KESTREL_BENCH_DIR + "/author-rip-title.sh' '" + (dir / "disc") + "'";
    if (std::system(command.c_str()) != 0) return;
    disc = dir / "disc";
    for (const auto &entry : std::filesystem::directory_iterator(disc + "/VIDEO_TS"))
      if (entry.path().extension() == ".VOB") vob = entry.path().string();
    ::sync();
  }
  // "kestrel VERB DISC 1 -q -o OUT", as a shell command.
  std::string command(const char *verb, const std::string &out) const {
    return std::string("'").append(tool()) + "' " + verb + " '" + disc + "' 1 -q -o '" + out + "'";
  }
  TempDir dir;
  std::string disc, vob;
};

RipMaterial &rip_material() {
  static RipMaterial m;
  return m;
}

// Runs a command; a failure skips the benchmark with `failed` as reason.
bool run_command(benchmark::State &state, const std::string &command, const char *failed) {
  if (std::system(command.c_str()) == 0) return true;
  state.SkipWithError(failed);
  return false;
}

// The rip's material, with title 1 extracted once, untimed, to `stream`;
// null, the benchmark skipped, when either cannot be had.
const RipMaterial *rip_material_extracted(benchmark::State &state, const std::string &stream) {
  const RipMaterial &m = rip_material();
  if (m.disc.empty()) {
    state.SkipWithError("the rip's disc could not be authored (ffmpeg, spumux, dvdauthor?)");
    return nullptr;
  }
  // A repetition before this one left it; extract replaces no file.
  std::filesystem::remove(stream);
  return run_command(state, m.command("extract", stream), "kestrel extract failed") ? &m : nullptr;
}

// Demultiplexes a program stream file with libavformat as the rip opens the
// title's stream (the same long look ahead for streams), every packet read
// and dropped.
bool demultiplex(const std::string &path) {
  AVFormatContext *format = avformat_alloc_context();
  if (format == nullptr) return false;
  format->probesize = int64_t{64} << 20;
  format->max_analyze_duration = int64_t{30} * AV_TIME_BASE;
  if (avformat_open_input(&format, path.c_str(), av_find_input_format("mpeg"), nullptr) < 0)
    return false;
  bool read = avformat_find_stream_info(format, nullptr) >= 0;
  AVPacket *pkt = av_packet_alloc();
  while (read && pkt != nullptr && av_read_frame(format, pkt) >= 0) av_packet_unref(pkt);
  av_packet_free(&pkt);
  avformat_close_input(&format);
  return read;
}

// What the rip costs against the least a rip built on libavformat can cost:
// extract -o of the title (its blocks read and written, as the rip reads
// them and writes as many), and libavformat demultiplexing the stream
// extract wrote, from a file in the page cache, into nothing (in this
// process).  The three run in turn, the rip and extract as commands; the
// outputs are removed, and the disc synced, untimed, before each run.
// Counters: `ratio` rip / extract and `demux_ratio` demultiplexing /
// extract (throughput ratios), and `cost`, the rip's time over the sum of
// the other two (1.0: the rip costs nothing of its own).
void BM_Rip(benchmark::State &state) {
  const std::string mkv = rip_material().dir / "title.mkv", vob = rip_material().dir / "title.vob",
                    stream = rip_material().dir / "stream.vob";
  const RipMaterial *m = rip_material_extracted(state, stream);
  if (m == nullptr) return;
  const std::string extract = m->command("extract", vob), rip = m->command("rip", mkv);
  const std::vector<double> t =
      run_group(state,
                {[&] { run_command(state, extract, "kestrel extract failed"); },
                 [&] {
                   if (!demultiplex(stream))
                     state.SkipWithError("libavformat cannot read the stream");
                 },
                 [&] { run_command(state, rip, "kestrel rip failed"); }},
                [&] {
                  std::filesystem::remove(mkv);
                  std::filesystem::remove(vob);
                  ::sync();
                });
  const double extract_time = t[0], demux_time = t[1], rip_time = t[2];
  const auto bytes = static_cast<double>(std::filesystem::file_size(stream));
  state.counters["extract_MBps"] = bytes / extract_time / 1e6;
  state.counters["demux_MBps"] = bytes / demux_time / 1e6;
  state.counters["rip_MBps"] = bytes / rip_time / 1e6;
  state.counters["ratio"] = extract_time / rip_time;
  state.counters["demux_ratio"] = extract_time / demux_time;
  state.counters["cost"] = rip_time / (extract_time + demux_time);
  std::filesystem::remove(stream);
}

// The route people take today against the rip: extract -o of the title,
// then ffmpeg copying it to Matroska.  ffmpeg maps the streams Matroska can
// take (not the navigation packets it reports as a data stream), copies
// them, and turns the LPCM into Matroska's PCM as the rip does (no copy of
// DVD LPCM goes into Matroska); without -fflags +genpts it stops at the first
// cell whose times start over ("Can't write packet with unknown
// timestamp"), so that is the command that works:
//
//   kestrel extract DISC 1 -o title.vob &&
//   ffmpeg -fflags +genpts -i title.vob -map 0:v -map 0:a -map 0:s
//     -c copy -c:a:1 pcm_s16le title.mkv
//
// (a:1 the LPCM stream here.)  `ratio` is the route's time over the rip's.
void BM_RipRoute(benchmark::State &state) {
  const std::string mkv = rip_material().dir / "title.mkv", vob = rip_material().dir / "title.vob",
                    copied = rip_material().dir / "copied.mkv";
  const RipMaterial *m = rip_material_extracted(state, vob);
  if (m == nullptr) return;
  const auto bytes = static_cast<int64_t>(std::filesystem::file_size(vob));
  const std::string route =
      m->command("extract", vob) + " && ffmpeg -nostdin -loglevel error -fflags +genpts -i '" +
      vob + "' -map 0:v -map 0:a -map 0:s -c copy -c:a:1 pcm_s16le -f matroska '" + copied + "'";
  run_pair(
      state, bytes, [&] { run_command(state, route, "extract -o and ffmpeg -c copy failed"); },
      [&] { run_command(state, m->command("rip", mkv), "kestrel rip failed"); },
      [&] {
        std::filesystem::remove(mkv);
        std::filesystem::remove(vob);
        std::filesystem::remove(copied);
        ::sync();
      });
}

#define KESTREL_BENCH(fn, iterations) \
  BENCHMARK(fn)->UseManualTime()->Iterations(iterations)->Repetitions(5)->ReportAggregatesOnly(true)

KESTREL_BENCH(BM_StreamImage, 20);
KESTREL_BENCH(BM_StreamDirectory, 20);
KESTREL_BENCH(BM_StreamCallbacks, 20);
KESTREL_BENCH(BM_TitleStreamImage, 20);
KESTREL_BENCH(BM_TitleStreamDirectory, 20);
KESTREL_BENCH(BM_DiscId, 4);
KESTREL_BENCH(BM_BackupDirectory, 20);
KESTREL_BENCH(BM_BackupImage, 20);
KESTREL_BENCH(BM_Rip, 10);
KESTREL_BENCH(BM_RipRoute, 10);

// Prints the usual table and remembers each benchmark's median counters,
// as "BM_Name/counter".
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs)
      if (run.aggregate_name == "median")
        for (const auto &[counter, value] : run.counters)
          medians[run.run_name.function_name + "/" + counter] = value.value;
  }
  std::map<std::string, double> medians;
};

}  // namespace

// A thread that keeps a core busy while it lives.
class BusyCore {
 public:
  BusyCore()
      : thread_([this] {
          while (!stop_.load(std::memory_order_relaxed)) {
          }
        }) {}
  ~BusyCore() {
    stop_ = true;
    thread_.join();
  }
  BusyCore(const BusyCore &) = delete;
  BusyCore &operator=(const BusyCore &) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  bool busy = false;
  for (int i = 1; i < argc; ++i) busy = busy || std::string_view(argv[i]) == "--busy";
  std::unique_ptr<BusyCore> spinning;
  if (busy) spinning = std::make_unique<BusyCore>();
  material();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Throughput ratios (ours / baseline): at least the target.
  const struct {
    const char *label, *name;
    double target;
  } pairs[] = {
      {"image mode, KestrelBlocks / read()", "BM_StreamImage/ratio", 0.97},
      {"directory mode, KestrelBlocks / read()", "BM_StreamDirectory/ratio", 0.97},
      {"stream callbacks / path reader", "BM_StreamCallbacks/ratio", 0.98},
      {"title stream (image) / read()", "BM_TitleStreamImage/ratio", 0.98},
      {"title stream (directory) / read()", "BM_TitleStreamDirectory/ratio", 0.98},
      {"DVDDiscID over 128 MiB / md5sum", "BM_DiscId/ratio", 0.95},
      {"kestrel backup --title 1 (directory) / cp", "BM_BackupDirectory/ratio", 0.95},
      {"kestrel backup --title 1 (image) / cp", "BM_BackupImage/ratio", 0.95},
      {"kestrel rip / kestrel extract -o", "BM_Rip/ratio", 0.80},
      {"libavformat demux alone / extract -o", "BM_Rip/demux_ratio", 0.80},
      {"kestrel rip / (extract -o, then ffmpeg -c copy)", "BM_RipRoute/ratio", 1.50},
  };
  std::printf("\nthroughput ratios (ours / baseline, medians of the repetitions)%s:\n",
              busy ? ", the other core busy" : "");
  for (const auto &p : pairs) {
    const auto ratio = reporter.medians.find(p.name);
    if (ratio != reporter.medians.end())
      std::printf("  %-48s %.3f (target %.2f)\n", p.label, ratio->second, p.target);
  }
  // The rip's time over the least a rip on libavformat costs: at most the
  // target.
  const auto cost = reporter.medians.find("BM_Rip/cost");
  if (cost != reporter.medians.end())
    std::printf("time ratio, at most the target:\n  %-48s %.3f (target %.2f)\n",
                "kestrel rip / (extract -o + demux alone)", cost->second, 1.10);
  benchmark::Shutdown();
  return 0;
}
