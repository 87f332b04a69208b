// Saving, restoring and resetting over a fake function: a configuration space in memory
// whose writes are logged, with a BAR 0 that takes a few writes to hold.
#include <kernel/device/pci.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <lib/string.h>

#include "../pci.h"
#include "reset.h"
#include "saved_state.h"

namespace kernel {

namespace {

struct logged_function {
	u8 space[256];
	unsigned bar0_misses;		// writes of BAR 0 that store a wrong value
	u8 log[128];			// offsets of the double words written, in order
	unsigned writes;
};

logged_function fn;

int
logged_read(pci_bus *, unsigned, int where, int size, u32 *val)
{
	*val = 0;
	memcpy(val, &fn.space[where & 0xff], size_t(size));
	return 0;
}

int
logged_write(pci_bus *, unsigned, int where, int size, u32 val)
{
	if (fn.writes < sizeof fn.log)
		fn.log[fn.writes] = u8(where & ~3);
	fn.writes++;
	if ((where & ~3) == 0x10 && fn.bar0_misses) {
		fn.bar0_misses--;
		val ^= 0x00100000;
	}
	memcpy(&fn.space[where & 0xff], &val, size_t(size));
	return 0;
}

pci_config_accessors logged_ops = {logged_read, logged_write};

struct bed {
	pci_bus bus;
	pci_dev dev;
};

bed b;

// A normal function with BARs and command set, a PM capability at 0x40 and, with pcie, a
// PCI Express endpoint capability at 0x50 (or PCI-X there with pcix).
pci_dev *
fresh(bool pcie, bool pcix)
{
	memset(&fn, 0, sizeof fn);
	memset(&b, 0, sizeof b);
	list_init(&b.bus.devices);
	list_init(&b.bus.children);
	b.bus.ops = &logged_ops;
	b.dev.bus = &b.bus;
	list_add_tail(&b.dev.bus_list, &b.bus.devices);
	mutex_init(&b.dev.dev.lock);
	static char name[] = "0000:00:05.0";
	b.dev.dev.kobj.name = name;
	u32 ids = 0x7e571317, bar0 = 0x16000000, bar1 = 0x12600001;
	memcpy(&fn.space[0], &ids, 4);
	memcpy(&fn.space[0x10], &bar0, 4);
	memcpy(&fn.space[0x14], &bar1, 4);
	fn.space[0x04] = 0x07;
	fn.space[0x06] = 0x10;				// capability list
	fn.space[0x3c] = 14;
	fn.space[0x34] = 0x40;
	fn.space[0x40] = PCI_CAP_ID_PM;
	fn.space[0x42] = 0x03;
	if (pcie || pcix) {
		fn.space[0x41] = 0x50;
		fn.space[0x50] = pcie ? PCI_CAP_ID_EXP : PCI_CAP_ID_PCIX;
		fn.space[0x52] = pcie ? 0x02 : 0x03;	// version 2 endpoint / PCI-X command
		fn.space[0x58] = 0x30;			// device control
		fn.space[0x59] = 0x20;
	}
	b.dev.pm_cap = 0x40;
	if (pcie) {
		b.dev.pcie_cap = 0x50;
		b.dev.pcie_flags_reg = 0x0002;
	}
	b.dev.d3_delay = 10;
	pci_allocate_save_buffers(&b.dev);
	return &b.dev;
}

unsigned
index_of(u8 offset)
{
	for (unsigned i = 0; i < fn.writes && i < sizeof fn.log; i++)
		if (fn.log[i] == offset)
			return i;
	return ~0u;
}

unsigned
count_of(u8 offset)
{
	unsigned n = 0;
	for (unsigned i = 0; i < fn.writes && i < sizeof fn.log; i++)
		n += fn.log[i] == offset;
	return n;
}

} // namespace

// The header comes back with the command after the BARs, BAR 0 retried until it holds,
// registers that already match untouched, and a second restore writes nothing.
KTEST(pci_state, restore_orders_retries_and_writes_only_what_differs)
{
	pci_dev *dev = fresh(true, false);
	KTEST_EXPECT_EQ(pci_save_state(dev), 0);
	u8 saved[256];
	memcpy(saved, fn.space, sizeof saved);
	memset(&fn.space[0x04], 0, 2);		// what a reset loses
	memset(&fn.space[0x10], 0, 8);
	fn.space[0x58] = 0;
	fn.writes = 0;
	fn.bar0_misses = 2;
	pci_restore_state(dev);
	KTEST_EXPECT(!memcmp(saved, fn.space, sizeof saved));
	KTEST_EXPECT_EQ(count_of(0x10), 3u);	// two misses, then it holds
	KTEST_EXPECT_EQ(count_of(0x14), 1u);
	KTEST_EXPECT_EQ(count_of(0x3c), 0u);	// unchanged: not written
	KTEST_EXPECT_EQ(count_of(0x58), 1u);	// device control
	KTEST_EXPECT(index_of(0x04) > index_of(0x10) && index_of(0x04) > index_of(0x14));
	KTEST_EXPECT(index_of(0x58) < index_of(0x14));	// capability registers first
	KTEST_EXPECT(!dev->state_saved);
	fn.writes = 0;
	pci_restore_state(dev);
	KTEST_EXPECT_EQ(fn.writes, 0u);
	pci_free_save_buffers(dev);
}

// The block of a PCI Express function: 64 header bytes, one 22-byte record, 8 zero
// bytes; it loads back into the same device and not into one with other buffers.
KTEST(pci_state, saved_blocks_hold_the_records_and_must_match_the_buffers)
{
	pci_dev *dev = fresh(true, false);
	KTEST_EXPECT(!pci_store_saved_state(dev));	// nothing saved yet
	KTEST_EXPECT_EQ(pci_save_state(dev), 0);
	pci_saved_state *block = pci_store_saved_state(dev);
	KTEST_EXPECT(block);
	if (!block)
		return;
	const u8 *raw = reinterpret_cast<const u8 *>(block);
	u16 cap;
	u32 size, end;
	memcpy(&cap, raw + 64, 2);
	memcpy(&size, raw + 68, 4);
	memcpy(&end, raw + 64 + 8 + 14 + 4, 4);
	KTEST_EXPECT_EQ(cap, PCI_CAP_ID_EXP);
	KTEST_EXPECT_EQ(raw[66], 0);
	KTEST_EXPECT_EQ(size, 14u);
	KTEST_EXPECT_EQ(end, 0u);
	KTEST_EXPECT_EQ(raw[64 + 8], 0x30);		// device control, first register
	KTEST_EXPECT(!memcmp(raw, fn.space, 64));
	KTEST_EXPECT_EQ(pci_load_and_free_saved_state(dev, &block), 0);
	KTEST_EXPECT(!block);
	KTEST_EXPECT(dev->state_saved);
	pci_free_save_buffers(dev);

	dev = fresh(false, true);
	KTEST_EXPECT_EQ(pci_save_state(dev), 0);
	block = pci_store_saved_state(dev);
	KTEST_EXPECT(block);
	pci_free_save_buffers(dev);
	dev = fresh(false, false);
	KTEST_EXPECT_EQ(pci_load_and_free_saved_state(dev, &block), -EINVAL);
	KTEST_EXPECT(!block);
	KTEST_EXPECT(!dev->state_saved);
	pci_free_save_buffers(dev);
}

// A PCI Express function whose buffer could not be allocated saves the header and fails.
KTEST(pci_state, a_missing_buffer_fails_the_save_after_the_header)
{
	pci_dev *dev = fresh(true, false);
	pci_free_save_buffers(dev);
	KTEST_EXPECT_EQ(pci_save_state(dev), -ENOMEM);
	KTEST_EXPECT(dev->state_saved);
	KTEST_EXPECT_EQ(dev->saved_config_space[4], 0x16000000u);
}

// Resets over the fake: the root bus cannot be reset, a function with no method gets
// ENOTTY before anything is written, and the try form against a held device lock gives
// EAGAIN with the configuration as it was.
KTEST(pci_state, resets_refuse_without_a_method_and_try_forms_back_off)
{
	pci_dev *dev = fresh(false, false);
	KTEST_EXPECT_EQ(pci_reset_bus(&b.bus), -ENOTTY);
	KTEST_EXPECT_EQ(pci_probe_reset_bus(&b.bus), -ENOTTY);
	dev->pm_cap = 0;
	fn.writes = 0;
	KTEST_EXPECT_EQ(pci_reset_function(dev), -ENOTTY);
	KTEST_EXPECT_EQ(pci_try_reset_function(dev), -ENOTTY);
	KTEST_EXPECT_EQ(fn.writes, 0u);
	dev->pm_cap = 0x40;
	u8 before[256];
	memcpy(before, fn.space, sizeof before);
	mutex_lock(&dev->dev.lock);
	KTEST_EXPECT_EQ(pci_try_reset_function(dev), -EAGAIN);
	mutex_unlock(&dev->dev.lock);
	KTEST_EXPECT(!memcmp(before, fn.space, sizeof before));
	KTEST_EXPECT(!dev->block_cfg_access);
	// With the lock free the PM reset runs: D3hot then D0 written to the control word.
	fn.writes = 0;
	KTEST_EXPECT_EQ(pci_try_reset_function(dev), 0);
	KTEST_EXPECT_EQ(count_of(0x44), 2u);
	KTEST_EXPECT(!memcmp(before, fn.space, sizeof before));
	fn.space[0x44] = 0x08;			// no soft reset: the method does not apply
	KTEST_EXPECT_EQ(pci_reset_function(dev), -ENOTTY);
	pci_free_save_buffers(dev);
}

// The device-specific table: the Intel USB record writes 1 at its vendor capability + 4;
// an Intel function of another class, and Chelsio 0x5000, get -ENOTTY from their only
// matching record; a function no record matches gets -ENOTTY too.
KTEST(pci_state, device_specific_resets_use_the_first_matching_record)
{
	static const struct {
		u16 vendor, device;
		u32 class_;
		bool vendor_cap;
		int probe;
	} rows[] = {
		{0x8086, 0x1234, 0x0c0320, true, 0},
		{0x8086, 0x1234, 0x0c0320, false, -ENOTTY},
		{0x8086, 0x1234, 0x020000, true, -ENOTTY},
		{0x1425, 0x5000, 0x020000, false, -ENOTTY},
		{0x1425, 0x4001, 0x020000, false, 0},
		{0x1317, 0x7e57, 0xff0000, true, -ENOTTY},
	};
	for (const auto &row : rows) {
		pci_dev *dev = fresh(false, false);
		dev->vendor = row.vendor;
		dev->device = row.device;
		dev->class_ = row.class_;
		if (row.vendor_cap) {
			fn.space[0x41] = 0x60;
			fn.space[0x60] = 0x09;
		}
		fn.writes = 0;
		KTEST_EXPECT_EQ(pci_quirk_reset(dev, true), row.probe);
		KTEST_EXPECT_EQ(fn.writes, 0u);
		pci_free_save_buffers(dev);
	}
	pci_dev *dev = fresh(false, false);
	dev->vendor = 0x8086;
	dev->class_ = 0x0c0300;
	fn.space[0x41] = 0x60;
	fn.space[0x60] = 0x09;
	KTEST_EXPECT_EQ(pci_quirk_reset(dev, false), 0);
	KTEST_EXPECT_EQ(fn.space[0x64], 1);
	KTEST_EXPECT_EQ(fn.writes, 1u);
	pci_free_save_buffers(dev);
}

} // namespace kernel
