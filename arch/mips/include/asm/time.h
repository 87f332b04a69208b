// The processor's count/compare timer as the system's clock-event device and clock source,
// and the start-up step that registers them.
#pragma once

namespace kernel {

// Count register frequency in Hz, set by the board's clock set-up (half the system clock).
extern unsigned long count_frequency;

// Start-up step: the board's clocks, then the clock event and the clock source; 0, or
// -ENXIO when the processor has no usable count/compare timer.
int timer_hardware_setup();
// 0 or -ENXIO (no Count register, frequency 0, or the timer does not interrupt).
int count_clockevent_init();
int count_clocksource_init();

// The battery-backed clock's write hook: nothing to write on this board; 0.
int persistent_clock_update(unsigned long seconds);

} // namespace kernel
