/*
 * libkestrel: decoding the PCI and DSI packets of a navigation pack.
 *
 * The buffer starts just after the packet's sub-stream identifier byte; the
 * caller guarantees PCI_BYTES (790) and DSI_BYTES (546) readable bytes.  The
 * decoders allocate nothing and keep no state.
 */
#ifndef KESTREL_NAV_READ_H
#define KESTREL_NAV_READ_H

#include <stdint.h>

#include "kestrel/api.h"
#include "kestrel/nav_types.h"

KESTREL_BEGIN_DECLS

KESTREL_API void navRead_PCI(pci_t *pci, const unsigned char *buffer);
KESTREL_API void navRead_DSI(dsi_t *dsi, const unsigned char *buffer);

KESTREL_END_DECLS

#endif /* KESTREL_NAV_READ_H */
