// Flexible event proportions: which share of recent events each contributor caused, with
// all counts halved (or more) per elapsed period. Fractions are in 1024ths.
#pragma once

#include <lib/types.h>

namespace kernel {

constexpr int FPROP_FRAC_SHIFT = 10;
constexpr int FPROP_FRAC_BASE = 1 << FPROP_FRAC_SHIFT;

struct fprop_totals {
	s64 events;		// starts at 1, so no fraction divides by zero
	unsigned int period;
	unsigned int sequence;	// odd while the period advances; readers retry on a change
};

// A zero-filled share is a valid contributor with no events.
struct fprop_share {
	s64 events;
	unsigned int period;	// up to which events have been aged
};

int fprop_global_setup(fprop_totals *p);
bool fprop_period_advance(fprop_totals *p, int periods);
void fprop_period_catch_up(fprop_totals *p, fprop_share *pl);
void fprop_fraction_percpu_get(fprop_totals *p, fprop_share *pl, unsigned long *numerator,
	unsigned long *denominator);
void fprop_inc_percpu_capped(fprop_totals *p, fprop_share *pl, int max_frac);

} // namespace kernel
