// Delay-loop calibration: a coarse search for the largest multiple of 4096 turns that fits in
// one tick, then a binary refinement that keeps each added step only when no tick passed
// while it ran. Needs the tick running and nothing else on the processor.
#include <asm/delay.h>
#include <kernel/init/init_options.h>
#include <kernel/printk/printk.h>
#include <kernel/time/calibrate.h>
#include <kernel/time/jiffies.h>
#include <lib/compiler.h>

namespace kernel {

unsigned long loops_per_jiffy = 4096;
unsigned long delay_cpu_lpj;

namespace {

constexpr unsigned long coarse_unit = 4096;

// Returns at the start of a tick, so a measurement that follows has the whole tick.
__init unsigned long
tick_start_wait()
{
	unsigned long now = jiffies;
	while (jiffies == now)
		;
	return jiffies;
}

struct coarse_estimate {
	unsigned long base;	// turns known to fit in a tick
	unsigned long step;	// the size of the last trial
};

coarse_estimate
coarse_search()
{
	unsigned long band = 0, trials_in_band = 0, trials = 0;
	unsigned long start = tick_start_wait();
	while (jiffies == start) {
		if (++trials_in_band == 1ul << band) {
			band++;
			trials_in_band = 0;
		}
		__delay(coarse_unit * band);
		trials += band;
	}
	trials -= band;
	return {coarse_unit * trials, coarse_unit * band};
}

// Adds each halving step that still fits in a tick; *step ends as the last step tried.
unsigned long
fine_search(unsigned long base, unsigned long *step)
{
	unsigned long lpj = base;
	while (*step > base >> 8) {
		unsigned long start = tick_start_wait();
		__delay(lpj + *step);
		if (jiffies == start)
			lpj += *step;
		*step >>= 1;
	}
	return lpj;
}

unsigned long
delay_measure()
{
	coarse_estimate est = coarse_search();
	for (;;) {
		unsigned long step = est.step;
		unsigned long lpj = fine_search(est.base, &step);
		// Every step was kept: the coarse estimate was far too small, so search again
		// from here with wider steps.
		if (lpj + 2 * step != est.base + 2 * est.step)
			return lpj;
		est.base = lpj;
		est.step *= 4;
	}
}

} // namespace

// This board has no known value: its clock is strapped, so the loop is measured.
unsigned long
delay_calibrate_known_hook()
{
	return 0;
}

void
delay_calibrate_done_hook()
{
}

__init void
delay_calibrate()
{
	unsigned long lpj;
	if (preset_lpj) {
		lpj = preset_lpj;
		printk(KERN_INFO "Calibrating delay loop (skipped) preset value.. ");
	} else if ((lpj = delay_calibrate_known_hook()) == 0) {
		printk(KERN_INFO "Calibrating delay loop... ");
		lpj = delay_measure();
	}
	delay_cpu_lpj = lpj;
	printk("%lu.%02lu BogoMIPS (lpj=%lu)\n", lpj / 5000, (lpj / 50) % 100, lpj);
	loops_per_jiffy = lpj;
	delay_calibrate_done_hook();
}

} // namespace kernel
