// Which context the processor runs in, as the preemption count records it.
#pragma once

#include <kernel/sched/preempt.h>

// SOFTIRQ_COUNT_MASK and in_interrupt are the library's environment (lib/env.h).
