// Navigation packets from arbitrary bytes, in buffers of exactly the size the
// decoders may read; what they decode is dumped to a null stream.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "kestrel/kestrel.h"
#include "print/printers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<unsigned char> pci_bytes(PCI_BYTES), dsi_bytes(DSI_BYTES);
  for (size_t i = 0; i < size; ++i) {
    if (i < PCI_BYTES) pci_bytes[i] = data[i];
    if (i < DSI_BYTES) dsi_bytes[i] = data[size - 1 - i];
  }
  pci_t pci;
  dsi_t dsi;
  navRead_PCI(&pci, pci_bytes.data());
  navRead_DSI(&dsi, dsi_bytes.data());
  static std::FILE *const null = std::fopen("/dev/null", "w");
  if (null != nullptr) {
    kestrel::print_pci(null, &pci);
    kestrel::print_dsi(null, &dsi);
  }
  return 0;
}
