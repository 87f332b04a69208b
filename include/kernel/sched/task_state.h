// The task states of a task record's run_state and the forward name of the record, for code
// that sleeps, wakes or names tasks without reaching into them.
#pragma once

// get_current(): the running task (null before the scheduler gives the boot context its
// record), from the architecture.
#include <asm/current.h>

namespace kernel {

struct task_struct;

// Task states (run_state); several may be combined.
constexpr long TASK_RUNNING = 0;
constexpr long TASK_INTERRUPTIBLE = 1;
constexpr long TASK_UNINTERRUPTIBLE = 2;
constexpr long TASK_STOPPED = 4;
constexpr long TASK_TRACED = 8;
constexpr long EXIT_DEAD = 16;
constexpr long EXIT_ZOMBIE = 32;
constexpr long TASK_DEAD = 64;
constexpr long TASK_WAKEKILL = 128;	// a fatal signal ends the sleep
constexpr long TASK_WAKING = 256;
constexpr long TASK_PARKED = 512;
constexpr long TASK_KILLABLE = TASK_WAKEKILL | TASK_UNINTERRUPTIBLE;

} // namespace kernel
