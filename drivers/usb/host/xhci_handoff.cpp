// xHCI: the legacy-support capability is one of the extended capabilities in the
// controller's registers (offsets in 32-bit words); a controller whose list leaves its
// registers is not touched further.
#include <asm/mm/io.h>
#include <kernel/device/pci.h>
#include <kernel/errno.h>
#include <kernel/time/delay.h>
#include <kernel/usb/pci_quirks.h>

#include "handoff.h"

namespace kernel {

namespace {

constexpr unsigned XHCI_HCC_PARAMS = 0x10;
constexpr unsigned XHCI_OP_CMD = 0x00, XHCI_OP_STS = 0x04;
constexpr u32 XHCI_CAP_LEGACY = 1;
constexpr u32 XHCI_HC_BIOS_OWNED = 1u << 16, XHCI_HC_OS_OWNED = 1u << 24;
constexpr u32 XHCI_LEGACY_KEEP = 0x000e1fee, XHCI_LEGACY_EVENTS = 0xe0000000;
constexpr u32 CMD_RUN_AND_IRQS = 0x40d;
constexpr u32 STS_HALT = 0x1, STS_CNR = 0x800;

// Polls until (register & mask) == done, at most tries times step µs apart: 0 or
// -ETIMEDOUT, the last value read in *last.
int
handshake(void *reg, u32 mask, u32 done, int tries, unsigned step, u32 *last)
{
	for (int i = 0; i < tries; i++) {
		*last = ioread32(reg);
		if ((*last & mask) == done)
			return 0;
		__udelay(step);
	}
	*last = ioread32(reg);
	return (*last & mask) == done ? 0 : -ETIMEDOUT;
}

// The offset of the legacy capability, 0 when the list has none, -1 when it runs out
// of the mapped registers.
long
find_legacy(void *base, u32 len)
{
	u32 offset = ((handoff_read(base, XHCI_HCC_PARAMS) >> 16) & 0xffff) << 2;
	while (offset) {
		if (u64(offset) + 4 > len)
			return -1;
		u32 val = handoff_read(base, offset);
		if ((val & 0xff) == XHCI_CAP_LEGACY)
			return long(offset);
		u32 next = ((val >> 8) & 0xff) << 2;
		offset = next ? offset + next : 0;
	}
	return 0;
}

void
bios_handoff(pci_dev *pdev, void *base, unsigned offset)
{
	void *cap = static_cast<char *>(base) + offset;
	u32 val = ioread32(cap), now;
	if (val & XHCI_HC_BIOS_OWNED) {
		iowrite32(val | XHCI_HC_OS_OWNED, cap);
		if (handshake(cap, XHCI_HC_BIOS_OWNED, 0, 500, 10, &now)) {
			dev_warn(&pdev->dev, "xHCI BIOS handoff failed (BIOS bug ?) %08x\n", val);
			iowrite32(val & ~XHCI_HC_BIOS_OWNED, cap);
		}
	}
	// SMI enables off, pending SMI events cleared.
	u32 ctl = handoff_read(cap, 4);
	handoff_write(cap, 4, (ctl & XHCI_LEGACY_KEEP) | XHCI_LEGACY_EVENTS);
}

void
halt(pci_dev *pdev, void *base)
{
	void *op = static_cast<char *>(base) + (handoff_read(base, 0) & 0xff);
	u32 sts;
	if (handshake(static_cast<char *>(op) + XHCI_OP_STS, STS_CNR, 0, 500, 10, &sts))
		dev_warn(&pdev->dev, "xHCI HW not ready after 5 sec (HC bug?) status = 0x%x\n", sts);
	handoff_write(op, XHCI_OP_CMD, handoff_read(op, XHCI_OP_CMD) & ~CMD_RUN_AND_IRQS);
	if (handshake(static_cast<char *>(op) + XHCI_OP_STS, STS_HALT, STS_HALT, 128, 125, &sts))
		dev_warn(&pdev->dev, "xHCI HW did not halt within %d usec status = 0x%x\n", 16000,
			 sts);
}

} // namespace

void
xhci_handoff(pci_dev *pdev)
{
	u32 len = pci_resource_len(pdev, 0);
	void *base = pci_iomap(pdev, 0, len);
	if (!base)
		return;
	long legacy = find_legacy(base, len);
	if (legacy < 0) {
		dev_warn(&pdev->dev, "xHCI controller failing to respond");
		pci_iounmap(pdev, base);
		return;
	}
	if (legacy)
		bios_handoff(pdev, base, unsigned(legacy));
	if (pdev->vendor == 0x8086)
		usb_enable_intel_xhci_ports(pdev);
	halt(pdev, base);
	pci_iounmap(pdev, base);
}

} // namespace kernel
