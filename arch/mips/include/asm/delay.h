// Busy-wait delays, scaled by the calibrated loops per tick kept in the processor record.
#pragma once

#include <kernel/time/delay.h>
#include <kernel/types.h>

namespace kernel {

// Runs the two-instruction delay loop count + 1 times.
void __delay(unsigned long count);
void __ndelay(unsigned long nanoseconds);

} // namespace kernel
