// The destination-cache collector and its device events. Entries a family took out of its
// table come to the garbage list (__dst_free, any context); the collection work examines
// them, destroys those nobody references and keeps the rest on the held list, which it
// re-examines on every run. It polls every 0.1 s while it frees entries and backs off by
// growing steps (0.5 s more each time, up to two minutes) while entries stay referenced;
// it stops scheduling itself once the held list is empty.
//
// Locks: the collection mutex serialises the work and the device events (both process
// context) and is taken first; the lists and the timing fields change with bottom halves
// off, since the hand-over also runs in softirqs.
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/mutex.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/notifier.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/time/timer.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/compiler.h>

namespace kernel {

namespace {

constexpr unsigned long DST_GC_MIN = 10;	// jiffies: 0.1 s
constexpr unsigned long DST_GC_INC = 50;	// 0.5 s
constexpr unsigned long DST_GC_MAX = 12000;	// 120 s
constexpr unsigned long DST_GC_ROUND_ABOVE = 400;	// 4 s: later runs start on a second

// Guarded by bottom halves off.
dst *garbage_list;
unsigned long gc_step = DST_GC_MAX;
unsigned long gc_delay;
// Guarded by collect_mutex.
dst *held_list;

mutex collect_mutex = MUTEX_INITIALIZER(collect_mutex);
delayed_work collect_work;

void
collect_work_run(work_struct *)
{
	dst_collect();
}

// A dead entry: it no longer sends or receives once its device is gone or down.
void
dst_mark_dead(dst *entry)
{
	if (!entry->dev || !(entry->dev->flags & IFF_UP)) {
		entry->input = dst_discard_input;
		entry->output = dst_discard_sk;
	}
	entry->obsolete = DST_OBSOLETE_DEAD;
}

void
dst_device_gone(dst *entry, net_device *dev, bool unregister)
{
	if (entry->ops->ifdown)
		entry->ops->ifdown(entry, dev, unregister);
	if (entry->dev != dev)
		return;
	if (!unregister) {
		entry->input = dst_discard_input;
		entry->output = dst_discard_sk;
		return;
	}
	// The entry keeps a device so that its users need not test for none; the loopback
	// device outlives every other. Without one (or when it is the one going) the entry
	// is left without a device and discards.
	net_device *lo = dev_net(dev)->loopback_dev;
	if (lo == dev)
		lo = nullptr;
	entry->dev = lo;
	if (lo) {
		dev_ref_get(lo);
	} else {
		entry->input = dst_discard_input;
		entry->output = dst_discard_sk;
	}
	dev_ref_put(dev);
}

unsigned
list_length(const dst *entry)
{
	unsigned n = 0;
	for (; entry; entry = entry->next)
		n++;
	return n;
}

void
schedule_next_run(int freed, int delayed)
{
	if (!held_list) {
		gc_step = DST_GC_MAX;
		return;
	}
	if (freed <= delayed / 10) {
		gc_delay += gc_step;
		if (gc_delay > DST_GC_MAX)
			gc_delay = DST_GC_MAX;
		gc_step += DST_GC_INC;
	} else {
		gc_step = DST_GC_INC;
		gc_delay = DST_GC_MIN;
	}
	const unsigned long delay =
		gc_delay > DST_GC_ROUND_ABOVE ? round_jiffies_relative(gc_delay) : gc_delay;
	schedule_delayed_work(&collect_work, delay);
}

__init int
dst_boot_setup()
{
	INIT_DELAYED_WORK(&collect_work, collect_work_run);
	return 0;
}

// Before anything can route; the device layer's start-up puts the notifier on the device
// chain.
core_initcall(dst_boot_setup);

} // namespace

notifier_block dst_device_notifier = {dst_device_event, nullptr, -10};

void
__dst_free(dst *entry)
{
	local_bh_disable();
	dst_mark_dead(entry);
	entry->next = garbage_list;
	garbage_list = entry;
	if (gc_step > DST_GC_INC) {
		gc_step = DST_GC_INC;
		gc_delay = DST_GC_MIN;
		mod_delayed_work(system_wq, &collect_work, gc_delay);
	}
	local_bh_enable();
}

void
dst_collect()
{
	mutex_lock(&collect_mutex);
	dst *kept = nullptr;
	dst **kept_tail = &kept;
	int freed = 0;
	int delayed = 0;
	dst *next = held_list;
	for (;;) {
		while (dst *entry = next) {
			next = entry->next;
			_cond_resched();
			if (atomic_read(&entry->refs)) {
				*kept_tail = entry;
				kept_tail = &entry->next;
				delayed++;
				continue;
			}
			freed++;
			dst *child = dst_destroy(entry);
			// A child already dead is on a collector list of its own.
			if (child && child->obsolete <= 0) {
				dst_mark_dead(child);
				child->next = next;
				next = child;
			}
		}
		local_bh_disable();
		if (!garbage_list)
			break;
		next = garbage_list;
		garbage_list = nullptr;
		local_bh_enable();
	}
	*kept_tail = nullptr;
	held_list = kept;
	schedule_next_run(freed, delayed);
	local_bh_enable();
	mutex_unlock(&collect_mutex);
}

int
dst_device_event(notifier_block *, unsigned long event, void *info)
{
	if (event != NETDEV_DOWN && event != NETDEV_UNREGISTER_FINAL)
		return NOTIFY_DONE;
	net_device *dev = netdev_notifier_info_to_dev(info);
	const bool unregister = event == NETDEV_UNREGISTER_FINAL;
	mutex_lock(&collect_mutex);
	dst **tail = &held_list;
	for (dst *entry = held_list; entry; entry = entry->next) {
		dst_device_gone(entry, dev, unregister);
		tail = &entry->next;
	}
	local_bh_disable();
	dst *garbage = garbage_list;
	garbage_list = nullptr;
	local_bh_enable();
	*tail = garbage;
	for (dst *entry = garbage; entry; entry = entry->next)
		dst_device_gone(entry, dev, unregister);
	mutex_unlock(&collect_mutex);
	return NOTIFY_DONE;
}

dst_collector_state
dst_collector_state_now()
{
	mutex_lock(&collect_mutex);
	local_bh_disable();
	const dst_collector_state state = {gc_step, gc_delay, list_length(held_list),
					   list_length(garbage_list)};
	local_bh_enable();
	mutex_unlock(&collect_mutex);
	return state;
}

} // namespace kernel
