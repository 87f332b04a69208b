// Busy-wait delays. One turn of the loop costs the same on every call, so a wait is its
// length in turns: the calibrated turns per tick (the processor record's delay value, 0 until
// start-up copies it there, so early delays return at once) scaled by a 32 x 64-bit multiply.
#include <asm/cpu_data.h>
#include <asm/delay.h>

namespace kernel {

namespace {

// 2^32 / 10^6 and 2^32 / 10^9, rounded up, times 100 ticks per second.
constexpr u64 usecs_scale = 4295ull * 100, nsecs_scale = 5ull * 100;

} // namespace

void
__delay(unsigned long count)
{
	__asm__ volatile(".set push\n\t.set noreorder\n"
			 "1:\tbnez %0, 1b\n\t"
			 "addiu %0, %0, -1\n\t"
			 ".set pop"
			 : "+r"(count));
}

void
__udelay(unsigned long microseconds)
{
	__delay(u32((u64(microseconds) * usecs_scale * cpu_data[0].udelay_val) >> 32));
}

void
__ndelay(unsigned long nanoseconds)
{
	__delay(u32((u64(nanoseconds) * nsecs_scale * cpu_data[0].udelay_val) >> 32));
}

} // namespace kernel
