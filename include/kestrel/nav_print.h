/*
 * libkestrel: human-readable dumps of decoded navigation packets, to
 * standard output.
 */
#ifndef KESTREL_NAV_PRINT_H
#define KESTREL_NAV_PRINT_H

#include "kestrel/api.h"
#include "kestrel/nav_types.h"

KESTREL_BEGIN_DECLS

KESTREL_API void navPrint_PCI(const pci_t *pci);
KESTREL_API void navPrint_DSI(const dsi_t *dsi);

KESTREL_END_DECLS

#endif /* KESTREL_NAV_PRINT_H */
