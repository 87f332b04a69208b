// USB controllers that firmware may still drive (legacy keyboard and storage through
// system-management interrupts) are taken over before any driver sees them, and left
// with their interrupts off and the controller halted or reset.
#include <kernel/device/pci.h>
#include <kernel/usb/pci_quirks.h>

#include "handoff.h"

namespace kernel {

namespace {

enum : u32 {
	CLASS_UHCI = 0x0c0300,
	CLASS_OHCI = 0x0c0310,
	CLASS_EHCI = 0x0c0320,
	CLASS_XHCI = 0x0c0330,
};

// Register interfaces reached through memory need the decoding on and BAR 0 placed.
bool
memory_reachable(pci_dev *pdev)
{
	u16 cmd;
	pci_read_config_word(pdev, PCI_COMMAND, &cmd);
	return (cmd & PCI_COMMAND_MEMORY) && pci_resource_start(pdev, 0);
}

bool
io_reachable(pci_dev *pdev)
{
	u16 cmd;
	pci_read_config_word(pdev, PCI_COMMAND, &cmd);
	return cmd & PCI_COMMAND_IO;
}

} // namespace

void
usb_early_handoff(pci_dev *pdev)
{
	if (pdev->vendor == 0x184e)	// its controllers have no firmware to hand over from
		return;
	u32 cls = pdev->class_;
	if (cls != CLASS_UHCI && cls != CLASS_OHCI && cls != CLASS_EHCI && cls != CLASS_XHCI)
		return;
	if (pci_enable_device(pdev) < 0) {
		dev_warn(&pdev->dev, "Can't enable PCI device, BIOS handoff failed.\n");
		return;
	}
	if (cls == CLASS_UHCI && io_reachable(pdev))
		uhci_handoff(pdev);
	else if (cls == CLASS_OHCI && memory_reachable(pdev))
		ohci_handoff(pdev);
	else if (cls == CLASS_EHCI && memory_reachable(pdev))
		ehci_handoff(pdev);
	else if (cls == CLASS_XHCI && memory_reachable(pdev))
		xhci_handoff(pdev);
	pci_disable_device(pdev);
}

} // namespace kernel
