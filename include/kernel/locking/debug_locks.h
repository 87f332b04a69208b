// The lock-debugging switch: on until something makes lock reports untrustworthy.
#pragma once

namespace kernel {

// Turns lock debugging off; returns 1 when it was on, else 0.
int debug_locks_off();

} // namespace kernel
