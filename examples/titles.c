/* Lists a disc's titles with their durations, chapters and languages, and
 * the main feature with the way first play or the title menu leads to it.
 * usage: titles DISC */
#include <inttypes.h>
#include <kestrel/kestrel.h>
#include <stdio.h>

/* Rounds 90 kHz ticks to the nearest millisecond by adding half of 90 before dividing: 5400045
   ticks give 60001 ms, printed 00:01:00.001, while 5400044 give 00:01:00.000. Negative times print
   as zero. */
static void print_time(const char *label, int64_t ticks) {
  int64_t ms = ticks < 0 ? 0 : (ticks + 45) / 90;
  printf("%s%02" PRId64 ":%02" PRId64 ":%02" PRId64 ".%03" PRId64, label, ms / 3600000,
         ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
}

int main(int argc, char **argv) {
  /* Indexed directly by a step's domain below, so the order here must follow that numbering. */
  static const char *const domains[] = {"first play", "menu", "title set menu", "title"};
  /* A null passes down to `disc`, so one test covers a wrong argument count and a failed open. */
  disc_reader_t *reader = argc == 2 ? DVDOpen(argv[1]) : NULL;
  kestrel_disc_titles_t *disc = reader ? kestrel_disc_titles(reader) : NULL;
  int32_t t, i;
  if (disc == NULL) return fprintf(stderr, "usage: titles DISC (a DVD-Video disc)\n"), 1;
  for (t = 1; t <= disc->title_count; ++t) {
    kestrel_title_info_t *title = kestrel_title_info(reader, t, 1);
    /* Nothing has been printed for this title yet, so skipping it leaves no partial line. */
    if (title == NULL) continue;
    printf("title %" PRId32 ":", t);
    print_time(" ", title->ticks);
    printf(", %" PRId32 " chapters, audio", title->chapter_count);
    for (i = 0; i < title->audio_count; ++i) printf(" %s", title->audio[i]->language);
    printf(", subtitles");
    for (i = 0; i < title->subpicture_count; ++i) printf(" %s", title->subpictures[i]->language);
    for (i = 0; i < title->chapter_count; ++i) {
      /* Breaks the line before chapters 0, 6, 12 and so on: eight chapters make rows of six and
         two. */
      printf(i % 6 ? "" : "\n ");
      print_time("  ", title->chapters[i]->start_ticks);
    }
    printf("\n");
    kestrel_title_info_free(title);
  }
  if (disc->main_feature->title > 0) {
    const kestrel_main_feature_t *main = disc->main_feature;
    printf("main feature: title %" PRId32, main->title);
    /* An index into `disc->targets`, where 0 is valid; a negative one means no way to print. */
    if (main->target >= 0) {
      const kestrel_jump_target_t *way = disc->targets[main->target];
      printf(", from %s:", way->from == KESTREL_FROM_FIRST_PLAY ? "first play" : "the title menu");
      for (i = 0; i < way->step_count; ++i) {
        const kestrel_path_step_t *step = way->steps[i];
        /* Starts empty so that the printf below has a terminated string even if no text is
           written. */
        char command[128] = "";
        kestrel_cmd_text((const vm_cmd_t *)step->command, command, sizeof command);
        printf("\n  %s %" PRId32 ":%" PRId32 ":%" PRId32 " (title %" PRId32 "): %s",
               domains[step->domain], step->title_set, step->unit, step->pgc, step->title, command);
      }
    }
    printf("\n");
  }
  /* `main`, `way` and `step` point into this, so it is freed only after the last print. */
  kestrel_disc_titles_free(disc);
  DVDClose(reader);
  return 0;
}
