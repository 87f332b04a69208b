// Deferred probing. A probe that answers -EPROBE_DEFER leaves its device on the pending
// list; every binding triggers a pass that moves the pending devices to the active list and
// lets the worker on the ordered queue "deferwq" offer each of them again. Triggers do
// nothing until the "late" start-up step enables them; that step then offers every device
// deferred during start-up once more and returns only when the pass is over.
//
// Lock: deferred_probe_mutex covers both lists and the trigger's move; the worker drops it
// while it probes, so a probe may defer (and add to the pending list) meanwhile.
#include <kernel/device/device.h>
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/locking/mutex.h>
#include <kernel/printk/bug.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/atomic.h>
#include <lib/compiler.h>
#include <lib/list.h>

#include "../base.h"
#include "deferred_probe.h"

namespace kernel {

namespace {

mutex deferred_probe_mutex = MUTEX_INITIALIZER(deferred_probe_mutex);
list_link pending_list = {&pending_list, &pending_list};
list_link active_list = {&active_list, &active_list};
atomic_t trigger_count = {0};
bool deferred_probe_enabled;
workqueue_struct *deferred_wq;

device *
device_of_deferred_link(list_link *link)
{
	return container_of(link, device_membership, deferred_probe)->dev;
}

void
deferred_probe_work_func(work_struct *)
{
	mutex_lock(&deferred_probe_mutex);
	while (!list_empty(&active_list)) {
		list_link *link = active_list.next;
		device *dev = get_device(device_of_deferred_link(link));
		list_del_init(link);
		mutex_unlock(&deferred_probe_mutex);

		bus_probe_device(dev);

		mutex_lock(&deferred_probe_mutex);
		put_device(dev);
	}
	mutex_unlock(&deferred_probe_mutex);
}

work_struct deferred_probe_work = {
	WORK_STRUCT_NO_POOL,
	{&deferred_probe_work.entry, &deferred_probe_work.entry},
	deferred_probe_work_func,
};

// Unbound, usable under memory reclaim, ordered; one item at a time.
constexpr unsigned DEFERRED_WQ_FLAGS = WQ_UNBOUND | WQ_MEM_RECLAIM | __WQ_ORDERED;
static_assert(DEFERRED_WQ_FLAGS == 0x2000a);

__init int
deferred_probe_initcall()
{
	deferred_wq = alloc_workqueue("%s", DEFERRED_WQ_FLAGS, 1, "deferwq");
	if (!deferred_wq) {
		warn_slowpath_null("drivers/base/dd", __LINE__);
		return -ENOMEM;
	}
	deferred_probe_enabled = true;
	driver_deferred_probe_trigger();
	flush_workqueue(deferred_wq);
	return 0;
}
late_initcall(deferred_probe_initcall);

} // namespace

void
driver_deferred_probe_add(device *dev)
{
	mutex_lock(&deferred_probe_mutex);
	if (list_empty(&dev->membership->deferred_probe))
		list_add_tail(&dev->membership->deferred_probe, &pending_list);
	mutex_unlock(&deferred_probe_mutex);
}

void
driver_deferred_probe_del(device *dev)
{
	if (!dev->membership)
		return;
	mutex_lock(&deferred_probe_mutex);
	if (!list_empty(&dev->membership->deferred_probe))
		list_del_init(&dev->membership->deferred_probe);
	mutex_unlock(&deferred_probe_mutex);
}

void
driver_deferred_probe_trigger()
{
	if (!deferred_probe_enabled)
		return;
	mutex_lock(&deferred_probe_mutex);
	atomic_inc(&trigger_count);
	list_splice_tail_init(&pending_list, &active_list);
	mutex_unlock(&deferred_probe_mutex);
	(void)queue_work(deferred_wq, &deferred_probe_work);
}

int
driver_deferred_probe_trigger_count()
{
	return atomic_read(&trigger_count);
}

} // namespace kernel
