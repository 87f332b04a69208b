// OHCI: the interrupt-routing bit of the control register says firmware owns the
// controller; an ownership-change request asks it to let go.
#include <asm/mm/io.h>
#include <kernel/device/pci.h>
#include <kernel/time/delay.h>
#include <kernel/time/timer.h>

#include "handoff.h"

namespace kernel {

namespace {

constexpr unsigned OHCI_CONTROL = 0x04, OHCI_CMDSTATUS = 0x08, OHCI_INTRENABLE = 0x10,
		   OHCI_INTRDISABLE = 0x14, OHCI_FMINTERVAL = 0x34;
constexpr u32 OHCI_CTRL_HCFS = 0xc0, OHCI_CTRL_IR = 0x100, OHCI_CTRL_RWC = 0x200;
constexpr u32 OHCI_HCR = 0x1, OHCI_OCR = 0x8, OHCI_INTR_OC = 0x40000000;

// Up to 50 polls 10 ms apart for firmware to clear the routing bit.
void
take_ownership(pci_dev *pdev, void *base)
{
	handoff_write(base, OHCI_INTRENABLE, OHCI_INTR_OC);
	handoff_write(base, OHCI_CMDSTATUS, OHCI_OCR);
	for (int wait = 500; wait > 0 && (handoff_read(base, OHCI_CONTROL) & OHCI_CTRL_IR); wait -= 10)
		msleep(10);
	u32 control = handoff_read(base, OHCI_CONTROL);
	if (control & OHCI_CTRL_IR)
		dev_warn(&pdev->dev, "OHCI: BIOS handoff failed (BIOS bug?) %08x\n", control);
}

} // namespace

void
ohci_handoff(pci_dev *pdev)
{
	void *base = pci_iomap(pdev, 0, 0);
	if (!base)
		return;
	if (handoff_read(base, OHCI_CONTROL) & OHCI_CTRL_IR)
		take_ownership(pdev, base);
	handoff_write(base, OHCI_INTRDISABLE, ~0u);
	u32 control = handoff_read(base, OHCI_CONTROL);
	if (control & OHCI_CTRL_HCFS) {	// not in reset: reset the bus for 50 ms
		handoff_write(base, OHCI_CONTROL, control & OHCI_CTRL_RWC);
		handoff_read(base, OHCI_CONTROL);
		msleep(50);
	}
	// The frame interval is kept across the reset, except on the ALi M5237, whose register
	// is left untouched.
	bool keep_fmi = pdev->vendor == 0x10b9 && pdev->device == 0x5237;
	u32 fminterval = keep_fmi ? 0 : handoff_read(base, OHCI_FMINTERVAL);
	handoff_write(base, OHCI_CMDSTATUS, OHCI_HCR);
	for (int cnt = 30; cnt > 0 && (handoff_read(base, OHCI_CMDSTATUS) & OHCI_HCR); cnt--)
		__udelay(1);
	if (!keep_fmi)
		handoff_write(base, OHCI_FMINTERVAL, fminterval);
	pci_iounmap(pdev, base);
}

} // namespace kernel
