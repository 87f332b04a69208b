// The count/compare timer as the clock-event device "MIPS": Count runs freely at half the
// system clock and the timer line rises when it reaches Compare; writing Compare
// acknowledges the interrupt. One-shot only: the periodic tick re-arms it every 10 ms.
#include <asm/cpu_data.h>
#include <asm/mipsregs.h>
#include <asm/time.h>
#include <kernel/errno.h>
#include <kernel/irq/interrupt.h>
#include <kernel/irq/irq.h>
#include <kernel/printk/printk.h>
#include <kernel/time/clockchips.h>
#include <kernel/time/clocksource.h>
#include <lib/compiler.h>

namespace kernel {

namespace {

constexpr unsigned cpu_irq_base = 16;
constexpr u32 count_min_delta = 0x300;
constexpr u32 count_max_delta = 0x7fffffff;
// Cause bit 30 (TI, release 2): the timer's interrupt is pending.
constexpr u32 cause_ti = 1u << 30;
// Per-processor timer action: not threaded, kept across suspend.
constexpr u32 timer_action_flags = 0x14600;

inline u32 read_c0_compare() { return read_c0_register(11, 0); }
inline void write_c0_compare(u32 v) { write_c0_register(11, 0, v); }
inline u32 read_c0_intctl() { return read_c0_register(12, 1); }

bool
cpu_is_release2()
{
	return cpu_data[0].isa_level & cpu_isa::mips32r2;
}

// The processor line of the timer: IntCtl.IPTI on release 2, line 7 before.
unsigned
count_timer_line()
{
	return cpu_is_release2() ? read_c0_intctl() >> 29 : 7;
}

bool
count_timer_pending(unsigned line)
{
	return read_c0_cause() & (1u << (8 + line));
}

// Compare = Count + delta; the counter must not have reached the new value already.
int
count_timer_set_next(unsigned long delta, clockevent *)
{
	u32 compare = read_c0_count() + static_cast<u32>(delta);
	write_c0_compare(compare);
	return static_cast<s32>(read_c0_count() - compare) >= 0 ? -ETIME : 0;
}

void
count_timer_set_mode(int, clockevent *)
{
}

void
count_event_handler_none(clockevent *)
{
}

clockevent count_clockevent = {
	.event_handler = count_event_handler_none,
	.set_next_event = count_timer_set_next,
	.set_next_time = nullptr,
	.next_event = 0,
	.max_delta_ns = 0,
	.min_delta_ns = 0,
	.mult = 0,
	.shift = 0,
	.mode = CLOCK_EVT_MODE_UNUSED,
	.features = 0x4a,	// one-shot, stops in deep idle, per processor
	.retries = 0,
	.set_mode = count_timer_set_mode,
	.suspend = nullptr,
	.resume = nullptr,
	.min_delta_counts = 0,
	.max_delta_counts = 0,
	.name = "MIPS",
	.rating = 300,
	.irq = 0,
	.cpumask = &cpu0_mask,
	.list = {nullptr, nullptr},
	.owner = nullptr,
};

int
count_timer_interrupt(unsigned, void *cookie)
{
	auto *dev = static_cast<clockevent *>(cookie);
	if (!cpu_is_release2() || (read_c0_cause() & cause_ti)) {
		write_c0_compare(read_c0_compare());
		dev->event_handler(dev);
	}
	return IRQ_CLAIMED;
}

irq_action count_timer_action = {
	.handler = count_timer_interrupt,
	.cookie = &count_clockevent,
	.percpu_cookie = nullptr,
	.next = nullptr,
	.thread_fn = nullptr,
	.thread = nullptr,
	.irq = 0,
	.flags = timer_action_flags,
	.thread_flags = 0,
	.thread_mask = 0,
	.name = "timer",
	.proc_dir = nullptr,
};
bool count_timer_action_installed;

// Busy-waits up to 50 counts for the timer line to reach the wanted state.
bool
count_timer_pending_settles(unsigned line, bool wanted)
{
	u32 start = read_c0_count();
	while (read_c0_count() - start < 50)
		if (count_timer_pending(line) == wanted)
			return true;
	return count_timer_pending(line) == wanted;
}

// Whether the timer really interrupts: arm it a little ahead, wait for the line to rise,
// acknowledge it and see the line fall.
bool
count_timer_usable_check()
{
	unsigned line = count_timer_line();
	if (count_timer_pending(line)) {
		write_c0_compare(read_c0_count());
		if (!count_timer_pending_settles(line, false))
			return false;
	}
	u32 compare = 0;
	bool armed = false;
	for (u32 delta = 0x10; delta <= 0x400000; delta <<= 1) {
		compare = read_c0_count() + delta;
		write_c0_compare(compare);
		if (static_cast<s32>(read_c0_count() - compare) < 0) {
			armed = true;
			break;
		}
	}
	if (!armed)
		return false;
	while (static_cast<s32>(read_c0_count() - compare) < 0)
		;
	if (!count_timer_pending_settles(line, true))
		return false;
	write_c0_compare(read_c0_count());
	return count_timer_pending_settles(line, false);
}

} // namespace

__init int
count_clockevent_init()
{
	if (!cpu_has(cpu_option::counter) || !count_frequency || !count_timer_usable_check())
		return -ENXIO;
	unsigned irq = cpu_irq_base + count_timer_line();
	clockevent *dev = &count_clockevent;
	dev->irq = static_cast<int>(irq);
	clock_scale_factors_compute(&dev->mult, &dev->shift, 1000000000u, count_frequency, 4);
	dev->max_delta_ns = clockevent_delta2ns(count_max_delta, dev);
	dev->min_delta_ns = clockevent_delta2ns(count_min_delta, dev);
	clockevents_register_device(dev);
	if (!count_timer_action_installed) {
		count_timer_action_installed = true;
		int rc = setup_irq(irq, &count_timer_action);
		if (rc)
			printk(KERN_ERR "MIPS timer: interrupt %u not installed (%d)\n", irq, rc);
	}
	return 0;
}

} // namespace kernel
