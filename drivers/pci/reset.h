// The reset code's private interface.
#pragma once

#include <kernel/device/pci.h>

namespace kernel {

// 0 when a reset method applies to the function, else -ENOTTY.
int pci_probe_function_reset(pci_dev *dev);
// Reads the word at offset until mask clears, sleeping 100, 200 and 400 ms between the
// four reads: whether it cleared.
bool pci_wait_for_clear_bit(pci_dev *dev, int offset, u16 mask);
// reset_quirks.cpp: the device-specific method of the first matching record; -ENOTTY
// without one.
int pci_quirk_reset(pci_dev *dev, bool probe);

} // namespace kernel
