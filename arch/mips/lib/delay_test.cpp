// Delay lengths measured with the Count register, which advances once every two processor
// cycles on this core.
#include <asm/cpu_data.h>
#include <asm/delay.h>
#include <asm/mipsregs.h>
#include <kernel/ktest.h>

namespace kernel {

namespace {

u32
count_ticks_of_udelay(u32 microseconds)
{
	u32 start = read_c0_count();
	__udelay(microseconds);
	return read_c0_count() - start;
}

KTEST(delay, waits_no_time_before_calibration)
{
	u32 saved = cpu_data[0].udelay_val;
	cpu_data[0].udelay_val = 0;
	KTEST_EXPECT(count_ticks_of_udelay(1000) < 40);
	cpu_data[0].udelay_val = saved;
}

KTEST(delay, microseconds_scale_the_loops_per_tick)
{
	u32 saved = cpu_data[0].udelay_val;
	// 4096 turns per 10 ms tick: 1000 us is 409 turns of two instructions, one Count tick
	// each.
	cpu_data[0].udelay_val = 4096;
	u32 ticks = count_ticks_of_udelay(1000);
	KTEST_EXPECT(ticks >= 409 && ticks < 409 + 40);
	cpu_data[0].udelay_val = saved;
}

} // namespace

} // namespace kernel
