// The lock-debugging switch: on until something makes lock reports untrustworthy (an oops,
// a panic, a taint that leaves locks in an unknown state).
#pragma once

namespace kernel {

// The lock checks report only while this is set.
extern bool debug_locks;

// Turns lock debugging off; returns 1 when it was on, else 0.
int debug_locks_off();

} // namespace kernel
