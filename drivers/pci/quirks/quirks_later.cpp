// The hooks of the final, enable, resume and suspend passes (their records are in
// quirk_table.cpp). Most name chipset functions of other platforms; a card in the slot
// meets the same corrections here as anywhere.
#include <asm/mm/io.h>
#include <asm/mm/ioremap.h>
#include <kernel/device/ioport.h>
#include <kernel/device/pci.h>
#include <kernel/printk/bug.h>
#include <kernel/time/delay.h>

#include "../pci.h"
#include "quirks.h"

namespace kernel {

void *ich6_root_block;

namespace {

// pci_pci_problems bits: what peer-to-peer transfers must avoid.
enum : unsigned {
	PCIPCI_FAIL = 0x01,
	PCIPCI_TRITON = 0x02,
	PCIPCI_NATOMA = 0x04,
	PCIPCI_VIAETBF = 0x08,
	PCIPCI_VSFX = 0x10,
	PCIPCI_ALIMAGIK = 0x20,
	PCIAGP_FAIL = 0x40,
};

constexpr u16 PCI_BUS_FLAGS_NO_MMRBC = 0x2;
constexpr u16 PCI_COMMAND_FAST_BACK = 0x200;

// Sets bits of pci_pci_problems the first time test is clear, with the message.
void
limit_transfers(pci_dev *dev, unsigned test, unsigned bits, const char *msg)
{
	if (pci_pci_problems & test)
		return;
	dev_info(&dev->dev, "%s", msg);
	pci_pci_problems |= bits;
}

} // namespace

void
quirk_no_d3_delay(pci_dev *dev)
{
	dev->d3_delay = 0;
}

void
quirk_igfx_irq_off(pci_dev *dev)
{
	void *regs = pci_iomap(dev, 0, 0);
	if (!regs) {
		dev_warn(&dev->dev, "igfx quirk: Can't iomap PCI device\n");
		return;
	}
	void *imr = static_cast<char *>(regs) + 0x4400c;
	if (ioread32(imr)) {
		dev_warn(&dev->dev, "BIOS left Intel GPU interrupts enabled; disabling\n");
		iowrite32(0, imr);
	}
	pci_iounmap(dev, regs);
}

void
quirk_broadcom_vpd(pci_dev *dev)
{
	bool short_vpd = dev->device == 0x164a || dev->device == 0x164c ||
			 dev->device == 0x16aa || dev->device == 0x16ac ||
			 (dev->device == 0x1639 && dev->revision < 0x10);
	if (short_vpd && pci_vpd_size(dev))
		pci_vpd_set_size(dev, 128);
}

// The first 3104 function belongs to the CX700 itself: only a second one means the
// bridge's parking and caching get in the way.
void
quirk_via_cx700(pci_dev *dev)
{
	pci_dev *first = pci_get_device(0x1106, 0x3104, nullptr);
	pci_dev *second = first ? pci_get_device(0x1106, 0x3104, first) : nullptr;
	if (!second)
		return;
	pci_dev_put(second);
	u8 b;
	if (pci_read_config_byte(dev, 0x76, &b) == 0 && (b & 0x40)) {
		pci_write_config_byte(dev, 0x76, b ^ 0x40);
		dev_info(&dev->dev, "Disabling VIA CX700 PCI parking\n");
	}
	if (pci_read_config_byte(dev, 0x72, &b) == 0 && b) {
		pci_write_config_byte(dev, 0x72, 0);
		pci_write_config_byte(dev, 0x75, 1);
		pci_write_config_byte(dev, 0x77, 0);
		dev_info(&dev->dev, "Disabling VIA CX700 PCI caching\n");
	}
}

void
quirk_nvidia_aer(pci_dev *dev)
{
	u8 b;
	if (pci_read_config_byte(dev, 0xf41, &b) == 0 && !(b & 0x20)) {
		pci_write_config_byte(dev, 0xf41, b | 0x20);
		dev_info(&dev->dev, "Linking AER extended capability\n");
	}
}

// There is no link power management to tell: the message is all.
void
quirk_no_l0s(pci_dev *dev)
{
	dev_info(&dev->dev, "Disabling L0s\n");
}

namespace {

bool
e100_listed(u16 id)
{
	return id == 0x1029 || (id >= 0x1030 && id <= 0x1034) || (id >= 0x1038 && id <= 0x103e) ||
	       (id >= 0x1050 && id <= 0x1057) || id == 0x1059 || (id >= 0x1064 && id <= 0x106b) ||
	       (id >= 0x1091 && id <= 0x1095) || id == 0x1209 || id == 0x1229 || id == 0x2449 ||
	       id == 0x2459 || id == 0x245d || id == 0x27dc;
}

// Only a function that decodes, has its registers placed and is awake can be read.
bool
e100_reachable(pci_dev *dev)
{
	u16 cmd;
	if (pci_read_config_word(dev, PCI_COMMAND, &cmd) || !(cmd & PCI_COMMAND_MEMORY) ||
	    !pci_resource_start(dev, 0))
		return false;
	if (!dev->pm_cap)
		return true;
	u16 pmcsr;
	pci_read_config_word(dev, dev->pm_cap + 4, &pmcsr);
	return (pmcsr & 3) == PCI_D0;
}

} // namespace

void
quirk_e100_irq_off(pci_dev *dev)
{
	if (!e100_listed(dev->device) || !e100_reachable(dev))
		return;
	void *csr = ioremap_nocache(pci_resource_start(dev, 0), 8);
	if (!csr) {
		dev_warn(&dev->dev, "Can't map e100 registers\n");
		return;
	}
	void *mask = static_cast<char *>(csr) + 3;
	if (!ioread8(mask)) {
		dev_warn(&dev->dev, "Firmware left e100 interrupts enabled; disabling\n");
		iowrite8(1, mask);
	}
	iounmap(csr);
}

void
quirk_intel_pcie_pm(pci_dev *dev)
{
	dev->no_d1d2 = true;
	pci_pm_d3_delay = 120;
}

void
quirk_no_msi(pci_dev *dev)
{
	pci_msi_off(dev);
	dev->no_msi = true;
}

void
quirk_450nx_restreaming(pci_dev *dev)
{
	if (dev->revision != 4)
		return;
	u16 w;
	pci_read_config_word(dev, 0x40, &w);
	if (w & 0x40) {
		pci_write_config_word(dev, 0x40, w & ~0x40);
		dev_info(&dev->dev, "C0 revision 450NX. Disabling PCI restreaming\n");
	}
}

void
quirk_mediagx_disconnect(pci_dev *dev)
{
	u8 b;
	pci_read_config_byte(dev, 0x41, &b);
	if (b & 2) {
		b &= ~2;
		dev_info(&dev->dev, "Fixup for MediaGX/Geode Slave Disconnect Boundary (0x41=0x%02x)\n",
			 b);
		pci_write_config_byte(dev, 0x41, b);
	}
}

void
quirk_amd762_compliance(pci_dev *dev)
{
	u32 v;
	pci_read_config_dword(dev, 0x4c, &v);
	if ((v & 6) == 6)
		return;
	v |= 6;
	dev_warn(&dev->dev, "BIOS failed to enable PCI standards compliance; fixing this error\n");
	pci_write_config_dword(dev, 0x4c, v);
	pci_read_config_dword(dev, 0x84, &v);
	pci_write_config_dword(dev, 0x84, v | (1u << 23));
}

void
quirk_cardbus_legacy(pci_dev *dev)
{
	pci_write_config_dword(dev, 0x44, 0);
}

void
quirk_amd8131_mmrbc(pci_dev *dev)
{
	if (!dev->subordinate || dev->revision > 0x12)
		return;
	dev_info(&dev->dev, "AMD8131 rev %x detected; disabling PCI-X MMRBC\n", dev->revision);
	dev->subordinate->bus_flags |= PCI_BUS_FLAGS_NO_MMRBC;
}

void
quirk_xio2000a(pci_dev *dev)
{
	dev_warn(&dev->dev,
		 "TI XIO2000a quirk detected; secondary bus fast back-to-back transfers disabled\n");
	if (!dev->subordinate)
		return;
	pci_dev *fn;
	list_for_each_entry(fn, &dev->subordinate->devices, bus_list) {
		u16 cmd;
		pci_read_config_word(fn, PCI_COMMAND, &cmd);
		if (cmd & PCI_COMMAND_FAST_BACK)
			pci_write_config_word(fn, PCI_COMMAND, cmd & ~PCI_COMMAND_FAST_BACK);
	}
}

// The reservations only keep drivers off the ports; one that fails changes nothing.
void
quirk_ati_northbridge(pci_dev *dev)
{
	dev_info(&dev->dev, "ATI Northbridge, reserving I/O ports 0x3b0 to 0x3bb\n");
	(void)request_region(0x3b0, 0x0c, "RadeonIGP");
	(void)request_region(0x3d3, 0x01, "RadeonIGP");
}

void
quirk_limit_natoma(pci_dev *dev)
{
	limit_transfers(dev, PCIPCI_NATOMA, PCIPCI_NATOMA, "Limiting direct PCI/PCI transfers\n");
}

void
quirk_limit_alimagik(pci_dev *dev)
{
	limit_transfers(dev, PCIPCI_ALIMAGIK, PCIPCI_ALIMAGIK | PCIPCI_TRITON,
			"Limiting direct PCI/PCI transfers\n");
}

void
quirk_limit_viaetbf(pci_dev *dev)
{
	limit_transfers(dev, PCIPCI_VIAETBF, PCIPCI_VIAETBF, "Limiting direct PCI/PCI transfers\n");
}

void
quirk_limit_vsfx(pci_dev *dev)
{
	limit_transfers(dev, PCIPCI_VSFX, PCIPCI_VSFX, "Limiting direct PCI/PCI transfers\n");
}

void
quirk_limit_triton(pci_dev *dev)
{
	limit_transfers(dev, PCIPCI_TRITON, PCIPCI_TRITON, "Limiting direct PCI/PCI transfers\n");
}

void
quirk_amd8151_agp(pci_dev *dev)
{
	if (dev->revision != 0x13)
		return;
	dev_info(&dev->dev, "Chipset erratum: Disabling direct PCI/AGP transfers\n");
	pci_pci_problems |= PCIAGP_FAIL;
}

void
quirk_sis_no_p2p(pci_dev *dev)
{
	limit_transfers(dev, PCIPCI_FAIL, PCIPCI_FAIL, "Disabling direct PCI/PCI transfers\n");
}

// The workaround depends on which south bridge sits beside the north bridge.
void
quirk_via_southbridge(pci_dev *dev)
{
	u8 low = 0x40, high = 0x42;
	pci_dev *sb = pci_get_device(0x1106, 0x0686, nullptr);
	if (!sb) {
		sb = pci_get_device(0x1106, 0x8231, nullptr);
		low = 0x10;
		high = 0x12;
	}
	if (!sb)
		return;
	if (sb->revision >= low && sb->revision <= high) {
		u8 b;
		pci_read_config_byte(dev, 0x76, &b);
		pci_write_config_byte(dev, 0x76, u8((b & ~0x20) | 0x10));
		dev_info(&dev->dev, "Applying VIA southbridge workaround\n");
	}
	pci_dev_put(sb);
}

void
quirk_isa_dma_hang(pci_dev *dev)
{
	if (isa_dma_bridge_buggy)
		return;
	isa_dma_bridge_buggy = 1;
	dev_info(&dev->dev, "Activating ISA DMA hang workarounds\n");
}

void
quirk_piix3_passive_release(pci_dev *)
{
	pci_dev *isa = nullptr;
	while ((isa = pci_get_device(0x8086, 0x7000, isa))) {
		u8 b;
		pci_read_config_byte(isa, 0x82, &b);
		if (!(b & 2)) {
			dev_info(&isa->dev, "PIIX3: Enabling Passive Release\n");
			pci_write_config_byte(isa, 0x82, b | 2);
		}
	}
}

void
quirk_parity_broken(pci_dev *dev)
{
	dev->broken_parity_status = true;
}

// Enable pass.

void
quirk_brcm_5719_readrq(pci_dev *dev)
{
	u32 rev;
	pci_read_config_dword(dev, 0xf4, &rev);
	if (rev == 0x05719000 && pcie_get_readrq(dev) > 2048)
		(void)pcie_set_readrq(dev, 2048);
}

void
quirk_via_vlink(pci_dev *dev)
{
	if (via_vlink_slot_low < 0 || dev->bus->number != 0 || dev->irq < 1 || dev->irq > 15)
		return;
	int slot = int(PCI_SLOT(dev->devfn));
	if (slot < via_vlink_slot_low || slot > via_vlink_slot_high)
		return;
	u8 line;
	pci_read_config_byte(dev, PCI_INTERRUPT_LINE, &line);
	if (line == dev->irq)
		return;
	dev_info(&dev->dev, "VIA VLink IRQ fixup, from %d to %d\n", line, dev->irq);
	__udelay(15);
	pci_write_config_byte(dev, PCI_INTERRUPT_LINE, u8(dev->irq));
}

// The ICH6 SMBus: firmware hides it by a function-disable bit in the root-complex register
// block; the block is mapped at suspend, the bit cleared at early resume, unmapped at resume.

void
quirk_ich6_smbus_suspend(pci_dev *dev)
{
	if (!smbus_hidden_by_board)
		return;
	if (ich6_root_block)
		warn_slowpath_null("drivers/pci/quirks", __LINE__);
	u32 rcba;
	pci_read_config_dword(dev, 0xf0, &rcba);
	ich6_root_block = ioremap_nocache(rcba & 0xffffc000, 0x4000);
}

void
quirk_ich6_smbus_resume_early(pci_dev *)
{
	if (!smbus_hidden_by_board || !ich6_root_block)
		return;
	void *fd = static_cast<char *>(ich6_root_block) + 0x3418;
	iowrite32(ioread32(fd) & ~8u, fd);
}

void
quirk_ich6_smbus_resume(pci_dev *dev)
{
	if (!smbus_hidden_by_board || !ich6_root_block)
		return;
	iounmap(ich6_root_block);
	ich6_root_block = nullptr;
	dev_info(&dev->dev, "Enabled ICH6/i801 SMBus device\n");
}

void
quirk_ich6_smbus(pci_dev *dev)
{
	if (!smbus_hidden_by_board)
		return;
	quirk_ich6_smbus_suspend(dev);
	quirk_ich6_smbus_resume_early(dev);
	quirk_ich6_smbus_resume(dev);
}

} // namespace kernel
