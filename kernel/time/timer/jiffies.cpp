// The tick counter and its guard, and the "jiffies" clock source that timekeeping runs on
// until a real counter is selected. jiffies is the low word of jiffies_64 (the processor is
// little-endian), so the 32-bit counter needs no update of its own.
#include <kernel/init/initcall.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/mutex.h>
#include <kernel/locking/seqcount.h>
#include <kernel/module/module_ref.h>
#include <kernel/sched/sched_core.h>
#include <kernel/time/clocksource.h>
#include <kernel/time/hrtimer.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <kernel/types.h>
#include <lib/compiler.h>

namespace kernel {

u64 jiffies_64 = INITIAL_JIFFIES;
extern volatile unsigned long jiffies [[gnu::alias("_ZN6kernel10jiffies_64E")]];
static_assert(sizeof(unsigned long) == 4, "jiffies is the low word of jiffies_64");

namespace {

// Odd while the tick updates jiffies_64 and the tick times it guards.
seqcount jiffies_guard;

u64
jiffies_clock_read(clocksource *)
{
	return static_cast<u32>(jiffies);
}

// One count per tick: 10,000,000 ns << 8. Not continuous, so never valid for hrtimers.
clocksource jiffies_clocksource = {
	.read = jiffies_clock_read,
	.mask = 0xffffffff,
	.mult = 10000000u << 8,
	.shift = 8,
	.max_idle_time_ns = 0,
	.max_adjust = 0,
	.name = "jiffies",
	.list = {&jiffies_clocksource.list, &jiffies_clocksource.list},
	.rating = 1,
	.enable = nullptr,
	.disable = nullptr,
	.flags = 0,
	.suspend = nullptr,
	.resume = nullptr,
	.owner = nullptr,
};

__init int
jiffies_clocksource_register()
{
	return clocksource_register(&jiffies_clocksource);
}
core_initcall(jiffies_clocksource_register);

} // namespace

void
jiffies_write_begin()
{
	seqcount_write_begin(&jiffies_guard);
}

void
jiffies_write_end()
{
	seqcount_write_end(&jiffies_guard);
}

unsigned
jiffies_read_begin()
{
	return seqcount_read_begin(&jiffies_guard);
}

bool
jiffies_read_retry(unsigned start)
{
	return seqcount_read_retry(&jiffies_guard, start);
}

u64
get_jiffies_64()
{
	u64 value;
	unsigned seq;
	do {
		seq = jiffies_read_begin();
		value = *static_cast<volatile u64 *>(&jiffies_64);
	} while (jiffies_read_retry(seq));
	return value;
}

void
jiffies_advance(unsigned long ticks)
{
	lock_assert_held(&jiffies_guard);
	assert_irqs_disabled();
	jiffies_64 += ticks;
	loadavg_update();
}

clocksource *
clocksource_default()
{
	return &jiffies_clocksource;
}

} // namespace kernel
