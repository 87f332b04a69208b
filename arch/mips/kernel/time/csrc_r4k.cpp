// The Count register as the clock source "MIPS": 32 bits, counting continuously at half the
// system clock, rated 200 plus its frequency in tens of megahertz.
#include <asm/cpu_data.h>
#include <asm/mipsregs.h>
#include <asm/time.h>
#include <kernel/errno.h>
#include <kernel/time/clocksource.h>
#include <lib/compiler.h>

namespace kernel {

namespace {

u64
count_clocksource_read(clocksource *)
{
	return read_c0_count();
}

clocksource count_clocksource = {
	.read = count_clocksource_read,
	.mask = 0xffffffff,
	.mult = 0,
	.shift = 0,
	.max_idle_time_ns = 0,
	.max_adjust = 0,
	.name = "MIPS",
	.list = {nullptr, nullptr},
	.rating = 0,
	.enable = nullptr,
	.disable = nullptr,
	.flags = CLOCK_SOURCE_IS_CONTINUOUS,
	.suspend = nullptr,
	.resume = nullptr,
	.owner = nullptr,
};

} // namespace

__init int
count_clocksource_init()
{
	if (!cpu_has(cpu_option::counter) || !count_frequency)
		return -ENXIO;
	count_clocksource.rating = 200 + static_cast<int>(count_frequency / 10000000);
	return __clocksource_register_scale(&count_clocksource, 1,
					    static_cast<u32>(count_frequency));
}

} // namespace kernel
