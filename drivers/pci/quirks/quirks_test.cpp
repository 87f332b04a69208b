// The later passes' records over a fake function: which rows match, what each hook
// changes, and the state they leave for drivers (set once, logged once).
#include <kernel/device/pci.h>
#include <kernel/ktest.h>
#include <lib/string.h>

#include "../pci.h"
#include "quirks.h"

namespace kernel {

namespace {

u8 space[4096];
unsigned writes;

int
q_read(pci_bus *, unsigned, int where, int size, u32 *val)
{
	*val = 0;
	memcpy(val, &space[where & 0xfff], size_t(size));
	return 0;
}

int
q_write(pci_bus *, unsigned, int where, int size, u32 val)
{
	writes++;
	memcpy(&space[where & 0xfff], &val, size_t(size));
	return 0;
}

pci_config_accessors q_ops = {q_read, q_write};

struct quirk_bed {
	pci_root_bridge root;
	pci_bus bus, child;
	pci_dev dev;
};

quirk_bed qb;

pci_dev *
function(u16 vendor, u16 device, u32 cls = 0xff0000, u8 revision = 0)
{
	memset(space, 0, sizeof space);
	memset(&qb, 0, sizeof qb);
	writes = 0;
	list_init(&qb.root.windows);
	pci_bus *buses[] = {&qb.bus, &qb.child};
	for (pci_bus *b : buses) {
		list_init(&b->devices);
		list_init(&b->children);
		b->ops = &q_ops;
		b->bridge = &qb.root.dev;
	}
	qb.root.bus = &qb.bus;
	qb.dev.bus = &qb.bus;
	qb.dev.vendor = vendor;
	qb.dev.device = device;
	qb.dev.class_ = cls;
	qb.dev.revision = revision;
	qb.dev.d3_delay = 10;
	static char name[] = "0000:00:0c.0";
	qb.dev.dev.kobj.name = name;
	return &qb.dev;
}

u32
cfg32(int where)
{
	u32 v;
	memcpy(&v, &space[where], 4);
	return v;
}

} // namespace

// Each pass number reaches its own sub-table: resume-early sits before suspend in the
// table but has the higher number.
KTEST(pci_quirks, passes_reach_their_own_records)
{
	u8 done = pci_final_fixups_done;
	pci_final_fixups_done = 1;
	pci_dev *dev = function(0x1078, 0x0001);	// MediaGX: final and resume
	space[0x41] = 0x03;
	pci_fixup_device(pci_fixup_final, dev);
	KTEST_EXPECT_EQ(space[0x41], 0x01);
	space[0x41] = 0x03;
	pci_fixup_device(pci_fixup_resume, dev);
	KTEST_EXPECT_EQ(space[0x41], 0x01);
	space[0x41] = 0x03;
	const int others[] = {pci_fixup_enable, pci_fixup_suspend, pci_fixup_resume_early,
			      pci_fixup_suspend_late, 8};
	for (int pass : others)
		pci_fixup_device(pass, dev);
	KTEST_EXPECT_EQ(space[0x41], 0x03);
	dev = function(0x1234, 0x5678, 0x060700);	// any CardBus bridge: final, resume-early
	memset(&space[0x44], 0xff, 4);
	pci_fixup_device(pci_fixup_resume_early, dev);
	KTEST_EXPECT_EQ(cfg32(0x44), 0u);
	memset(&space[0x44], 0xff, 4);
	pci_fixup_device(pci_fixup_suspend, dev);
	KTEST_EXPECT_EQ(cfg32(0x44), 0xffffffffu);
	pci_fixup_device(pci_fixup_final, dev);
	KTEST_EXPECT_EQ(cfg32(0x44), 0u);
	pci_final_fixups_done = 0;
	memset(&space[0x44], 0xff, 4);
	pci_fixup_device(pci_fixup_final, dev);	// held back until start-up says so
	KTEST_EXPECT_EQ(cfg32(0x44), 0xffffffffu);
	pci_final_fixups_done = done;
}

// Rows of other platforms' chipsets, by what their hook leaves behind.
KTEST(pci_quirks, final_rows_of_other_chipsets_apply_where_they_match)
{
	u8 done = pci_final_fixups_done;
	pci_final_fixups_done = 1;
	unsigned problems = pci_pci_problems;
	int isa = isa_dma_bridge_buggy;
	unsigned d3 = pci_pm_d3_delay;
	struct row {
		u16 vendor, device;
		u8 revision;
		unsigned problems;	// pci_pci_problems after the hook, from 0
	} rows[] = {
		{0x8086, 0x7190, 0, 0x04}, {0x10b9, 0x1651, 0, 0x22}, {0x1106, 0x0576, 0, 0x10},
		{0x1106, 0x0597, 0, 0x08}, {0x8086, 0x122d, 0, 0x02}, {0x1039, 0x5597, 0, 0x01},
		{0x1022, 0x7454, 0x13, 0x40}, {0x1022, 0x7454, 0x12, 0},
	};
	for (const row &r : rows) {
		pci_pci_problems = 0;
		pci_fixup_device(pci_fixup_final, function(r.vendor, r.device, 0x060000, r.revision));
		KTEST_EXPECT_EQ(pci_pci_problems, r.problems);
	}
	// A second Intel 440 host bridge changes nothing: the bit is only set once.
	pci_pci_problems = 0x04;
	pci_fixup_device(pci_fixup_final, function(0x8086, 0x7192, 0x060000));
	KTEST_EXPECT_EQ(pci_pci_problems, 0x04u);

	isa_dma_bridge_buggy = 0;
	pci_fixup_device(pci_fixup_final, function(0x1033, 0x003b, 0x060100));
	KTEST_EXPECT_EQ(isa_dma_bridge_buggy, 1);

	pci_dev *dev = function(0x8086, 0x8c22);
	pci_fixup_device(pci_fixup_final, dev);
	KTEST_EXPECT_EQ(dev->d3_delay, 0u);
	dev = function(0x8086, 0x2601, 0x060400);
	pci_fixup_device(pci_fixup_final, dev);
	KTEST_EXPECT(dev->no_d1d2);
	KTEST_EXPECT_EQ(pci_pm_d3_delay, 120u);
	dev = function(0x15b3, 0x5a44);
	pci_fixup_device(pci_fixup_final, dev);
	KTEST_EXPECT(dev->broken_parity_status);
	dev = function(0x8086, 0x3590);
	pci_fixup_device(pci_fixup_final, dev);
	KTEST_EXPECT(dev->no_msi);

	// The 450NX fix is for revision 4 only.
	dev = function(0x8086, 0x84cb, 0x060000, 3);
	space[0x40] = 0x40;
	pci_fixup_device(pci_fixup_final, dev);
	KTEST_EXPECT_EQ(space[0x40], 0x40);
	dev = function(0x8086, 0x84cb, 0x060000, 4);
	space[0x40] = 0x41;
	pci_fixup_device(pci_fixup_resume_early, dev);
	KTEST_EXPECT_EQ(space[0x40], 0x01);

	dev = function(0x1022, 0x700c, 0x060000);
	space[0x4c] = 0x02;
	pci_fixup_device(pci_fixup_final, dev);
	KTEST_EXPECT_EQ(cfg32(0x4c), 0x06u);
	KTEST_EXPECT_EQ(cfg32(0x84), 1u << 23);

	// AMD 8131 up to revision 0x12 keeps the read byte count of its secondary bus.
	dev = function(0x1022, 0x7450, 0x060400, 0x13);
	dev->subordinate = &qb.child;
	pci_fixup_device(pci_fixup_final, dev);
	KTEST_EXPECT_EQ(qb.child.bus_flags, 0);
	dev->revision = 0x12;
	pci_fixup_device(pci_fixup_final, dev);
	KTEST_EXPECT_EQ(qb.child.bus_flags, 0x2);

	// Broadcom: the short-VPD parts, and not 0x1639 from revision 0x10 (without VPD
	// nothing changes at all).
	dev = function(0x14e4, 0x1639, 0x020000, 0x10);
	pci_fixup_device(pci_fixup_final, dev);
	KTEST_EXPECT_EQ(pci_vpd_size(dev), 0u);

	pci_pci_problems = problems;
	isa_dma_bridge_buggy = isa;
	pci_pm_d3_delay = d3;
	pci_final_fixups_done = done;
}

// The rows a router card meets: wireless functions that must not see a bus reset, network
// functions whose interrupt-disable bit does not work.
KTEST(pci_quirks, router_card_rows_mark_bus_reset_and_intx_masking)
{
	struct row {
		u16 vendor, device;
		bool no_bus_reset, broken_intx;
	} rows[] = {
		{0x168c, 0x0030, true, false}, {0x168c, 0x0032, true, false},
		{0x168c, 0x003c, true, false}, {0x168c, 0x002a, false, false},
		{0x10ec, 0x8169, false, true}, {0x1814, 0x0601, false, true},
		{0x1425, 0x0030, false, true}, {0x15b3, 0x1234, false, true},
		{0x10ec, 0x8168, false, false},
	};
	for (const row &r : rows) {
		pci_dev *dev = function(r.vendor, r.device, 0x020000);
		pci_fixup_device(pci_fixup_header, dev);
		KTEST_EXPECT_EQ(bool(dev->dev_flags & PCI_DEV_FLAGS_NO_BUS_RESET), r.no_bus_reset);
		KTEST_EXPECT_EQ(dev->broken_intx_masking, r.broken_intx);
	}
}

// The VIA VLink fixup: only with a VIA south bridge seen, only bus 0, interrupts 1-15 and
// slots in the recorded range.
KTEST(pci_quirks, the_vlink_fixup_keeps_to_its_bus_interrupts_and_slots)
{
	int low = via_vlink_slot_low, high = via_vlink_slot_high;
	struct row {
		int low;
		unsigned slot, bus, irq;
		u8 line;	// the interrupt-line byte afterwards, from 3
	} rows[] = {
		{-1, 16, 0, 5, 3}, {15, 16, 0, 5, 5}, {15, 16, 1, 5, 3}, {15, 16, 0, 0, 3},
		{15, 16, 0, 16, 3}, {17, 16, 0, 5, 3}, {15, 19, 0, 5, 3},
	};
	for (const row &r : rows) {
		pci_dev *dev = function(0x1106, 0x3038);
		dev->devfn = PCI_DEVFN(r.slot, 0);
		dev->irq = r.irq;
		qb.bus.number = u8(r.bus);
		space[PCI_INTERRUPT_LINE] = 3;
		via_vlink_slot_low = r.low;
		via_vlink_slot_high = 18;
		pci_fixup_device(pci_fixup_enable, dev);
		KTEST_EXPECT_EQ(space[PCI_INTERRUPT_LINE], r.line);
	}
	via_vlink_slot_low = low;
	via_vlink_slot_high = high;
}

// The ICH6 SMBus steps do nothing on a board whose firmware does not hide it.
KTEST(pci_quirks, the_ich6_steps_need_a_board_that_hides_the_smbus)
{
	pci_dev *dev = function(0x8086, 0x2641, 0x060100);
	const int passes[] = {pci_fixup_header, pci_fixup_suspend, pci_fixup_resume_early,
			      pci_fixup_resume};
	for (int pass : passes)
		pci_fixup_device(pass, dev);
	KTEST_EXPECT_EQ(writes, 0u);
	KTEST_EXPECT(!ich6_root_block);
}

} // namespace kernel
