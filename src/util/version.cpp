// The library's version, as the build that compiled it knew it.
#include "kestrel/version.h"

extern "C" int32_t kestrel_version(void) { return KESTREL_VERSION_CODE; }
