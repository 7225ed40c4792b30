// kestrel: a command-line window on libkestrel.
//
//   kestrel open DISC     whether the disc opens, and in which mode
//   kestrel volume DISC   the UDF volume identifier and volume set identifier
//   kestrel files DISC    every file of the disc by title and domain, with sizes
//   kestrel cat DISC TITLE DOMAIN
//                         a file's bytes to standard output (DOMAIN: ifo, bup,
//                         menu or title)
//   kestrel id DISC       the disc identifier, in hexadecimal
//   kestrel titles DISC   every title: title set, chapters, angles, languages
//   kestrel nav DISC TITLE [--dump]
//                         each VOBU of a title set's title video objects: sector,
//                         cell, video object, elapsed cell time, buttons; with
//                         --dump, the whole PCI and DSI packets of each
//   kestrel dump DISC [TITLE]
//                         the dump of the video manager (no TITLE, or 0) or of
//                         a title set's information file
#include "kestrel/kestrel.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct reader_closer {
  void operator()(disc_reader_t *reader) const { DVDClose(reader); }
};
using reader_ptr = std::unique_ptr<disc_reader_t, reader_closer>;

int usage() {
  std::fprintf(stderr,
               "usage: kestrel COMMAND DISC [ARGS]\n"
               "commands:\n"
               "  open DISC    open the disc and report its mode\n"
               "  volume DISC  print the UDF volume and volume set identifiers\n"
               "  files DISC   list every file by title and domain with its sizes\n"
               "  cat DISC TITLE DOMAIN\n"
               "               write a file to standard output (ifo, bup, menu, title)\n"
               "  id DISC      print the disc identifier\n"
               "  titles DISC  list the titles with their chapters, angles and languages\n"
               "  nav DISC TITLE [--dump]\n"
               "               decode the navigation pack of every VOBU of a title set\n"
               "               (--dump: print both packets whole)\n"
               "  dump DISC [TITLE]\n"
               "               dump the video manager (0) or a title set's information file\n");
  return 2;
}

int cmd_open(int argc, char **argv) {
  if (argc != 1) return usage();
  reader_ptr reader(DVDOpen(argv[0]));
  if (!reader) {
    std::printf("%s: could not open\n", argv[0]);
    return 1;
  }
  // A directory is read as a directory tree, anything else (an image file, a
  // device, a drive) as an image.
  struct stat st {};
  const bool directory = ::stat(argv[0], &st) == 0 && S_ISDIR(st.st_mode);
  std::printf("%s: opened in %s mode\n", argv[0], directory ? "directory" : "image");
  return 0;
}

// Printable bytes as they are, others as \xNN.
void print_bytes(const uint8_t *bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (std::isprint(bytes[i]) && bytes[i] != '\\')
      std::putchar(bytes[i]);
    else
      std::printf("\\x%02x", bytes[i]);
  }
}

int cmd_volume(int argc, char **argv) {
  if (argc != 1) return usage();
  reader_ptr reader(DVDOpen(argv[0]));
  if (!reader) return 1;
  char volid[33] = {0};
  uint8_t volsetid[128];
  const int used = UDFGetVolumeIdentifier(reader.get(), volid, sizeof volid);
  if (used == 0 || UDFGetVolumeSetIdentifier(reader.get(), volsetid, sizeof volsetid) != 128) {
    std::fprintf(stderr, "%s: no UDF volume identifiers\n", argv[0]);
    return 1;
  }
  std::printf("volume identifier: ");
  print_bytes(reinterpret_cast<const uint8_t *>(volid), std::strlen(volid));
  std::printf("\nvolume set identifier: ");
  // A d-string: compression id 8 (one byte a character), the characters, and
  // the number of bytes used in the last byte.  Anything else is shown raw.
  const size_t dstring_used = volsetid[127];
  if (volsetid[0] == 8 && dstring_used >= 1 && dstring_used < 128)
    print_bytes(volsetid + 1, dstring_used - 1);
  else
    print_bytes(volsetid, sizeof volsetid);
  std::printf("\n");
  return 0;
}

struct domain_name {
  const char *name;
  read_domain_t domain;
};
constexpr domain_name kDomains[] = {{"ifo", READ_DOMAIN_IFO},
                                    {"bup", READ_DOMAIN_BUP},
                                    {"menu", READ_DOMAIN_MENU_VOB},
                                    {"title", READ_DOMAIN_TITLE_VOB}};

int cmd_files(int argc, char **argv) {
  if (argc != 1) return usage();
  reader_ptr reader(DVDOpen(argv[0]));
  if (!reader) return 1;
  // Title sets are numbered from 1 to 99; the list ends where none is found.
  for (int title = 0; title <= 99; ++title) {
    file_stat_t ifo;
    if (title > 0 && DVDFileStat(reader.get(), title, READ_DOMAIN_IFO, &ifo) != 0 &&
        DVDFileStat(reader.get(), title, READ_DOMAIN_BUP, &ifo) != 0)
      continue;
    for (const domain_name &d : kDomains) {
      file_stat_t stat;
      if (title == 0 && d.domain == READ_DOMAIN_TITLE_VOB) continue;
      if (DVDFileStat(reader.get(), title, d.domain, &stat) != 0) continue;
      std::printf("%2d %-5s %d part%s %lld bytes", title, d.name, stat.part_count,
                  stat.part_count == 1 ? "" : "s", static_cast<long long>(stat.size));
      if (stat.part_count > 1) {
        std::printf(" (");
        for (int i = 0; i < stat.part_count; ++i)
          std::printf("%s%lld", i ? " + " : "", static_cast<long long>(stat.part_sizes[i]));
        std::printf(")");
      }
      std::printf("\n");
    }
  }
  return 0;
}

struct file_closer {
  void operator()(disc_file_t *file) const { DVDCloseFile(file); }
};

int cmd_cat(int argc, char **argv) {
  if (argc != 3) return usage();
  const int title = std::atoi(argv[1]);
  const domain_name *domain = nullptr;
  for (const domain_name &d : kDomains)
    if (std::strcmp(argv[2], d.name) == 0) domain = &d;
  if (domain == nullptr) return usage();
  reader_ptr reader(DVDOpen(argv[0]));
  if (!reader) return 1;
  file_stat_t stat;
  if (DVDFileStat(reader.get(), title, domain->domain, &stat) != 0) {
    std::fprintf(stderr, "%s: no %s file for title %d\n", argv[0], domain->name, title);
    return 1;
  }
  std::unique_ptr<disc_file_t, file_closer> file(DVDOpenFile(reader.get(), title, domain->domain));
  if (!file) return 1;
  // Whole blocks in 1 MiB requests; the bytes of a last partial block are not
  // part of any block read and are left out.
  constexpr int32_t kRun = 512;
  std::vector<unsigned char> buffer(kRun * DVD_BLOCK_LEN);
  const int32_t blocks = DVDFileSize(file.get());
  for (int32_t at = 0; at < blocks; at += kRun) {
    const int32_t n = std::min(kRun, blocks - at);
    const int32_t got = KestrelBlocks(file.get(), at, static_cast<size_t>(n), buffer.data());
    if (got > 0 && std::fwrite(buffer.data(), DVD_BLOCK_LEN, static_cast<size_t>(got), stdout) !=
                       static_cast<size_t>(got))
      return 1;
    if (got != n) {
      std::fprintf(stderr, "%s: read stopped at block %d\n", argv[0], at + std::max(got, 0));
      return 1;
    }
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int cmd_id(int argc, char **argv) {
  if (argc != 1) return usage();
  reader_ptr reader(DVDOpen(argv[0]));
  if (!reader) return 1;
  unsigned char id[16];
  if (DVDDiscID(reader.get(), id) != 0) return 1;
  for (unsigned char byte : id) std::printf("%02x", byte);
  std::printf("\n");
  return 0;
}

struct ifo_closer {
  void operator()(ifo_file_t *ifo) const { ifoClose(ifo); }
};
using ifo_ptr = std::unique_ptr<ifo_file_t, ifo_closer>;

// Two-letter language codes, or "-" when a stream names none.
std::string language(uint16_t code) {
  if (code == 0) return "-";
  const char letters[3] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF), 0};
  return std::isprint(static_cast<unsigned char>(letters[0])) &&
                 std::isprint(static_cast<unsigned char>(letters[1]))
             ? letters
             : "?";
}

int cmd_titles(int argc, char **argv) {
  if (argc != 1) return usage();
  reader_ptr reader(DVDOpen(argv[0]));
  if (!reader) return 1;
  ifo_ptr vmg(ifoOpen(reader.get(), 0));
  if (!vmg || !vmg->tt_srpt) return 1;
  for (int i = 0; i < vmg->tt_srpt->nr_of_srpts; ++i) {
    const title_info_t &title = vmg->tt_srpt->title[i];
    std::string audio, subpictures;
    ifo_ptr vts(ifoOpenVTSI(reader.get(), title.title_set_nr));
    if (vts) {
      const vtsi_mat_t &mat = *vts->vtsi_mat;
      for (int a = 0; a < std::min<int>(mat.nr_of_vts_audio_streams, 8); ++a)
        audio.append(" ").append(language(mat.vts_audio_attr[a].lang_code));
      for (int s = 0; s < std::min<int>(mat.nr_of_vts_subp_streams, 32); ++s)
        subpictures.append(" ").append(language(mat.vts_subp_attr[s].lang_code));
    }
    std::printf("title %2d: set %2d, %3d chapters, %d angle%s, audio%s, subpictures%s\n", i + 1,
                title.title_set_nr, title.nr_of_ptts, title.nr_of_angles,
                title.nr_of_angles == 1 ? "" : "s", audio.empty() ? " none" : audio.c_str(),
                subpictures.empty() ? " none" : subpictures.c_str());
  }
  return 0;
}

// Where the two packets of a navigation pack begin: after the pack header
// (14 bytes), the system header (24) and each packet's start code, length and
// sub-stream identifier.
constexpr size_t kPciOffset = 0x2D;
constexpr size_t kDsiOffset = 0x407;

int cmd_nav(int argc, char **argv) {
  const bool dump = argc == 3 && std::strcmp(argv[2], "--dump") == 0;
  if (argc != 2 && !dump) return usage();
  const int set = std::atoi(argv[1]);
  reader_ptr reader(DVDOpen(argv[0]));
  if (!reader) return 1;
  ifo_ptr vts(ifoOpen(reader.get(), set));
  std::unique_ptr<disc_file_t, file_closer> title(
      DVDOpenFile(reader.get(), set, READ_DOMAIN_TITLE_VOB));
  if (!vts || !vts->vts_vobu_admap || !title) return 1;
  const vobu_admap_t &map = *vts->vts_vobu_admap;
  const uint32_t vobus = (map.last_byte + 1 - VOBU_ADMAP_SIZE) / 4;
  std::vector<unsigned char> pack(DVD_BLOCK_LEN);
  for (uint32_t i = 0; i < vobus; ++i) {
    const uint32_t sector = map.vobu_start_sectors[i];
    if (KestrelBlocks(title.get(), static_cast<int32_t>(sector), 1, pack.data()) != 1) {
      std::fprintf(stderr, "%s: cannot read sector %u\n", argv[0], sector);
      return 1;
    }
    pci_t pci;
    dsi_t dsi;
    navRead_PCI(&pci, pack.data() + kPciOffset);
    navRead_DSI(&dsi, pack.data() + kDsiOffset);
    if (dump) {
      // The DSI dump ends without a line break of its own.
      std::printf("sector %u\n", sector);
      navPrint_PCI(&pci);
      navPrint_DSI(&dsi);
      std::printf("\n");
      continue;
    }
    const bcd_time_t &t = dsi.dsi_gi.c_eltm;
    std::printf("sector %7u  cell %3u  vob %3u  time %02x:%02x:%02x.%02x", sector,
                dsi.dsi_gi.vobu_c_idn, dsi.dsi_gi.vobu_vob_idn, t.hour, t.minute, t.second,
                t.frame_u & 0x3F);
    if (pci.hli.hl_gi.hli_ss & 0x03) std::printf("  buttons %u", pci.hli.hl_gi.btn_ns);
    std::printf("\n");
  }
  return 0;
}

int cmd_dump(int argc, char **argv) {
  if (argc != 1 && argc != 2) return usage();
  const int title = argc == 2 ? std::atoi(argv[1]) : 0;
  reader_ptr reader(DVDOpen(argv[0]));
  if (!reader) return 1;
  // The dump reports a file that does not open but cannot say so to its
  // caller: open it once here for the exit status.
  if (!ifo_ptr(ifoOpen(reader.get(), title))) return 1;
  ifo_print(reader.get(), title);
  return 0;
}

struct command {
  const char *name;
  int (*run)(int argc, char **argv);
};

constexpr command kCommands[] = {
    {"open", cmd_open}, {"volume", cmd_volume}, {"files", cmd_files}, {"cat", cmd_cat},
    {"id", cmd_id},     {"titles", cmd_titles}, {"nav", cmd_nav},     {"dump", cmd_dump},
};

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return usage();
  for (const command &c : kCommands)
    if (std::strcmp(argv[1], c.name) == 0) return c.run(argc - 2, argv + 2);
  return usage();
}
