// Tick-based CPU-time accounting: each tick charges one tick of user, system, interrupt,
// softirq, idle or I/O-wait time to the interrupted task and to the processor's counters.
// The processor's counters count ticks; a task's totals are kept in nanoseconds (whole
// ticks), as the task record holds them.
// Reports scale those tick counts to the precise runtime the scheduler measured, and never
// let a reported value go backwards.
#include <kernel/irq/irqflags.h>
#include <kernel/sched/preempt.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/signal/signal_types.h>
#include <lib/div64.h>

#include "sched.h"

namespace kernel {

cpu_time_stats cpu_time;

namespace {

constexpr u32 TICK_NS = 10000000;

void
charge_user(task_struct *p)
{
	p->utime += TICK_NS;
	p->utimescaled += TICK_NS;
	cpu_time.slot[task_nice(p) > 0 ? CPUTIME_NICE : CPUTIME_USER]++;
}

void
charge_system(task_struct *p, u32 count)
{
	cpu_time_slot slot = CPUTIME_SYSTEM;
	if ((count & HARDIRQ_MASK) > HARDIRQ_OFFSET)
		slot = CPUTIME_IRQ;
	else if (count & SOFTIRQ_OFFSET)
		slot = CPUTIME_SOFTIRQ;
	p->stime += TICK_NS;
	p->stimescaled += TICK_NS;
	cpu_time.slot[slot]++;
}

// part × whole / total for part <= total, without overflow. Totals past 32 bits (a thread
// group that ran for over a year of ticks) give up low bits of part and total alike, which
// keeps their ratio; the product is then split into whole quotient and remainder, each of
// which fits 64 bits. The result never exceeds whole.
u64
ticks_share(u64 part, u64 total, u64 whole)
{
	while (total >> 32) {
		part >>= 1;
		total >>= 1;
	}
	u32 rem;
	const u64 quotient = div_u64_rem(whole, u32(total), &rem);
	return quotient * part + div_u64(u64(rem) * part, u32(total));
}

// Raises *stored to at least value; readers never see it move backwards.
void
cputime_raise_to(u64 *stored, u64 value)
{
	irq_guard irqs;
	if (*stored < value)
		*stored = value;
}

} // namespace

void
cputime_account_tick(task_struct *p, int user_tick)
{
	if (user_tick) {
		charge_user(p);
		return;
	}
	const u32 count = preempt_count();
	if (is_idle_task(p) && (count & (HARDIRQ_MASK | SOFTIRQ_MASK)) == HARDIRQ_OFFSET) {
		// The tick interrupted the idle loop itself.
		cpu_time.slot[rq_nr_iowait() > 0 ? CPUTIME_IOWAIT : CPUTIME_IDLE]++;
		return;
	}
	charge_system(p, count);
}

void
cputime_scale_to_runtime(u64 utime, u64 stime, u64 runtime_ns, u64 *reported_user,
			 u64 *reported_system)
{
	const u64 rt = div_u64(runtime_ns, TICK_NS);
	if (*reported_user + *reported_system >= rt)
		return;
	u64 user, system;
	if (!utime) {
		system = rt;
		user = 0;
	} else if (!stime) {
		user = rt;
		system = 0;
	} else {
		system = ticks_share(stime, utime + stime, rt);
		user = rt - system;
	}
	cputime_raise_to(reported_user, user);
	cputime_raise_to(reported_system, system);
}

namespace {

// Scales totals in ns against the stored reported pair (ns, whole ticks) and raises it.
void
scaled_report(u64 utime, u64 stime, u64 runtime, u64 *reported_utime, u64 *reported_stime)
{
	u64 user = div_u64(*reported_utime, TICK_NS), system = div_u64(*reported_stime, TICK_NS);
	cputime_scale_to_runtime(div_u64(utime, TICK_NS), div_u64(stime, TICK_NS), runtime,
				 &user, &system);
	cputime_raise_to(reported_utime, user * TICK_NS);
	cputime_raise_to(reported_stime, system * TICK_NS);
}

} // namespace

void
group_cputime_sum(task_struct *p, task_cputime *out)
{
	signal_state *sig = p->signal;
	if (!sig) {
		*out = {p->utime, p->stime, task_runtime_ns(p)};
		return;
	}
	// One pass with interrupts off is a consistent snapshot on one processor: no thread
	// can exit or be charged a tick meanwhile.
	irq_guard irqs;
	*out = {sig->dead_utime, sig->dead_stime, sig->dead_runtime};
	task_struct *t;
	list_for_each_entry(t, &sig->thread_head, group_thread_link) {
		out->utime += t->utime;
		out->stime += t->stime;
		out->sum_exec_runtime += task_runtime_ns(t);
	}
}

void
group_cputime_scaled(task_struct *p, u64 *out_user, u64 *out_system)
{
	signal_state *sig = p->signal;
	if (!sig) {
		task_cputime_scaled(p, out_user, out_system);
		return;
	}
	task_cputime sum;
	group_cputime_sum(p, &sum);
	scaled_report(sum.utime, sum.stime, sum.sum_exec_runtime, &sig->reported_utime,
		      &sig->reported_stime);
	*out_user = sig->reported_utime;
	*out_system = sig->reported_stime;
}

void
task_cputime_scaled(task_struct *p, u64 *out_user, u64 *out_system)
{
	scaled_report(p->utime, p->stime, task_runtime_ns(p), &p->prev_utime, &p->prev_stime);
	*out_user = p->prev_utime;
	*out_system = p->prev_stime;
}

} // namespace kernel
