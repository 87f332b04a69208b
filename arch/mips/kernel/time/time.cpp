// The processor timer's start-up: the board's clock rates, then the count/compare clock
// event (the tick) and the Count clock source; and the battery-backed clock hooks, which
// have nothing to drive on this board.
#include <asm/setup.h>
#include <asm/time.h>
#include <kernel/errno.h>
#include <lib/compiler.h>

namespace kernel {

__init int
timer_hardware_setup()
{
	board_time_setup();
	if (count_clockevent_init())
		return -ENXIO;
	return count_clocksource_init();
}

int
persistent_clock_update(unsigned long)
{
	return 0;
}

} // namespace kernel
