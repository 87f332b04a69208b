// The task record, as far as the address-space code needs it: the task's address space,
// the one whose page tables are loaded, the per-thread cache of found areas, and the few
// attributes the mapping paths read (flags, personality, resource limits). The scheduler
// and process code extend it.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct mm_struct;
struct vm_area_struct;

// Task flag bits (task_flags).
constexpr u32 TF_KTHREAD = 0x200000;	// a kernel thread; the boot task carries it
constexpr u32 TF_RANDOMIZE = 0x400000;	// exec gave the task a randomised layout

// Personality bits the memory code reads.
constexpr u32 PER_READ_IMPLIES_EXEC = 0x0400000;
constexpr u32 PER_ADDR_COMPAT_LAYOUT = 0x0200000;

// Resource-limit indices of the MIPS o32 numbering that the address-space code reads.
constexpr unsigned RLIMIT_DATA = 2;
constexpr unsigned RLIMIT_STACK = 3;
constexpr unsigned RLIMIT_AS = 6;
constexpr unsigned RLIMIT_MEMLOCK = 9;
constexpr unsigned RLIMIT_COUNT = 16;
constexpr u32 RLIM_INFINITY = 0x7fffffff;

struct task_rlimit {
	u32 cur;
	u32 max;
};

constexpr unsigned AREA_CACHE_SLOTS = 4;

struct task_struct {
	u32 task_flags;
	u32 personality;
	char comm[16];
	// The address space: null for a kernel thread. mm_in_use is the one whose page tables
	// are loaded; a kernel thread borrows the previous task's.
	mm_struct *mm;
	mm_struct *mm_in_use;
	// The areas this thread found last, valid while area_cache_seq equals the address
	// space's (mm_struct::area_cache_seq). Slot of an address: (address >> 12) & 3.
	u32 area_cache_seq;
	vm_area_struct *area_cache[AREA_CACHE_SLOTS];
	task_rlimit rlim[RLIMIT_COUNT];
};

// The boot task: "swapper", a kernel thread using the kernel's own address space.
extern task_struct init_task;

task_struct *get_current();

// The soft limit of a resource of the current task (RLIM_INFINITY when there is no task).
[[nodiscard]] u32 current_rlimit(unsigned resource);

} // namespace kernel
