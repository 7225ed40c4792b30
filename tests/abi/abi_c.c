/* The public headers compiled as C99 with -Wpedantic. */
#include "abi_layout.h"
#define ABI_REPORT_FN abi_report_c
#include "abi_layout.inc"
