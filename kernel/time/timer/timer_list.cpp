// The timer-list dump: the hrtimer queues, the tick emulation record and the tick device,
// printed to the log. Each queue is read with interrupts disabled and printed outside that
// section, one timer at a time, so the dump never holds interrupts off for long (and may
// skip or repeat a timer that changes meanwhile).
#include <kernel/locking/mutex.h>
#include <kernel/module/module_ref.h>
#include <kernel/sched/sched_core.h>
#include <kernel/time/clockchips.h>
#include <kernel/time/hrtimer.h>
#include <kernel/irq/irqflags.h>
#include <kernel/time/jiffies.h>
#include <kernel/printk/printk.h>
#include <kernel/time/tick.h>
#include <kernel/time/timekeeping.h>
#include <kernel/container_of.h>
#include <kernel/time/timer.h>
#include <kernel/types.h>

namespace kernel {

namespace {

// The value is printed as unsigned, so a negative time shows up as a huge number: -1 reads
// 18446744073709551615.
void
print_field_ns(const char *name, long long value)
{
	printk("  .%-15s: %Lu nsecs\n", name, static_cast<unsigned long long>(value));
}

void
print_field(const char *name, unsigned long long value)
{
	printk("  .%-15s: %Lu\n", name, value);
}

// Copies the queue's k-th timer; false when the queue holds fewer.
bool
queue_timer_copy(hrtimer_clock_queue *queue, int k, hrtimer *copy)
{
	// Covers both the walk and the copy, so an interrupt cannot unlink a timer halfway. The guard
	// ends on return, before the caller prints.
	irq_guard irqs;
	// Each call starts again from the first timer, because a node pointer kept from the last call
	// could be stale once interrupts were on. Listing n timers thus takes on the order of n * n
	// steps, in short sections.
	rbtree_node *node = queue->active.next ? &queue->active.next->node : nullptr;
	for (int i = 0; node && i < k; i++)
		node = rb_next(node);
	// Reached for an empty queue and for k past the end: with two timers, k = 2 steps from the
	// first to the second and then to null. This is what ends the caller's loop.
	if (!node)
		return false;
	*copy = *container_of(node, hrtimer, node.node);
	return true;
}

void
print_active_timers(hrtimer_clock_queue *queue, ktime_t now)
{
	// A private copy, so the slow printing below does not touch a timer that may be re-armed or
	// gone by then.
	hrtimer timer;
	for (int k = 0; queue_timer_copy(queue, k, &timer); k++) {
		printk(" #%d: <%pK>, <%pK>, S:%02lx\n", k, static_cast<void *>(&timer),
		       reinterpret_cast<void *>(timer.function), timer.state);
		// Shows the span from soft to hard expiry, first absolute, then relative to now. The
		// relative part is signed: with now at 2000, a timer due at 1500-1600 prints as -500 to
		// -400.
		printk(" # expires at %Lu-%Lu nsecs [in %Ld to %Ld nsecs]\n",
		       static_cast<unsigned long long>(timer.soft_expires),
		       static_cast<unsigned long long>(timer.node.expires),
		       static_cast<long long>(timer.soft_expires - now),
		       static_cast<long long>(timer.node.expires - now));
	}
}

void
print_clock_queue(hrtimer_clock_queue *queue, ktime_t now)
{
	printk("  .base:       %pK\n", static_cast<void *>(queue));
	printk("  .index:      %d\n", queue->index);
	printk("  .resolution: %Lu nsecs\n", static_cast<unsigned long long>(queue->resolution));
	printk("  .get_time:   <%pK>\n", reinterpret_cast<void *>(queue->get_time));
	printk("  .offset:     %Lu nsecs\n", static_cast<unsigned long long>(queue->offset));
	printk("active timers:\n");
	print_active_timers(queue, now);
}

void
print_hrtimer_queues(ktime_t now)
{
	// Names the system's queues directly instead of going through hrtimer_queues_current, which
	// can be pointed at another set for a while.
	hrtimer_cpu_queues *queues = &hrtimer_queues;
	for (int i = 0; i < HRTIMER_MAX_CLOCK_BASES; i++) {
		printk(" clock %d:\n", i);
		print_clock_queue(&queues->clock_base[i], now);
	}
	// These fields are read after the timers were listed, so they may already reflect a later
	// event than the list above.
	print_field_ns("expires_next", queues->expires_next);
	print_field("hres_active", queues->hres_active);
	print_field("nr_events", queues->nr_events);
	print_field("nr_retries", queues->nr_retries);
	print_field("nr_hangs", queues->nr_hangs);
	print_field_ns("max_hang_time", queues->max_hang_time);
}

void
print_tick_emulation()
{
	// The record is read live, field by field and with interrupts enabled, so the values may come
	// from slightly different moments.
	const tick_emulation *ts = tick_emulation_get();
	print_field("nohz_mode", ts->nohz_mode);
	print_field_ns("last_tick", ts->last_tick);
	print_field("tick_stopped", ts->tick_stopped);
	print_field("idle_jiffies", ts->idle_jiffies);
	print_field("idle_calls", ts->idle_calls);
	print_field("idle_sleeps", ts->idle_sleeps);
	print_field_ns("idle_entrytime", ts->idle_entrytime);
	print_field_ns("idle_waketime", ts->idle_waketime);
	print_field_ns("idle_exittime", ts->idle_exittime);
	print_field_ns("idle_sleeptime", ts->idle_sleeptime);
	print_field_ns("iowait_sleeptime", ts->iowait_sleeptime);
	print_field("last_jiffies", ts->last_jiffies);
	print_field("next_jiffies", ts->next_jiffies);
	print_field_ns("idle_expires", ts->idle_expires);
	// jiffies is 32 bits wide here and is widened just to match the format, so the printed number
	// wraps with the counter.
	printk("jiffies: %Lu\n", static_cast<unsigned long long>(jiffies));
	printk("\n");
}

void
print_tick_device()
{
	const tick_binding *binding = tick_device_get();
	printk("Tick Device: mode:     %d\n", binding->mode);
	// The processor number is a constant, as there is a single tick device to report.
	printk("Per CPU device: %d\n", 0);
	const clockevent *dev = binding->device;
	// The binding may hold no device. Its fields cannot be read then, so the report ends here.
	if (!dev) {
		printk("Clock Event Device: <NULL>\n");
		return;
	}
	printk("Clock Event Device: %s\n", dev->name);
	printk(" max_delta_ns:   %llu\n", static_cast<unsigned long long>(dev->max_delta_ns));
	printk(" min_delta_ns:   %llu\n", static_cast<unsigned long long>(dev->min_delta_ns));
	printk(" mult:           %u\n", dev->mult);
	printk(" shift:          %u\n", dev->shift);
	printk(" mode:           %d\n", dev->mode);
	// Signed, unlike the two delta limits, because it is a point in time and not a length.
	printk(" next_event:     %Ld nsecs\n", static_cast<long long>(dev->next_event));
	printk(" set_next_event: <%pK>\n", reinterpret_cast<void *>(dev->set_next_event));
	printk(" set_mode:       <%pK>\n", reinterpret_cast<void *>(dev->set_mode));
	printk(" event_handler:  <%pK>\n", reinterpret_cast<void *>(dev->event_handler));
	printk(" retries:        %lu\n", dev->retries);
	printk("\n");
}

} // namespace

void
timer_list_dump()
{
	// Read once and handed down, so that the relative expiries in all queues are measured from the
	// same moment. Printing takes time, so a timer listed late may have expired already although
	// its line shows time left.
	ktime_t now = ktime_get();
	printk("Timer List Version: v0.7\n");
	printk("HRTIMER_MAX_CLOCK_BASES: %d\n", HRTIMER_MAX_CLOCK_BASES);
	printk("now at %Ld nsecs\n", static_cast<long long>(now));
	printk("\n");
	printk("cpu: %d\n", 0);
	print_hrtimer_queues(now);
	print_tick_emulation();
	print_tick_device();
}

} // namespace kernel
