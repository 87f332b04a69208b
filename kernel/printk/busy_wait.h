// The log's and the panic path's busy wait, for when nothing else may run.
#pragma once

#include <kernel/time/delay.h>

namespace kernel {

// Busy waits in 1 ms steps.
inline void
busy_wait_ms(unsigned long ms)
{
	while (ms--)
		__udelay(1000);
}

} // namespace kernel
