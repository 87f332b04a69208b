// The timer wheel's base, shared by the wheel, the per-tick hook and the wheel's tests.
// Level 1 holds the next 256 jiffies one slot each; levels 2 to 5 hold 64 slots of 2^8,
// 2^14, 2^20 and 2^26 jiffies, whose slots are cascaded down when the wheel clock reaches
// them. Guarded by interrupts-off sections on the one processor.
#pragma once

#include <kernel/time/timer.h>
#include <lib/list.h>

namespace kernel {

constexpr unsigned TVR_BITS = 8;
constexpr unsigned TVN_BITS = 6;
constexpr unsigned TVR_SIZE = 1u << TVR_BITS;
constexpr unsigned TVN_SIZE = 1u << TVN_BITS;
constexpr unsigned TVR_MASK = TVR_SIZE - 1;
constexpr unsigned TVN_MASK = TVN_SIZE - 1;

// Four-byte aligned so that a timer's base field has room for its two flags.
struct alignas(4) timer_wheel_base {
	wheel_timer *running_timer;
	unsigned long timer_jiffies;	// the wheel clock: next slot to process
	unsigned long next_timer;	// earliest non-deferrable expiry
	unsigned long active_timers;	// pending non-deferrable timers
	unsigned long all_timers;	// pending timers of any kind
	int cpu;
	list_link tv1[TVR_SIZE];
	list_link tv2[TVN_SIZE];
	list_link tv3[TVN_SIZE];
	list_link tv4[TVN_SIZE];
	list_link tv5[TVN_SIZE];
};

// The base that new and re-armed timers go to (the one processor's).
extern timer_wheel_base *timer_base_current;

// Empties every slot and synchronises the clock to jiffies.
void timer_wheel_base_init(timer_wheel_base *base);

inline timer_wheel_base *
timer_base_of(const wheel_timer *timer)
{
	return reinterpret_cast<timer_wheel_base *>(timer->base & ~uintptr_t(TIMER_FLAG_MASK));
}

} // namespace kernel
