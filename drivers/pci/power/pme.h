// The PME poll list's private interface (its tests look inside).
#pragma once

#include <kernel/device/pci.h>

namespace kernel {

bool pci_clear_pme_status(pci_dev *dev);
unsigned pci_pme_poll_count();
bool pci_pme_work_pending();
void pci_pme_run_scan();

} // namespace kernel
