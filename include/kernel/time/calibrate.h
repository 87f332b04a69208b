// The busy-wait loop's calibration against the tick: how many turns of __delay pass in one
// jiffy on this processor.
#pragma once

namespace kernel {

// Turns per tick; 4096 until calibrated.
extern unsigned long loops_per_jiffy;
// The boot processor's calibrated value.
extern unsigned long delay_cpu_lpj;

// A value the board knows without measuring (0: measure), and a hook run after calibration.
unsigned long delay_calibrate_known_hook();
void delay_calibrate_done_hook();

// Measures (or takes "lpj=") once, at start-up, with interrupts on and the tick running.
void delay_calibrate();

} // namespace kernel
