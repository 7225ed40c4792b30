#include "backup_plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "tool.h"

namespace kestrel::tool {

namespace {

// The files of one title set (0: the video manager) that the disc has.
void plan_title_set(disc_reader_t *reader, int title, std::vector<DiscFile> &plan) {
  for (read_domain_t domain :
       {READ_DOMAIN_IFO, READ_DOMAIN_BUP, READ_DOMAIN_MENU_VOB, READ_DOMAIN_TITLE_VOB}) {
    if (title == 0 && domain == READ_DOMAIN_TITLE_VOB) continue;
    file_stat_t stat;
    if (DVDFileStat(reader, title, domain, &stat) != 0) continue;
    DiscFile file{title, domain, {}};
    for (int p = 0; p < stat.part_count; ++p) {
      file.parts.push_back({file_name(title, domain, p + 1), stat.part_sizes[p], p + 1});
    }
    plan.push_back(std::move(file));
  }
}

// Whether the directory at `path` is the one identified by `st`.
bool same_directory(const std::filesystem::path &path, const struct stat &st) {
  struct stat other {};
  return ::stat(path.c_str(), &other) == 0 && S_ISDIR(other.st_mode) && other.st_dev == st.st_dev &&
         other.st_ino == st.st_ino;
}

}  // namespace

std::string file_name(int title, read_domain_t domain, int part) {
  char name[16];
  return kestrel_file_name(title, domain, part, name, sizeof name) < 0 ? std::string() : name;
}

std::vector<DiscFile> plan_backup(disc_reader_t *reader, const BackupOptions &options) {
  std::vector<DiscFile> plan;
  plan_title_set(reader, 0, plan);
  // Without its video manager there is no disc to copy: say why.
  if (plan.empty()) open_video_manager(reader, options.disc);
  if (plan.empty()) throw Failure(options.disc + ": the disc has no VIDEO_TS files");
  if (!options.title) {
    for (int title = 1; title <= 99; ++title)
      if (has_title_set(reader, title)) plan_title_set(reader, title, plan);
    return plan;
  }
  IfoPtr vmg = open_video_manager(reader, options.disc);
  if (!vmg->tt_srpt || !vmg->tt_srpt->title)
    throw Failure(options.disc +
                  ": the disc's title table cannot be read, so titles cannot be found");
  const int count = vmg->tt_srpt->nr_of_srpts;
  const int title = *options.title;
  if (title < 1 || title > count)
    throw no_such_title(options.disc, title, static_cast<std::size_t>(count));
  const TitleInfoPtr info(kestrel_title_info(reader, title, 1));
  if (!info) throw Failure(options.disc + ": title " + std::to_string(title) + " cannot be found");
  const int set = info->title_set;
  // Title set 0 is the video manager, which holds menus but no titles.
  if (set < 1 || set > 99)
    throw Failure(options.disc + ": title " + std::to_string(title) + " names title set " +
                  std::to_string(set) + ", which cannot hold titles");
  if (!has_title_set(reader, set))
    throw Failure(options.disc + ": title " + std::to_string(title) + " is in title set " +
                  std::to_string(set) + ", which the disc does not have");
  plan_title_set(reader, set, plan);
  return plan;
}

// The files the disc holds by name, in the title sets the plan covers, that
// the plan does not copy: a title part after a missing one, a part 2 without
// its part 1, a file the library refuses to read.  The plan comes from what
// opens; this comes from the directory, so that nothing on the disc is left
// out without a word.
std::vector<std::string> left_out(disc_reader_t *reader, const std::vector<DiscFile> &plan,
                                  bool whole_disc) {
  std::vector<int> sets;
  std::vector<std::string> planned;
  for (const DiscFile &file : plan) {
    if (sets.empty() || sets.back() != file.title) sets.push_back(file.title);
    for (const Part &part : file.parts) planned.push_back(part.name);
  }
  // A whole disc: every title set may have files, whether they open or not.
  if (whole_disc) {
    sets.clear();
    for (int set = 0; set <= 99; ++set) sets.push_back(set);
  }
  std::vector<std::string> missing;
  auto check = [&](int set, read_domain_t domain, int part) {
    const std::string name = file_name(set, domain, part);
    if (std::find(planned.begin(), planned.end(), name) != planned.end()) return;
    if (kestrel_file_present(reader, set, domain, part) != 0) missing.push_back(name);
  };
  for (int set : sets) {
    for (read_domain_t domain : {READ_DOMAIN_IFO, READ_DOMAIN_BUP, READ_DOMAIN_MENU_VOB})
      check(set, domain, 0);
    if (set > 0)
      for (int part = 1; part <= 9; ++part) check(set, READ_DOMAIN_TITLE_VOB, part);
  }
  return missing;
}

// The output's VIDEO_TS must be no directory the disc is read from (the disc
// directory itself, its VIDEO_TS or its video_ts, however reached), and, if
// it is a symbolic link, one that stays inside the output directory: the
// copy is written where the user asked, and never over its own source.
void check_output_directory(const std::string &disc, const std::string &output,
                            const std::filesystem::path &directory) {
  namespace fs = std::filesystem;
  struct stat st {};
  if (::stat(directory.c_str(), &st) == 0 && is_directory(disc))
    for (const fs::path &source :
         {fs::path(disc), fs::path(disc) / "VIDEO_TS", fs::path(disc) / "video_ts"})
      if (same_directory(source, st))
        throw Failure(directory.string() + " is the disc's own VIDEO_TS directory");
  struct stat link {};
  if (::lstat(directory.c_str(), &link) != 0) return;  // made afresh
  if (S_ISLNK(link.st_mode)) {
    std::error_code target_error, base_error;
    const fs::path target = fs::canonical(directory, target_error);
    const fs::path base = fs::canonical(output, base_error);
    const auto [end, _] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
    if (target_error || base_error || end != base.end() || target == base)
      throw Failure(directory.string() + " is a symbolic link out of " + output +
                    "; the copy is not written through it");
  }
}

}  // namespace kestrel::tool
