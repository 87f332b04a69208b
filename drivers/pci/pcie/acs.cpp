// Access control (peer-to-peer isolation) for functions as they are added, once something
// has asked for it: the device-specific methods for root ports whose isolation is not
// offered through an access-control capability.
#include <asm/mm/io.h>
#include <asm/mm/ioremap.h>
#include <kernel/device/pci.h>
#include <kernel/errno.h>
#include <kernel/printk/printk.h>

#include "acs.h"
#include "../pci.h"

namespace kernel {

bool pci_acs_requested;

namespace {

constexpr u16 any_id = 0xffff;
constexpr int port_type_root_port = 4;

// The PCH's root-complex base address register (function 31.0) and what lies behind it.
constexpr unsigned lpc_devfn = PCI_DEVFN(31, 0);
constexpr int lpc_rcba = 0xf0;
constexpr u32 rcba_enable = 0x1, rcba_mask = ~((1u << 14) - 1);
constexpr u32 rcba_size = 0x2000;
constexpr unsigned rcba_bspr = 0x1104, rcba_updcr = 0x1114;
constexpr u32 bspr_peer_decodes_off = 0x300;	// both bits 8 and 9
constexpr u32 updcr_peer_decodes = 0x3f;
// The root port's miscellaneous port configuration: invalid receive bus number check.
constexpr int rp_mpc = 0xd8;
constexpr u32 mpc_irbnce = 1u << 26;

struct id_range {
	u16 first, last;
	u16 step;
};
constexpr id_range intel_pch_ports[] = {
	{0x3b42, 0x3b51, 1}, {0x1c10, 0x1c1f, 1}, {0x1e10, 0x1e1f, 1}, {0x8c10, 0x8c1f, 1},
	{0x9c10, 0x9c1b, 1}, {0x9c90, 0x9c9b, 1}, {0x1d10, 0x1d1e, 2},
};

// Turns off the peer decodes of the root-complex registers unless the port already
// blocks them.
void
disable_peer_decodes(pci_dev *dev, u8 *rcba)
{
	if ((ioread32(rcba + rcba_bspr) & bspr_peer_decodes_off) == bspr_peer_decodes_off)
		return;
	u32 updcr = ioread32(rcba + rcba_updcr);
	if (updcr & updcr_peer_decodes) {
		dev_info(&dev->dev, "Disabling UPDCR peer decodes\n");
		iowrite32(updcr & ~updcr_peer_decodes, rcba + rcba_updcr);
	}
}

int
enable_intel_pch_acs(pci_dev *dev)
{
	if (!pci_is_pcie(dev) || pci_pcie_type(dev) != port_type_root_port ||
	    !pci_intel_pch_acs_port(dev->device))
		return -ENOTTY;
	u32 base;
	pci_bus_read_config_dword(dev->bus, lpc_devfn, lpc_rcba, &base);
	u8 *rcba = (base & rcba_enable)
		? static_cast<u8 *>(ioremap_nocache(base & rcba_mask, rcba_size)) : nullptr;
	if (!rcba) {
		dev_warn(&dev->dev, "Failed to enable Intel PCH ACS quirk\n");
		return 0;
	}
	disable_peer_decodes(dev, rcba);
	iounmap(rcba);
	u32 mpc;
	pci_read_config_dword(dev, rp_mpc, &mpc);
	if (!(mpc & mpc_irbnce)) {
		dev_info(&dev->dev, "Enabling MPC IRBNCE\n");
		pci_write_config_dword(dev, rp_mpc, mpc | mpc_irbnce);
	}
	dev->dev_flags |= PCI_DEV_FLAGS_ACS_ENABLED_QUIRK;
	dev_info(&dev->dev, "Intel PCH root port ACS workaround enabled\n");
	return 0;
}

struct acs_record {
	u16 vendor, device;
	int (*enable)(pci_dev *dev);
};

constexpr acs_record acs_table[] = {
	{0x8086, any_id, enable_intel_pch_acs},
	{0, 0, nullptr},
};

bool
matches(u16 want, u16 have)
{
	return want == any_id || want == have;
}

} // namespace

bool
pci_intel_pch_acs_port(u16 device)
{
	for (const id_range &r : intel_pch_ports)
		if (device >= r.first && device <= r.last && (device - r.first) % r.step == 0)
			return true;
	return false;
}

void
pci_quirk_enable_acs(pci_dev *dev)
{
	for (const acs_record *r = acs_table; r->enable; r++)
		if (matches(r->vendor, dev->vendor) && matches(r->device, dev->device) &&
		    r->enable(dev) >= 0)
			return;
}

void
pci_request_acs()
{
	pci_acs_requested = true;
}

void
pci_enable_acs(pci_dev *dev)
{
	if (pci_acs_requested)
		pci_quirk_enable_acs(dev);
}

} // namespace kernel
