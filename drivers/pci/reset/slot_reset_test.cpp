// Slot resets over a fake bus: a two-function device in slot 2 and a single function in
// slot 3, each slot driven by a stand-in controller whose reset clears its functions'
// command and BARs, as a power cycle of the slot would.
#include <kernel/device/pci.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/locking/mutex.h>
#include <lib/string.h>

#include "../pci.h"
#include "reset.h"
#include "saved_state.h"

namespace kernel {

namespace {

constexpr unsigned nr_functions = 3;
constexpr unsigned devfns[nr_functions] = {PCI_DEVFN(2, 0), PCI_DEVFN(2, 1), PCI_DEVFN(3, 0)};

struct slot_bed {
	u8 space[nr_functions][256];
	pci_bus bus;
	pci_dev dev[nr_functions];
	pci_slot_record slot[2];	// slots 2 and 3
	pci_hotplug_controller ctrl[2];
	// What the controllers saw.
	unsigned probes, resets;
	bool locked_during_reset;	// every function of the slot, and only those
	// What the driver bound to 02.0 was told, and the command it saw each time.
	unsigned notified;
	bool prepared_first;
	u16 command_after;
};
slot_bed sb;

unsigned
index_of_devfn(unsigned devfn)
{
	for (unsigned i = 0; i < nr_functions; i++)
		if (devfns[i] == devfn)
			return i;
	return 0;
}

int
slot_read(pci_bus *, unsigned devfn, int where, int size, u32 *val)
{
	*val = 0;
	memcpy(val, &sb.space[index_of_devfn(devfn)][where & 0xff], size_t(size));
	return 0;
}

int
slot_write(pci_bus *, unsigned devfn, int where, int size, u32 val)
{
	memcpy(&sb.space[index_of_devfn(devfn)][where & 0xff], &val, size_t(size));
	return 0;
}

pci_config_accessors slot_ops = {slot_read, slot_write};

bool
function_locked(pci_dev *dev)
{
	return dev->block_cfg_access && mutex_is_locked(&dev->dev.lock);
}

int
stand_in_reset(pci_hotplug_controller *ctrl, bool probe)
{
	auto *slot = static_cast<pci_slot_record *>(ctrl->private_data);
	if (probe) {
		sb.probes++;
		return 0;
	}
	sb.resets++;
	sb.locked_during_reset = true;
	for (unsigned i = 0; i < nr_functions; i++) {
		bool in_slot = sb.dev[i].slot == slot;
		if (function_locked(&sb.dev[i]) != in_slot)
			sb.locked_during_reset = false;
		if (in_slot)
			memset(&sb.space[i][0x04], 0, 0x30 - 0x04);
	}
	return 0;
}

const pci_hotplug_controller_ops stand_in_ops = {nullptr, stand_in_reset};
const pci_hotplug_controller_ops no_reset_ops = {nullptr, nullptr};

void
told(pci_dev *dev, bool prepare)
{
	if (sb.notified++ == 0)
		sb.prepared_first = prepare;
	if (!prepare)
		pci_read_config_word(dev, PCI_COMMAND, &sb.command_after);
}

const pci_error_handlers notified_handlers = {told};
pci_device_driver notified_driver;

void
slot_fresh()
{
	memset(&sb, 0, sizeof sb);
	list_init(&sb.bus.devices);
	list_init(&sb.bus.children);
	sb.bus.ops = &slot_ops;
	static char names[nr_functions][16] = {"0000:00:02.0", "0000:00:02.1", "0000:00:03.0"};
	for (unsigned i = 0; i < nr_functions; i++) {
		pci_dev &d = sb.dev[i];
		d.bus = &sb.bus;
		d.devfn = devfns[i];
		d.dev.kobj.name = names[i];
		mutex_init(&d.dev.lock);
		list_add_tail(&d.bus_list, &sb.bus.devices);
		d.slot = &sb.slot[i < 2 ? 0 : 1];
		u32 ids = 0x7e581317, bar0 = 0x16000000 + (i << 12);
		memcpy(&sb.space[i][0], &ids, 4);
		memcpy(&sb.space[i][0x10], &bar0, 4);
		sb.space[i][0x04] = 0x06;
	}
	for (unsigned s = 0; s < 2; s++) {
		sb.slot[s].bus = &sb.bus;
		sb.slot[s].number = u8(2 + s);
		sb.slot[s].hotplug = &sb.ctrl[s];
		sb.ctrl[s].ops = &stand_in_ops;
		sb.ctrl[s].private_data = &sb.slot[s];
	}
	notified_driver.err_handler = &notified_handlers;
	sb.dev[0].driver = &notified_driver;
}

bool
configs_equal(const u8 (&before)[nr_functions][256])
{
	return !memcmp(before, sb.space, sizeof before);
}

} // namespace

// The slot's controller resets both functions with each locked (and the other slot's not),
// their configuration comes back, and the bound driver is told before and after, the
// second time with its command register restored.
KTEST(pci_slot_reset, reset_locks_saves_and_restores_every_function_of_the_slot)
{
	slot_fresh();
	u8 before[nr_functions][256];
	memcpy(before, sb.space, sizeof before);
	KTEST_EXPECT_EQ(pci_reset_slot(&sb.slot[0]), 0);
	KTEST_EXPECT_EQ(sb.probes, 1u);
	KTEST_EXPECT_EQ(sb.resets, 1u);
	KTEST_EXPECT(sb.locked_during_reset);
	KTEST_EXPECT(configs_equal(before));
	KTEST_EXPECT_EQ(sb.notified, 2u);
	KTEST_EXPECT(sb.prepared_first);
	KTEST_EXPECT_EQ(sb.command_after, 0x06);
	for (pci_dev &d : sb.dev)
		KTEST_EXPECT(!d.block_cfg_access && !mutex_is_locked(&d.dev.lock));
}

// Probing says ENOTTY for no slot, no controller, a controller without a reset and a
// function that must not be reset; the reset then does nothing either.
KTEST(pci_slot_reset, probe_refuses_what_cannot_be_reset)
{
	static const struct {
		int setup;
		int result;
	} rows[] = {
		{0, 0}, {1, -ENOTTY}, {2, -ENOTTY}, {3, -ENOTTY}, {4, -ENOTTY},
	};
	for (const auto &row : rows) {
		slot_fresh();
		pci_slot_record *slot = &sb.slot[0];
		if (row.setup == 1)
			slot = nullptr;
		else if (row.setup == 2)
			sb.slot[0].hotplug = nullptr;
		else if (row.setup == 3)
			sb.ctrl[0].ops = &no_reset_ops;
		else if (row.setup == 4)
			sb.dev[1].dev_flags = PCI_DEV_FLAGS_NO_BUS_RESET;
		u8 before[nr_functions][256];
		memcpy(before, sb.space, sizeof before);
		KTEST_EXPECT_EQ(pci_probe_reset_slot(slot), row.result);
		KTEST_EXPECT_EQ(pci_reset_slot(slot), row.result);
		KTEST_EXPECT_EQ(sb.resets, row.result ? 0u : 1u);
		KTEST_EXPECT(configs_equal(before));
	}
}

// The try form backs off when a function of the slot is busy: EAGAIN, no reset, nothing
// left locked, the configuration as it was.
KTEST(pci_slot_reset, try_form_backs_off_from_a_busy_function)
{
	slot_fresh();
	u8 before[nr_functions][256];
	memcpy(before, sb.space, sizeof before);
	mutex_lock(&sb.dev[1].dev.lock);
	KTEST_EXPECT_EQ(pci_try_reset_slot(&sb.slot[0]), -EAGAIN);
	mutex_unlock(&sb.dev[1].dev.lock);
	KTEST_EXPECT_EQ(sb.resets, 0u);
	KTEST_EXPECT(configs_equal(before));
	for (pci_dev &d : sb.dev)
		KTEST_EXPECT(!d.block_cfg_access && !mutex_is_locked(&d.dev.lock));
	KTEST_EXPECT_EQ(pci_try_reset_slot(&sb.slot[0]), 0);
	KTEST_EXPECT_EQ(sb.resets, 1u);
}

// A function alone in its slot with no method of its own is reset by its slot's
// controller; one that shares its slot is not.
KTEST(pci_slot_reset, a_function_alone_in_its_slot_uses_the_slot_reset)
{
	slot_fresh();
	u8 before[nr_functions][256];
	memcpy(before, sb.space, sizeof before);
	KTEST_EXPECT_EQ(pci_reset_function(&sb.dev[2]), 0);
	KTEST_EXPECT_EQ(sb.resets, 1u);
	KTEST_EXPECT(configs_equal(before));
	KTEST_EXPECT_EQ(pci_reset_function(&sb.dev[0]), -ENOTTY);
	KTEST_EXPECT_EQ(sb.resets, 1u);
}

} // namespace kernel
