// Function and bus resets: the methods a function offers, tried in order until one
// applies, with the configuration saved around them and the function locked during them.
#include <kernel/device/pci.h>
#include <kernel/errno.h>
#include <kernel/printk/printk.h>
#include <kernel/time/timer.h>

#include "../pci.h"
#include "reset.h"

namespace kernel {

namespace {

// Each reset method takes a probe flag, answering whether it applies or carrying the reset out,
// and returns -ENOTTY to pass the function on to the next one. The entry points for one function
// probe first, then quiet it, lock it, reset it and restore it. Bus resets do the same for every
// device below a bridge, then pulse the reset bit in the bridge's control register. The methods
// sleep, so callers must be able to.
constexpr int exp_devcap = 4, exp_devctl = 8, exp_devsta = 10;
constexpr u32 exp_devcap_flr = 1u << 28;
constexpr u16 exp_devctl_flr = 1u << 15;
constexpr u16 exp_devsta_pending = 0x20;
constexpr int af_cap_byte = 3, af_control = 4;
constexpr u16 af_status_pending = 0x100;	// in the word at the control byte
constexpr u8 af_cap_tp = 0x01, af_cap_flr = 0x02;
constexpr u16 pm_ctrl_state = 0x0003, pm_ctrl_no_soft_reset = 0x0008;
constexpr u16 bridge_ctl_bus_reset = 0x40;
constexpr unsigned pci_pm_d3_wait = 10;

} // namespace

bool
pci_wait_for_clear_bit(pci_dev *dev, int offset, u16 mask)
{
	for (unsigned i = 0;; i++) {
		u16 v;
		pci_read_config_word(dev, offset, &v);
		if (!(v & mask))
			return true;
		// Tested after the read, so the last sleep is still followed by a look at the bit: four
		// reads, at most 700 ms asleep. A register that reads as all ones never clears and ends
		// here.
		if (i == 3)
			return false;
		msleep(100u << i);
	}
}

namespace {

int
pcie_flr(pci_dev *dev, bool probe)
{
	u32 cap;
	pcie_capability_read_dword(dev, exp_devcap, &cap);
	if (!(cap & exp_devcap_flr))
		return -ENOTTY;
	if (probe)
		return 0;
	// A reset while requests are outstanding may leave completions arriving for a function that
	// has forgotten them. A function that never drains is reset all the same, since it may be the
	// hung one.
	if (!pci_wait_for_pending_transaction(dev))
		dev_err(&dev->dev, "transaction is not cleared; proceeding with reset anyway\n");
	pcie_capability_clear_and_set_word(dev, exp_devctl, 0, exp_devctl_flr);
	msleep(100);
	return 0;
}

int
af_flr(pci_dev *dev, bool probe)
{
	int pos = pci_find_capability(dev, PCI_CAP_ID_AF);
	if (!pos)
		return -ENOTTY;
	u8 cap;
	pci_read_config_byte(dev, pos + af_cap_byte, &cap);
	// Both bits are required: the first says the pending bit polled below exists, the second that
	// the reset itself does.
	if (!(cap & af_cap_tp) || !(cap & af_cap_flr))
		return -ENOTTY;
	if (probe)
		return 0;
	if (!pci_wait_for_clear_bit(dev, pos + af_control, af_status_pending))
		dev_err(&dev->dev, "transaction is not cleared; proceeding with reset anyway\n");
	pci_write_config_byte(dev, pos + af_control, 1);
	msleep(100);
	return 0;
}

int
pm_reset(pci_dev *dev, bool probe)
{
	if (!dev->pm_cap || (dev->dev_flags & PCI_DEV_FLAGS_NO_PM_RESET))
		return -ENOTTY;
	u16 csr;
	pci_read_config_word(dev, dev->pm_cap + 4, &csr);
	// With this bit set, going from D3hot back to D0 keeps the function's state, so the power
	// cycle below would reset nothing.
	if (csr & pm_ctrl_no_soft_reset)
		return -ENOTTY;
	if (probe)
		return 0;
	// -EINVAL, unlike -ENOTTY, stops the walk through the methods. pci_dev_save_and_disable brings
	// the function to D0, so callers that skip it must see to that themselves.
	if (dev->current_state != PCI_D0)
		return -EINVAL;
	// The larger of the two delays, used after both transitions: a d3_delay of 120 waits 120 ms
	// twice, one of 0 waits 10 ms twice.
	unsigned wait = dev->d3_delay > pci_pm_d3_wait ? dev->d3_delay : pci_pm_d3_wait;
	csr = u16((csr & ~pm_ctrl_state) | PCI_D3hot);
	pci_write_config_word(dev, dev->pm_cap + 4, csr);
	msleep(wait);
	csr = u16(csr & ~pm_ctrl_state);
	pci_write_config_word(dev, dev->pm_cap + 4, csr);
	msleep(wait);
	return 0;
}

// The only function of its bus in its slot, when the slot's controller offers a reset.
int
slot_reset(pci_dev *dev, bool probe)
{
	if (dev->subordinate || !dev->slot || (dev->dev_flags & PCI_DEV_FLAGS_NO_BUS_RESET))
		return -ENOTTY;
	pci_dev *other;
	list_for_each_entry(other, &dev->bus->devices, bus_list)
		if (other != dev && other->slot == dev->slot)
			return -ENOTTY;
	return pci_reset_hotplug_slot(dev->slot->hotplug, probe);
}

// The list is circular through its head, so a lone device has the head on both sides.
bool
only_device_on_bus(pci_dev *dev)
{
	return dev->bus->devices.next == &dev->bus_list && dev->bus_list.next == &dev->bus->devices;
}

// Resets everything below the parent bridge, hence the refusal when the bus has a second device or
// when this one is itself a bridge with a bus behind it. A root bus has no bridge to do it with.
int
parent_bus_reset(pci_dev *dev, bool probe)
{
	if (pci_is_root_bus(dev->bus) || dev->subordinate || !dev->bus->self ||
	    (dev->dev_flags & PCI_DEV_FLAGS_NO_BUS_RESET) || !only_device_on_bus(dev))
		return -ENOTTY;
	if (!probe)
		pci_reset_bridge_secondary_bus(dev->bus->self);
	return 0;
}

using reset_method = int (*)(pci_dev *dev, bool probe);
// Order matters: the device-specific method overrides the generic ones, and the two that act
// through the slot or the parent bridge come last.
constexpr reset_method methods[] = {pci_quirk_reset, pcie_flr, af_flr, pm_reset,
				     slot_reset, parent_bus_reset};

int
function_reset_methods(pci_dev *dev, bool probe)
{
	for (reset_method m : methods) {
		int rc = m(dev, probe);
		// Success and real failures both end the walk; a method that applied but failed is not
		// followed by another.
		if (rc != -ENOTTY)
			return rc;
	}
	return -ENOTTY;
}

} // namespace

void
pci_dev_save_and_disable(pci_dev *dev)
{
	if (const pci_error_handlers *h = dev->driver ? dev->driver->err_handler : nullptr)
		if (h->reset_notify)
			h->reset_notify(dev, true);
	// The state is read in D0 and before the command register is overwritten, otherwise the
	// restore would bring back the quieted value. The write leaves INTx disable as the only bit
	// set, which turns off decoding and bus mastering, so no new DMA starts.
	pci_set_power_state(dev, PCI_D0);
	pci_save_state(dev);
	pci_write_config_word(dev, PCI_COMMAND, PCI_COMMAND_INTX_DISABLE);
}

void
pci_dev_restore(pci_dev *dev)
{
	pci_restore_state(dev);
	if (const pci_error_handlers *h = dev->driver ? dev->driver->err_handler : nullptr)
		if (h->reset_notify)
			h->reset_notify(dev, false);
}

// Configuration access is taken before the device mutex, the same order as in pci_dev_trylock;
// pci_dev_unlock releases them the other way round.
void
pci_dev_lock(pci_dev *dev) NO_THREAD_SAFETY_ANALYSIS
{
	pci_cfg_access_lock(dev);
	device_lock(&dev->dev);
}

bool
pci_dev_trylock(pci_dev *dev) NO_THREAD_SAFETY_ANALYSIS
{
	if (!pci_cfg_access_trylock(dev))
		return false;
	if (mutex_trylock(&dev->dev.lock))
		return true;
	pci_cfg_access_unlock(dev);
	return false;
}

void
pci_dev_unlock(pci_dev *dev) NO_THREAD_SAFETY_ANALYSIS
{
	device_unlock(&dev->dev);
	pci_cfg_access_unlock(dev);
}

// One flagged device at any depth rules out the whole bus, because a reset reaches the buses below
// too. An empty bus passes.
bool
pci_bus_resettable(pci_bus *bus)
{
	pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		if (dev->dev_flags & PCI_DEV_FLAGS_NO_BUS_RESET)
			return false;
		if (dev->subordinate && !pci_bus_resettable(dev->subordinate))
			return false;
	}
	return true;
}

void
pci_bus_save_and_disable(pci_bus *bus)
{
	pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		pci_dev_save_and_disable(dev);
		if (dev->subordinate)
			pci_bus_save_and_disable(dev->subordinate);
	}
}

// A bridge is restored before the devices behind it: until its bus numbers are back, configuration
// accesses cannot reach them.
void
pci_bus_restore(pci_bus *bus)
{
	pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		pci_dev_restore(dev);
		if (dev->subordinate)
			pci_bus_restore(dev->subordinate);
	}
}

void
pci_bus_lock(pci_bus *bus)
{
	pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		pci_dev_lock(dev);
		if (dev->subordinate)
			pci_bus_lock(dev->subordinate);
	}
}

void
pci_bus_unlock(pci_bus *bus)
{
	pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		if (dev->subordinate)
			pci_bus_unlock(dev->subordinate);
		pci_dev_unlock(dev);
	}
}

// Unlocks, in reverse order, the devices locked before stop.
void
pci_bus_unlock_until(pci_bus *bus, pci_dev *stop, bool &reached)
{
	pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		if (dev == stop) {
			reached = true;
			return;
		}
		if (dev->subordinate) {
			// When stop lies behind this bridge, the bridge itself was locked before it and must
			// be released as well. Reached then tells each outer level to do the same and go no
			// further.
			pci_bus_unlock_until(dev->subordinate, stop, reached);
			if (reached) {
				pci_dev_unlock(dev);
				return;
			}
		}
		pci_dev_unlock(dev);
	}
}

// The first device that cannot be locked, or null when all are.
pci_dev *
pci_bus_trylock(pci_bus *bus)
{
	pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		if (!pci_dev_trylock(dev))
			return dev;
		if (dev->subordinate)
			if (pci_dev *busy = pci_bus_trylock(dev->subordinate))
				return busy;
	}
	return nullptr;
}

namespace {

// Saving comes before locking, so when the try form finds a busy device it releases the locks it
// got, still restores every device and returns -EAGAIN.
int
reset_bus(pci_bus *bus, bool try_only)
{
	if (int rc = pci_probe_reset_bus(bus))
		return rc;
	pci_bus_save_and_disable(bus);
	int rc = 0;
	if (bus->self && pci_bus_resettable(bus)) {
		if (!try_only) {
			pci_bus_lock(bus);
		} else if (pci_dev *busy = pci_bus_trylock(bus)) {
			bool reached = false;
			pci_bus_unlock_until(bus, busy, reached);
			rc = -EAGAIN;
		}
		if (!rc) {
			pci_reset_bridge_secondary_bus(bus->self);
			pci_bus_unlock(bus);
		}
	}
	pci_bus_restore(bus);
	return rc;
}

} // namespace

// Returns 1 when nothing is pending, and for conventional PCI functions, which have no such status
// bit; 0 when the bit outlasts the wait.
int
pci_wait_for_pending_transaction(pci_dev *dev)
{
	if (!pci_is_pcie(dev))
		return 1;
	return pci_wait_for_clear_bit(dev, dev->pcie_cap + exp_devsta, exp_devsta_pending);
}

// Holds the reset for 2 ms, then gives the devices a second to come up. Both writes derive from
// the value read at the start, so the other control bits survive. Nothing is saved here; the
// configuration below the bridge is lost unless the caller kept it.
void
pci_reset_bridge_secondary_bus(pci_dev *bridge)
{
	u16 ctrl;
	pci_read_config_word(bridge, PCI_BRIDGE_CONTROL, &ctrl);
	pci_write_config_word(bridge, PCI_BRIDGE_CONTROL, u16(ctrl | bridge_ctl_bus_reset));
	msleep(2);
	pci_write_config_word(bridge, PCI_BRIDGE_CONTROL, u16(ctrl & ~bridge_ctl_bus_reset));
	msleep(1000);
}

int
pci_probe_function_reset(pci_dev *dev)
{
	return function_reset_methods(dev, true);
}

// The caller must already hold the function's locks and have saved its state.
int
__pci_reset_function_locked(pci_dev *dev)
{
	return function_reset_methods(dev, false);
}

int
__pci_reset_function(pci_dev *dev)
{
	pci_dev_lock(dev);
	int rc = __pci_reset_function_locked(dev);
	pci_dev_unlock(dev);
	return rc;
}

int
pci_reset_function(pci_dev *dev)
{
	// Probed before anything is touched, so a function without a method is never disabled for
	// nothing.
	if (int rc = pci_probe_function_reset(dev))
		return rc;
	pci_dev_save_and_disable(dev);
	int rc = __pci_reset_function(dev);
	pci_dev_restore(dev);
	return rc;
}

int
pci_try_reset_function(pci_dev *dev)
{
	if (int rc = pci_probe_function_reset(dev))
		return rc;
	pci_dev_save_and_disable(dev);
	// Stands when the lock is contended; the function has been quieted by then, so the restore
	// below runs either way.
	int rc = -EAGAIN;
	if (pci_dev_trylock(dev)) {
		rc = __pci_reset_function_locked(dev);
		pci_dev_unlock(dev);
	}
	pci_dev_restore(dev);
	return rc;
}

int
pci_probe_reset_bus(pci_bus *bus)
{
	if (!bus->self || !pci_bus_resettable(bus))
		return -ENOTTY;
	return 0;
}

int
pci_reset_bus(pci_bus *bus)
{
	return reset_bus(bus, false);
}

int
pci_try_reset_bus(pci_bus *bus)
{
	return reset_bus(bus, true);
}

} // namespace kernel
