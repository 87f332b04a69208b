// The timer wheel: placement of a timer into the slot of its expiry, arming and removal, the
// cascade of outer slots and the TIMER softirq that runs expired timers.
//
// Locking: every change of a base runs with interrupts disabled; that is the base's lock on
// the one processor. A timer's base field may briefly hold only its flags while the timer
// moves between bases; timer_lock_base waits for it to name a base again.
#include <kernel/file/timerfd.h>
#include <kernel/irq/irq_work.h>
#include <kernel/irq/irqflags.h>
#include <kernel/irq/softirq.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/random.h>
#include <kernel/sched/preempt.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/time/hrtimer.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/ktime.h>
#include <kernel/time/tick.h>
#include <kernel/time/timekeeping.h>
#include <kernel/time/timer.h>
#include <kernel/time/timex.h>
#include <kernel/types.h>
#include <kernel/uaccess/uaccess.h>
#include <kernel/uaccess/user_ptr.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/compiler.h>

#include "timer_wheel_base.h"

namespace kernel {

namespace {

// Pending timers hang in five levels of slots, chosen by their distance from the wheel clock,
// timer_jiffies. Arming locks the timer's base, detaches a pending timer, picks the target base
// and inserts again; the softirq steps the clock one jiffy at a time until it has passed jiffies,
// emptying one level 1 slot per step. The all_timers count must follow each link and unlink,
// because a count of zero lets the clock jump straight to jiffies. The slot lists are unusable
// until timer_wheel_init has run, so no timer may be armed before it.
timer_wheel_base boot_cpu_base;

bool
time_before_jiffies(unsigned long a, unsigned long b)
{
	return time_after(b, a);
}

void
timer_wheel_place(timer_wheel_base *base, wheel_timer *timer)
{
	unsigned long expires = timer->expires;
	// The unsigned difference stays right across the wrap of jiffies. With the clock at 0xffff8ad0
	// and an expiry 256 later, idx is 256, so level 2 is chosen, slot (0xffff8bd0 >> 8) & 63 = 11.
	unsigned long idx = expires - base->timer_jiffies;
	list_link *vec;

	if (idx < TVR_SIZE) {
		vec = base->tv1 + (expires & TVR_MASK);
	} else if (idx < 1ul << (TVR_BITS + TVN_BITS)) {
		vec = base->tv2 + ((expires >> TVR_BITS) & TVN_MASK);
	} else if (idx < 1ul << (TVR_BITS + 2 * TVN_BITS)) {
		vec = base->tv3 + ((expires >> (TVR_BITS + TVN_BITS)) & TVN_MASK);
	} else if (idx < 1ul << (TVR_BITS + 3 * TVN_BITS)) {
		vec = base->tv4 + ((expires >> (TVR_BITS + 2 * TVN_BITS)) & TVN_MASK);
	} else if (static_cast<long>(idx) < 0) {
		// Due now or in the past: the very next slot processed.
		vec = base->tv1 + (base->timer_jiffies & TVR_MASK);
	} else {
		// No mask is needed: shifting a 32-bit expiry right by 26 leaves 6 bits, which is 0 to 63.
		vec = base->tv5 + (expires >> (TVR_BITS + 3 * TVN_BITS));
	}
	// Adding at the tail keeps timers of one slot in the order they were placed.
	list_add_tail(&timer->entry, vec);
}

bool
timer_is_deferrable(const wheel_timer *timer)
{
	return timer->base & TIMER_DEFERRABLE;
}

void
timer_base_insert(timer_wheel_base *base, wheel_timer *timer)
{
	// An empty wheel has no slots to work through, so the clock may jump; it must do so before
	// placement, which measures from it.
	if (!base->all_timers)
		base->timer_jiffies = jiffies;
	timer_wheel_place(base, timer);
	if (!timer_is_deferrable(timer)) {
		// With no active timer before this one, next_timer is stale and is overwritten whatever it
		// holds. The signed difference keeps the comparison right across the wrap.
		if (!base->active_timers++ ||
		    static_cast<long>(timer->expires - base->next_timer) < 0)
			base->next_timer = timer->expires;
	}
	base->all_timers++;
}

void
timer_unlink(wheel_timer *timer, bool clear_pending)
{
	__list_del(timer->entry.prev, timer->entry.next);
	// Without clear_pending the timer still looks pending and its next link is stale, so the
	// caller must insert it again before interrupts come back on.
	if (clear_pending)
		timer->entry.next = nullptr;
	timer->entry.prev = reinterpret_cast<list_link *>(LIST_POISON2);
}

void
timer_base_catch_up(timer_wheel_base *base)
{
	if (!base->all_timers)
		base->timer_jiffies = jiffies;
}

int
timer_detach_if_pending(wheel_timer *timer, timer_wheel_base *base, bool clear_pending)
{
	if (!timer_pending(timer))
		return 0;
	timer_unlink(timer, clear_pending);
	if (!timer_is_deferrable(timer)) {
		base->active_timers--;
		// The earliest timer is leaving and finding its successor would mean a search, so the mark
		// falls back to the wheel clock, a bound that may be too early but not too late.
		if (timer->expires == base->next_timer)
			base->next_timer = base->timer_jiffies;
	}
	base->all_timers--;
	timer_base_catch_up(base);
	return 1;
}

void
timer_detach_expired(wheel_timer *timer, timer_wheel_base *base)
{
	timer_unlink(timer, true);
	if (!timer_is_deferrable(timer))
		base->active_timers--;
	base->all_timers--;
	timer_base_catch_up(base);
}

// Returns the timer's base with interrupts disabled (their previous state in *flags).
timer_wheel_base *
timer_lock_base(wheel_timer *timer, u32 *flags)
{
	for (;;) {
		uintptr_t seen = timer->base;
		if (!timer_base_of(timer))
			continue;
		*flags = local_irq_save();
		// The timer may have moved between the first read and the disabling of interrupts. The
		// whole word is compared, flags included, and a mismatch starts over with the caller's
		// interrupt state restored.
		if (timer->base == seen)
			return reinterpret_cast<timer_wheel_base *>(seen & ~uintptr_t(TIMER_FLAG_MASK));
		local_irq_restore(*flags);
	}
}

enum class arm_mode { normal, pending_only };

// Returns 1 if the timer was pending and 0 if not. In pending_only mode an idle timer is left
// untouched.
int
timer_arm(wheel_timer *timer, unsigned long expires, arm_mode mode)
{
	if (!timer->function)
		panic("kernel/time/timer: arming timer %p without a function\n", timer);

	u32 flags;
	timer_wheel_base *base = timer_lock_base(timer, &flags);
	int was_pending = timer_detach_if_pending(timer, base, false);
	if (!was_pending && mode == arm_mode::pending_only) {
		local_irq_restore(flags);
		return 0;
	}

	timer_wheel_base *target = timer_base_current;
	// A timer whose function is running stays on its base, because try_to_del_timer_sync looks for
	// it in the running_timer of the base the timer names.
	if (base != target && base->running_timer != timer) {
		uintptr_t timer_flags = timer->base & TIMER_FLAG_MASK;
		timer->base = timer_flags;
		base = target;
		timer->base = reinterpret_cast<uintptr_t>(base) | timer_flags;
	}
	timer->expires = expires;
	timer_base_insert(base, timer);
	local_irq_restore(flags);
	return was_pending;
}

// Moves every timer of one outer slot to the slot its expiry now selects; returns the slot
// number, so that a 0 tells the caller to cascade the next level too.
unsigned
timer_wheel_cascade(timer_wheel_base *base, list_link *vec, unsigned index)
{
	list_link work;
	// The slot is emptied onto a local head first, so placement can fill any slot without
	// disturbing the walk. The timer counts stay as they are, since no timer leaves the wheel.
	list_replace_init(vec + index, &work);
	for (list_link *link = work.next, *next; link != &work; link = next) {
		// Read before placement, which overwrites the entry's links.
		next = link->next;
		auto *timer = list_entry(link, wheel_timer, entry);
		if (timer_base_of(timer) != base)
			panic("kernel/time/timer: timer %p of another base in a cascade\n", timer);
		timer_wheel_place(base, timer);
	}
	return index;
}

unsigned
wheel_index(const timer_wheel_base *base, unsigned level)
{
	return (base->timer_jiffies >> (TVR_BITS + level * TVN_BITS)) & TVN_MASK;
}

bool preempt_leak_reported;

// Calls a timer's function and repairs a preemption count it left unbalanced.
void
timer_callback_invoke(void (*fn)(unsigned long), unsigned long data)
{
	u32 count = preempt_count();
	fn(data);
	// The warning is given once, but the count is put back after every unbalanced callback.
	if (preempt_count() != count) {
		if (!preempt_leak_reported) {
			preempt_leak_reported = true;
			warn_slowpath_fmt("kernel/time/timer", __LINE__,
					  "timer: %pF preempt leak: %08x -> %08x\n",
					  reinterpret_cast<void *>(fn), count, preempt_count());
		}
		preempt_count_set(count);
	}
}

// Runs level 1's slot at the wheel clock, after cascading when the clock enters a new
// level-2 slot. Called with interrupts disabled; irq_state is the state to run ordinary
// callbacks in.
void
timer_wheel_run_slot(timer_wheel_base *base, u32 irq_state)
{
	unsigned index = base->timer_jiffies & TVR_MASK;
	// A level is cascaded only when the index of the level below came out as 0. At clock 0x4000
	// the level 2 index is 0 and the level 3 index is 1, so slot 1 of tv3 comes down and tv4 is
	// left alone. This must precede emptying the level 1 slot, as cascaded timers may land in it.
	if (!index && !timer_wheel_cascade(base, base->tv2, wheel_index(base, 0)) &&
	    !timer_wheel_cascade(base, base->tv3, wheel_index(base, 1)) &&
	    !timer_wheel_cascade(base, base->tv4, wheel_index(base, 2)))
		timer_wheel_cascade(base, base->tv5, wheel_index(base, 3));
	++base->timer_jiffies;

	list_link work;
	list_replace_init(base->tv1 + index, &work);
	// The head is read afresh each turn, because a callback may delete other timers still waiting
	// on this list.
	while (!list_empty(&work)) {
		auto *timer = list_entry(work.next, wheel_timer, entry);
		// Function, data and flag are copied out first: once the callback runs, it may re-arm the
		// timer or free its memory.
		void (*fn)(unsigned long) = timer->function;
		unsigned long data = timer->data;
		bool irqsafe = timer->base & TIMER_IRQSAFE;

		// Set before the timer is detached, so that try_to_del_timer_sync reports -1 for it
		// instead of 0. The pointer is only compared, so it may outlive the timer.
		base->running_timer = timer;
		timer_detach_expired(timer, base);
		if (irqsafe) {
			timer_callback_invoke(fn, data);
		} else {
			local_irq_restore(irq_state);
			timer_callback_invoke(fn, data);
			local_irq_disable();
		}
	}
}

void
timer_softirq_action(softirq_action *)
{
	timer_softirq_run(nullptr);
}

} // namespace

// Set statically, so init_timer_key can record a base even before timer_wheel_init has run.
timer_wheel_base *timer_base_current = &boot_cpu_base;

__init void
timer_wheel_base_init(timer_wheel_base *base)
{
	base->running_timer = nullptr;
	base->cpu = 0;
	for (auto &slot : base->tv1)
		list_init(&slot);
	for (unsigned i = 0; i < TVN_SIZE; i++) {
		list_init(base->tv2 + i);
		list_init(base->tv3 + i);
		list_init(base->tv4 + i);
		list_init(base->tv5 + i);
	}
	base->timer_jiffies = jiffies;
	base->next_timer = base->timer_jiffies;
	base->active_timers = 0;
	base->all_timers = 0;
}

// Overwrites the links without unlinking, so it must not be used on a pending timer. The function,
// data and expiry are left for the caller to set.
void
init_timer_key(wheel_timer *timer, unsigned flags, const char *, void *)
{
	timer->entry.next = nullptr;
	timer->base = reinterpret_cast<uintptr_t>(timer_base_current) | (flags & TIMER_FLAG_MASK);
	timer->slack = -1;
}

void
set_timer_slack(wheel_timer *timer, int slack)
{
	timer->slack = slack;
}

// Moves the expiry later within the allowed window to the value with the most trailing zero
// bits, so that nearby timers share a slot.
static unsigned long
timer_apply_slack(const wheel_timer *timer, unsigned long expires)
{
	unsigned long limit;
	if (timer->slack >= 0) {
		limit = expires + timer->slack;
	} else {
		long delta = static_cast<long>(expires - jiffies);
		// Also covers expiries already past, whose delta is negative.
		if (delta < 256)
			return expires;
		limit = expires + delta / 256;
	}
	unsigned long mask = expires ^ limit;
	// Equal values leave no bit to find, and __builtin_clz is undefined for 0.
	if (!mask)
		return expires;
	unsigned bit = 31 - __builtin_clz(mask);
	// For expiry 1000 and slack 100 the limit is 1100; the highest differing bit is 10, and
	// clearing the bits below it in 1100 gives 1024.
	return limit & ~((1ul << bit) - 1);
}

int
mod_timer(wheel_timer *timer, unsigned long expires)
{
	expires = timer_apply_slack(timer, expires);
	// Compared after slack is applied, since timer->expires holds the adjusted value.
	if (timer_pending(timer) && timer->expires == expires)
		return 1;
	return timer_arm(timer, expires, arm_mode::normal);
}

int
mod_timer_pending(wheel_timer *timer, unsigned long expires)
{
	return timer_arm(timer, expires, arm_mode::pending_only);
}

// Takes the expiry exactly, without the slack mod_timer would add.
int
mod_timer_pinned(wheel_timer *timer, unsigned long expires)
{
	if (timer_pending(timer) && timer->expires == expires)
		return 1;
	return timer_arm(timer, expires, arm_mode::normal);
}

void
add_timer(wheel_timer *timer)
{
	if (timer_pending(timer))
		panic("kernel/time/timer: add_timer of pending timer %p\n", timer);
	// Going through mod_timer means slack may move the expiry later than the caller set it.
	mod_timer(timer, timer->expires);
}

// The CPU argument is ignored, and the expiry is used without slack.
void
add_timer_on(wheel_timer *timer, int)
{
	if (timer_pending(timer) || !timer->function)
		panic("kernel/time/timer: add_timer_on of pending or empty timer %p\n", timer);
	u32 flags;
	timer_wheel_base *base = timer_lock_base(timer, &flags);
	timer_wheel_base *target = timer_base_current;
	if (base != target)
		timer->base = reinterpret_cast<uintptr_t>(target) | (timer->base & TIMER_FLAG_MASK);
	timer_base_insert(target, timer);
	local_irq_restore(flags);
}

int
del_timer(wheel_timer *timer)
{
	// A quick check without the lock; timer_detach_if_pending repeats it with interrupts off, so a
	// timer that expires in between yields 0.
	if (!timer_pending(timer))
		return 0;
	u32 flags;
	timer_wheel_base *base = timer_lock_base(timer, &flags);
	int ret = timer_detach_if_pending(timer, base, true);
	local_irq_restore(flags);
	return ret;
}

// Returns -1 and changes nothing while the timer is the running one, even if its callback has
// re-armed it; otherwise 1 if it was pending, 0 if not.
int
try_to_del_timer_sync(wheel_timer *timer)
{
	u32 flags;
	timer_wheel_base *base = timer_lock_base(timer, &flags);
	int ret = -1;
	if (base->running_timer != timer)
		ret = timer_detach_if_pending(timer, base, true);
	local_irq_restore(flags);
	return ret;
}

void
timer_softirq_run(softirq_action *)
{
	hrtimer_try_switch_highres();

	timer_wheel_base *base = timer_base_current;
	if (time_before_jiffies(jiffies, base->timer_jiffies))
		return;

	u32 flags = local_irq_save();
	if (!base->all_timers) {
		base->timer_jiffies = jiffies;
	} else {
		// jiffies is read again for each slot, so ticks that arrive during callbacks are caught up
		// in the same run.
		while (!time_before_jiffies(jiffies, base->timer_jiffies))
			timer_wheel_run_slot(base, flags);
	}
	base->running_timer = nullptr;
	local_irq_restore(flags);
}

__init void
timer_wheel_init()
{
	timer_wheel_base_init(&boot_cpu_base);
	timer_base_current = &boot_cpu_base;
	// Registered last, once the base the handler walks is ready.
	softirq_set_handler(TIMER_SOFTIRQ, timer_softirq_action);
}

} // namespace kernel
