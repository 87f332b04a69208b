// Virtual-channel state: the sizes of the save buffers, saving and restoring.
#pragma once

#include <kernel/device/pci.h>

namespace kernel {

struct pci_cap_saved_state;

// Without a buffer: the bytes the capability at pos needs. With one: 0, or -ENOMEM (the
// device untouched) when the buffer is not of that size.
int pci_vc_save_restore_buffer(pci_dev *dev, int pos, pci_cap_saved_state *buf, bool save);
// Adds an extended save buffer for each virtual-channel capability the device has.
void pci_allocate_vc_save_buffers(pci_dev *dev);
// 0, -ENOMEM when a buffer is missing, or the error of a capability's save.
int pci_save_vc_state(pci_dev *dev);
void pci_vc_state_restore(pci_dev *dev);

} // namespace kernel
