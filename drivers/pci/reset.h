// The reset code's private interface.
#pragma once

#include <kernel/device/pci.h>

namespace kernel {

// 0 when a reset method applies to the function, else -ENOTTY.
int pci_probe_function_reset(pci_dev *dev);
// reset_quirks.cpp: the device-specific method of the first matching record; -ENOTTY
// without one.
int pci_quirk_reset(pci_dev *dev, bool probe);

} // namespace kernel
