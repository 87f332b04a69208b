// Intel chipsets whose USB ports switch between the EHCI and the xHCI controller: the
// routing registers in the xHCI function's configuration space.
#include <kernel/device/pci.h>
#include <kernel/usb/pci_quirks.h>

namespace kernel {

namespace {

constexpr int USB_INTEL_XUSB2PR = 0xd0, USB_INTEL_USB2PRM = 0xd4, USB_INTEL_USB3_PSSEN = 0xd8,
	      USB_INTEL_USB3PRM = 0xdc;

bool
intel_ehci_present()
{
	pci_dev *dev = nullptr;
	while ((dev = pci_get_class(0x0c0320, dev))) {
		if (dev->vendor == 0x8086) {
			pci_dev_put(dev);
			return true;
		}
	}
	return false;
}

// Writes the mask register's value into the switch register and reads it back.
void
route(pci_dev *pdev, int mask_reg, int switch_reg)
{
	u32 ports;
	pci_read_config_dword(pdev, mask_reg, &ports);
	pci_write_config_dword(pdev, switch_reg, ports);
	pci_read_config_dword(pdev, switch_reg, &ports);
}

} // namespace

void
usb_enable_intel_xhci_ports(pci_dev *xhci_pdev)
{
	// One system keeps its ports where its firmware routed them.
	if (xhci_pdev->subsystem_vendor == 0x104d && xhci_pdev->subsystem_device == 0x90a8)
		return;
	if (!intel_ehci_present())
		return;
	route(xhci_pdev, USB_INTEL_USB3PRM, USB_INTEL_USB3_PSSEN);
	route(xhci_pdev, USB_INTEL_USB2PRM, USB_INTEL_XUSB2PR);
}

void
usb_disable_xhci_ports(pci_dev *xhci_pdev)
{
	pci_write_config_dword(xhci_pdev, USB_INTEL_USB3_PSSEN, 0);
	pci_write_config_dword(xhci_pdev, USB_INTEL_XUSB2PR, 0);
}

} // namespace kernel
