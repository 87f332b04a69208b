// Flexible event proportions. The global count and period change together inside a write
// section of the sequence counter with interrupts disabled; fraction readers retry when a
// period advanced under them. A 64-bit count takes two stores here, so every change to one
// runs with interrupts disabled.
#include <lib/env.h>
#include <lib/stats/flex_proportions.h>

namespace kernel {

namespace {

unsigned int
read_sequence_begin(const fprop_totals *p)
{
	unsigned int seq;
	do {
		seq = __atomic_load_n(&p->sequence, __ATOMIC_ACQUIRE);
	} while (seq & 1);
	return seq;
}

bool
read_sequence_retry(const fprop_totals *p, unsigned int seq)
{
	return __atomic_load_n(&p->sequence, __ATOMIC_ACQUIRE) != seq;
}

void
write_sequence_step(fprop_totals *p)
{
	__atomic_store_n(&p->sequence, p->sequence + 1, __ATOMIC_RELEASE);
}

s64
read_events(const s64 *events)
{
	irq_guard guard;
	return *events;
}

unsigned long
positive(s64 v)
{
	return v > 0 ? static_cast<unsigned long>(v) : 0;
}

} // namespace

int
fprop_global_setup(fprop_totals *p)
{
	p->events = 1;
	p->period = 0;
	p->sequence = 0;
	return 0;
}

bool
fprop_period_advance(fprop_totals *p, int periods)
{
	irq_guard guard;
	s64 events = p->events;
	if (events <= 1)
		return false;

	write_sequence_step(p);
	// Subtract the aged part rather than store the result, keeping concurrent counts.
	if (periods < 64)
		events -= events >> periods;
	p->events -= events;
	p->period += static_cast<unsigned int>(periods);
	write_sequence_step(p);
	return true;
}

void
fprop_period_catch_up(fprop_totals *p, fprop_share *pl)
{
	unsigned int period = p->period;
	if (pl->period == period)
		return;
	irq_guard guard;
	unsigned int missed = period - pl->period;
	if (missed < 32)
		pl->events >>= missed;
	else
		pl->events = 0;
	pl->period = period;
}

void
fprop_fraction_percpu_get(fprop_totals *p, fprop_share *pl, unsigned long *numerator,
	unsigned long *denominator)
{
	unsigned long num, den;
	unsigned int seq;
	do {
		seq = read_sequence_begin(p);
		fprop_period_catch_up(p, pl);
		num = positive(read_events(&pl->events));
		den = positive(read_events(&p->events));
	} while (read_sequence_retry(p, seq));

	// A fraction never exceeds 1, and never divides by zero.
	if (den <= num)
		den = num ? num : 1;
	*denominator = den;
	*numerator = num;
}

void
fprop_inc_percpu_capped(fprop_totals *p, fprop_share *pl, int max_frac)
{
	if (max_frac < FPROP_FRAC_BASE) {
		unsigned long numerator, denominator;
		fprop_fraction_percpu_get(p, pl, &numerator, &denominator);
		if (numerator > ((static_cast<u64>(denominator) * static_cast<u64>(max_frac)) >>
				 FPROP_FRAC_SHIFT))
			return;
	} else {
		fprop_period_catch_up(p, pl);
	}
	irq_guard guard;
	pl->events++;
	p->events++;
}

} // namespace kernel
