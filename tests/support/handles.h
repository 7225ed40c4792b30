// Owning handles for the library's records in tests.
#pragma once

#include <memory>
#include <string>

#include "kestrel/kestrel.h"
#include "support/logged.h"
#include "tools/handles.h"

namespace kestrel::test {

using api::CellsPtr;
using api::FilePtr;
using api::IfoPtr;
using api::ReaderPtr;
using api::StreamPtr;

inline ReaderPtr open_disc(const std::string &path) { return ReaderPtr(open_reader(path.c_str())); }

}  // namespace kestrel::test
