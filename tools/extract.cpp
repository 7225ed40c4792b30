// kestrel extract: a title's or a menu's program stream, in play order.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "command_line.h"
#include "title_blocks.h"
#include "title_writer.h"
#include "tool.h"

namespace kestrel::tool {

namespace {

int cmd_extract(const TitleRequest &options) {
  // Standard output, or the -o file or device.
  TitleWriter writer(options, {{options.output, ""}});
  writer.open(0);
  constexpr int32_t kRun = 512;  // 1 MiB a request
  std::vector<unsigned char> buffer(static_cast<std::size_t>(kRun) * DVD_BLOCK_LEN);
  // Damage stops it, the output discarded; with --keep-going it is skipped,
  // and the output kept and said to be incomplete.
  TitleBlocks blocks(writer.reader(), options, writer.played());
  // `read` gives a count of blocks: zero ends the loop normally, a negative count throws before
  // `finish()` is reached.
  for (;;) {
    writer.check_interrupted();
    const int32_t got = blocks.read(buffer.data(), kRun);
    if (got == 0) break;
    if (got < 0) throw blocks.failure();
    // A run may come back shorter than asked, so only the blocks read are written: 3 blocks make
    // 6144 bytes, and the rest of the buffer is stale.
    writer.write(0, buffer.data(), static_cast<std::size_t>(got) * DVD_BLOCK_LEN);
    writer.progress().add(int64_t{got} * DVD_BLOCK_LEN);
  }
  writer.finish();
  return blocks.report_lost(options.output.empty() ? "standard output" : options.output);
}

}  // namespace

// Parsing extracts nothing: the callback checks the arguments and leaves the work in `line.run`,
// to be called later. `line` is held by reference and must outlive the parse.
void setup_extract(CLI::App &app, CommandLine &line) {
  CLI::App *extract = add_disc_command(
      app, line, "extract",
      "a title's or a menu's program stream, in play order, to standard output or -o");
  struct Extract {
    TitleRequest request;
    std::string chapters, menu;
  };
  // Shared, because the options bind to its fields and the callbacks use them after this function
  // has returned.
  const auto options = std::make_shared<Extract>();
  add_title_options(*extract, options->request, options->chapters, false);
  extract
      ->add_option("--menu", options->menu,
                   "a menu instead of a title: SET:UNIT:PGC as info lists them (0:1:1)")
      ->check(CLI::Validator(
          [](std::string &text) {
            int a = 0, b = 0, c = 0;
            char end = 0;
            // The `%c` catches trailing text: "1:2:3" converts three items and passes, "1:2:3x"
            // converts four and "1:2" two, so both are refused. Set 0 is allowed; unit and PGC
            // count from 1. An empty string tells CLI11 the value is valid.
            if (std::sscanf(text.c_str(), "%d:%d:%d%c", &a, &b, &c, &end) == 3 && a >= 0 &&
                a <= 99 && b >= 1 && c >= 1)
              return std::string();
            return "Value " + text + " is not SET:UNIT:PGC";
          },
          "SET:UNIT:PGC"));
  add_output_options(*extract, options->request, "write to this file",
                     "replace the -o file if it exists");
  extract->callback([&line, options] {
    TitleRequest &request = options->request;
    if (!options->menu.empty()) {
      MenuCoordinates m;
      // The count needs no check here, since the validator has already accepted the text.
      std::sscanf(options->menu.c_str(), "%d:%d:%d", &m.set, &m.unit, &m.pgc);
      request.menu = m;
      // Title 0 stands for none given; exactly one of title and menu must be present.
      if (request.title != 0)
        throw CLI::ValidationError("TITLE", "a title and --menu exclude each other");
    } else if (request.title == 0) {
      throw CLI::RequiredError("TITLE (or --menu)");
    }
    finish_request(request, line, options->chapters);
    line.run = [options] { return cmd_extract(options->request); };
  });
}

}  // namespace kestrel::tool
