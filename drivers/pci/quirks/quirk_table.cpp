// The quirk table: one read-only array of fixup records, one sub-table per pass in pass
// order, and the hooks of the early and header passes (those of the later passes are in
// quirks_later.cpp). Most records name functions of
// other platforms' chipsets and cannot match on this board; they are kept so that a card
// in the slot meets the same corrections anywhere.
#include <asm/mm/io.h>
#include <asm/mm/ioremap.h>
#include <kernel/device/pci.h>
#include <kernel/usb/pci_quirks.h>
#include <lib/env.h>

#include "../pci.h"
#include "quirks.h"

namespace kernel {

unsigned pci_pci_problems;
int isa_dma_bridge_buggy;
// -1 until via_vlink_range meets one of its bridges. The upper bound below changes only for device
// 0x0686; the others keep 18.
int via_vlink_slot_low = -1;
int via_vlink_slot_high = 18;
// Set by smbus_hidden_host on the host bridge and read by i801_smbus on another function, so the
// host bridge's header pass has to come first. Nothing here clears it again.
bool smbus_hidden_by_board;

// The board's own: the host function's registers as the chip needs them.
void board_pci_host_fixup(pci_dev *dev);

namespace {

// As a vendor this makes a record cover a class whoever built the device, as for host bridges; as
// a device it covers all of one vendor's parts.
constexpr u16 ANY = 0xffff;
constexpr u32 ANY_CLASS = 0xffffffff;

// Early pass.

void
video_class_override(pci_dev *dev)
{
	u32 old = dev->class_;
	// 0x040000 is a multimedia video device. Only the cached class changes; the register in the
	// device keeps its value.
	dev->class_ = 0x040000;
	dev_info(&dev->dev, "PCI class overridden (%#08x -> %#08x)\n", old, dev->class_);
}

void
mch_overflow_device(pci_dev *dev)
{
	u8 reg;
	// The other bits of the register are written back as read: 0x11 becomes 0x13, while 0x12 is
	// left alone.
	if (pci_read_config_byte(dev, 0xf4, &reg) == 0 && !(reg & 0x02)) {
		dev_info(&dev->dev, "Enabling MCH 'Overflow' Device\n");
		pci_write_config_byte(dev, 0xf4, reg | 0x02);
	}
}

void
vpd_through_function_0(pci_dev *dev)
{
	// Function 0 fails the first test because its number is zero, and a device with a single
	// function fails the second.
	if (PCI_FUNC(dev->devfn) && dev->multifunction)
		dev->dev_flags |= PCI_DEV_FLAGS_VPD_REF_F0;
}

void
pxh_no_msi(pci_dev *dev)
{
	// The first call deals with the device's present state and the flag with later requests, so
	// both are needed.
	pci_msi_off(dev);
	dev->no_msi = true;
	dev_warn(&dev->dev, "PXH quirk detected; SHPC device MSI disabled\n");
}

// Runs in the early pass and again in resume-early, so it must give the same result when repeated.
// It does: the fields are cleared before they are set, and the cached header and class are read
// afresh.
void
jmicron_ata(pci_dev *dev)
{
	// Both registers are programmed through function 0 alone; for any other function nothing is
	// read or written.
	if (PCI_FUNC(dev->devfn))
		return;
	u32 a, b;
	pci_read_config_dword(dev, 0x40, &a);
	pci_read_config_dword(dev, 0x80, &b);
	// Clears each field that the switch may set, so that no bits of an earlier mode are mixed into
	// the new one.
	a &= ~0x00cff302u;
	b &= ~(1u << 24);
	switch (dev->device) {
	case 0x2360: case 0x2362: case 0x2364:
		a |= 0x0002a100;
		break;
	case 0x2365: case 0x2366:
		// Bit 24 was cleared above for every model and comes back only for these two, which then
		// also take the next case's value.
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
	u8 hdr;
	// Must follow the two writes, since the values cached at discovery describe the layout before
	// them.
	pci_read_config_byte(dev, PCI_HEADER_TYPE, &hdr);
	dev->hdr_type = hdr & 0x7f;
	dev->multifunction = hdr & 0x80;
	u32 cls;
	pci_read_config_dword(dev, PCI_CLASS_REVISION, &cls);
	// Drops the revision byte, leaving base class, subclass and programming interface in 24 bits.
	dev->class_ = cls >> 8;
}

void
no_d3(pci_dev *dev)
{
	dev->dev_flags |= PCI_DEV_FLAGS_NO_D3;
}

void
clear_native_ide(pci_dev *dev, u8 prog)
{
	// The class holds the programming interface in its low byte, so the same mask serves both it
	// and the register: 0x01018f becomes 0x01018a.
	dev->class_ &= ~5u;
	pci_write_config_byte(dev, PCI_CLASS_PROG, prog & ~5);
}

void
ide_mode_mismatch(pci_dev *dev)
{
	u8 prog;
	pci_read_config_byte(dev, PCI_CLASS_PROG, &prog);
	// Each bit is turned into a bool before the comparison, as the raw values 1 and 4 would differ
	// even when both are set.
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
	// Stricter than ide_mode_mismatch: either native bit is enough, so a controller with both
	// channels native is changed too.
	if (prog & 5)
		clear_native_ide(dev, prog);
}

void
host_bridge_mmio_on(pci_dev *dev)
{
	// Only a mark for other code; the bridge's registers are not touched. The record has ANY as
	// vendor and class 0x0600, so it covers host bridges in general.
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
	// The payload size is 128 << 1, which is 256 bytes.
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
	// The shift ignores the programming interface, so a class of 0x000001 still counts as missing
	// and is replaced by 0x010000, a SCSI controller.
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
	// The chip's own switch for 1 KiB I/O windows is bit 9; the flag tells the kernel that it is
	// on, and the register is only read.
	if (en1k & 0x200) {
		dev_info(&dev->dev, "Enable I/O Space to 1KB granularity\n");
		dev->io_window_1k = true;
	}
}

void
cfg_size_1536(pci_dev *dev)
{
	// Less than the 4096 bytes of a PCIe configuration space; offsets from 1536 up are then
	// outside what cfg_size allows.
	dev->cfg_size = 1536;
}

void
cfg_size_160(pci_dev *dev)
{
	dev->cfg_size = 160;
}

// Shared by the hooks that correct a BAR's size or alignment. size must not be 0, or the end would
// wrap to the largest value. The device's register is not written here.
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
	// 0x1000000 is 16 MiB, so BAR 1 becomes the range 0 to 0xffffff whatever it held before.
	unset_range(dev, 1, 0x1000000);
}

void
s3_64m(pci_dev *dev)
{
	resource *r = &dev->res[0];
	// A start of 0xe0000000 with end 0xe3ffffff passes both tests and keeps its address.
	if ((r->start & 0x3ffffff) || r->end != r->start + 0x3ffffff)
		unset_range(dev, 0, 0x4000000);
}

void
bar_to_page(pci_dev *dev)
{
	for (int i = 0; i <= 4; i++) {
		resource *r = &dev->res[i];
		// I/O BARs are skipped, and so are memory BARs that already fill a page. A 256-byte memory
		// BAR becomes 0 to 0xfff and waits for a new address.
		if ((r->flags & IORESOURCE_MEM) && resource_size(r) < 4096) {
			unset_range(dev, i, 4096);
			dev_info(&dev->dev, "expanded BAR %d to page size: %pR\n", i, r);
		}
	}
}

void
tr_bar0(pci_dev *dev)
{
	// A start ending in 8 is only 8-byte aligned; one ending in 0 is kept.
	if (dev->res[0].start & 8)
		unset_range(dev, 0, 16);
}

void
plx9050(pci_dev *dev)
{
	// Chips of revision 2 and later keep their BARs.
	if (dev->revision >= 2)
		return;
	for (unsigned bar = 0; bar <= 1; bar++) {
		resource *r = &dev->res[bar];
		// A BAR at 0xf0000000 has bit 7 clear and is kept; one at 0xf0000080 is given up so that a
		// 256-byte aligned place can be found for it.
		if (pci_resource_len(dev, int(bar)) == 0x80 && (r->start & 0x80)) {
			dev_info(&dev->dev,
				 "Re-allocating PLX PCI 9050 BAR %u to length 256 to avoid bit 7 bug\n",
				 bar);
			unset_range(dev, int(bar), 256);
		}
	}
}

// devfn packs the slot in the upper five bits and the function in the lower three, so only the
// last three change: 0x20 with fn 1 gives 0x21. The flag is what makes dma_alias_devfn count, so
// both are set together.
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
	// The bridge that leads to this device's bus. The mark is set only if this is a bridge without
	// a PCIe capability and the one above has that capability and is not of type 7.
	pci_dev *up = dev->bus->self;
	if (pci_is_root_bus(dev->bus) || dev->hdr_type != PCI_HEADER_TYPE_BRIDGE ||
	    pci_is_pcie(dev) || !up || !pci_is_pcie(up) || pci_pcie_type(up) == 7)
		return;
	dev->dev_flags |= PCI_DEV_FLAG_PCIE_BRIDGE_ALIAS;
}

void
bar_size_from_regs(pci_dev *dev)
{
	u8 b2, b4;
	// Both sizes are read before either BAR is changed, so a failed read cannot leave one
	// corrected and the other not.
	if (pci_read_config_byte(dev, 0xd0, &b2) || pci_read_config_byte(dev, 0xd1, &b4))
		return;
	// The sum is formed in 64 bits and then cut to 32, so a range that ends at the top of the
	// 32-bit space still gets its proper end.
	dev->res[2].end = u32(u64(dev->res[2].start) + (u64(1) << b2) - 1);
	dev->res[4].end = u32(u64(dev->res[4].start) + (u64(1) << b4) - 1);
}

void
via_irq_from_0x42(pci_dev *dev)
{
	u8 irq;
	pci_read_config_byte(dev, 0x42, &irq);
	// Only the low four bits name an interrupt, which limits the result to 0 to 15.
	irq &= 0xf;
	if (irq && irq != 2)
		dev->irq = irq;
}

void
via_vt82c597(pci_dev *dev)
{
	pci_write_config_byte(dev, 0xfc, 0);
	// Replaces the cached ID, so that code which compares dev->device from here on sees what the
	// chip reports after the write.
	pci_read_config_word(dev, PCI_DEVICE_ID, &dev->device);
}

// Chipset functions of other platforms: corrections their firmware leaves undone.

bool rcc_disabled_reported;

void
rcc_off(pci_dev *dev)
{
	if (pcie_bus_config == 0)	// the payload-tuning policy stays off
		return;
	u16 rcc;
	// Unlike many hooks here this one checks the read, because the value is modified and written
	// back.
	if (pci_read_config_word(dev, 0x48, &rcc)) {
		dev_err(&dev->dev, "Error attempting to read the read completion coalescing register\n");
		return;
	}
	// Bit 10 is the enable. When it is already clear nothing is written or reported. Otherwise
	// only that bit goes: 0x0c00 becomes 0x0800.
	if (!(rcc & (1 << 10)))
		return;
	if (pci_write_config_word(dev, 0x48, rcc & ~(1 << 10))) {
		dev_err(&dev->dev, "Error attempting to write the read completion coalescing register\n");
		return;
	}
	// Many functions of one chipset have a record for this hook, so the message is limited to the
	// first success.
	if (!rcc_disabled_reported) {
		rcc_disabled_reported = true;
		printk(KERN_INFO "Read completion coalescing disabled due to hardware errata relating to 256B MPS\n");
	}
}

void
netmos(pci_dev *dev)
{
	switch (dev->device) {
	case 0x9735: case 0x9745: case 0x9845: case 0x9855:
		break;
	case 0x9835:
		// This one board is left out before its subsystem ID is read as port counts.
		if (dev->subsystem_vendor == 0x1014 && dev->subsystem_device == 0x0299)
			return;
		break;
	default:
		return;
	}
	// The subsystem ID gives the port counts in its two low digits: 0x0012 means one parallel and
	// two serial ports.
	unsigned parallel = (dev->subsystem_device & 0xf0) >> 4;
	unsigned serial = dev->subsystem_device & 0xf;
	// Cards with serial ports only keep the serial class, so the ordinary serial driver can still
	// take them.
	if (!parallel)
		return;
	dev_info(&dev->dev,
		 "Netmos %04x (%u parallel, %u serial); changing class SERIAL to OTHER (use parport_serial)\n",
		 dev->device, parallel, serial);
	// Moves the card to the "other communication" subclass and keeps the programming interface:
	// 0x070002 becomes 0x078002.
	dev->class_ = 0x078000 | (dev->class_ & 0xff);
}

void
via_ac97(pci_dev *dev)
{
	if (dev->subsystem_vendor != 0x1043)
		return;
	u8 val;
	pci_read_config_byte(dev, 0x50, &val);
	// 64 or more means that bit 6 or bit 7 is set. Clearing both turns 0xc5 into 0x05, and a value
	// below 64 needs no change.
	if (val < 64)
		return;
	pci_write_config_byte(dev, 0x50, val & 0x3f);
	// Read back because the write may not stick; the message then depends on what the register
	// really holds.
	pci_read_config_byte(dev, 0x50, &val);
	if (val < 64)
		dev_info(&dev->dev, "Enabled onboard AC97/MC97 devices\n");
	else
		dev_info(&dev->dev, "Onboard AC97/MC97 devices continue to play 'hide and seek'! 0x%x\n",
			 val);
}

void
sis_smbus(pci_dev *dev)
{
	u8 val;
	pci_read_config_byte(dev, 0x77, &val);
	// Bit 4 set keeps the SMBus function hidden. Once it is clear the hook does nothing, so
	// running it again does no harm.
	if (val & 0x10) {
		dev_info(&dev->dev, "Enabling SiS 96x SMBus\n");
		pci_write_config_byte(dev, 0x77, val & ~0x10);
	}
}

void
sis_96x_compatible(pci_dev *dev)
{
	u8 enable;
	pci_read_config_byte(dev, 0x40, &enable);
	// With bit 6 set the chip may report a different device ID, which is why the ID is read after
	// this write. The old value stays in enable so that the register can be put back.
	pci_write_config_byte(dev, 0x40, enable | 0x40);
	u16 id;
	pci_read_config_word(dev, PCI_DEVICE_ID, &id);
	// Accepts 0x0018 and 0x0960 to 0x096f. Masking the last digit lets one test cover 0x0961,
	// 0x0962 and 0x0963.
	if (id == 0x0018 || (id & 0xfff0) == 0x0960) {
		dev->device = id;
		// Called directly, so the SMBus is enabled whether or not a record for the new ID is still
		// to be tried. If one runs later it finds the bit already clear.
		sis_smbus(dev);
	} else {
		// Not one of the chips wanted, so the register returns to its old value and dev->device
		// keeps the old ID.
		pci_write_config_byte(dev, 0x40, enable);
	}
}

void
i801_smbus(pci_dev *dev)
{
	// Without a match on the board list the function is assumed to be hidden for a reason unknown
	// here and is left as it is.
	if (!smbus_hidden_by_board)
		return;
	u16 val;
	pci_read_config_word(dev, 0xf2, &val);
	// Bit 3 hides the SMBus function; when it is clear there is nothing to do or to report.
	if (!(val & 8))
		return;
	pci_write_config_word(dev, 0xf2, val & ~8);
	// The second read shows whether the bit really went, since the write itself gives no sign.
	pci_read_config_word(dev, 0xf2, &val);
	if (val & 8)
		dev_info(&dev->dev, "i801 SMBus device continues to play 'hide and seek'! 0x%x\n", val);
	else
		dev_info(&dev->dev, "Enabled i801 SMBus device\n");
}

void
smbus_hidden_host(pci_dev *dev)
{
	static const struct {
		u16 subvendor, device, subdevice;
	} boards[] = {
		{0x1043, 0x1a30, 0x1626}, {0x1043, 0x1a30, 0x8025}, {0x1043, 0x1a30, 0x8070},
		{0x1043, 0x1a30, 0x8088}, {0x1043, 0x2530, 0x8030}, {0x1043, 0x254c, 0x80c9},
		{0x1043, 0x255d, 0x8070}, {0x1043, 0x2560, 0x8093}, {0x1043, 0x2560, 0x80b1},
		{0x1043, 0x2560, 0x80b2}, {0x1043, 0x2570, 0x80f2}, {0x1043, 0x2590, 0x1882},
		{0x1043, 0x2590, 0x1977}, {0x1043, 0x3340, 0x184b}, {0x1043, 0x3340, 0x186a},
		{0x1043, 0x3580, 0x1751}, {0x1043, 0x3580, 0x1821}, {0x1043, 0x3580, 0x1897},
		{0x103c, 0x3340, 0x088c}, {0x103c, 0x3340, 0x0890}, {0x103c, 0x2570, 0x006a},
		{0x103c, 0x2570, 0x12bc}, {0x103c, 0x2570, 0x12bd}, {0x103c, 0x2578, 0x12bf},
		{0x144d, 0x3340, 0xc00c}, {0x0e11, 0x3340, 0x0058}, {0x0e11, 0x7123, 0xb16c},
		{0x0e11, 0x24c2, 0x00b8}, {0x0e11, 0x24c2, 0x00b9}, {0x0e11, 0x24c2, 0x00ba},
		{0x0e11, 0x1132, 0x001a},
	};
	// All three IDs must match one row: vendor and device of the board from the subsystem fields,
	// and the host function's own device ID. The fixup records choose which functions reach this
	// list, so a row for a new device ID also needs a record.
	for (const auto &b : boards)
		if (dev->subsystem_vendor == b.subvendor && dev->device == b.device &&
		    dev->subsystem_device == b.subdevice)
			smbus_hidden_by_board = true;
}

void
sata_ahci_mode(pci_dev *dev)
{
	u8 subclass;
	pci_read_config_byte(dev, PCI_CLASS_DEVICE, &subclass);
	// Subclass 1 is IDE. A controller already in another mode is left alone, which also makes the
	// repeat in the resume-early pass harmless.
	if (subclass != 1)
		return;
	u8 tmp;
	pci_read_config_byte(dev, 0x40, &tmp);
	// Bit 0 is held set only around the two class writes and then put back to its old value, so
	// the order of these four writes matters.
	pci_write_config_byte(dev, 0x40, tmp | 1);
	pci_write_config_byte(dev, PCI_CLASS_PROG, 1);
	pci_write_config_byte(dev, PCI_CLASS_DEVICE, 6);
	pci_write_config_byte(dev, 0x40, tmp);
	// Brings the cached class in line with the registers: mass storage, SATA, AHCI interface.
	dev->class_ = 0x010601;
	dev_info(&dev->dev, "set SATA to AHCI mode\n");
}

void
via_vlink_range(pci_dev *dev)
{
	switch (dev->device) {
	case 0x0686:
		// On this bridge the range is its own slot alone: found in slot 7, it gives 7 to 7. The
		// other cases move only the lower bound, for example to 15 to 18.
		via_vlink_slot_low = via_vlink_slot_high = int(PCI_SLOT(dev->devfn));
		break;
	case 0x3227: case 0x3337:
		via_vlink_slot_low = 15;
		break;
	case 0x3177:
		via_vlink_slot_low = 16;
		break;
	default:	// 0x3074, 0x3109, 0x3147, 0x8231
		via_vlink_slot_low = 17;
		break;
	}
}

// Reserves an I/O block that the device decodes through a register other than a BAR, so that
// nothing else is placed there. nr is a resource slot; the callers use 7 to 9, above the BARs and
// the ROM. size must be a power of two.
void
claim_quirk_io_range(pci_dev *dev, int where, u32 size, int nr, const char *name)
{
	u16 region;
	pci_read_config_word(dev, where, &region);
	// Drops the low bits, including any flag bits: 0x4001 with size 128 gives 0x4000. A base of 0
	// is taken to mean that the block was never set up.
	u32 base = region & ~(size - 1);
	if (!base)
		return;
	resource *res = &dev->res[nr];
	res->name = pci_name(dev);
	res->flags = IORESOURCE_IO;
	// The register holds a bus address, which has to be converted to the kernel's resource range
	// before it can be claimed.
	pci_bus_region bus_region = {base, base + size - 1};
	pcibios_bus_to_resource(dev->bus, res, &bus_region);
	// A successful claim returns 0, so the message appears only when the range was really
	// reserved.
	if (!pci_claim_resource(dev, nr))
		dev_info(&dev->dev, "quirk: %pR claimed by %s\n", res, name);
}

void
vt8235_regions(pci_dev *dev)
{
	claim_quirk_io_range(dev, 0x88, 128, 7, "vt8235 PM");
	claim_quirk_io_range(dev, 0xd0, 16, 8, "vt8235 SMB");
}

void
vt82c686_regions(pci_dev *dev)
{
	// The first block is claimed only when revision bit 4 is set; the other two do not depend on
	// the revision.
	if (dev->revision & 0x10)
		claim_quirk_io_range(dev, 0x48, 256, 7, "vt82c586 ACPI");
	claim_quirk_io_range(dev, 0x70, 128, 8, "vt82c686 HW-mon");
	claim_quirk_io_range(dev, 0x90, 16, 9, "vt82c686 SMB");
}

void
vt82c586_regions(pci_dev *dev)
{
	if (dev->revision & 0x10)
		claim_quirk_io_range(dev, 0x48, 256, 7, "vt82c586 ACPI");
}

// Only reports the range and claims nothing. Bit 0 is the enable, and size must be a power of two.
// A value of 0x681 with size 128 prints 0680-06ff.
void
lpc_generic_decode(pci_dev *dev, int reg, const char *name, u32 size)
{
	u32 val;
	pci_read_config_dword(dev, reg, &val);
	if (!(val & 1))
		return;
	u32 base = (val & 0xfffc) & ~(size - 1);
	dev_info(&dev->dev, "%s PIO at %04x-%04x\n", name, base, base + size - 1);
}

void
ich6_regions(pci_dev *dev)
{
	u8 enable;
	pci_read_config_byte(dev, 0x44, &enable);
	// Each block has its own enable bit in a separate register: bit 7 here, bit 4 for the GPIO
	// block. A disabled block is not claimed, even if its base register holds an address.
	if (enable & 0x80)
		claim_quirk_io_range(dev, 0x40, 128, 7, "ICH6 ACPI/GPIO/TCO");
	pci_read_config_byte(dev, 0x4c, &enable);
	if (enable & 0x10)
		claim_quirk_io_range(dev, 0x48, 64, 8, "ICH6 GPIO");
	lpc_generic_decode(dev, 0x84, "LPC Generic IO decode 1", 128);
	lpc_generic_decode(dev, 0x88, "LPC Generic IO decode 2", 16);
}

void
ich7_regions(pci_dev *dev)
{
	ich6_regions(dev);
	static const char *const names[] = {"ICH7 LPC Generic IO decode 1", "ICH7 LPC Generic IO decode 2",
					    "ICH7 LPC Generic IO decode 3", "ICH7 LPC Generic IO decode 4"};
	// The four registers follow each other from 0x84 in steps of 4. The mask sits in the upper
	// half and its two lowest bits always count as set: 0x007c0a01 prints base 0a00 and mask 007f.
	for (int i = 0; i < 4; i++) {
		u32 val;
		pci_read_config_dword(dev, 0x84 + 4 * i, &val);
		if (val & 1)
			dev_info(&dev->dev, "%s PIO at %04x (mask %04x)\n", names[i], val & 0xfffc,
				 ((val >> 16) & 0xfc) | 3);
	}
}

void
ich4_regions(pci_dev *dev)
{
	u8 enable;
	pci_read_config_byte(dev, 0x44, &enable);
	// The same scheme as on the ICH6, but the ACPI block is enabled by bit 4 instead of bit 7, so
	// the two hooks cannot share this test.
	if (enable & 0x10)
		claim_quirk_io_range(dev, 0x40, 128, 7, "ICH4 ACPI/GPIO/TCO");
	pci_read_config_byte(dev, 0x5c, &enable);
	if (enable & 0x10)
		claim_quirk_io_range(dev, 0x58, 64, 8, "ICH4 GPIO");
}

void
piix4_io_decode(pci_dev *dev, const char *name, int port, u32 enable)
{
	u32 devres;
	pci_read_config_dword(dev, port, &devres);
	// All the bits in enable must be set. Some callers pass two bits, and one of them alone does
	// not count.
	if ((devres & enable) != enable)
		return;
	u32 mask = (devres >> 16) & 15, size = 16;
	// Finds the highest set mask bit; the size is twice that bit. Mask 3 takes size from 16 to 8
	// to 4 and stops, as bit 1 is set. So 0x00130294 with enable bit 20 prints 0294-0297.
	while (size > 1 && !(mask & (size >> 1)))
		size >>= 1;
	u32 base = (devres & 0xffff) & ~(size - 1);
	dev_info(&dev->dev, "%s PIO at %04x-%04x\n", name, base, base + size - 1);
}

void
piix4_mem_decode(pci_dev *dev, const char *name, int port)
{
	u32 devres;
	pci_read_config_dword(dev, port, &devres);
	if (!(devres & 0x80))
		return;
	u32 mask = (devres & 0x3f) << 16, size = 128u << 16;
	// The same search on a mask moved up to bit 16, since this decoder works in 64 KiB steps.
	// 0xfed00083 has bit 7 set and mask 3, so size stops at 0x40000 and the range is
	// fed00000-fed3ffff.
	while (size > 1 && !(mask & (size >> 1)))
		size >>= 1;
	u32 base = (devres & 0xffff0000) & ~(size - 1);
	dev_info(&dev->dev, "%s MMIO at %04x-%04x\n", name, base, base + size - 1);
}

void
piix4_regions(pci_dev *dev)
{
	claim_quirk_io_range(dev, 0x40, 64, 7, "PIIX4 ACPI");
	claim_quirk_io_range(dev, 0x90, 16, 8, "PIIX4 SMB");
	// Bits 29 and 30 of this register say whether decoders E and F, and G and H, are in use, so it
	// is read before them. The other decoders carry their enable bits in their own registers.
	u32 res_a;
	pci_read_config_dword(dev, 0x5c, &res_a);
	piix4_io_decode(dev, "PIIX4 devres B", 0x60, 3 << 21);
	piix4_io_decode(dev, "PIIX4 devres C", 0x64, 3 << 21);
	if (res_a & (1 << 29)) {
		piix4_io_decode(dev, "PIIX4 devres E", 0x68, 1 << 20);
		piix4_mem_decode(dev, "PIIX4 devres F", 0x6c);
	}
	if (res_a & (1 << 30)) {
		piix4_io_decode(dev, "PIIX4 devres G", 0x70, 1 << 20);
		piix4_mem_decode(dev, "PIIX4 devres H", 0x74);
	}
	piix4_io_decode(dev, "PIIX4 devres I", 0x78, 1 << 20);
	piix4_io_decode(dev, "PIIX4 devres J", 0x7c, 1 << 20);
}

void
ali7101_regions(pci_dev *dev)
{
	// Both blocks are claimed without an enable test; a base of zero is the only thing that makes
	// claim_quirk_io_range skip one.
	claim_quirk_io_range(dev, 0xe0, 64, 7, "ali7101 ACPI");
	claim_quirk_io_range(dev, 0xe2, 32, 8, "ali7101 SMB");
}

// Rebuilds an I/O resource from the raw register with a size given by the caller, for a device
// whose header cannot be relied on for it. size must be a power of two.
void
fixed_io_bar(pci_dev *dev, int bar, u32 size, const char *name)
{
	u32 v;
	pci_read_config_dword(dev, PCI_BASE_ADDRESS_0 + 4 * bar, &v);
	// A register of zero means that no address was set, so the resource stays untouched.
	if (!v)
		return;
	resource *res = &dev->res[bar];
	res->name = pci_name(dev);
	// The two low bits mark an I/O BAR and are not part of the address: 0x6101 with size 8 gives
	// 0x6100 to 0x6107.
	res->start = (v & ~3u) & ~(size - 1);
	res->end = res->start + size - 1;
	// Replaces the flags from discovery altogether. The fixed flag keeps the range from being
	// moved to another address.
	res->flags = IORESOURCE_IO | (unsigned long)IORESOURCE_PCI_FIXED | IORESOURCE_SIZEALIGN;
	dev_info(&dev->dev, "[Firmware Bug]: %s quirk: reg 0x%x: %pR\n", name,
		 PCI_BASE_ADDRESS_0 + 4 * bar, res);
}

void
cs5536_isa(pci_dev *dev)
{
	// The first BAR is 8 bytes long when the header is correct, so this one size decides whether
	// all three BARs are rebuilt.
	if (resource_size(&dev->res[0]) == 8)
		return;
	static const char name[] = "CS5536 ISA bridge";
	fixed_io_bar(dev, 0, 8, name);
	fixed_io_bar(dev, 1, 256, name);
	fixed_io_bar(dev, 2, 64, name);
	dev_info(&dev->dev, "%s bug detected (incorrect header); workaround applied\n", name);
}

void
tigerpoint_bm_sts(pci_dev *dev)
{
	u32 pmbase;
	pci_read_config_dword(dev, 0x40, &pmbase);
	// Keeps address bits 7 to 15, so the low bits of the register do not enter the port number:
	// 0x0801 gives 0x0800.
	pmbase &= 0xff80;
	void *port = ioport_map(pmbase, 2);
	if (!port)
		return;
	u16 sts = ioread16(port);
	if (sts & 0x10) {
		dev_info(&dev->dev, "[Firmware Bug]: TigerPoint LPC.BM_STS cleared\n");
		// ACPI status bits are cleared by writing 1 to them. Writing only bit 4, and not sts,
		// leaves the other pending status bits as they are.
		iowrite16(0x0010, port);
	}
}

#define EARLY(v, d, hook) {v, d, ANY_CLASS, 0, hook}
#define CLASS(v, c, hook) {v, ANY, c, 8, hook}
#define HEADER(v, d, hook) {v, d, ANY_CLASS, 0, hook}
// The same record as EARLY and HEADER, used for the passes from final on. CLASS may appear in any
// pass.
#define FIXUP(v, d, hook) {v, d, ANY_CLASS, 0, hook}

// The comments between the groups mark the passes but have no effect; pass_count sets the real
// borders. A device can have several records in one pass, as 0x8086:0x2641 does in the header
// pass, and a hook can be listed in several passes.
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
	HEADER(0x8086, 0x65fa, rcc_off),
	HEADER(0x8086, 0x65f9, rcc_off),
	HEADER(0x8086, 0x65f8, rcc_off),
	HEADER(0x8086, 0x65f7, rcc_off),
	HEADER(0x8086, 0x65e7, rcc_off),
	HEADER(0x8086, 0x65e6, rcc_off),
	HEADER(0x8086, 0x65e5, rcc_off),
	HEADER(0x8086, 0x65e4, rcc_off),
	HEADER(0x8086, 0x65e3, rcc_off),
	HEADER(0x8086, 0x65e2, rcc_off),
	HEADER(0x8086, 0x65c0, rcc_off),
	HEADER(0x8086, 0x25fa, rcc_off),
	HEADER(0x8086, 0x25f9, rcc_off),
	HEADER(0x8086, 0x25f8, rcc_off),
	HEADER(0x8086, 0x25f7, rcc_off),
	HEADER(0x8086, 0x25e7, rcc_off),
	HEADER(0x8086, 0x25e6, rcc_off),
	HEADER(0x8086, 0x25e5, rcc_off),
	HEADER(0x8086, 0x25e4, rcc_off),
	HEADER(0x8086, 0x25e3, rcc_off),
	HEADER(0x8086, 0x25e2, rcc_off),
	HEADER(0x8086, 0x25d8, rcc_off),
	HEADER(0x8086, 0x25d4, rcc_off),
	HEADER(0x8086, 0x25d0, rcc_off),
	HEADER(0x8086, 0x25c0, rcc_off),
	HEADER(0x1924, 0x0710, mps_256),
	HEADER(0x1924, 0x6703, mps_256),
	HEADER(0x1924, 0x0703, mps_256),
	HEADER(0x3388, 0x0020, hotplug_bridge),
	HEADER(0x8086, 0x1460, io_1k),
	HEADER(0x1000, 0x0001, ncr53c810),
	CLASS(0x9710, 0x0700, netmos),
	HEADER(0x1402, 0x2600, plx9050),
	HEADER(0x1402, 0x2000, plx9050),
	HEADER(0x10b5, 0x9050, plx9050),
	HEADER(0x102f, 0x0105, tr_bar0),
	HEADER(0x1106, 0x3227, via_ac97),
	HEADER(0x1039, 0x0008, sis_96x_compatible),
	HEADER(0x1039, 0x0018, sis_smbus),
	HEADER(0x1039, 0x0963, sis_smbus),
	HEADER(0x1039, 0x0962, sis_smbus),
	HEADER(0x1039, 0x0961, sis_smbus),
	HEADER(0x8086, 0x2641, quirk_ich6_smbus),
	HEADER(0x8086, 0x24d0, i801_smbus),
	HEADER(0x8086, 0x24cc, i801_smbus),
	HEADER(0x8086, 0x248c, i801_smbus),
	HEADER(0x8086, 0x2480, i801_smbus),
	HEADER(0x8086, 0x2440, i801_smbus),
	HEADER(0x8086, 0x24c0, i801_smbus),
	HEADER(0x8086, 0x2410, i801_smbus),
	HEADER(0x8086, 0x1132, smbus_hidden_host),
	HEADER(0x8086, 0x24c2, smbus_hidden_host),
	HEADER(0x8086, 0x7123, smbus_hidden_host),
	HEADER(0x8086, 0x2590, smbus_hidden_host),
	HEADER(0x8086, 0x3580, smbus_hidden_host),
	HEADER(0x8086, 0x3340, smbus_hidden_host),
	HEADER(0x8086, 0x254c, smbus_hidden_host),
	HEADER(0x8086, 0x255d, smbus_hidden_host),
	HEADER(0x8086, 0x2578, smbus_hidden_host),
	HEADER(0x8086, 0x2570, smbus_hidden_host),
	HEADER(0x8086, 0x2530, smbus_hidden_host),
	HEADER(0x8086, 0x2560, smbus_hidden_host),
	HEADER(0x8086, 0x1a30, smbus_hidden_host),
	HEADER(0x8086, 0x0482, eisa_bridge),
	HEADER(0x1022, 0x7900, sata_ahci_mode),
	HEADER(0x1022, 0x7800, sata_ahci_mode),
	HEADER(0x1002, 0x4390, sata_ahci_mode),
	HEADER(0x1002, 0x4380, sata_ahci_mode),
	HEADER(0x1179, 0x0605, transparent_bridge),
	HEADER(0x8086, 0x124b, transparent_bridge),
	HEADER(0x5544, 0x0001, mem_16m_bar1),
	HEADER(0x1106, 0x0597, via_vt82c597),
	HEADER(0x1106, 0x3337, via_vlink_range),
	HEADER(0x1106, 0x3227, via_vlink_range),
	HEADER(0x1106, 0x3177, via_vlink_range),
	HEADER(0x1106, 0x3109, via_vlink_range),
	HEADER(0x1106, 0x3147, via_vlink_range),
	HEADER(0x1106, 0x3074, via_vlink_range),
	HEADER(0x1106, 0x8231, via_vlink_range),
	HEADER(0x1106, 0x0686, via_vlink_range),
	HEADER(0x1106, 0x3057, via_irq_from_0x42),
	HEADER(0x1106, 0x3040, via_irq_from_0x42),
	HEADER(0x1106, 0x3177, vt8235_regions),
	HEADER(0x1106, 0x3057, vt82c686_regions),
	HEADER(0x1106, 0x3040, vt82c586_regions),
	HEADER(0x8086, 0x3a16, ich7_regions),
	HEADER(0x8086, 0x2918, ich7_regions),
	HEADER(0x8086, 0x2916, ich7_regions),
	HEADER(0x8086, 0x2914, ich7_regions),
	HEADER(0x8086, 0x2912, ich7_regions),
	HEADER(0x8086, 0x2815, ich7_regions),
	HEADER(0x8086, 0x2811, ich7_regions),
	HEADER(0x8086, 0x2814, ich7_regions),
	HEADER(0x8086, 0x2812, ich7_regions),
	HEADER(0x8086, 0x2810, ich7_regions),
	HEADER(0x8086, 0x27bd, ich7_regions),
	HEADER(0x8086, 0x27b9, ich7_regions),
	HEADER(0x8086, 0x27b8, ich7_regions),
	HEADER(0x8086, 0x2641, ich6_regions),
	HEADER(0x8086, 0x2640, ich6_regions),
	HEADER(0x8086, 0x25a1, ich4_regions),
	HEADER(0x8086, 0x24d0, ich4_regions),
	HEADER(0x8086, 0x24cc, ich4_regions),
	HEADER(0x8086, 0x24c0, ich4_regions),
	HEADER(0x8086, 0x248c, ich4_regions),
	HEADER(0x8086, 0x2480, ich4_regions),
	HEADER(0x8086, 0x244c, ich4_regions),
	HEADER(0x8086, 0x2440, ich4_regions),
	HEADER(0x8086, 0x2420, ich4_regions),
	HEADER(0x8086, 0x2410, ich4_regions),
	HEADER(0x8086, 0x719b, piix4_regions),
	HEADER(0x8086, 0x7113, piix4_regions),
	HEADER(0x10b9, 0x7101, ali7101_regions),
	HEADER(0x1022, 0x2090, cs5536_isa),
	HEADER(0x5333, 0x88f0, s3_64m),
	HEADER(0x5333, 0x8880, s3_64m),
	HEADER(0x1014, 0x034a, bar_to_page),
	HEADER(0x19ee, 0x6003, cfg_size_1536),
	HEADER(0x19ee, 0x6000, cfg_size_1536),
	HEADER(0x19ee, 0x4000, cfg_size_1536),
	HEADER(0x1014, 0x028c, cfg_size_160),
	HEADER(0x8086, 0x27bc, tigerpoint_bm_sts),
	HEADER(0x1317, 0x8688, board_pci_host_fixup),
	// Final pass.
	FIXUP(0x8086, 0x8c22, quirk_no_d3_delay),
	FIXUP(0x8086, 0x8c02, quirk_no_d3_delay),
	FIXUP(0x8086, 0x8c4e, quirk_no_d3_delay),
	FIXUP(0x8086, 0x8c26, quirk_no_d3_delay),
	FIXUP(0x8086, 0x8c1c, quirk_no_d3_delay),
	FIXUP(0x8086, 0x8c18, quirk_no_d3_delay),
	FIXUP(0x8086, 0x8c20, quirk_no_d3_delay),
	FIXUP(0x8086, 0x8c2d, quirk_no_d3_delay),
	FIXUP(0x8086, 0x8c3d, quirk_no_d3_delay),
	FIXUP(0x8086, 0x8c3a, quirk_no_d3_delay),
	FIXUP(0x8086, 0x8c31, quirk_no_d3_delay),
	FIXUP(0x8086, 0x0c0c, quirk_no_d3_delay),
	FIXUP(0x8086, 0x0412, quirk_no_d3_delay),
	FIXUP(0x8086, 0x0c00, quirk_no_d3_delay),
	FIXUP(0x8086, 0x0152, quirk_igfx_irq_off),
	FIXUP(0x8086, 0x010a, quirk_igfx_irq_off),
	FIXUP(0x8086, 0x0102, quirk_igfx_irq_off),
	FIXUP(0x14e4, 0x163a, quirk_broadcom_vpd),
	FIXUP(0x14e4, 0x1639, quirk_broadcom_vpd),
	FIXUP(0x14e4, 0x16ac, quirk_broadcom_vpd),
	FIXUP(0x14e4, 0x164c, quirk_broadcom_vpd),
	FIXUP(0x14e4, 0x16aa, quirk_broadcom_vpd),
	FIXUP(0x14e4, 0x164a, quirk_broadcom_vpd),
	FIXUP(0x1106, 0x324e, quirk_via_cx700),
	FIXUP(0x10de, 0x005d, quirk_nvidia_aer),
	FIXUP(0x8086, 0x1508, quirk_no_l0s),
	FIXUP(0x8086, 0x10f4, quirk_no_l0s),
	FIXUP(0x8086, 0x10f1, quirk_no_l0s),
	FIXUP(0x8086, 0x10ec, quirk_no_l0s),
	FIXUP(0x8086, 0x10e1, quirk_no_l0s),
	FIXUP(0x8086, 0x10dd, quirk_no_l0s),
	FIXUP(0x8086, 0x10db, quirk_no_l0s),
	FIXUP(0x8086, 0x10d6, quirk_no_l0s),
	FIXUP(0x8086, 0x10c8, quirk_no_l0s),
	FIXUP(0x8086, 0x10c7, quirk_no_l0s),
	FIXUP(0x8086, 0x10c6, quirk_no_l0s),
	FIXUP(0x8086, 0x10b6, quirk_no_l0s),
	FIXUP(0x8086, 0x10a9, quirk_no_l0s),
	FIXUP(0x8086, 0x10a7, quirk_no_l0s),
	CLASS(0x8086, 0x0200, quirk_e100_irq_off),
	FIXUP(0x8086, 0x260b, quirk_intel_pcie_pm),
	FIXUP(0x8086, 0x260a, quirk_intel_pcie_pm),
	FIXUP(0x8086, 0x2609, quirk_intel_pcie_pm),
	FIXUP(0x8086, 0x2608, quirk_intel_pcie_pm),
	FIXUP(0x8086, 0x2607, quirk_intel_pcie_pm),
	FIXUP(0x8086, 0x2606, quirk_intel_pcie_pm),
	FIXUP(0x8086, 0x2605, quirk_intel_pcie_pm),
	FIXUP(0x8086, 0x2604, quirk_intel_pcie_pm),
	FIXUP(0x8086, 0x2603, quirk_intel_pcie_pm),
	FIXUP(0x8086, 0x2602, quirk_intel_pcie_pm),
	FIXUP(0x8086, 0x2601, quirk_intel_pcie_pm),
	FIXUP(0x8086, 0x25fa, quirk_intel_pcie_pm),
	FIXUP(0x8086, 0x25f9, quirk_intel_pcie_pm),
	FIXUP(0x8086, 0x25f8, quirk_intel_pcie_pm),
	FIXUP(0x8086, 0x25f7, quirk_intel_pcie_pm),
	FIXUP(0x8086, 0x25e7, quirk_intel_pcie_pm),
	FIXUP(0x8086, 0x25e6, quirk_intel_pcie_pm),
	FIXUP(0x8086, 0x25e5, quirk_intel_pcie_pm),
	FIXUP(0x8086, 0x25e4, quirk_intel_pcie_pm),
	FIXUP(0x8086, 0x25e3, quirk_intel_pcie_pm),
	FIXUP(0x8086, 0x25e2, quirk_intel_pcie_pm),
	FIXUP(0x8086, 0x359e, quirk_no_msi),
	FIXUP(0x8086, 0x3592, quirk_no_msi),
	FIXUP(0x8086, 0x3590, quirk_no_msi),
	FIXUP(0x8086, 0x84cb, quirk_450nx_restreaming),
	FIXUP(0x1078, 0x0001, quirk_mediagx_disconnect),
	FIXUP(0x1022, 0x700c, quirk_amd762_compliance),
	CLASS(ANY, 0x0607, quirk_cardbus_legacy),
	FIXUP(0x1022, 0x7450, quirk_amd8131_mmrbc),
	FIXUP(0x104c, 0x8231, quirk_xio2000a),
	FIXUP(0x1002, 0xcab0, quirk_ati_northbridge),
	FIXUP(0x8086, 0x7192, quirk_limit_natoma),
	FIXUP(0x8086, 0x7191, quirk_limit_natoma),
	FIXUP(0x8086, 0x7190, quirk_limit_natoma),
	FIXUP(0x8086, 0x7181, quirk_limit_natoma),
	FIXUP(0x8086, 0x7180, quirk_limit_natoma),
	FIXUP(0x8086, 0x1237, quirk_limit_natoma),
	FIXUP(0x10b9, 0x1651, quirk_limit_alimagik),
	FIXUP(0x10b9, 0x1647, quirk_limit_alimagik),
	FIXUP(0x1106, 0x0576, quirk_limit_vsfx),
	FIXUP(0x1106, 0x0597, quirk_limit_viaetbf),
	FIXUP(0x1106, 0x3112, quirk_via_southbridge),
	FIXUP(0x1106, 0x8391, quirk_via_southbridge),
	FIXUP(0x1106, 0x0305, quirk_via_southbridge),
	FIXUP(0x8086, 0x7100, quirk_limit_triton),
	FIXUP(0x8086, 0x1250, quirk_limit_triton),
	FIXUP(0x8086, 0x7030, quirk_limit_triton),
	FIXUP(0x8086, 0x122d, quirk_limit_triton),
	FIXUP(0x1022, 0x7454, quirk_amd8151_agp),
	FIXUP(0x1039, 0x0496, quirk_sis_no_p2p),
	FIXUP(0x1039, 0x5597, quirk_sis_no_p2p),
	FIXUP(0x1033, 0x003b, quirk_isa_dma_hang),
	FIXUP(0x1033, 0x002d, quirk_isa_dma_hang),
	FIXUP(0x1033, 0x0001, quirk_isa_dma_hang),
	FIXUP(0x10b9, 0x1533, quirk_isa_dma_hang),
	FIXUP(0x8086, 0x7000, quirk_isa_dma_hang),
	FIXUP(0x1106, 0x0596, quirk_isa_dma_hang),
	FIXUP(0x1106, 0x0586, quirk_isa_dma_hang),
	FIXUP(0x8086, 0x1237, quirk_piix3_passive_release),
	FIXUP(0x15b3, 0x5a46, quirk_parity_broken),
	FIXUP(0x15b3, 0x5a44, quirk_parity_broken),
	CLASS(ANY, 0x0c03, usb_early_handoff),
	// Enable pass.
	FIXUP(0x14e4, 0x1657, quirk_brcm_5719_readrq),
	FIXUP(0x1106, ANY, quirk_via_vlink),
	// Resume pass.
	FIXUP(0x8086, 0x2641, quirk_ich6_smbus_resume),
	FIXUP(0x1078, 0x0001, quirk_mediagx_disconnect),
	FIXUP(0x1106, 0x3112, quirk_via_southbridge),
	FIXUP(0x1106, 0x8391, quirk_via_southbridge),
	FIXUP(0x1106, 0x0305, quirk_via_southbridge),
	FIXUP(0x8086, 0x1237, quirk_piix3_passive_release),
	// Resume-early pass.
	FIXUP(0x10de, 0x005d, quirk_nvidia_aer),
	FIXUP(0x197b, 0x2369, jmicron_ata),
	FIXUP(0x197b, 0x2368, jmicron_ata),
	FIXUP(0x197b, 0x2366, jmicron_ata),
	FIXUP(0x197b, 0x2365, jmicron_ata),
	FIXUP(0x197b, 0x2364, jmicron_ata),
	FIXUP(0x197b, 0x2363, jmicron_ata),
	FIXUP(0x197b, 0x2362, jmicron_ata),
	FIXUP(0x197b, 0x2361, jmicron_ata),
	FIXUP(0x197b, 0x2360, jmicron_ata),
	FIXUP(0x1106, 0x3227, via_ac97),
	FIXUP(0x1039, 0x0008, sis_96x_compatible),
	FIXUP(0x1039, 0x0018, sis_smbus),
	FIXUP(0x1039, 0x0963, sis_smbus),
	FIXUP(0x1039, 0x0962, sis_smbus),
	FIXUP(0x1039, 0x0961, sis_smbus),
	FIXUP(0x8086, 0x2641, quirk_ich6_smbus_resume_early),
	FIXUP(0x8086, 0x24d0, i801_smbus),
	FIXUP(0x8086, 0x24cc, i801_smbus),
	FIXUP(0x8086, 0x248c, i801_smbus),
	FIXUP(0x8086, 0x2480, i801_smbus),
	FIXUP(0x8086, 0x2440, i801_smbus),
	FIXUP(0x8086, 0x24c0, i801_smbus),
	FIXUP(0x8086, 0x2410, i801_smbus),
	FIXUP(0x1022, 0x7900, sata_ahci_mode),
	FIXUP(0x1022, 0x7800, sata_ahci_mode),
	FIXUP(0x1002, 0x4390, sata_ahci_mode),
	FIXUP(0x1002, 0x4380, sata_ahci_mode),
	FIXUP(0x8086, 0x84cb, quirk_450nx_restreaming),
	FIXUP(0x1022, 0x700c, quirk_amd762_compliance),
	CLASS(ANY, 0x0607, quirk_cardbus_legacy),
	// Suspend pass (suspend-late has no records).
	FIXUP(0x8086, 0x2641, quirk_ich6_smbus_suspend),
};

// Records per pass, in table order: early, header, final, enable, resume, resume-early,
// suspend, suspend-late.
constexpr unsigned pass_count[8] = {25, 146, 102, 2, 6, 31, 1, 0};
constexpr unsigned table_size = sizeof(fixup_table) / sizeof(fixup_table[0]);
// Adding a record means changing this number and the count of its pass. A record moved from one
// pass to another leaves the total as it is, so both counts must then be corrected by hand.
static_assert(table_size == 313, "the quirk table");

// Gives the first record after the given number of groups by adding their counts: 0 gives the
// table's start, 1 gives record 25 and 2 gives record 171. The argument counts groups in table
// order, not pass numbers, and must not exceed 8.
constexpr const pci_fixup *
table_at(unsigned sections)
{
	unsigned n = 0;
	for (unsigned i = 0; i < sections; i++)
		n += pass_count[i];
	return fixup_table + n;
}

// Checked while compiling: the counts must add up to the length of the table, so no record is left
// outside a pass and no range runs past the end.
static_assert(table_at(8) == fixup_table + table_size, "every pass counted");

} // namespace

// Indexed by pass number: resume-early (6) sits before suspend (5) in the table.
const pci_fixup_section pci_fixup_sections[8] = {
	{table_at(0), table_at(1)},	// early
	{table_at(1), table_at(2)},	// header
	{table_at(2), table_at(3)},	// final
	{table_at(3), table_at(4)},	// enable
	{table_at(4), table_at(5)},	// resume
	{table_at(6), table_at(7)},	// suspend
	{table_at(5), table_at(6)},	// resume-early
	{table_at(7), table_at(8)},	// suspend-late
};

} // namespace kernel
