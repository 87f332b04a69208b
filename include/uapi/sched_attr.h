// The records of the scheduling-policy system calls as user space passes them: the
// attributes record of sched_setattr/sched_getattr (48 bytes, little-endian), the one-word
// parameter record of the older calls, and the reset-on-fork flags. Shared by the kernel and
// the test programs.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct sched_attr {
	u32 size;		// of the record as the caller knows it
	u32 sched_policy;
	u64 sched_flags;	// SCHED_FLAG_RESET_ON_FORK only
	s32 sched_nice;		// normal and batch policies
	u32 sched_priority;	// FIFO and RR: 1..99
	u64 sched_runtime;	// deadline: ns
	u64 sched_deadline;
	u64 sched_period;	// 0: equal to the deadline
};
static_assert(sizeof(sched_attr) == 48);
static_assert(__builtin_offsetof(sched_attr, sched_nice) == 16);
static_assert(__builtin_offsetof(sched_attr, sched_runtime) == 24);
static_assert(__builtin_offsetof(sched_attr, sched_period) == 40);

constexpr u32 SCHED_ATTR_SIZE_VER0 = 48;
constexpr u32 SCHED_ATTR_SIZE_MAX = 4096;	// a page: the most a caller may pass

struct sched_param {
	s32 sched_priority;
};
static_assert(sizeof(sched_param) == 4);

// On the policy word of the older calls and of sched_getscheduler's result.
constexpr u32 SCHED_RESET_ON_FORK = 0x40000000;
// In sched_attr.sched_flags.
constexpr u64 SCHED_FLAG_RESET_ON_FORK = 0x1;

} // namespace kernel
