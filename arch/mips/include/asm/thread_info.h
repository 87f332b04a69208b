// The record at the base of every 8 KB kernel stack. Register gp points at the current
// task's record while kernel code runs; the entry assembly reaches its fields by offset.
#pragma once

#include <stddef.h>

#include <kernel/types.h>

namespace kernel {

struct task_struct;
struct exception_frame;

constexpr size_t thread_size = 8192;
// An entry from user mode builds its frame this far below the end of the stack.
constexpr size_t stack_top_reserve = 32;

// The state an interrupted system call needs to be restarted.
struct restart_record {
	long (*fn)(restart_record *);
	u32 args[6];
};

struct thread_info {
	task_struct *task;
	void *exec_domain;
	u32 flags;		// thread_flags
	u32 tls;		// the user thread pointer
	u32 cpu;
	s32 preempt_count;	// hard-interrupt nesting in units of 0x10000
	u32 addr_limit;		// 0x80000000 for user tasks, 0 for kernel threads
	restart_record restart;
	exception_frame *regs;	// the innermost interrupt's frame
};
static_assert(offsetof(thread_info, flags) == 8);
static_assert(offsetof(thread_info, preempt_count) == 20);
static_assert(offsetof(thread_info, addr_limit) == 24);
static_assert(sizeof(thread_info) == 60);

// The boot task's stack, with its thread information at the base.
union thread_union {
	thread_info info;
	u32 stack[thread_size / sizeof(u32)];
};

extern "C" thread_union init_thread_union;

// The same read in line. gp is bound to the variable, so a field is loaded straight off gp
// (one instruction); the empty statement tells the compiler that gp holds the value. gp
// stays the same for the whole of a function's run, which runs on one task's stack.
inline thread_info *
gp_thread_info()
{
	register thread_info *ti asm("$28");
	__asm__("" : "=r"(ti));
	return ti;
}

// The running task's record, from gp.
inline thread_info *
current_thread_info()
{
	return gp_thread_info();
}

extern "C" u32 entry_kernel_sp;

} // namespace kernel
