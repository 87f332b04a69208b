// UHCI: the legacy-support word in configuration space routes the controller's interrupts
// to firmware; a controller that firmware may have touched is reset.
#include <asm/mm/io.h>
#include <kernel/device/pci.h>
#include <kernel/time/delay.h>
#include <kernel/usb/pci_quirks.h>

#include "handoff.h"

namespace kernel {

namespace {

constexpr int UHCI_USBLEGSUP = 0xc0;
constexpr u16 UHCI_USBLEGSUP_RWC = 0x8f00;	// routing and SMI enables off, status cleared
constexpr u16 UHCI_USBLEGSUP_ACTIVE = 0x20bf;	// what firmware leaves set while it drives
constexpr unsigned UHCI_USBCMD = 0, UHCI_USBINTR = 4;
constexpr u16 USBCMD_RS = 0x1, USBCMD_HCRESET = 0x2, USBCMD_EGSM = 0x8, USBCMD_CF = 0x40;
constexpr u16 USBINTR_RESUME = 0x2;

void *
reg(void *regs, unsigned off)
{
	return static_cast<char *>(regs) + off;
}

} // namespace

void
uhci_reset_hc(pci_dev *pdev, void *regs)
{
	pci_write_config_word(pdev, UHCI_USBLEGSUP, UHCI_USBLEGSUP_RWC);
	iowrite16(USBCMD_HCRESET, reg(regs, UHCI_USBCMD));
	__udelay(5);
	if (ioread16(reg(regs, UHCI_USBCMD)) & USBCMD_HCRESET)
		dev_warn(&pdev->dev, "HCRESET not completed yet!\n");
	iowrite16(0, reg(regs, UHCI_USBINTR));
	iowrite16(0, reg(regs, UHCI_USBCMD));
}

// A stopped, configured controller in global suspend with at most the resume interrupt on
// and no legacy bits is as the system would leave it: nothing to do.
int
uhci_check_and_reset_hc(pci_dev *pdev, void *regs)
{
	u16 legsup;
	pci_read_config_word(pdev, UHCI_USBLEGSUP, &legsup);
	bool reset = legsup & UHCI_USBLEGSUP_ACTIVE;
	if (!reset) {
		u16 cmd = ioread16(reg(regs, UHCI_USBCMD));
		reset = (cmd & (USBCMD_RS | USBCMD_CF | USBCMD_EGSM)) != (USBCMD_CF | USBCMD_EGSM);
	}
	if (!reset)
		reset = ioread16(reg(regs, UHCI_USBINTR)) & ~USBINTR_RESUME;
	if (!reset)
		return 0;
	uhci_reset_hc(pdev, regs);
	return 1;
}

void
uhci_handoff(pci_dev *pdev)
{
	for (int i = 0; i < 6; i++) {
		if (!(pci_resource_flags(pdev, i) & IORESOURCE_IO))
			continue;
		if (void *regs = pci_iomap(pdev, i, 0)) {
			uhci_check_and_reset_hc(pdev, regs);
			pci_iounmap(pdev, regs);
		}
		return;
	}
}

} // namespace kernel
