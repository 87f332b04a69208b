// The take-over of one kind of controller each: called with the function enabled.
#pragma once

#include <kernel/device/pci.h>

namespace kernel {

void uhci_handoff(pci_dev *pdev);
void ohci_handoff(pci_dev *pdev);
void ehci_handoff(pci_dev *pdev);
void xhci_handoff(pci_dev *pdev);

} // namespace kernel
