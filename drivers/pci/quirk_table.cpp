// The quirk table: one read-only array of fixup records, one sub-table per pass in pass
// order, and the hooks of the early and header passes. Most records name functions of
// other platforms' chipsets and cannot match on this board; they are kept so that a card
// in the slot meets the same corrections anywhere.
#include <kernel/device/pci.h>
#include <lib/env.h>

#include "pci.h"

namespace kernel {

unsigned pci_pci_problems;
int isa_dma_bridge_buggy;

// The board's own: the host function's registers as the chip needs them.
void board_pci_host_fixup(pci_dev *dev);

namespace {

// Wildcard for a record's vendor or device field; ANY_CLASS is the same for the class field.
constexpr u16 ANY = 0xffff;
constexpr u32 ANY_CLASS = 0xffffffff;

// Early pass.

void
video_class_override(pci_dev *dev)
{
	// Kept for the message, since the next line replaces all three class bytes: base class,
	// subclass and programming interface.
	u32 old = dev->class_;
	dev->class_ = 0x040000;
	dev_info(&dev->dev, "PCI class overridden (%#08x -> %#08x)\n", old, dev->class_);
}

void
mch_overflow_device(pci_dev *dev)
{
	u8 reg;
	// reg is valid only when the read returned 0, so that test comes first. A bit that is already
	// set causes neither a write nor a message.
	if (pci_read_config_byte(dev, 0xf4, &reg) == 0 && !(reg & 0x02)) {
		dev_info(&dev->dev, "Enabling MCH 'Overflow' Device\n");
		pci_write_config_byte(dev, 0xf4, reg | 0x02);
	}
}

void
vpd_through_function_0(pci_dev *dev)
{
	// Applies to the functions other than 0 of a multifunction device; function 0 is the one they
	// refer to and is left unmarked.
	if (PCI_FUNC(dev->devfn) && dev->multifunction)
		dev->dev_flags |= PCI_DEV_FLAGS_VPD_REF_F0;
}

void
pxh_no_msi(pci_dev *dev)
{
	// MSI is switched off in the device as well as barred for later through no_msi.
	pci_msi_off(dev);
	dev->no_msi = true;
	dev_warn(&dev->dev, "PXH quirk detected; SHPC device MSI disabled\n");
}

// Reprograms the controller from function 0 and then refreshes what the kernel had cached about
// it. Each device ID that the table routes here has a case in the switch.
void
jmicron_ata(pci_dev *dev)
{
	if (PCI_FUNC(dev->devfn))
		return;
	u32 a, b;
	pci_read_config_dword(dev, 0x40, &a);
	pci_read_config_dword(dev, 0x80, &b);
	a &= ~0x00cff302u;
	b &= ~(1u << 24);
	switch (dev->device) {
	case 0x2360: case 0x2362: case 0x2364:
		a |= 0x0002a100;
		break;
	case 0x2365: case 0x2366:
		// These two IDs need this bit as well as the common value below, hence the fall through.
		b |= 1u << 24;
		[[fallthrough]];
	case 0x2361: case 0x2363: case 0x2369:
		a |= 0x00c2a1b3;
		break;
	case 0x2368:
		a |= 0x00c00000;
		break;
	}
	pci_write_config_dword(dev, 0x40, a);
	pci_write_config_dword(dev, 0x80, b);
	// The writes above can change how the chip presents itself, so the header type, the
	// multifunction bit and the class are read again. Bit 7 of the header byte is the
	// multifunction flag, the rest is the layout.
	u8 hdr;
	pci_read_config_byte(dev, PCI_HEADER_TYPE, &hdr);
	dev->hdr_type = hdr & 0x7f;
	dev->multifunction = hdr & 0x80;
	u32 cls;
	pci_read_config_dword(dev, PCI_CLASS_REVISION, &cls);
	// The dword carries the revision in its low byte: 0x01060102 gives class 0x010601.
	dev->class_ = cls >> 8;
}

void
no_d3(pci_dev *dev)
{
	dev->dev_flags |= PCI_DEV_FLAGS_NO_D3;
}

// Bits 0 and 2 select native mode for the two IDE channels. The cached class and the register are
// changed together so that they agree; prog 0x8f becomes 0x8a.
void
clear_native_ide(pci_dev *dev, u8 prog)
{
	dev->class_ &= ~5u;
	pci_write_config_byte(dev, PCI_CLASS_PROG, prog & ~5);
}

void
ide_mode_mismatch(pci_dev *dev)
{
	u8 prog;
	pci_read_config_byte(dev, PCI_CLASS_PROG, &prog);
	// Both channels must be in the same mode. prog 0x81 has bit 0 set and bit 2 clear, so it is
	// forced to legacy; 0x85 and 0x80 are left alone.
	if (((prog & 1) != 0) != ((prog & 4) != 0)) {
		dev_info(&dev->dev, "IDE mode mismatch; forcing legacy mode\n");
		clear_native_ide(dev, prog);
	}
}

void
serverworks_ide(pci_dev *dev)
{
	u8 prog;
	pci_read_config_byte(dev, PCI_CLASS_PROG, &prog);
	if (prog & 5)
		clear_native_ide(dev, prog);
}

void
host_bridge_mmio_on(pci_dev *dev)
{
	dev->mmio_always_on = true;
}

// Header pass (the class-wide and add-in records; see the file's opening).

void
broken_intx_masking(pci_dev *dev)
{
	dev->broken_intx_masking = true;
}

void
no_bus_reset(pci_dev *dev)
{
	dev->dev_flags |= PCI_DEV_FLAGS_NO_BUS_RESET;
}

void
transparent_bridge(pci_dev *dev)
{
	dev->transparent = true;
}

void
hotplug_bridge(pci_dev *dev)
{
	dev->is_hotplug_bridge = true;
}

void
mps_256(pci_dev *dev)
{
	// The field is an exponent over 128 bytes, so 1 means 256.
	dev->pcie_mpss = 1;
}

void
eisa_bridge(pci_dev *dev)
{
	dev->class_ = 0x060200;
}

void
ncr53c810(pci_dev *dev)
{
	// A nonzero base class or subclass means the chip reports its own class, which is then kept.
	if (dev->class_ >> 8)
		return;
	dev_info(&dev->dev, "NCR 53c810 rev 1 detected; setting PCI class\n");
	dev->class_ = 0x010000;
}

void
io_1k(pci_dev *dev)
{
	u16 en1k;
	pci_read_config_word(dev, 0x40, &en1k);
	if (en1k & 0x200) {
		dev_info(&dev->dev, "Enable I/O Space to 1KB granularity\n");
		dev->io_window_1k = true;
	}
}

void
cfg_size_1536(pci_dev *dev)
{
	// Lowers the limit that users of cfg_size obey, such as the /proc files, so that accesses stop
	// at byte 1535.
	dev->cfg_size = 1536;
}

void
cfg_size_160(pci_dev *dev)
{
	dev->cfg_size = 160;
}

// Keeps only the size of a BAR, as the range 0 to size - 1, and marks it as having no address yet.
// Size 4096 gives 0 to 0xfff. The other flags, such as memory or I/O, stay.
void
unset_range(pci_dev *dev, int i, u32 size)
{
	dev->res[i].start = 0;
	dev->res[i].end = size - 1;
	dev->res[i].flags |= IORESOURCE_UNSET;
}

void
mem_16m_bar1(pci_dev *dev)
{
	unset_range(dev, 1, 0x1000000);
}

void
s3_64m(pci_dev *dev)
{
	resource *r = &dev->res[0];
	// The mask is 64 MiB - 1, so the range is replaced when it is misaligned or is not exactly 64
	// MiB long.
	if ((r->start & 0x3ffffff) || r->end != r->start + 0x3ffffff)
		unset_range(dev, 0, 0x4000000);
}

void
bar_to_page(pci_dev *dev)
{
	for (int i = 0; i <= 4; i++) {
		resource *r = &dev->res[i];
		if ((r->flags & IORESOURCE_MEM) && resource_size(r) < 4096) {
			unset_range(dev, i, 4096);
			dev_info(&dev->dev, "expanded BAR %d to page size: %pR\n", i, r);
		}
	}
}

void
tr_bar0(pci_dev *dev)
{
	// Bit 3 set means the start is not 16-byte aligned; asking for 16 bytes gets an address where
	// it is clear.
	if (dev->res[0].start & 8)
		unset_range(dev, 0, 16);
}

void
plx9050(pci_dev *dev)
{
	if (dev->revision >= 2)
		return;
	for (unsigned bar = 0; bar <= 1; bar++) {
		resource *r = &dev->res[bar];
		// Only a 128-byte BAR with address bit 7 set is affected, for example one at 0xf0000080. A
		// length of 256 makes the new address a multiple of 256, so bit 7 is then 0.
		if (pci_resource_len(dev, int(bar)) == 0x80 && (r->start & 0x80)) {
			dev_info(&dev->dev,
				 "Re-allocating PLX PCI 9050 BAR %u to length 256 to avoid bit 7 bug\n",
				 bar);
			unset_range(dev, int(bar), 256);
		}
	}
}

// Records the function number under which the device's DMA also appears. For devfn 0x18 and fn 1
// the alias is 0x19. A function that already has that number needs no alias.
void
dma_alias_function(pci_dev *dev, unsigned fn)
{
	if (PCI_FUNC(dev->devfn) == fn)
		return;
	dev->dma_alias_devfn = u8(PCI_DEVFN(PCI_SLOT(dev->devfn), fn));
	dev->dev_flags |= PCI_DEV_FLAGS_DMA_ALIAS_DEVFN;
}

void dma_alias_fn1(pci_dev *dev) { dma_alias_function(dev, 1); }
void dma_alias_fn0(pci_dev *dev) { dma_alias_function(dev, 0); }

void
pcie_bridge_alias(pci_dev *dev)
{
	pci_dev *up = dev->bus->self;
	// Marks a bridge without a PCIe capability of its own that sits below a PCIe device. up is
	// tested before it is used, as a bus may have no bridge above it.
	if (pci_is_root_bus(dev->bus) || dev->hdr_type != PCI_HEADER_TYPE_BRIDGE ||
	    pci_is_pcie(dev) || !up || !pci_is_pcie(up) || pci_pcie_type(up) == 7)
		return;
	dev->dev_flags |= PCI_DEV_FLAG_PCIE_BRIDGE_ALIAS;
}

void
bar_size_from_regs(pci_dev *dev)
{
	u8 b2, b4;
	// The registers hold the sizes of BARs 2 and 4 as powers of two. If either read fails, both
	// BARs stay as they were. A value of 20 with start 0x40000000 gives end 0x400fffff.
	if (pci_read_config_byte(dev, 0xd0, &b2) || pci_read_config_byte(dev, 0xd1, &b4))
		return;
	dev->res[2].end = u32(u64(dev->res[2].start) + (u64(1) << b2) - 1);
	dev->res[4].end = u32(u64(dev->res[4].start) + (u64(1) << b4) - 1);
}

void
via_irq_from_0x42(pci_dev *dev)
{
	u8 irq;
	pci_read_config_byte(dev, 0x42, &irq);
	irq &= 0xf;
	// 0 means nothing is routed and 2 is the cascade input of the PC interrupt controller, so
	// neither is taken. A register value of 0x1b gives interrupt 11.
	if (irq && irq != 2)
		dev->irq = irq;
}

void
via_vt82c597(pci_dev *dev)
{
	pci_write_config_byte(dev, 0xfc, 0);
	// The ID is read again because the write above can change what the chip reports, and
	// dev->device must match it.
	pci_read_config_word(dev, PCI_DEVICE_ID, &dev->device);
}

// EARLY and HEADER build identical records; the pass of a record comes from its place in the
// table. CLASS shifts by 8 to leave out the programming interface, so 0x0200 stands for class
// 0x0200xx.
#define EARLY(v, d, hook) {v, d, ANY_CLASS, 0, hook}
#define CLASS(v, c, hook) {v, ANY, c, 8, hook}
#define HEADER(v, d, hook) {v, d, ANY_CLASS, 0, hook}

const pci_fixup fixup_table[] = {
	// Early pass.
	{0x104c, 0xb800, 0, 0, video_class_override},
	EARLY(0x8086, 0x2578, mch_overflow_device),
	EARLY(0x8086, 0x2570, mch_overflow_device),
	CLASS(0x8086, 0x0200, vpd_through_function_0),
	EARLY(0x8086, 0x032c, pxh_no_msi),
	EARLY(0x8086, 0x032a, pxh_no_msi),
	EARLY(0x8086, 0x0329, pxh_no_msi),
	EARLY(0x8086, 0x0321, pxh_no_msi),
	EARLY(0x8086, 0x0320, pxh_no_msi),
	EARLY(0x197b, 0x2369, jmicron_ata),
	EARLY(0x197b, 0x2368, jmicron_ata),
	EARLY(0x197b, 0x2366, jmicron_ata),
	EARLY(0x197b, 0x2365, jmicron_ata),
	EARLY(0x197b, 0x2364, jmicron_ata),
	EARLY(0x197b, 0x2363, jmicron_ata),
	EARLY(0x197b, 0x2362, jmicron_ata),
	EARLY(0x197b, 0x2361, jmicron_ata),
	EARLY(0x197b, 0x2360, jmicron_ata),
	CLASS(0x1106, 0x0101, no_d3),
	CLASS(0x10b9, 0x0101, no_d3),
	CLASS(0x1002, 0x0101, no_d3),
	CLASS(0x1166, 0x0101, no_d3),
	EARLY(0x8086, 0x248a, ide_mode_mismatch),
	EARLY(0x1166, 0x0212, serverworks_ide),
	CLASS(ANY, 0x0600, host_bridge_mmio_on),
	// Header pass.
	HEADER(0x8086, 0x244e, pcie_bridge_alias),
	HEADER(0x1283, 0x8892, pcie_bridge_alias),
	HEADER(0x10e3, 0x8113, pcie_bridge_alias),
	HEADER(0x1b21, 0x1080, pcie_bridge_alias),
	HEADER(0x197b, 0x2392, dma_alias_fn1),
	HEADER(0x1103, 0x0642, dma_alias_fn1),
	HEADER(0x1b4b, 0x9230, dma_alias_fn1),
	HEADER(0x1b4b, 0x91a0, dma_alias_fn1),
	HEADER(0x1b4b, 0x917a, dma_alias_fn1),
	HEADER(0x1b4b, 0x9172, dma_alias_fn1),
	HEADER(0x1b4b, 0x9130, dma_alias_fn1),
	HEADER(0x1b4b, 0x9123, dma_alias_fn1),
	HEADER(0x1180, 0xe476, dma_alias_fn0),
	HEADER(0x1180, 0xe832, dma_alias_fn0),
	HEADER(0x168c, 0x003c, no_bus_reset),
	HEADER(0x168c, 0x0032, no_bus_reset),
	HEADER(0x168c, 0x0030, no_bus_reset),
	HEADER(0x15b3, ANY, broken_intx_masking),
	HEADER(0x10ec, 0x8169, broken_intx_masking),
	HEADER(0x1814, 0x0601, broken_intx_masking),
	HEADER(0x1425, 0x0030, broken_intx_masking),
	HEADER(0x8086, 0x0e0d, bar_size_from_regs),
	HEADER(0x8086, 0x0e08, bar_size_from_regs),
	HEADER(0x1924, 0x0710, mps_256),
	HEADER(0x1924, 0x6703, mps_256),
	HEADER(0x1924, 0x0703, mps_256),
	HEADER(0x3388, 0x0020, hotplug_bridge),
	HEADER(0x8086, 0x1460, io_1k),
	HEADER(0x1000, 0x0001, ncr53c810),
	HEADER(0x1402, 0x2600, plx9050),
	HEADER(0x1402, 0x2000, plx9050),
	HEADER(0x10b5, 0x9050, plx9050),
	HEADER(0x102f, 0x0105, tr_bar0),
	HEADER(0x8086, 0x0482, eisa_bridge),
	HEADER(0x1179, 0x0605, transparent_bridge),
	HEADER(0x8086, 0x124b, transparent_bridge),
	HEADER(0x5544, 0x0001, mem_16m_bar1),
	HEADER(0x1106, 0x0597, via_vt82c597),
	HEADER(0x1106, 0x3057, via_irq_from_0x42),
	HEADER(0x1106, 0x3040, via_irq_from_0x42),
	HEADER(0x5333, 0x88f0, s3_64m),
	HEADER(0x5333, 0x8880, s3_64m),
	HEADER(0x1014, 0x034a, bar_to_page),
	HEADER(0x19ee, 0x6003, cfg_size_1536),
	HEADER(0x19ee, 0x6000, cfg_size_1536),
	HEADER(0x19ee, 0x4000, cfg_size_1536),
	HEADER(0x1014, 0x028c, cfg_size_160),
	HEADER(0x1317, 0x8688, board_pci_host_fixup),
};

// Must equal the number of records above the header pass marker. The header count is what remains,
// so a new early record without a change here would push the last early record into the header
// pass.
constexpr unsigned early_count = 25;
constexpr unsigned header_count = sizeof(fixup_table) / sizeof(fixup_table[0]) - early_count;
const pci_fixup *const table_end = fixup_table + early_count + header_count;

} // namespace

// Each entry is a begin and end pair, the end not included. The last six begin and end at
// table_end and so hold no records.
const pci_fixup_section pci_fixup_sections[8] = {
	{fixup_table, fixup_table + early_count},
	{fixup_table + early_count, table_end},
	{table_end, table_end},
	{table_end, table_end},
	{table_end, table_end},
	{table_end, table_end},
	{table_end, table_end},
	{table_end, table_end},
};

} // namespace kernel
