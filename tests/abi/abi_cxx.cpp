// The public headers compiled as C++ with -Wpedantic.
#include "abi_layout.h"
#define ABI_REPORT_FN abi_report_cxx
extern "C" {
#include "abi_layout.inc"
}
