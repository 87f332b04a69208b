// The lock-debugging switch: on until something makes lock reports untrustworthy (an oops,
// a panic, a taint that leaves locks in an unknown state).
#pragma once

#include <lib/lock_checks.h>

namespace kernel {

// debug_locks, the switch itself, is the lock checks' (lib/lock_checks.h).

// Turns lock debugging off; returns 1 when it was on, else 0.
int debug_locks_off();

} // namespace kernel
