// USB host controllers on PCI: the early take-over from firmware (a final-pass quirk of
// every USB controller), and the chipset state that host-controller drivers, loaded as
// modules, query: the AMD PLL and prefetch workarounds and Intel's EHCI/xHCI port routing.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct pci_dev;

// The quirk: takes the controller from firmware and leaves it quiet.
void usb_early_handoff(pci_dev *pdev);

// UHCI, regs being the mapped I/O registers: 1 if the controller needed (and got) a reset.
int uhci_check_and_reset_hc(pci_dev *pdev, void *regs);
void uhci_reset_hc(pci_dev *pdev, void *regs);

// AMD chipsets: probed once, each query counting one user until usb_amd_dev_put.
int usb_amd_find_chipset_info();
void usb_amd_dev_put();
void usb_amd_quirk_pll_disable();
void usb_amd_quirk_pll_enable();
int usb_hcd_amd_remote_wakeup_quirk(pci_dev *pdev);
bool usb_amd_hang_symptom_quirk();
bool usb_amd_prefetch_quirk();
void sb800_prefetch(pci_dev *pdev, int on);
// The south-bridge generation of an SMBus function: 1-6 known, 7 unknown, 0 not AMD.
int usb_amd_generation(u16 vendor, u16 device, u8 revision);
// Callers that currently hold the PLL workaround on.
int usb_amd_pll_users();

// Intel: switchable ports to the xHCI controller, or all of them back to EHCI.
void usb_enable_intel_xhci_ports(pci_dev *xhci_pdev);
void usb_disable_xhci_ports(pci_dev *xhci_pdev);

} // namespace kernel
