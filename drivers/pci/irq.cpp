// Legacy interrupts: every function's pin is swizzled through the bridges to the root bus
// and mapped to a board interrupt by the board's callbacks; the number goes into the
// function's record and its interrupt-line register. And the report a driver asks for when
// its interrupt seems never to arrive.
#include <kernel/device/pci.h>
#include <lib/compiler.h>
#include <lib/env.h>

#include "pci.h"

namespace kernel {

__init void
pci_write_irq_line(pci_dev *dev, unsigned irq)
{
	pci_write_config_byte(dev, PCI_INTERRUPT_LINE, u8(irq));
}

__init void
pci_assign_legacy_irqs(u8 (*swizzle)(pci_dev *, u8 *), int (*map)(const pci_dev *, u8, u8))
{
	pci_dev *dev = nullptr;
	while ((dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev))) {
		u8 pin;
		pci_read_config_byte(dev, PCI_INTERRUPT_PIN, &pin);
		if (pin > 4)
			pin = 1;
		int irq = 0;
		if (pin) {
			u8 slot = swizzle(dev, &pin);
			irq = map(dev, slot, pin);
			if (irq == -1)
				irq = 0;
		}
		dev->irq = unsigned(irq);
		pci_write_irq_line(dev, unsigned(irq));
	}
}

namespace {

void
report_misrouted(pci_dev *dev, const char *reason)
{
	// The upstream device of a function on a root bus is the host bridge, which carries no
	// identifiers of its own here: the report shows zeros for it.
	const pci_dev *up = dev->bus->self;
	dev_err(&dev->dev, "Potentially misrouted IRQ (Bridge %s %04x:%04x)\n",
		up ? pci_name(up) : dev_name(dev->bus->bridge), up ? up->vendor : 0,
		up ? up->device : 0);
	dev_err(&dev->dev, "%s\n", reason);
	dev_err(&dev->dev, "Please report to the system's maintainers.\n");
	warn_slowpath_null("drivers/pci/irq", __LINE__);
}

} // namespace

int
pci_lost_interrupt(pci_dev *dev)
{
	if (dev->msix_enabled) {
		report_misrouted(dev, "MSIX routing failure");
		return 2;
	}
	if (dev->msi_enabled) {
		report_misrouted(dev, "MSI routing failure");
		return 1;
	}
	report_misrouted(dev, "unknown cause (not MSI or ACPI)");
	return 0;
}

} // namespace kernel
