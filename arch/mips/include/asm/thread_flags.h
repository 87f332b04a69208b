// The bits of thread_info's flags word that the exception return path, the system-call path
// and the signal code test, and the masks the return path checks in one instruction.
#pragma once

#include <kernel/types.h>

namespace kernel::thread_flag {

constexpr u32 sigpending = 1u << 1;	// a signal is pending
constexpr u32 need_resched = 1u << 2;	// the scheduler asked for the processor
constexpr u32 syscall_audit = 1u << 3;	// reserved for further system-call exit work
constexpr u32 secure_computing = 1u << 4;	// joins the trace bits on system-call entry
constexpr u32 notify_resume = 1u << 5;	// work to run before the return to user mode
constexpr u32 restore_sigmask = 1u << 9;	// put saved_sigmask back after the signal frame
constexpr u32 used_fpu = 1u << 16;	// the FPU context is in use
constexpr u32 memory_victim = 1u << 18;	// the OOM killer's victim: may use the reserves to exit
constexpr u32 syscall_tracepoint = 1u << 19;
constexpr u32 fix_unaligned = 1u << 20;	// misaligned user accesses are emulated
constexpr u32 watch_armed = 1u << 25;	// the task has armed watch points
constexpr u32 nohz_work = 1u << 26;
constexpr u32 fpu_32bit_registers = 1u << 27;
constexpr u32 syscall_trace = 1u << 31;	// the task is traced by ptrace

// What the return to user mode must serve first, what a system-call return must serve,
// and which of those report the exit to a tracer.
constexpr u32 user_return_work = sigpending | need_resched | notify_resume;
constexpr u32 syscall_return_work = sigpending | need_resched | syscall_audit | notify_resume |
				    syscall_tracepoint | nohz_work | syscall_trace;
constexpr u32 syscall_exit_trace = syscall_audit | syscall_tracepoint | nohz_work | syscall_trace;
static_assert(user_return_work == 0x26);
static_assert(syscall_return_work == 0x8408002e);
static_assert(syscall_exit_trace == 0x84080008);

} // namespace kernel::thread_flag
