// The take-over of one kind of controller each: called with the function enabled.
#pragma once

#include <kernel/device/pci.h>
#include <asm/mm/io.h>

namespace kernel {

// A 32-bit register of a controller's mapped operational or capability block.
inline u32
handoff_read(void *base, unsigned off)
{
	return ioread32(static_cast<char *>(base) + off);
}

inline void
handoff_write(void *base, unsigned off, u32 v)
{
	iowrite32(v, static_cast<char *>(base) + off);
}

void uhci_handoff(pci_dev *pdev);
void ohci_handoff(pci_dev *pdev);
void ehci_handoff(pci_dev *pdev);
void xhci_handoff(pci_dev *pdev);

} // namespace kernel
