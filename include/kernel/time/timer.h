// The timer wheel: functions run at a value of jiffies from the TIMER softirq, with constant
// cost insertion and removal; the jiffies-based sleeps built on it; and the per-tick hook.
// Every operation may be called from any context; on the one processor the wheel's lock is
// an interrupts-off section.
#pragma once

#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct timer_wheel_base;
struct softirq_action;

// A timer, embedded by its user. entry.next is null exactly while it is not pending.
struct wheel_timer {
	list_link entry;
	unsigned long expires;
	// The owning base with TIMER_DEFERRABLE and TIMER_IRQSAFE in the two low bits; a value
	// below 4 means the timer is moving between bases.
	uintptr_t base;
	void (*function)(unsigned long data);
	unsigned long data;
	int slack;	// jiffies the expiry may move later; -1 = automatic
};

enum : unsigned {
	TIMER_DEFERRABLE = 1,	// does not count towards the next-expiry mark
	TIMER_IRQSAFE = 2,	// the function runs with interrupts disabled
	TIMER_FLAG_MASK = 3,
};

// Sleep without limit for schedule_timeout.
constexpr long MAX_SCHEDULE_TIMEOUT = 0x7fffffff;

// Marks the timer not pending on the current base; name and key are for a lock checker.
void init_timer_key(wheel_timer *timer, unsigned flags, const char *name, void *key);

inline void
init_timer(wheel_timer *timer)
{
	init_timer_key(timer, 0, nullptr, nullptr);
}

inline void
setup_timer(wheel_timer *timer, void (*function)(unsigned long), unsigned long data,
	    unsigned flags = 0)
{
	init_timer_key(timer, flags, nullptr, nullptr);
	timer->function = function;
	timer->data = data;
}

inline bool
timer_pending(const wheel_timer *timer)
{
	return timer->entry.next != nullptr;
}

void set_timer_slack(wheel_timer *timer, int slack);
// Each returns 1 when the timer was pending before, 0 when not.
int mod_timer(wheel_timer *timer, unsigned long expires);
int mod_timer_pending(wheel_timer *timer, unsigned long expires);
int mod_timer_pinned(wheel_timer *timer, unsigned long expires);
// The timer must not be pending.
void add_timer(wheel_timer *timer);
void add_timer_on(wheel_timer *timer, int cpu);
// 1 when a pending timer was removed, 0 when it was not pending.
int del_timer(wheel_timer *timer);
// -1 while the timer's function is running, else as del_timer.
int try_to_del_timer_sync(wheel_timer *timer);

// Whole-second rounding so that timers batch up.
[[nodiscard]] unsigned long __round_jiffies(unsigned long j, int cpu);
[[nodiscard]] unsigned long __round_jiffies_relative(unsigned long delay, int cpu);
[[nodiscard]] unsigned long round_jiffies(unsigned long j);
[[nodiscard]] unsigned long round_jiffies_relative(unsigned long delay);
[[nodiscard]] unsigned long __round_jiffies_up(unsigned long j, int cpu);
[[nodiscard]] unsigned long __round_jiffies_up_relative(unsigned long delay, int cpu);
[[nodiscard]] unsigned long round_jiffies_up(unsigned long j);
[[nodiscard]] unsigned long round_jiffies_up_relative(unsigned long delay);

// Sleeps in the state the caller set until woken or timeout jiffies passed; returns the
// jiffies left. Needs the scheduler.
long schedule_timeout(long timeout);
long schedule_timeout_interruptible(long timeout);
long schedule_timeout_killable(long timeout);
long schedule_timeout_uninterruptible(long timeout);
void msleep(unsigned int msecs);
unsigned long msleep_interruptible(unsigned int msecs);

// Called once per tick for the interrupted task (user_tick 1 when it was in user mode).
void process_tick(int user_tick);
// The TIMER softirq handler.
void timer_softirq_run(softirq_action *self);
// Boot-time set-up of the base and the softirq handler.
void timer_wheel_init();

} // namespace kernel
