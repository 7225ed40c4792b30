// Runs the built kestrel tool.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "support/run_process.h"

namespace kestrel::test {

inline ProcessResult kestrel(std::vector<std::string> args,
                             const std::vector<std::string> &environment = {}) {
  args.insert(args.begin(), KESTREL_TOOL);
  return run_process(args, environment);
}

// The environment that preloads the failing-disc shim (bad_blocks.c), plus
// `more`.  Under AddressSanitizer the tool must accept a library loaded ahead
// of its runtime; the sanitizer's other options are kept.
inline std::vector<std::string> with_shim(std::vector<std::string> more) {
  const char *asan = std::getenv("ASAN_OPTIONS");
  more.push_back("LD_PRELOAD=" KESTREL_BAD_BLOCKS_SHIM);
  more.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + (asan && *asan ? ":" : "") +
                 "verify_asan_link_order=0");
  return more;
}

}  // namespace kestrel::test
