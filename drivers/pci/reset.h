// The reset code's private interface.
#pragma once

#include <kernel/device/pci.h>

namespace kernel {

// 0 when a reset method applies to the function, else -ENOTTY.
int pci_probe_function_reset(pci_dev *dev);

} // namespace kernel
