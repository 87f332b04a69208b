// EHCI: the legacy-support capability sits in configuration space (its list starts at the
// pointer in the capability parameters) and holds the firmware's and the system's
// ownership semaphores.
#include <asm/mm/io.h>
#include <kernel/device/pci.h>
#include <kernel/time/delay.h>
#include <kernel/time/timer.h>

#include "handoff.h"

namespace kernel {

namespace {

constexpr unsigned EHCI_HCC_PARAMS = 0x08;
constexpr unsigned EHCI_USBCMD = 0x00, EHCI_USBSTS = 0x04, EHCI_USBINTR = 0x08,
		   EHCI_CONFIGFLAG = 0x40;
constexpr u32 CMD_RUN = 0x1, STS_HALT = 0x1000, STS_CLEAR = 0x3f;
constexpr u32 EHCI_USBLEGSUP_BIOS = 1u << 16;
constexpr int EHCI_USBLEGCTLSTS = 4;
constexpr int EHCI_MAX_CAPS = 64;

// Asks for the semaphore and waits up to a second (10 ms steps) for firmware to give it
// up; firmware that does not is overruled. Its SMIs go off either way.
void
bios_handoff(pci_dev *pdev, void *op, u32 cap, int offset)
{
	bool tried = false;
	if (cap & EHCI_USBLEGSUP_BIOS)
		pci_write_config_byte(pdev, offset + 3, 1);
	for (int i = 0; i < 100 && (cap & EHCI_USBLEGSUP_BIOS); i++) {
		tried = true;
		msleep(10);
		pci_read_config_dword(pdev, offset, &cap);
	}
	if (cap & EHCI_USBLEGSUP_BIOS) {
		dev_warn(&pdev->dev, "EHCI: BIOS handoff failed (BIOS bug?) %08x\n", cap);
		pci_write_config_byte(pdev, offset + 2, 0);
	}
	pci_write_config_dword(pdev, offset + EHCI_USBLEGCTLSTS, 0);
	if (tried)	// the ports go back to the companion controllers
		handoff_write(op, EHCI_CONFIGFLAG, 0);
}

// At most 63 entries: a list that loops, or points back into the header, ends there.
void
walk_capabilities(pci_dev *pdev, void *base, void *op)
{
	int offset = (handoff_read(base, EHCI_HCC_PARAMS) >> 8) & 0xff;
	int count = EHCI_MAX_CAPS;
	while (offset && --count) {
		u32 cap;
		pci_read_config_dword(pdev, offset, &cap);
		if ((cap & 0xff) == 1) {
			bios_handoff(pdev, op, cap, offset);
		} else {
			if ((cap & 0xff) == 0)
				cap = 0;
			dev_warn(&pdev->dev, "EHCI: unrecognized capability %02x\n", cap & 0xff);
		}
		offset = (cap >> 8) & 0xff;
	}
	if (!count)
		dev_printk(KERN_DEBUG, &pdev->dev, "EHCI: capability loop?\n");
}

void
halt(void *op)
{
	if (handoff_read(op, EHCI_USBSTS) & STS_HALT)
		return;
	handoff_write(op, EHCI_USBCMD, handoff_read(op, EHCI_USBCMD) & ~CMD_RUN);
	for (int i = 0; i < 20; i++) {
		handoff_write(op, EHCI_USBSTS, STS_CLEAR);
		__udelay(100);
		u32 sts = handoff_read(op, EHCI_USBSTS);
		if (sts == ~0u || (sts & STS_HALT))
			break;
	}
}

} // namespace

void
ehci_handoff(pci_dev *pdev)
{
	void *base = pci_iomap(pdev, 0, 0);
	if (!base)
		return;
	void *op = static_cast<char *>(base) + ioread8(base);
	walk_capabilities(pdev, base, op);
	halt(op);
	handoff_write(op, EHCI_USBINTR, 0);
	handoff_write(op, EHCI_USBSTS, STS_CLEAR);
	pci_iounmap(pdev, base);
}

} // namespace kernel
