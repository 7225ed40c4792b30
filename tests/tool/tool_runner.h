// Runs the built kestrel tool.
#pragma once

#include <string>
#include <vector>

#include "support/run_process.h"

namespace kestrel::test {

inline ProcessResult kestrel(std::vector<std::string> args,
                             const std::vector<std::string> &environment = {}) {
  args.insert(args.begin(), KESTREL_TOOL);
  return run_process(args, environment);
}

}  // namespace kestrel::test
