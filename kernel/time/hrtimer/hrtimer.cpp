// High-resolution timers: the four clock queues of the processor, starting and cancelling,
// forwarding, the expiry paths of both modes and the switch between them.
//
// Each queue is a timer queue ordered by hard expiry with a cached earliest entry. In
// low-resolution mode the tick runs the timers whose hard expiry passed (hrtimer_run_tick_
// queues). In high-resolution mode the clock-event device is kept programmed for the earliest
// hard expiry over all queues, converted to the monotonic clock by each queue's offset
// (expires_next); its interrupt runs every timer whose soft expiry passed.
//
// Locking: all queue changes run with interrupts disabled; callbacks run with interrupts
// disabled, so on the one processor only a callback can see its own timer running.
#include <kernel/errno.h>
#include <kernel/file/timerfd.h>
#include <kernel/init/init_options.h>
#include <kernel/irq/irq_work.h>
#include <kernel/irq/irqflags.h>
#include <kernel/irq/softirq.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/random.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/time/clockchips.h>
#include <kernel/time/hrtimer.h>
#include <kernel/time/ktime.h>
#include <kernel/time/tick.h>
#include <kernel/time/time.h>
#include <kernel/time/timekeeping.h>
#include <kernel/time/timex.h>
#include <kernel/types.h>
#include <kernel/uaccess/uaccess.h>
#include <kernel/uaccess/user_ptr.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/compiler.h>
#include <lib/div64.h>
#include <lib/string.h>

#include "hrtimer_queues.h"

namespace kernel {

// Starting a timer queues it on its clock's queue and, in high-resolution mode, moves the device
// forward if the timer is now the earliest; one that is due already goes to the HRTIMER softirq,
// which enters the same expiry code as the interrupt. Both modes end in hrtimer_run_one, which
// takes the timer off its queue, calls its function and queues it again on request. The shared
// expires_next holds the monotonic time the device is meant to fire at, with KTIME_MAX for none,
// and hang_detected suspends reprogramming while the processor catches up.
hrtimer_cpu_queues hrtimer_queues;
hrtimer_cpu_queues *hrtimer_queues_current = &hrtimer_queues;
int hrtimer_highres_enabled = 1;

namespace {

// Upper limit, 100 ms, on the pause after an expiry interrupt that could not catch up.
constexpr ktime_t HANG_DELAY_MAX_NS = 100000000;

// Indexed by queue number, in the same order as the readers table in hrtimer_cpu_queues_init; the
// two must change together.
constexpr s32 queue_clock_ids[HRTIMER_MAX_CLOCK_BASES] = {
	CLOCK_MONOTONIC, CLOCK_REALTIME, CLOCK_BOOTTIME, CLOCK_TAI,
};

bool warned_negative_expiry;
bool warned_callback_bit;
bool reported_hang;

void
hrtimer_warn_once(bool *done, int line)
{
	if (*done)
		return;
	*done = true;
	warn_slowpath_null("kernel/time/hrtimer", line);
}

hrtimer *
hrtimer_of(timerqueue_entry *node)
{
	return container_of(node, hrtimer, node);
}

// Queues the timer; returns whether it became the queue's earliest.
bool
hrtimer_enqueue(hrtimer *timer, hrtimer_clock_queue *base)
{
	timerqueue_add(&base->active, &timer->node);
	// The bit mirrors "queue not empty": hrtimer_expire_pass skips queues without it, and
	// hrtimer_dequeue clears it with the last timer.
	base->cpu_queues->active_bases |= 1u << base->index;
	timer->state |= HRTIMER_STATE_ENQUEUED;
	return &timer->node == base->active.next;
}

// Programs the device for the earliest hard expiry of all queues (skip_equal: not when it is
// what the device is programmed for already).
void
hrtimer_reprogram_earliest(hrtimer_cpu_queues *q, bool skip_equal)
{
	ktime_t expires_next = KTIME_MAX;
	for (auto &base : q->clock_base) {
		timerqueue_entry *next = timerqueue_getnext(&base.active);
		if (!next)
			continue;
		// Expiries are in the queue's own clock, the device runs on the monotonic one: a realtime
		// expiry of 1500 with offset 1000 becomes 500. A result below zero is long due and counts
		// as 0.
		ktime_t expires = next->expires - base.offset;
		if (expires < 0)
			expires = 0;
		if (expires < expires_next)
			expires_next = expires;
	}
	if (skip_equal && expires_next == q->expires_next)
		return;
	// Recorded even during a hang, but the device is then left alone so that the catch-up pause
	// set by the interrupt stands.
	q->expires_next = expires_next;
	if (q->hang_detected || expires_next == KTIME_MAX)
		return;
	(void)tick_program(expires_next, true);
}

void
hrtimer_dequeue(hrtimer *timer, hrtimer_clock_queue *base, unsigned long new_state,
		bool reprogram)
{
	if (timer->state & HRTIMER_STATE_ENQUEUED) {
		hrtimer_cpu_queues *q = base->cpu_queues;
		// Must be read before the removal, which changes the queue's earliest entry.
		bool was_first = base->active.next == &timer->node;
		timerqueue_del(&base->active, &timer->node);
		// Reprogramming is only worthwhile if the device was set for this very timer; otherwise
		// another timer still needs the programmed event.
		if (was_first && reprogram && q->hres_active &&
		    timer->node.expires - base->offset == q->expires_next)
			hrtimer_reprogram_earliest(q, true);
		if (!timerqueue_getnext(&base->active))
			q->active_bases &= ~(1u << base->index);
	}
	// Overwrites the whole state, so a caller that needs the callback bit kept has to pass it in.
	timer->state = new_state;
}

// Programs the device for a timer that became the earliest of its queue; -ETIME when it is
// due already (the caller then raises the HRTIMER softirq).
int
hrtimer_program_new_first(hrtimer *timer, hrtimer_clock_queue *base)
{
	hrtimer_cpu_queues *q = base->cpu_queues;
	if (timer->node.expires < 0)
		hrtimer_warn_once(&warned_negative_expiry, __LINE__);
	// A timer restarted inside its own callback needs no programming here: the expiry pass looks
	// at its queue again once the callback returns.
	if (hrtimer_callback_running(timer))
		return 0;
	ktime_t expires = timer->node.expires - base->offset;
	if (expires < 0)
		return -ETIME;
	// The device already fires early enough, or a hang pause is running that must not be cut
	// short.
	if (expires >= q->expires_next || q->hang_detected)
		return 0;
	int res = tick_program(expires, false);
	// Updated only when the device accepted the time, so expires_next never names an event that
	// was refused.
	if (res >= 0)
		q->expires_next = expires;
	return res;
}

int
__hrtimer_start_range_ns(hrtimer *timer, ktime_t time, u64 slack_ns, hrtimer_mode mode,
			 bool wakeup)
{
	irq_guard guard;
	hrtimer_clock_queue *base = timer->base;

	int was_queued = 0;
	if (hrtimer_is_queued(timer)) {
		// Keeps only the callback bit, so a timer restarted from its own callback still counts as
		// running.
		hrtimer_dequeue(timer, base, timer->state & HRTIMER_STATE_CALLBACK, true);
		was_queued = 1;
	}
	if (mode == HRTIMER_MODE_REL)
		time = ktime_add_safe(time, base->get_time());
	hrtimer_set_expires_range_ns(timer, time, slack_ns);

	bool first = hrtimer_enqueue(timer, base);
	// Nonzero means the device could not be set because the time has passed; the softirq then runs
	// the timer instead of the interrupt.
	if (first && base->cpu_queues->hres_active && hrtimer_program_new_first(timer, base)) {
		if (wakeup)
			softirq_raise_irqoff(HRTIMER_SOFTIRQ);
		else
			softirq_mark_pending(HRTIMER_SOFTIRQ);
	}
	return was_queued;
}

void
hrtimer_run_one(hrtimer *timer, hrtimer_clock_queue *base)
{
	if (!irqs_disabled())
		warn_slowpath_null("kernel/time/hrtimer", 1206);

	// The state becomes exactly the callback bit, which makes hrtimer_try_to_cancel refuse. No
	// reprogramming: the expiry path does that after all callbacks.
	hrtimer_dequeue(timer, base, HRTIMER_STATE_CALLBACK, false);
	// The timer's memory must outlive this call, since its state is read and written afterwards.
	hrtimer_restart restart = timer->function(timer);
	if (restart != HRTIMER_NORESTART) {
		// A callback may start its own timer or ask for a restart, not both: the timer would be
		// queued twice and corrupt the tree.
		if (timer->state != HRTIMER_STATE_CALLBACK)
			panic("kernel/time/hrtimer: timer %p changed state in its callback\n", timer);
		hrtimer_enqueue(timer, base);
	}
	if (!(timer->state & HRTIMER_STATE_CALLBACK))
		hrtimer_warn_once(&warned_callback_bit, 1234);
	// Clears only the callback bit; a requeued timer keeps its enqueued bit.
	timer->state &= ~HRTIMER_STATE_CALLBACK;
}

// Refreshes the realtime, boot and TAI offsets; returns the monotonic time.
ktime_t
hrtimer_offsets_refresh(hrtimer_cpu_queues *q)
{
	return timekeeping_offsets_now(&q->clock_base[HRTIMER_BASE_REALTIME].offset,
				       &q->clock_base[HRTIMER_BASE_BOOTTIME].offset,
				       &q->clock_base[HRTIMER_BASE_TAI].offset);
}

void
hrtimer_retrigger_queues(hrtimer_cpu_queues *q)
{
	irq_guard guard;
	(void)hrtimer_offsets_refresh(q);
	// Programs even if the earliest time is unchanged, since the caller cannot rely on what the
	// device holds.
	hrtimer_reprogram_earliest(q, false);
}

void
hrtimer_switch_to_hres()
{
	hrtimer_cpu_queues *q = &hrtimer_queues;
	irq_guard guard;
	if (tick_highres_switch()) {
		printk(KERN_WARNING "Could not switch to high resolution mode on CPU %d\n", 0);
		return;
	}
	for (auto &base : q->clock_base)
		base.resolution = 1;
	// Set before the tick emulation starts, because starting a timer programs the device only when
	// this flag is on. The retrigger then covers timers queued in low-resolution mode.
	q->hres_active = true;
	tick_emulation_start();
	hrtimer_retrigger_queues(q);
}

void
hrtimer_softirq_action(softirq_action *self)
{
	hrtimer_softirq_run(self);
}

// Option "highres=": "on" or "off"; any other value is left unhandled.
__init int
highres_setup(char *value)
{
	if (!strcmp(value, "off"))
		hrtimer_highres_enabled = 0;
	else if (!strcmp(value, "on"))
		hrtimer_highres_enabled = 1;
	else
		return 0;
	return 1;
}

work_struct clocks_changed_work;

void
clocks_changed_work_run(work_struct *)
{
	clocks_changed_notify();
}

} // namespace

boot_option_register(highres, "highres=", highres_setup);

ktime_t
clock_read_real()
{
	return ktime_get_with_offset(0);
}

ktime_t
clock_read_boot()
{
	return ktime_get_with_offset(1);
}

ktime_t
clock_read_tai()
{
	return ktime_get_with_offset(2);
}

ktime_t
ktime_add_safe(ktime_t a, ktime_t b)
{
	// The sum is unsigned because signed overflow is undefined. KTIME_MAX + 1 wraps to a negative
	// value and is returned as KTIME_MAX, a time that never comes.
	const auto res = static_cast<ktime_t>(static_cast<u64>(a) + static_cast<u64>(b));
	if (res < 0 || res < a || res < b)
		return KTIME_MAX;
	return res;
}

s64
__ktime_divns(ktime_t kt, s64 div)
{
	if (div <= 0)
		panic("kernel/time/hrtimer: division by %lld\n", static_cast<long long>(div));
	unsigned shift = 0;
	// Negating as unsigned also handles the most negative value, which has no positive signed
	// counterpart.
	u64 magnitude = kt < 0 ? 0 - static_cast<u64>(kt) : static_cast<u64>(kt);
	u64 divisor = static_cast<u64>(div);
	// div_u64 takes a 32-bit divisor, so both sides are halved until it fits: a divisor of 2^33
	// becomes 2^31 with shift 2. The dropped bits make quotients for divisors from 2^32 up
	// approximate.
	while (divisor >> 32) {
		divisor >>= 1;
		shift++;
	}
	magnitude >>= shift;
	u64 quotient = div_u64(magnitude, static_cast<u32>(divisor));
	return kt < 0 ? -static_cast<s64>(quotient) : static_cast<s64>(quotient);
}

ktime_t
hrtimer_expire_pass(hrtimer_cpu_queues *q, ktime_t now)
{
	ktime_t expires_next = KTIME_MAX;
	// No deadline stands while callbacks run, so timers they start or cancel are not compared with
	// an outdated one.
	q->expires_next = KTIME_MAX;
	for (auto &base : q->clock_base) {
		if (!(q->active_bases & (1u << base.index)))
			continue;
		ktime_t basenow = now + base.offset;
		// The head is fetched anew each round because callbacks change the queue; a timer
		// restarted without moving its expiry would run again at once.
		while (timerqueue_entry *node = timerqueue_getnext(&base.active)) {
			hrtimer *timer = hrtimer_of(node);
			// With basenow 1500, a timer with soft 1400 and hard 1600 runs now, sharing this
			// interrupt. One with soft 1550 and hard 1700 ends the queue and, at offset 1000,
			// reports 700. The queue is in hard order, so a later timer waits even if its soft
			// expiry passed.
			if (basenow < timer->soft_expires) {
				ktime_t expires = timer->node.expires - base.offset;
				if (expires >= 0 && expires < expires_next)
					expires_next = expires;
				break;
			}
			hrtimer_run_one(timer, &base);
		}
	}
	return expires_next;
}

int
hrtimer_clockid_to_index(s32 clock_id)
{
	switch (clock_id) {
	case CLOCK_REALTIME:
		return HRTIMER_BASE_REALTIME;
	case CLOCK_BOOTTIME:
		return HRTIMER_BASE_BOOTTIME;
	case CLOCK_TAI:
		return HRTIMER_BASE_TAI;
	// Any other id silently lands on the monotonic queue, so callers must check ids themselves.
	default:
		return HRTIMER_BASE_MONOTONIC;
	}
}

__init void
hrtimer_cpu_queues_init(hrtimer_cpu_queues *q)
{
	static ktime_t (*const readers[HRTIMER_MAX_CLOCK_BASES])() = {
		ktime_get, clock_read_real, clock_read_boot, clock_read_tai,
	};
	// Forgets whatever was queued, so this has to run before the first timer is started.
	memset(q, 0, sizeof(*q));
	for (int i = 0; i < HRTIMER_MAX_CLOCK_BASES; i++) {
		hrtimer_clock_queue &base = q->clock_base[i];
		base.cpu_queues = q;
		base.index = i;
		base.clock_id = queue_clock_ids[i];
		timerqueue_init_head(&base.active);
		base.resolution = HRTIMER_LOW_RES_NSEC;
		base.get_time = readers[i];
	}
	q->expires_next = KTIME_MAX;
}

void
hrtimer_init(hrtimer *timer, s32 clock_id, hrtimer_mode mode)
{
	// Field by field: the record is small and often on a sleeper's stack, where a call
	// to clear it costs more than the stores.
	timer->node.expires = 0;
	timer->soft_expires = 0;
	timer->function = nullptr;
	timer->state = HRTIMER_STATE_INACTIVE;
	// Setting the wall clock must not move a relative timer.
	if (clock_id == CLOCK_REALTIME && mode != HRTIMER_MODE_ABS)
		clock_id = CLOCK_MONOTONIC;
	// The queue is fixed here; every later start, cancel and forward goes through this pointer.
	timer->base = &hrtimer_queues_current->clock_base[hrtimer_clockid_to_index(clock_id)];
	timer->node.node = {};
	timerqueue_init(&timer->node);
}

int
hrtimer_start_range_ns(hrtimer *timer, ktime_t time, u64 slack_ns, hrtimer_mode mode)
{
	return __hrtimer_start_range_ns(timer, time, slack_ns, mode, true);
}

int
hrtimer_start(hrtimer *timer, ktime_t time, hrtimer_mode mode)
{
	return __hrtimer_start_range_ns(timer, time, 0, mode, true);
}

int
hrtimer_try_to_cancel(hrtimer *timer)
{
	irq_guard guard;
	// Tested before the queued state, so a running timer that has restarted itself also gives -1.
	// Otherwise 1 means it was taken off the queue, 0 that it was idle.
	if (hrtimer_callback_running(timer))
		return -1;
	if (!hrtimer_is_queued(timer))
		return 0;
	hrtimer_dequeue(timer, timer->base, HRTIMER_STATE_INACTIVE, true);
	return 1;
}

int
hrtimer_cancel(hrtimer *timer)
{
	// Loops while the callback runs, so calling this from the timer's own callback would never
	// return.
	for (;;) {
		int ret = hrtimer_try_to_cancel(timer);
		if (ret >= 0)
			return ret;
	}
}

u64
hrtimer_forward(hrtimer *timer, ktime_t now, ktime_t interval)
{
	// Changes the expiry in place, so the timer must not be queued, or the tree order breaks. A
	// timer not yet due is left as it is.
	ktime_t delta = now - timer->node.expires;
	if (delta < 0)
		return 0;
	// A shorter interval could not be honoured: in low-resolution mode the floor is
	// HRTIMER_LOW_RES_NSEC, in high-resolution mode 1 ns.
	if (interval < timer->base->resolution)
		interval = timer->base->resolution;

	u64 overruns = 1;
	// Expiry 100, now 350, interval 100: delta 250 gives 2 whole intervals and expiry 300, still
	// not past now, so one more step gives 400 and the result 3.
	if (delta >= interval) {
		overruns = static_cast<u64>(__ktime_divns(delta, interval));
		ktime_t step = static_cast<ktime_t>(overruns * static_cast<u64>(interval));
		timer->node.expires += step;
		timer->soft_expires += step;
		// An exact quotient never gets past now; this catches one rounded up by __ktime_divns for
		// a large interval.
		if (timer->node.expires > now)
			return overruns;
		overruns++;
	}
	timer->node.expires = ktime_add_safe(timer->node.expires, interval);
	timer->soft_expires = ktime_add_safe(timer->soft_expires, interval);
	return overruns;
}

ktime_t
hrtimer_get_remaining(const hrtimer *timer)
{
	irq_guard guard;
	// Negative once the expiry has passed.
	return timer->node.expires - timer->base->get_time();
}

int
hrtimer_get_res(s32 clock_id, timespec *out)
{
	*out = ktime_to_timespec(
		hrtimer_queues_current->clock_base[hrtimer_clockid_to_index(clock_id)].resolution);
	return 0;
}

void
hrtimer_expire_interrupt(clockevent *dev)
{
	hrtimer_cpu_queues *q = &hrtimer_queues;
	if (!q->hres_active)
		panic("kernel/time/hrtimer: high-resolution interrupt in low-resolution mode\n");
	irq_guard guard;
	q->nr_events++;
	dev->next_event = KTIME_MAX;

	ktime_t now = hrtimer_offsets_refresh(q);
	ktime_t entry_time = now;
	for (int pass = 0;; pass++) {
		ktime_t expires_next = hrtimer_expire_pass(q, now);
		q->expires_next = expires_next;
		// A nonzero result from tick_program means the next expiry went by while callbacks ran.
		if (expires_next == KTIME_MAX || !tick_program(expires_next, false)) {
			q->hang_detected = false;
			return;
		}
		// The next timer is due already: catch up, at most three passes in all.
		now = hrtimer_offsets_refresh(q);
		q->nr_retries++;
		if (pass == 2)
			break;
	}

	q->nr_hangs++;
	// From here until an interrupt programs the device successfully, newly started timers cannot
	// pull the event forward, leaving time for other work.
	q->hang_detected = true;
	ktime_t delta = now - entry_time;
	if (delta > q->max_hang_time)
		q->max_hang_time = delta;
	// Pauses for as long as the passes took, up to the limit: 3 ms spent gives 3 ms of pause, 250
	// ms gives 100 ms.
	ktime_t expires_next = now + (delta > HANG_DELAY_MAX_NS ? HANG_DELAY_MAX_NS : delta);
	(void)tick_program(expires_next, true);
	if (!reported_hang) {
		reported_hang = true;
		printk(KERN_WARNING "hrtimer: interrupt took %llu ns\n",
		       static_cast<unsigned long long>(delta));
	}
}

void
hrtimer_run_queue_before(hrtimer_clock_queue *base, ktime_t now)
{
	while (timerqueue_entry *node = timerqueue_getnext(&base->active)) {
		hrtimer *timer = hrtimer_of(node);
		// Only the hard expiry counts here, and a timer expiring exactly at now waits for the next
		// tick.
		if (now <= timer->node.expires)
			break;
		hrtimer_run_one(timer, base);
	}
}

void
hrtimer_run_tick_queues()
{
	hrtimer_cpu_queues *q = &hrtimer_queues;
	if (q->hres_active)
		return;
	irq_guard guard;
	bool times_read = false;
	for (auto &base : q->clock_base) {
		if (!timerqueue_getnext(&base.active))
			continue;
		// The clocks are read at most once per tick, and not at all when every queue is empty. All
		// four times are stored together, as later queues in the loop use them too.
		if (!times_read) {
			times_read = true;
			ktime_t offsets[3] = {};
			ktime_t mono = timekeeping_offsets_at_tick(&offsets[0], &offsets[1], &offsets[2]);
			q->clock_base[HRTIMER_BASE_MONOTONIC].tick_time = mono;
			q->clock_base[HRTIMER_BASE_REALTIME].tick_time = mono + offsets[0];
			q->clock_base[HRTIMER_BASE_BOOTTIME].tick_time = mono + offsets[1];
			q->clock_base[HRTIMER_BASE_TAI].tick_time = mono + offsets[2];
		}
		hrtimer_run_queue_before(&base, base.tick_time);
	}
}

void
hrtimer_try_switch_highres()
{
	if (hrtimer_queues.hres_active)
		return;
	// The tick layer has the final say on whether the switch can happen now; its argument is true
	// when the boot option turned high resolution off.
	if (!tick_oneshot_change_check(!hrtimer_highres_enabled))
		return;
	hrtimer_switch_to_hres();
}

void
hrtimer_softirq_run(softirq_action *)
{
	irq_guard guard;
	// In low-resolution mode the tick runs the timers, and the interrupt path would panic.
	if (!hrtimer_queues.hres_active)
		return;
	tick_binding *binding = tick_device_get();
	if (binding && binding->device)
		hrtimer_expire_interrupt(binding->device);
}

void
clocks_changed_notify()
{
	// Only high-resolution mode keeps stored offsets and a programmed device to correct; the tick
	// path reads fresh offsets itself.
	if (hrtimer_queues.hres_active)
		hrtimer_retrigger_queues(&hrtimer_queues);
	timerfd_clock_set_notice();
}

void
clocks_changed_later()
{
	if (system_wq) {
		// Initialised on first use only, since doing it again could wreck an item still on the
		// queue.
		if (!clocks_changed_work.func)
			INIT_WORK(&clocks_changed_work, clocks_changed_work_run);
		(void)queue_work(system_wq, &clocks_changed_work);
		return;
	}
	// No work queue yet: only the retrigger would have to wait, and it runs with
	// interrupts disabled anyway.
	clocks_changed_notify();
}

void
hrtimers_resume()
{
	static bool warned;
	if (!irqs_disabled() && !warned) {
		warned = true;
		warn_slowpath_fmt("kernel/time/hrtimer", 738,
				  KERN_INFO "hrtimers_resume() called with IRQs enabled!");
	}
	// Done at once instead of waiting for the work item, so expiries follow the new offsets
	// immediately.
	if (hrtimer_queues.hres_active)
		hrtimer_retrigger_queues(&hrtimer_queues);
	clocks_changed_later();
}

__init void
hrtimer_bases_init()
{
	hrtimer_cpu_queues_init(&hrtimer_queues);
	hrtimer_queues_current = &hrtimer_queues;
	softirq_set_handler(HRTIMER_SOFTIRQ, hrtimer_softirq_action);
}

} // namespace kernel
