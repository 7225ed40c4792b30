// The printing layer: human-readable dumps of information files and
// navigation packets, written through a FILE * inside and to standard output
// by the public printers.  It reads the records the layers below produce and
// opens nothing but through ifoOpen.  Its printers are still to come.
#pragma once
