// The low layer of the Python package: the library's C API, one object per
// reader and per title stream, with the library's answers turned into plain
// Python values.  The package `kestrel` builds its classes on these.
//
// Safety: every call into a reader runs with the GIL released and holds the
// reader's own lock, so that its callbacks (the file object's read and seek,
// the logger) may take the GIL back.  A callback that raises records the
// exception on the reader and reports a failure to the library; the call
// then raises a kestrel.Error whose cause is that exception.

#include <pybind11/pybind11.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include "kestrel/commands.h"
#include "kestrel/disc_reader.h"
#include "kestrel/disc_titles.h"
#include "kestrel/ifo_read.h"
#include "kestrel/program_chains.h"
#include "kestrel/title_info.h"
#include "kestrel/title_stream.h"
#include "kestrel/version.h"
}

#ifdef KESTREL_PYTHON_WITH_TOOL
// The tool's reading of a disc and its JSON document, linked from its static
// library: Disc.info() is `kestrel info --json`'s document, not a copy of it.
#include "disc_info.h"
#endif

namespace py = pybind11;

namespace {

// Raises kestrel.<kind>(message) with `cause` as its __cause__ (None for
// none).  The classes live in kestrel._errors, pure Python.
[[noreturn]] void raise_error(const char *kind, const std::string &message,
                              py::object cause = py::none(), int err = 0) {
  py::object make = py::module_::import("kestrel._errors").attr("make");
  py::object error = make(kind, message, cause, err);
  PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

// A reader and what its callbacks need: the file object, the logger, and the
// exception a callback raised during the call under way.
struct Reader {
  disc_reader_t *reader = nullptr;
  bool closed = false;
  py::object file;                  // None for a path
  py::object logger;                // callable(level, message)
  py::object pending;               // exception raised by a callback, or None
  std::vector<std::string> errors;  // error messages of the call under way
  std::mutex lock;
  std::atomic<std::thread::id> owner{};
  stream_callbacks_t callbacks{};

  ~Reader() {
    // Python objects are dropped with the GIL held (destruction runs from
    // Python's deallocation).
    if (reader != nullptr) DVDClose(reader);
  }
};

using ReaderPtr = std::shared_ptr<Reader>;

// One call into a reader: the GIL released and the reader's lock held.
class Call {
 public:
  explicit Call(Reader &r) : r_(r) {
    if (r_.owner.load() == std::this_thread::get_id())
      raise_error("Error", "a callback called into the reader that called it");
    // Without waiting where the reader is free (the usual case: one thread
    // per reader); where it is not, waiting without the GIL, which the
    // holder's callbacks may need.
    if (!r_.lock.try_lock()) {
      py::gil_scoped_release release;
      r_.lock.lock();
    }
    r_.owner.store(std::this_thread::get_id());
    r_.pending = py::none();
    r_.errors.clear();
    release_ = std::make_unique<py::gil_scoped_release>();
  }
  ~Call() {
    if (release_) finish();
  }
  // Takes the GIL back and lets the reader go; raises what a callback
  // raised.
  void finish() {
    release_.reset();
    r_.owner.store(std::thread::id{});
    r_.lock.unlock();
  }
  void check_callbacks() {
    if (!r_.pending.is_none()) {
      py::object cause = r_.pending;
      r_.pending = py::none();
      int err = EIO;
      if (py::isinstance(cause, py::module_::import("builtins").attr("OSError"))) {
        py::object e = cause.attr("errno");
        if (!e.is_none()) err = e.cast<int>();
      }
      raise_error("CallbackError", "a callback raised: " + py::str(cause).cast<std::string>(),
                  cause, err);
    }
  }
  std::string message(const char *fallback) const {
    if (r_.errors.empty()) return fallback;
    std::string text;
    for (const auto &m : r_.errors) {
      if (!text.empty()) text += "\n";
      text += m;
    }
    return text;
  }

 private:
  Reader &r_;
  std::unique_ptr<py::gil_scoped_release> release_;
};

// Records what a callback raised, as a Python exception, for the call under
// way to raise; nothing may leave a callback into the library.
void record(Reader *r) {
  try {
    throw;
  } catch (py::error_already_set &e) {
    r->pending = e.value();
  } catch (const std::exception &e) {
    r->pending = py::module_::import("builtins").attr("TypeError")(e.what());
  } catch (...) {
    r->pending = py::module_::import("builtins").attr("RuntimeError")("unknown C++ exception");
  }
}

void log_callback(void *opaque, kestrel_log_level_t level, const char *message) {
  auto *r = static_cast<Reader *>(opaque);
  py::gil_scoped_acquire gil;
  if (level == KESTREL_LOG_ERROR) r->errors.emplace_back(message);
  if (!r->pending.is_none() || r->logger.is_none()) return;
  try {
    // A message quotes the disc's bytes at times: never an undecodable text.
    py::object text = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(message, static_cast<Py_ssize_t>(std::strlen(message)), "replace"));
    if (!text) throw py::error_already_set();
    r->logger(static_cast<int>(level), text);
  } catch (...) {
    record(r);
  }
}

int seek_callback(void *opaque, uint64_t position) {
  auto *r = static_cast<Reader *>(opaque);
  py::gil_scoped_acquire gil;
  if (!r->pending.is_none()) return -1;
  try {
    r->file.attr("seek")(position);
    return 0;
  } catch (...) {
    record(r);
    return -1;
  }
}

int read_callback(void *opaque, void *buffer, int size) {
  auto *r = static_cast<Reader *>(opaque);
  py::gil_scoped_acquire gil;
  if (!r->pending.is_none()) return -1;
  try {
    if (py::hasattr(r->file, "readinto")) {
      // Into a bytearray of Python's, then copied: a file object that kept
      // the buffer it was given must not keep a view of the library's memory.
      py::object scratch = py::reinterpret_steal<py::object>(
          PyByteArray_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
      if (!scratch) throw py::error_already_set();
      py::object got = r->file.attr("readinto")(scratch);
      if (got.is_none()) return 0;
      const long n = got.cast<long>();
      if (n < 0 || n > size || PyByteArray_Size(scratch.ptr()) < n)
        throw std::runtime_error("readinto returned a count out of range");
      std::memcpy(buffer, PyByteArray_AsString(scratch.ptr()), static_cast<size_t>(n));
      return static_cast<int>(n);
    }
    py::object data = r->file.attr("read")(size);
    if (data.is_none()) return 0;
    // bytes, bytearray, memoryview: whatever holds bytes.
    py::buffer_info info = py::reinterpret_borrow<py::buffer>(data).request();
    const auto length = static_cast<size_t>(info.size * info.itemsize);
    if (length > static_cast<size_t>(size))
      throw std::runtime_error("read returned more bytes than asked");
    std::memcpy(buffer, info.ptr, length);
    return static_cast<int>(length);
  } catch (...) {
    record(r);
    return -1;
  }
}

int64_t size_callback(void *opaque) {
  auto *r = static_cast<Reader *>(opaque);
  py::gil_scoped_acquire gil;
  if (!r->pending.is_none()) return -1;
  try {
    py::object file = r->file;
    py::object here = file.attr("tell")();
    py::object end = file.attr("seek")(0, 2);
    file.attr("seek")(here);
    return end.cast<int64_t>();
  } catch (...) {
    // A stream that cannot tell its size is read without a bound.
    if (PyErr_Occurred()) PyErr_Clear();
    return -1;
  }
}

ReaderPtr open_reader(py::object path, py::object file, py::object logger) {
  auto r = std::make_shared<Reader>();
  r->file = file;
  r->logger = logger;
  r->pending = py::none();
  std::string p;
  if (!path.is_none()) p = py::str(path).cast<std::string>();
  r->callbacks.seek = seek_callback;
  r->callbacks.read = read_callback;
  r->callbacks.size = size_callback;
  Call call(*r);
  if (file.is_none())
    r->reader = kestrel_open(p.c_str(), log_callback, r.get());
  else
    r->reader = kestrel_open_stream(r.get(), &r->callbacks, log_callback, r.get());
  call.finish();
  call.check_callbacks();
  if (r->reader == nullptr)
    raise_error("NotADisc", call.message(("cannot open " + p).c_str()), py::none(), ENOENT);
  return r;
}

void check_open(const Reader &r) {
  if (r.closed) raise_error("ClosedError", "the disc is closed");
}

py::list int_list(const int32_t *values, int32_t count) {
  py::list out;
  for (int32_t i = 0; values != nullptr && i < count; ++i) out.append(values[i]);
  return out;
}

std::string language(const char code[3]) { return std::string(code, strnlen(code, 2)); }

py::dict cell_dict(const kestrel_stream_cell_t &c) {
  py::dict d;
  d["chapter"] = c.chapter;
  d["pgcn"] = c.pgcn;
  d["cell"] = c.cell;
  d["angle"] = c.angle;
  d["interleaved"] = c.interleaved != 0;
  d["first_sector"] = c.first_sector;
  d["last_sector"] = c.last_sector;
  d["frames"] = c.frames;
  d["rate"] = c.rate;
  return d;
}

py::object title_info(const ReaderPtr &r, int title, int angle) {
  check_open(*r);
  Call call(*r);
  kestrel_title_info_t *info = kestrel_title_info(r->reader, title, angle);
  call.finish();
  std::unique_ptr<kestrel_title_info_t, void (*)(kestrel_title_info_t *)> owned(
      info, kestrel_title_info_free);
  call.check_callbacks();
  if (info == nullptr)
    raise_error(
        "NoSuchTitle",
        call.message(
            ("no title " + std::to_string(title) + " at angle " + std::to_string(angle)).c_str()));
  py::dict d;
  d["title"] = info->title;
  d["title_set"] = info->title_set;
  d["title_in_set"] = info->title_in_set;
  d["angle"] = info->angle;
  d["angles"] = info->angles;
  d["status"] = info->status;
  d["listed_chapters"] = info->listed_chapters;
  d["rate"] = info->rate;
  d["ticks"] = info->ticks;
  d["frames"] = info->frames;
  py::list chapters;
  for (int32_t i = 0; i < info->chapter_count; ++i) {
    const kestrel_chapter_t &c = *info->chapters[i];
    py::dict e;
    e["number"] = c.number;
    e["pgcn"] = c.pgcn;
    e["pgn"] = c.pgn;
    e["first_cell"] = c.first_cell;
    e["cell_count"] = c.cell_count;
    e["angle_block"] = c.angle_block != 0;
    e["start_rate"] = c.start_rate;
    e["start_ticks"] = c.start_ticks;
    e["start_frames"] = c.start_frames;
    e["ticks"] = c.ticks;
    e["frames"] = c.frames;
    e["rate"] = c.rate;
    chapters.append(e);
  }
  d["chapters"] = chapters;
  py::list cells;
  for (int32_t i = 0; i < info->cell_count; ++i) {
    const kestrel_title_cell_t &c = *info->cells[i];
    py::dict e = cell_dict(c.cell);
    e["start_ticks"] = c.start_ticks;
    e["start_frames"] = c.start_frames;
    e["ticks"] = c.ticks;
    cells.append(e);
  }
  d["cells"] = cells;
  if (info->video != nullptr) {
    const kestrel_video_t &v = *info->video;
    py::dict e;
    e["mpeg_version"] = v.mpeg_version;
    e["video_format"] = v.video_format;
    e["aspect"] = v.aspect;
    e["display_modes"] = v.display_modes;
    e["width"] = v.width;
    e["height"] = v.height;
    e["rate_numerator"] = v.rate_numerator;
    e["rate_denominator"] = v.rate_denominator;
    e["film"] = v.film != 0;
    e["letterboxed"] = v.letterboxed != 0;
    d["video"] = e;
  } else {
    d["video"] = py::none();
  }
  py::list audio;
  for (int32_t i = 0; i < info->audio_count; ++i) {
    const kestrel_audio_t &a = *info->audio[i];
    py::dict e;
    e["number"] = a.number;
    e["stream_id"] = a.stream_id;
    e["coding"] = a.coding;
    const char *name = kestrel_audio_coding_name(a.coding);
    e["coding_name"] = name != nullptr ? py::object(py::str(name)) : py::object(py::none());
    e["language"] = language(a.language);
    e["channels"] = a.channels;
    e["sample_rate"] = a.sample_rate;
    e["bits"] = a.bits;
    e["purpose"] = a.purpose;
    e["application"] = a.application;
    audio.append(e);
  }
  d["audio"] = audio;
  py::list subpictures;
  for (int32_t i = 0; i < info->subpicture_count; ++i) {
    const kestrel_subpicture_t &s = *info->subpictures[i];
    py::dict e;
    e["number"] = s.number;
    e["language"] = language(s.language);
    e["purpose"] = s.purpose;
    e["stream_ids"] = int_list(s.stream_ids, 4);
    subpictures.append(e);
  }
  d["subpictures"] = subpictures;
  d["first_pgcn"] = info->first_pgcn;
  py::list ycrcb, rgb;
  for (int i = 0; i < 16; ++i) {
    ycrcb.append(info->palette_ycrcb[i]);
    rgb.append(info->palette_rgb[i]);
  }
  d["palette_ycrcb"] = ycrcb;
  d["palette_rgb"] = rgb;
  return d;
}

py::object disc_titles(const ReaderPtr &r) {
  check_open(*r);
  Call call(*r);
  kestrel_disc_titles_t *titles = kestrel_disc_titles(r->reader);
  call.finish();
  std::unique_ptr<kestrel_disc_titles_t, void (*)(kestrel_disc_titles_t *)> owned(
      titles, kestrel_disc_titles_free);
  call.check_callbacks();
  if (titles == nullptr)
    raise_error("NotADisc", call.message("the disc's video manager cannot be read"));
  py::dict d;
  py::list list;
  for (int32_t i = 0; i < titles->title_count; ++i) {
    const kestrel_title_relations_t &t = *titles->titles[i];
    py::dict e;
    e["number"] = t.number;
    e["title_set"] = t.title_set;
    e["ticks"] = t.ticks;
    e["sectors"] = t.sectors;
    e["in_disc_order"] = t.in_disc_order != 0;
    e["cells"] = int_list(t.cells, t.cell_count);
    e["repeats"] = int_list(t.repeats, t.repeat_count);
    e["duplicate_of"] = int_list(t.duplicate_of, t.duplicate_count);
    e["shuffle_of"] = int_list(t.shuffle_of, t.shuffle_count);
    e["shares_cells_with"] = int_list(t.shares_cells_with, t.sharing_count);
    e["plays"] = int_list(t.plays, t.plays_count);
    list.append(e);
  }
  d["titles"] = list;
  py::list targets;
  for (int32_t i = 0; i < titles->target_count; ++i) {
    const kestrel_jump_target_t &t = *titles->targets[i];
    py::dict e;
    e["title"] = t.title;
    e["from"] = t.from;
    py::list steps;
    for (int32_t s = 0; s < t.step_count; ++s) {
      const kestrel_path_step_t &p = *t.steps[s];
      py::dict step;
      step["domain"] = p.domain;
      step["title_set"] = p.title_set;
      step["unit"] = p.unit;
      step["pgc"] = p.pgc;
      step["title"] = p.title;
      step["menu"] = p.menu;
      step["button"] = p.button;
      step["command"] = py::bytes(reinterpret_cast<const char *>(p.command), 8);
      steps.append(step);
    }
    e["steps"] = steps;
    e["omitted"] = t.omitted;
    e["omitted_after"] = t.omitted_after;
    targets.append(e);
  }
  d["targets"] = targets;
  const kestrel_main_feature_t *m = titles->main_feature;
  if (m != nullptr) {
    py::dict e;
    e["title"] = m->title;
    e["rule"] = m->rule;
    e["target"] = m->target;
    e["reached"] = int_list(m->reached, m->reached_count);
    e["passed_over"] = m->passed_over;
    e["longest_sound"] = m->longest_sound;
    d["main_feature"] = e;
  } else {
    d["main_feature"] = py::none();
  }
  d["longest_title"] = titles->longest_title;
  return d;
}

// What the video manager says of the disc as a whole, and its labels: what
// opening a disc reads (the identifier and the size, which read more, are
// asked for on their own, when wanted).
py::object disc_facts(const ReaderPtr &r) {
  check_open(*r);
  Call call(*r);
  char volid[33] = {0};
  unsigned char volsetid[128] = {0};
  const bool have_udf =
      DVDUDFVolumeInfo(r->reader, volid, sizeof volid, volsetid, sizeof volsetid) == 0;
  unsigned char isoset[128] = {0};
  const bool have_iso = DVDISOVolumeInfo(r->reader, nullptr, 0, isoset, sizeof isoset) == 0;
  ifo_file_t *vmg = ifoOpen(r->reader, 0);
  std::string provider;
  int title_sets = 0;
  uint32_t category = 0;
  if (vmg != nullptr && vmg->vmgi_mat != nullptr) {
    const vmgi_mat_t &mat = *vmg->vmgi_mat;
    provider.assign(mat.provider_identifier,
                    strnlen(mat.provider_identifier, sizeof mat.provider_identifier));
    title_sets = std::min<int>(mat.vmg_nr_of_title_sets, 99);
    category = mat.vmg_category;
  }
  const bool have_vmg = vmg != nullptr && vmg->vmgi_mat != nullptr;
  ifoClose(vmg);
  call.finish();
  call.check_callbacks();
  if (!have_vmg) raise_error("NotADisc", call.message("the disc's video manager cannot be read"));
  py::dict d;
  d["udf_volume_identifier"] =
      have_udf ? py::object(py::bytes(volid, strnlen(volid, 32))) : py::none();
  d["udf_volume_set_identifier"] =
      have_udf ? py::object(py::bytes(reinterpret_cast<char *>(volsetid), 128)) : py::none();
  d["iso_volume_set_identifier"] =
      have_iso ? py::object(py::bytes(reinterpret_cast<char *>(isoset), 128)) : py::none();
  d["provider"] = py::bytes(provider);
  d["title_sets"] = title_sets;
  d["category"] = category;
  return d;
}

// The disc identifier: a digest of the information files, so it reads them
// all; None when they do not read.
py::object disc_id(const ReaderPtr &r) {
  check_open(*r);
  Call call(*r);
  unsigned char id[16];
  const bool have_id = DVDDiscID(r->reader, id) == 0;
  call.finish();
  call.check_callbacks();
  return have_id ? py::object(py::bytes(reinterpret_cast<char *>(id), 16)) : py::none();
}

// The bytes of the video manager's and the title sets' files (information
// files, backups, video objects), as the library finds them.
uint64_t disc_size(const ReaderPtr &r, int title_sets) {
  check_open(*r);
  Call call(*r);
  uint64_t size = 0;
  for (int set = 0; set <= std::min(title_sets, 99); ++set)
    for (const read_domain_t domain :
         {READ_DOMAIN_IFO, READ_DOMAIN_BUP, READ_DOMAIN_MENU_VOB, READ_DOMAIN_TITLE_VOB}) {
      if (set == 0 && domain == READ_DOMAIN_TITLE_VOB) continue;
      file_stat_t stat;
      if (DVDFileStat(r->reader, set, domain, &stat) == 0 && stat.size > 0)
        size += static_cast<uint64_t>(stat.size);
    }
  call.finish();
  call.check_callbacks();
  return size;
}

py::list command_list(const vm_cmd_t *commands, int count) {
  py::list out;
  for (int i = 0; commands != nullptr && i < count; ++i)
    out.append(py::bytes(reinterpret_cast<const char *>(commands[i].bytes), 8));
  return out;
}

using IfoPtr = std::unique_ptr<ifo_file_t, void (*)(ifo_file_t *)>;

// The information file of the video manager (0) or a title set, opened with
// the reader's lock held and its callbacks checked after; null when it does
// not read.
IfoPtr open_ifo(const ReaderPtr &r, int title_set) {
  check_open(*r);
  Call call(*r);
  IfoPtr ifo(ifoOpen(r->reader, title_set), ifoClose);
  call.finish();
  call.check_callbacks();
  return ifo;
}

// The commands of program chain `pgcn` of a title set's title chains: those
// run before it, after it, and the cells' (by number, from 1).  None when
// the set or the chain cannot be read.
py::object chain_commands(const ReaderPtr &r, int title_set, int pgcn) {
  const IfoPtr owned = open_ifo(r, title_set);
  ifo_file_t *ifo = owned.get();
  if (ifo == nullptr || ifo->vts_pgcit == nullptr || pgcn < 1 ||
      pgcn > ifo->vts_pgcit->nr_of_pgci_srp || ifo->vts_pgcit->pgci_srp == nullptr)
    return py::none();
  const pgc_t *pgc = ifo->vts_pgcit->pgci_srp[pgcn - 1].pgc;
  py::dict d;
  const pgc_command_tbl_t *table = pgc != nullptr ? pgc->command_tbl : nullptr;
  d["pre"] = table ? command_list(table->pre_cmds, table->nr_of_pre) : py::list();
  d["post"] = table ? command_list(table->post_cmds, table->nr_of_post) : py::list();
  d["cell"] = table ? command_list(table->cell_cmds, table->nr_of_cell) : py::list();
  return d;
}

// The menu language units of the video manager (title set 0) or of a title
// set, as the library reads its menu table: each unit's language, the kinds
// of menu it has an entry chain for, and its chains; None when the
// information file cannot be read.
py::object menu_units(const ReaderPtr &r, int title_set) {
  const IfoPtr owned = open_ifo(r, title_set);
  ifo_file_t *ifo = owned.get();
  if (ifo == nullptr) return py::none();
  std::unique_ptr<kestrel_chains_t, void (*)(kestrel_chains_t *)> chains(kestrel_ifo_chains(ifo),
                                                                         kestrel_chains_free);
  py::list units;
  for (int32_t i = 0; chains && i < chains->unit_count; ++i) {
    const kestrel_menu_unit_t &unit = *chains->units[i];
    py::dict u;
    u["unit"] = unit.number;
    u["language"] = language(unit.language);
    u["shares"] = unit.shares;
    py::list kinds;
    for (int32_t k = 0; k < unit.kind_count; ++k) {
      const char *name = kestrel_menu_kind_name(unit.kinds[k]);
      if (name != nullptr) kinds.append(name);
    }
    u["menus"] = kinds;
    py::list list;
    for (int32_t c = 0; c < unit.chain_count; ++c) {
      const kestrel_menu_chain_t &chain = *unit.chains[c];
      const char *name = kestrel_menu_kind_name(chain.kind);
      py::dict d;
      d["pgc"] = chain.number;
      d["menu"] = name != nullptr ? py::object(py::str(name)) : py::object(py::none());
      d["cells"] = chain.cells;
      list.append(d);
    }
    u["chains"] = list;
    units.append(u);
  }
  return units;
}

struct Stream {
  ReaderPtr r;
  kestrel_stream_t *stream = nullptr;
  std::vector<unsigned char> tail;  // a block read for a buffer smaller than one
  size_t tail_offset = 0;

  ~Stream() { kestrel_stream_close(stream); }

  void check() const {
    if (stream == nullptr) raise_error("ClosedError", "the title stream is closed");
  }
};

using StreamPtr = std::shared_ptr<Stream>;

StreamPtr open_title(const ReaderPtr &r, int title, int angle) {
  check_open(*r);
  auto s = std::make_shared<Stream>();
  s->r = r;
  Call call(*r);
  s->stream = kestrel_title_open(r->reader, title, angle);
  call.finish();
  call.check_callbacks();
  if (s->stream == nullptr)
    raise_error("NoSuchTitle", call.message(("cannot open title " + std::to_string(title) +
                                             " at angle " + std::to_string(angle))
                                                .c_str()));
  return s;
}

// Fills the caller's buffer in place: whole blocks straight into it, and a
// block kept aside only where the room left is less than one.
size_t stream_readinto(Stream &s, py::object buffer) {
  s.check();
  // A writable buffer of contiguous bytes, held (and so neither freed nor
  // resized) until the read is over.
  Py_buffer view;
  if (PyObject_GetBuffer(buffer.ptr(), &view, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) != 0)
    throw py::error_already_set();
  std::unique_ptr<Py_buffer, void (*)(Py_buffer *)> held(&view, PyBuffer_Release);
  auto *out = static_cast<unsigned char *>(view.buf);
  const size_t room = static_cast<size_t>(view.len);
  size_t done = 0;
  bool failed = false;
  Call call(*s.r);
  while (done < room) {
    if (s.tail_offset < s.tail.size()) {
      const size_t n = std::min(room - done, s.tail.size() - s.tail_offset);
      std::memcpy(out + done, s.tail.data() + s.tail_offset, n);
      s.tail_offset += n;
      done += n;
      continue;
    }
    const size_t blocks = (room - done) / DVD_BLOCK_LEN;
    int32_t got;
    if (blocks > 0) {
      got = kestrel_stream_read(s.stream, out + done,
                                static_cast<int32_t>(std::min<size_t>(blocks, 1 << 20)));
      if (got > 0) done += static_cast<size_t>(got) * DVD_BLOCK_LEN;
    } else {
      s.tail.assign(DVD_BLOCK_LEN, 0);
      s.tail_offset = 0;
      got = kestrel_stream_read(s.stream, s.tail.data(), 1);
      if (got <= 0) s.tail.clear();
    }
    if (got < 0) failed = true;
    if (got <= 0) break;
  }
  call.finish();
  call.check_callbacks();
  if (failed && done == 0)
    raise_error("ReadError", call.message("the title stream cannot be read"), py::none(), EIO);
  return done;
}

py::object stream_position(Stream &s) {
  s.check();
  kestrel_stream_position_t p;
  Call call(*s.r);
  const int32_t rc = kestrel_stream_position(s.stream, &p);
  call.finish();
  call.check_callbacks();
  if (rc != 0) return py::none();
  py::dict d;
  d["chapter"] = p.chapter;
  d["cell_index"] = p.cell_index;
  d["cell"] = p.cell;
  d["angle"] = p.angle;
  d["sector"] = p.sector;
  d["cell_frames"] = p.cell_frames;
  d["stream_frames"] = p.stream_frames;
  d["rate"] = p.rate;
  return d;
}

// The document `kestrel info --json` writes for the disc, as text; `path`
// is what its "disc" member says.
std::string info_text(const ReaderPtr &r, const std::string &path) {
#ifdef KESTREL_PYTHON_WITH_TOOL
  check_open(*r);
  std::string text, failure;
  Call call(*r);
  // The tool's code takes a handle that closes the reader when dropped: lend
  // it this one and take it back whatever happens.
  kestrel::tool::ReaderPtr lent(r->reader);
  try {
    text = kestrel::tool::info_json_text(kestrel::tool::read_disc_info(lent, path));
  } catch (const std::exception &e) {
    failure = e.what();
    if (failure.empty()) failure = "the disc cannot be read";
  } catch (...) {
    failure = "the disc cannot be read";
  }
  static_cast<void>(lent.release());
  call.finish();
  call.check_callbacks();
  if (!failure.empty()) raise_error("Error", failure);
  return text;
#else
  static_cast<void>(r);
  static_cast<void>(path);
  raise_error("Error", "info() needs the package built with the project (cmake)");
#endif
}

template <typename F>
void stream_move(Stream &s, F f, const std::string &fallback) {
  s.check();
  Call call(*s.r);
  const int32_t rc = f();
  call.finish();
  call.check_callbacks();
  if (rc != 0) raise_error("ValueError", call.message(fallback.c_str()));
  s.tail.clear();
  s.tail_offset = 0;
}

}  // namespace

PYBIND11_MODULE(_kestrel, m) {
  m.doc() = "The library's C API, for the package kestrel (use that).";

  py::class_<Reader, ReaderPtr>(m, "Reader")
      .def(py::init(&open_reader), py::arg("path"), py::arg("file"), py::arg("logger"))
      .def_property_readonly("closed", [](const Reader &r) { return r.closed; })
      .def("close",
           [](Reader &r) {
             if (r.closed) return;
             r.closed = true;
             Call call(r);
             // A stream still open keeps the reader until it closes.
             DVDClose(r.reader);
             r.reader = nullptr;
           })
      .def("facts", &disc_facts)
      .def("disc_id", &disc_id)
      .def("size", &disc_size)
      .def("titles", &disc_titles)
      .def("title_info", &title_info)
      .def("chain_commands", &chain_commands)
      .def("open_title", &open_title)
      .def("info_text", &info_text)
      .def("menu_units", &menu_units);

  py::class_<Stream, StreamPtr>(m, "Stream")
      .def_property_readonly("closed", [](const Stream &s) { return s.stream == nullptr; })
      .def("close",
           [](Stream &s) {
             if (s.stream == nullptr) return;
             Call call(*s.r);
             kestrel_stream_close(s.stream);
             s.stream = nullptr;
           })
      .def("readinto", &stream_readinto)
      .def("position", &stream_position)
      .def("cells",
           [](Stream &s) {
             s.check();
             const kestrel_stream_cell_t *cells = nullptr;
             Call call(*s.r);
             const int32_t n = kestrel_stream_cells(s.stream, &cells);
             call.finish();
             py::list out;
             for (int32_t i = 0; i < n; ++i) out.append(cell_dict(cells[i]));
             return out;
           })
      .def("seek_chapter",
           [](Stream &s, int chapter) {
             stream_move(
                 s, [&] { return kestrel_stream_seek_chapter(s.stream, chapter); },
                 "no chapter " + std::to_string(chapter));
           })
      .def("seek_time",
           [](Stream &s, int64_t ticks) {
             stream_move(
                 s, [&] { return kestrel_stream_seek_time(s.stream, ticks); },
                 "the time is past the end of the title");
           })
      .def("set_angle", [](Stream &s, int angle) {
        stream_move(
            s, [&] { return kestrel_stream_set_angle(s.stream, angle); },
            "the title has no angle " + std::to_string(angle));
      });

  // The version of the library running, as major.minor.patch.
  const int32_t code = kestrel_version();
  m.attr("library_version") = std::to_string(code / 10000) + "." +
                              std::to_string(code / 100 % 100) + "." + std::to_string(code % 100);
  m.def("commands_text", [](py::bytes command) {
    std::string bytes = command;
    if (bytes.size() != 8) throw py::value_error("a command is 8 bytes");
    vm_cmd_t cmd;
    std::memcpy(&cmd, bytes.data(), 8);
    char text[128];
    kestrel_cmd_text(&cmd, text, sizeof text);
    return std::string(text);
  });
}
