// Virtual-channel state over fake functions with a 4096-byte configuration space: a device
// on bus 1 behind a bridge on bus 0, each with a virtual-channel capability at 0x100. The
// host's own configuration cycles cannot reach extended space, so this is where the
// capability's sizes, save, restore and channel enabling are checked.
#include <kernel/device/pci.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <lib/string.h>

#include "../pci.h"
#include "../reset/saved_state.h"
#include "vc.h"

namespace kernel {

namespace {

struct vc_function {
	u8 space[4096];
	u16 log[64];			// offsets written, in order
	u32 values[64];			// and what, and when among both functions' writes
	unsigned when[64];
	unsigned writes;
	unsigned port_table_loads;	// port control writes with the load bit
	unsigned channel_table_loads;	// resource control writes with the load bit
};

vc_function up, down;			// the bridge (bus 0) and the device (bus 1)
unsigned vc_clock;

vc_function &
fn_of(pci_bus *bus)
{
	return bus->number == 0 ? up : down;
}

int
vc_read(pci_bus *bus, unsigned, int where, int size, u32 *val)
{
	*val = 0;
	memcpy(val, &fn_of(bus).space[where & 0xfff], size_t(size));
	return 0;
}

// The load bits start a load and read back as 0; the pending bits are what the test left.
int
vc_write(pci_bus *bus, unsigned, int where, int size, u32 val)
{
	vc_function &f = fn_of(bus);
	if (f.writes < 64) {
		f.log[f.writes] = u16(where);
		f.values[f.writes] = val;
		f.when[f.writes] = vc_clock++;
	}
	f.writes++;
	if (where == 0x10c && (val & 1)) {
		f.port_table_loads++;
		val &= ~1u;
	}
	if ((where == 0x114 || where == 0x120) && (val & (1u << 16))) {
		f.channel_table_loads++;
		val &= ~(1u << 16);
	}
	memcpy(&f.space[where & 0xfff], &val, size_t(size));
	return 0;
}

pci_config_accessors vc_ops = {vc_read, vc_write};

struct vc_bed {
	pci_bus root, below;
	pci_dev bridge, dev;
};
vc_bed vb;

void
put32(vc_function &f, int where, u32 v)
{
	memcpy(&f.space[where], &v, 4);
}

u32
get32(const vc_function &f, int where)
{
	u32 v;
	memcpy(&v, &f.space[where], 4);
	return v;
}

// A capability at 0x100: two channels (VC0 and VC1), one low-priority channel, a 32-phase
// arbitration table at +0x30, 2-bit port arbitration entries and, for VC0, a 64-phase
// port arbitration table at +0x50 selected in its control. 2 + 32 + (16 + 4) + 4 bytes.
void
lay_out_vc(vc_function &f, u32 vc1_ctrl)
{
	put32(f, 0x100, 0x00010002);
	put32(f, 0x104, 0x00000411);
	put32(f, 0x108, 0x03000002);
	put32(f, 0x10c, 0x00000002);
	put32(f, 0x110, 0x05000004);
	put32(f, 0x114, 0x80020000);
	put32(f, 0x11c, 0x00000000);
	put32(f, 0x120, vc1_ctrl);
	for (int i = 0; i < 48; i++)
		f.space[0x130 + i] = u8(0xa0 + i);
}

// The device: a PCI Express endpoint (capability at 0x40) with the capability above; the
// bridge: one with VC1 of the same ID, enabled.
pci_dev *
vc_fresh()
{
	memset(&up, 0, sizeof up);
	memset(&down, 0, sizeof down);
	memset(&vb, 0, sizeof vb);
	pci_bus *buses[] = {&vb.root, &vb.below};
	for (pci_bus *bus : buses) {
		list_init(&bus->devices);
		list_init(&bus->children);
		bus->ops = &vc_ops;
	}
	vb.below.number = 1;
	vb.below.parent = &vb.root;
	vb.below.self = &vb.bridge;
	vb.bridge.bus = &vb.root;
	vb.bridge.subordinate = &vb.below;
	vb.dev.bus = &vb.below;
	list_add_tail(&vb.bridge.bus_list, &vb.root.devices);
	list_add_tail(&vb.dev.bus_list, &vb.below.devices);
	static char dev_name[] = "0000:01:00.0", bridge_name[] = "0000:00:01.0";
	vb.dev.dev.kobj.name = dev_name;
	vb.bridge.dev.kobj.name = bridge_name;
	pci_dev *devs[] = {&vb.bridge, &vb.dev};
	for (pci_dev *d : devs) {
		d->cfg_size = 4096;
		d->hdr_type = d == &vb.bridge ? PCI_HEADER_TYPE_BRIDGE : PCI_HEADER_TYPE_NORMAL;
		mutex_init(&d->dev.lock);
	}
	down.space[0x06] = 0x10;
	down.space[0x34] = 0x40;
	down.space[0x40] = PCI_CAP_ID_EXP;
	down.space[0x42] = 0x02;
	vb.dev.pcie_cap = 0x40;
	vb.dev.pcie_flags_reg = 0x0002;
	lay_out_vc(down, 0x81000000);
	put32(up, 0x100, 0x00010002);
	put32(up, 0x104, 0x00000001);
	put32(up, 0x120, 0x81000000);
	pci_allocate_save_buffers(&vb.dev);
	return &vb.dev;
}

// What a reset leaves: VC1 off with its ID back to 0, the tables and controls cleared.
void
vc_lose_state()
{
	put32(down, 0x10c, 0);
	put32(down, 0x114, 0x80000000);
	put32(down, 0x120, 0);
	memset(&down.space[0x130], 0, 48);
	down.writes = up.writes = 0;
}

} // namespace

// Buffer sizes by layout: the port control, the arbitration table only with low-priority
// channels and an offset, each channel's port table (entry bits x phases) and control.
KTEST(pci_vc, buffer_sizes_follow_the_capability_layout)
{
	static const struct {
		u32 cap1, cap2, res0_cap, res1_cap;
		int size;
	} rows[] = {
		{0x000, 0x00000000, 0x00000000, 0, 6},			// nothing but VC0
		{0x411, 0x03000002, 0x05000004, 0, 58},			// the bed's layout
		{0x011, 0x00000002, 0x00000000, 0, 10},			// no table offset
		{0x010, 0x03000008, 0x00000000, 0, 6 + 128},		// 128 phases, 2 x 4 bits each
		{0xc01, 0x00000000, 0x05000020, 0x05000010, 2 + 256 + 4 + 128 + 4},
	};
	for (const auto &row : rows) {
		pci_dev *dev = vc_fresh();
		put32(down, 0x104, row.cap1);
		put32(down, 0x108, row.cap2);
		put32(down, 0x110, row.res0_cap);
		put32(down, 0x11c, row.res1_cap);
		KTEST_EXPECT_EQ(pci_vc_save_restore_buffer(dev, 0x100, nullptr, true), row.size);
		KTEST_EXPECT_EQ(down.writes, 0u);
		pci_free_save_buffers(dev);
	}
}

// Saved and lost, the state comes back: tables, port control and channel controls; the
// arbitration table and VC0's port table are loaded; VC1 is enabled on the bridge (off,
// then on) before the device. Restored again with nothing lost, the bridge is untouched.
KTEST(pci_vc, restore_reloads_tables_and_enables_both_ends)
{
	pci_dev *dev = vc_fresh();
	pci_cap_saved_state *s = pci_find_saved_cap(dev, PCI_EXT_CAP_ID_VC, true);
	KTEST_ASSERT(s);
	KTEST_EXPECT_EQ(s->cap.size, 58u);
	KTEST_EXPECT_EQ(pci_save_state(dev), 0);
	u8 saved[4096];
	memcpy(saved, down.space, sizeof saved);
	vc_lose_state();
	pci_restore_state(dev);
	KTEST_EXPECT(!memcmp(&saved[0x100], &down.space[0x100], 0x60));
	KTEST_EXPECT_EQ(down.port_table_loads, 1u);
	KTEST_EXPECT_EQ(down.channel_table_loads, 1u);
	KTEST_EXPECT_EQ(up.writes, 2u);
	KTEST_EXPECT(up.log[0] == 0x120 && up.log[1] == 0x120);
	KTEST_EXPECT_EQ(up.values[0], 0x01000000u);
	KTEST_EXPECT_EQ(get32(up, 0x120), 0x81000000u);
	// VC1's control is written back with the enable bit it had, and enabled only after
	// the bridge's end was.
	unsigned first = ~0u, last = ~0u;
	for (unsigned i = 0; i < down.writes && i < 64; i++)
		if (down.log[i] == 0x120) {
			if (first == ~0u)
				first = i;
			last = i;
		}
	KTEST_ASSERT(first != ~0u && first != last);
	KTEST_EXPECT_EQ(down.values[first], 0x01000000u);
	KTEST_EXPECT_EQ(down.values[last], 0x81000000u);
	KTEST_EXPECT(down.when[first] < up.when[0] && up.when[1] < down.when[last]);
	KTEST_EXPECT_EQ(get32(down, 0x120), 0x81000000u);

	KTEST_EXPECT_EQ(pci_save_state(dev), 0);
	up.writes = 0;
	pci_restore_state(dev);
	KTEST_EXPECT_EQ(up.writes, 0u);
	pci_free_save_buffers(dev);
}

// A root port does not enable its channels itself, even when the enable bits differ; a
// negotiation that never ends is reported and the restore goes on to the header.
KTEST(pci_vc, root_ports_skip_enabling_and_stuck_negotiation_is_reported)
{
	pci_dev *dev = vc_fresh();
	dev->pcie_flags_reg = 0x0042;
	KTEST_EXPECT_EQ(pci_save_state(dev), 0);
	vc_lose_state();
	pci_restore_state(dev);
	KTEST_EXPECT_EQ(get32(down, 0x120), 0x01000000u);
	KTEST_EXPECT_EQ(up.writes, 0u);
	pci_free_save_buffers(dev);

	dev = vc_fresh();
	down.space[0x3c] = 0x0e;
	KTEST_EXPECT_EQ(pci_save_state(dev), 0);
	vc_lose_state();
	down.space[0x126] = 0x02;		// VC1 negotiation pending for good
	down.space[0x3c] = 0;
	u32 mark = ktest_log_mark();
	pci_restore_state(dev);
	KTEST_EXPECT(ktest_logged_since(mark, "VC1 negotiation stuck pending"));
	KTEST_EXPECT_EQ(down.space[0x3c], 0x0e);
	pci_free_save_buffers(dev);
}

// A buffer of the wrong size touches nothing and fails with ENOMEM, which the save
// reports; a device whose buffer is missing fails its save after the header.
KTEST(pci_vc, mismatched_or_missing_buffers_refuse_the_save)
{
	pci_dev *dev = vc_fresh();
	put32(down, 0x104, 0);			// the layout changed after discovery
	u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(pci_save_state(dev), -ENOMEM);
	KTEST_EXPECT(ktest_logged_since(mark, "VC save buffer size does not match @0x100"));
	KTEST_EXPECT(ktest_logged_since(mark, "VC save unsuccessful pci_save_vc_state"));
	pci_cap_saved_state *s = pci_find_saved_cap(dev, PCI_EXT_CAP_ID_VC, true);
	KTEST_EXPECT(s && pci_vc_save_restore_buffer(dev, 0x100, s, false) == -ENOMEM);
	KTEST_EXPECT_EQ(down.writes, 0u);
	pci_free_save_buffers(dev);

	dev = vc_fresh();
	pci_free_save_buffers(dev);
	mark = ktest_log_mark();
	KTEST_EXPECT_EQ(pci_save_state(dev), -ENOMEM);
	KTEST_EXPECT(dev->state_saved);
	KTEST_EXPECT(ktest_logged_since(mark, "buffer not found in pci_save_pcie_state"));
	// With the PCI Express buffer back only the virtual-channel one is missing.
	KTEST_EXPECT_EQ(pci_add_capability_save_buffer(dev, PCI_CAP_ID_EXP, false, 14), 0);
	mark = ktest_log_mark();
	KTEST_EXPECT_EQ(pci_save_state(dev), -ENOMEM);
	KTEST_EXPECT(ktest_logged_since(mark, "VC buffer not found in pci_save_vc_state"));
	pci_free_save_buffers(dev);
}

} // namespace kernel
