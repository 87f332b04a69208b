// Access-control set-up: private interface.
#pragma once

#include <kernel/device/pci.h>

namespace kernel {

// Set by pci_request_acs: functions added from then on get their access control enabled.
extern bool pci_acs_requested;
// Runs every device-specific access-control method matching the function until one
// applies.
void pci_quirk_enable_acs(pci_dev *dev);
// Whether a device id is one of the Intel PCH root ports the device-specific method knows.
bool pci_intel_pch_acs_port(u16 device);

} // namespace kernel
