// The tick counter: HZ ticks per second, wrapping; compare ticks with time_after.
#pragma once

namespace kernel {

constexpr unsigned long HZ = 100;

extern volatile unsigned long jiffies;

// Whether tick a lies after tick b, across a wrap of the counter.
constexpr bool
time_after(unsigned long a, unsigned long b)
{
	return static_cast<long>(b - a) < 0;
}

} // namespace kernel
