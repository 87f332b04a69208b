// Slot resets: every function of a physical slot reset at once by the slot's hot-plug
// controller, with their configuration saved around it and the functions (and whatever
// is behind them) locked during it. Locks are taken top-down and released bottom-up.
#include <kernel/device/pci.h>
#include <kernel/errno.h>
#include <kernel/module/module_ref.h>

#include "../pci.h"
#include "reset.h"

namespace kernel {

namespace {

// Runs fn on each function of the slot.
template <typename Fn>
void
for_each_function(pci_slot_record *slot, Fn fn)
{
	pci_dev *dev;
	list_for_each_entry(dev, &slot->bus->devices, bus_list)
		if (dev->slot == slot)
			fn(dev);
}

bool
slot_resettable(pci_slot_record *slot)
{
	bool ok = true;
	for_each_function(slot, [&](pci_dev *dev) {
		if ((dev->dev_flags & PCI_DEV_FLAGS_NO_BUS_RESET) ||
		    (dev->subordinate && !pci_bus_resettable(dev->subordinate)))
			ok = false;
	});
	return ok;
}

void
slot_lock(pci_slot_record *slot)
{
	for_each_function(slot, [](pci_dev *dev) {
		pci_dev_lock(dev);
		if (dev->subordinate)
			pci_bus_lock(dev->subordinate);
	});
}

void
slot_unlock(pci_slot_record *slot)
{
	for_each_function(slot, [](pci_dev *dev) {
		if (dev->subordinate)
			pci_bus_unlock(dev->subordinate);
		pci_dev_unlock(dev);
	});
}

// Unlocks what was locked before the function stop could be: stop itself with the part
// of the bus below it that was locked before busy, then the functions before it.
void
slot_unlock_until(pci_slot_record *slot, pci_dev *stop, pci_dev *busy)
{
	if (busy) {
		bool reached = false;
		pci_bus_unlock_until(stop->subordinate, busy, reached);
		pci_dev_unlock(stop);
	}
	pci_dev *dev;
	list_for_each_entry(dev, &slot->bus->devices, bus_list) {
		if (dev == stop)
			return;
		if (dev->slot != slot)
			continue;
		if (dev->subordinate)
			pci_bus_unlock(dev->subordinate);
		pci_dev_unlock(dev);
	}
}

// Locks every function of the slot and what is behind it, or nothing: whether it did.
bool
slot_trylock(pci_slot_record *slot)
{
	pci_dev *dev;
	list_for_each_entry(dev, &slot->bus->devices, bus_list) {
		if (dev->slot != slot)
			continue;
		if (!pci_dev_trylock(dev)) {
			slot_unlock_until(slot, dev, nullptr);
			return false;
		}
		if (dev->subordinate)
			if (pci_dev *busy = pci_bus_trylock(dev->subordinate)) {
				slot_unlock_until(slot, dev, busy);
				return false;
			}
	}
	return true;
}

void
slot_save_and_disable(pci_slot_record *slot)
{
	for_each_function(slot, [](pci_dev *dev) {
		pci_dev_save_and_disable(dev);
		if (dev->subordinate)
			pci_bus_save_and_disable(dev->subordinate);
	});
}

void
slot_restore(pci_slot_record *slot)
{
	for_each_function(slot, [](pci_dev *dev) {
		pci_dev_restore(dev);
		if (dev->subordinate)
			pci_bus_restore(dev->subordinate);
	});
}

enum class slot_mode { probe, lock, try_lock };

int
reset_slot(pci_slot_record *slot, slot_mode mode)
{
	if (!slot || !slot_resettable(slot))
		return -ENOTTY;
	if (mode == slot_mode::probe)
		return pci_reset_hotplug_slot(slot->hotplug, true);
	if (mode == slot_mode::lock)
		slot_lock(slot);
	else if (!slot_trylock(slot))
		return -EAGAIN;
	int rc = pci_reset_hotplug_slot(slot->hotplug, false);
	slot_unlock(slot);
	return rc;
}

int
save_reset_restore(pci_slot_record *slot, slot_mode mode)
{
	if (int rc = pci_probe_reset_slot(slot))
		return rc;
	slot_save_and_disable(slot);
	int rc = reset_slot(slot, mode);
	slot_restore(slot);
	return rc;
}

} // namespace

int
pci_reset_hotplug_slot(pci_hotplug_controller *ctrl, bool probe)
{
	if (!ctrl || !ctrl->ops || !ctrl->ops->reset_slot)
		return -ENOTTY;
	if (!try_module_get(ctrl->ops->owner))
		return -ENOTTY;
	int rc = ctrl->ops->reset_slot(ctrl, probe);
	module_put(ctrl->ops->owner);
	return rc;
}

int
pci_probe_reset_slot(pci_slot_record *slot)
{
	return reset_slot(slot, slot_mode::probe);
}

int
pci_reset_slot(pci_slot_record *slot)
{
	return save_reset_restore(slot, slot_mode::lock);
}

int
pci_try_reset_slot(pci_slot_record *slot)
{
	return save_reset_restore(slot, slot_mode::try_lock);
}

} // namespace kernel
