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

/*
 * A navigation pack, whole (since version 4.5).  Every VOBU of a video object
 * starts with one: a 2048-byte block holding a pack header, a system header,
 * the PCI packet and the DSI packet, each packet a private stream 2 with its
 * sub-stream number (0 for the PCI, 1 for the DSI) where the format puts it.
 * When `block` (2048 readable bytes) is such a pack, its packets are decoded
 * into `pci` and `dsi` (each may be null: not decoded) and the result is 0;
 * otherwise it is -1 and nothing is written.
 */
KESTREL_API int32_t kestrel_nav_pack(const unsigned char *block, pci_t *pci, dsi_t *dsi);

KESTREL_END_DECLS

#endif /* KESTREL_NAV_READ_H */
