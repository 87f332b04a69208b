// PME: arming and disarming wake-up, and the poll list of functions whose PME status is
// read every second because they cannot interrupt.
#include <kernel/device/pci.h>
#include <kernel/errno.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <kernel/time/time.h>
#include <kernel/workqueue/work_queue.h>

#include "../pci.h"
#include "pme.h"

namespace kernel {

namespace {

// Arms and disarms PME on PCI functions and polls the functions whose pme_poll flag is set.
// __pci_enable_wake checks permission and capability, then pci_pme_active sets the enable bit and
// puts the function on pme_list. The first entry queues pme_work, and the scan requeues itself
// until the list is empty. pme_list_mutex guards the list; wakeup_prepared records that a function
// is armed.
constexpr u16 pm_ctrl_pme_enable = 0x0100, pm_ctrl_pme_status = 0x8000;
constexpr unsigned pme_poll_ms = 1000;

struct pme_device {
	list_link link;
	pci_dev *dev;
};

mutex pme_list_mutex = MUTEX_INITIALIZER(pme_list_mutex);
list_link pme_list = {&pme_list, &pme_list};
delayed_work pme_work;
bool pme_work_ready;

void pci_pme_poll_scan(work_struct *);

void
queue_scan()
{
	// The work item is set up on first use, so pci_pme_work_pending tests pme_work_ready before it
	// looks at pme_work.
	if (!pme_work_ready) {
		INIT_DELAYED_WORK(&pme_work, pci_pme_poll_scan);
		pme_work_ready = true;
	}
	schedule_delayed_work(&pme_work, msecs_to_jiffies(pme_poll_ms));
}

bool
clear_pme_status(pci_dev *dev)
{
	if (!dev->pm_cap)
		return false;
	u16 csr;
	pci_read_config_word(dev, dev->pm_cap + 4, &csr);
	if (!(csr & pm_ctrl_pme_status))
		return false;
	// Stop a flood of events from a function that keeps signalling.
	if (csr & pm_ctrl_pme_enable)
		csr = u16(csr & ~pm_ctrl_pme_enable);
	// The status bit is still set in csr, and writing 1 is what clears it.
	pci_write_config_word(dev, dev->pm_cap + 4, csr);
	return true;
}

void
pci_pme_poll_scan(work_struct *)
{
	mutex_lock(&pme_list_mutex);
	pme_device *e, *next;
	// The safe form of the walk is needed because entries are unlinked and freed on the way.
	list_for_each_entry_safe(e, next, &pme_list, link) {
		if (!e->dev->pme_poll) {
			list_del(&e->link);
			kfree(e);
			continue;
		}
		pci_dev *bridge = e->dev->bus ? e->dev->bus->self : nullptr;
		// A function behind a bridge outside D0 can't be reached by configuration cycles; it keeps
		// its place in the list for a later scan.
		if (bridge && bridge->current_state != PCI_D0)
			continue;
		clear_pme_status(e->dev);
	}
	// The answer is taken under the mutex; the requeue comes after the unlock.
	bool more = !list_empty(&pme_list);
	mutex_unlock(&pme_list_mutex);
	if (more)
		queue_scan();
}

} // namespace

bool
pci_clear_pme_status(pci_dev *dev)
{
	return clear_pme_status(dev);
}

unsigned
pci_pme_poll_count()
{
	mutex_guard guard(&pme_list_mutex);
	unsigned n = 0;
	for (list_link *l = pme_list.next; l != &pme_list; l = l->next)
		n++;
	return n;
}

bool
pci_pme_work_pending()
{
	return pme_work_ready && work_pending(&pme_work.work);
}

void
pci_pme_run_scan()
{
	pci_pme_poll_scan(nullptr);
}

bool
pci_pme_capable(pci_dev *dev, int state)
{
	if (!dev->pm_cap || state < PCI_D0 || state > PCI_D3cold)
		return false;
	// Bit n stands for state Dn: with pme_support 0x09, D0 and D3hot give true and D1 gives false.
	return dev->pme_support & (1u << state);
}

void
pci_pme_active(pci_dev *dev, bool enable)
{
	if (!dev->pme_support)
		return;
	u16 csr;
	pci_read_config_word(dev, dev->pm_cap + 4, &csr);
	// Writing the status bit as 1 drops a stale event. With csr 0x8003 and enable true, 0x8103 is
	// written.
	csr = u16((csr | pm_ctrl_pme_status) & ~pm_ctrl_pme_enable);
	if (enable)
		csr |= pm_ctrl_pme_enable;
	pci_write_config_word(dev, dev->pm_cap + 4, csr);
	if (!dev->pme_poll)
		return;
	if (enable) {
		auto *e = static_cast<pme_device *>(kzalloc(sizeof(pme_device), GFP_KERNEL));
		if (!e) {
			dev_warn(&dev->dev, "can't enable PME#\n");
			return;
		}
		e->dev = dev;
		mutex_lock(&pme_list_mutex);
		list_add(&e->link, &pme_list);
		// list_add inserts at the head, so a next pointer back to the head means the list was
		// empty. Otherwise a scan is already due.
		bool first = e->link.next == &pme_list;
		mutex_unlock(&pme_list_mutex);
		if (first)
			queue_scan();
		return;
	}
	// Queued work is not cancelled here; when it next runs it finds the list empty and stops.
	mutex_lock(&pme_list_mutex);
	pme_device *e, *next;
	list_for_each_entry_safe(e, next, &pme_list, link) {
		if (e->dev == dev) {
			list_del(&e->link);
			kfree(e);
			break;
		}
	}
	mutex_unlock(&pme_list_mutex);
}

int
__pci_enable_wake(pci_dev *dev, int state, bool runtime, bool enable)
{
	if (!enable) {
		if (dev->wakeup_prepared) {
			pci_pme_active(dev, false);
			dev->wakeup_prepared = false;
		}
		return 0;
	}
	// The wake-up permission applies to system sleep only; a runtime request skips it.
	if (!runtime && !(dev->wakeup_capable && dev->wakeup_enabled))
		return -EINVAL;
	// Returning early keeps a second arming from adding a second poll entry for the same function.
	if (dev->wakeup_prepared)
		return 0;
	if (!pci_pme_capable(dev, state))
		return -ENODEV;
	pci_pme_active(dev, true);
	dev->wakeup_prepared = true;
	return 0;
}

int
pci_wake_from_d3(pci_dev *dev, bool enable)
{
	return __pci_enable_wake(dev, pci_pme_capable(dev, PCI_D3cold) ? PCI_D3cold : PCI_D3hot,
				 false, enable);
}

namespace {

int
pci_deepest_wake_state(pci_dev *dev)
{
	if (!dev->pm_cap)
		return PCI_D0;
	if (dev->wakeup_capable && dev->wakeup_enabled && dev->pme_support) {
		// Takes the deepest state that can signal PME: 0x09 gives D3hot, 0x05 gives D2, and 0x01
		// falls through to D0.
		for (int s = PCI_D3hot; s > PCI_D0; s--)
			if (pci_pme_capable(dev, s))
				return s;
		return PCI_D0;
	}
	return PCI_D3hot;
}

} // namespace

int
pci_prepare_to_sleep(pci_dev *dev)
{
	int state = pci_deepest_wake_state(dev);
	// PME is armed while the function is still awake, and taken back below if the state change
	// fails.
	__pci_enable_wake(dev, state, false, dev->wakeup_capable && dev->wakeup_enabled);
	int err = pci_set_power_state(dev, state);
	if (err)
		__pci_enable_wake(dev, state, false, false);
	return err;
}

int
pci_back_from_sleep(pci_dev *dev)
{
	__pci_enable_wake(dev, PCI_D0, true, false);
	return pci_set_power_state(dev, PCI_D0);
}

} // namespace kernel
