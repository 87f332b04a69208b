// Process tracing: the access rule tracing and /proc share, attaching and detaching, the
// requests common to all architectures, and what becomes of tracees when their tracer exits.
// Links and trace_flags change with interrupts disabled (the task-list lock of this build).
#pragma once

#include <kernel/fork.h>
#include <kernel/task_state.h>
#include <kernel/types.h>

namespace kernel {

// Requests (o32 numbers).
constexpr long PTRACE_TRACEME = 0;
constexpr long PTRACE_PEEKTEXT = 1;
constexpr long PTRACE_PEEKDATA = 2;
constexpr long PTRACE_PEEKUSR = 3;
constexpr long PTRACE_POKETEXT = 4;
constexpr long PTRACE_POKEDATA = 5;
constexpr long PTRACE_POKEUSR = 6;
constexpr long PTRACE_CONT = 7;
constexpr long PTRACE_KILL = 8;
constexpr long PTRACE_SINGLESTEP = 9;
constexpr long PTRACE_GETREGS = 12;
constexpr long PTRACE_SETREGS = 13;
constexpr long PTRACE_GETFPREGS = 14;
constexpr long PTRACE_SETFPREGS = 15;
constexpr long PTRACE_ATTACH = 16;
constexpr long PTRACE_DETACH = 17;
constexpr long PTRACE_OLDSETOPTIONS = 21;
constexpr long PTRACE_SYSCALL = 24;
constexpr long PTRACE_GET_THREAD_AREA = 25;
constexpr long PTRACE_GET_WATCH_REGS = 0xd0;
constexpr long PTRACE_SET_WATCH_REGS = 0xd1;
constexpr long PTRACE_SETOPTIONS = 0x4200;
constexpr long PTRACE_GETEVENTMSG = 0x4201;
constexpr long PTRACE_GETSIGINFO = 0x4202;
constexpr long PTRACE_SETSIGINFO = 0x4203;
constexpr long PTRACE_GETREGSET = 0x4204;
constexpr long PTRACE_SETREGSET = 0x4205;
constexpr long PTRACE_SEIZE = 0x4206;
constexpr long PTRACE_INTERRUPT = 0x4207;
constexpr long PTRACE_LISTEN = 0x4208;
constexpr long PTRACE_PEEKSIGINFO = 0x4209;
constexpr long PTRACE_GETSIGMASK = 0x420a;
constexpr long PTRACE_SETSIGMASK = 0x420b;

// trace_flags bits.
constexpr u32 PT_PTRACED = 0x1;
constexpr u32 PT_PTRACE_CAP = 0x4;
constexpr u32 PT_TRACESYSGOOD = 0x8;	// option 0x1 shifted by PT_OPT_FLAG_SHIFT
constexpr u32 PT_SEIZED = 0x10000;
constexpr u32 PT_OPT_FLAG_SHIFT = 3;
constexpr u32 PT_EXITKILL = 0x100000u << PT_OPT_FLAG_SHIFT;

// Options and events.
constexpr u32 PTRACE_O_TRACESYSGOOD = 0x1;
constexpr u32 PTRACE_O_EXITKILL = 0x100000;
constexpr u32 PTRACE_O_MASK = 0x001000ff;
// Events 1, 2, 3 and 5 (fork, vfork, clone, vfork-done) are fork.h's.
constexpr int PTRACE_EVENT_EXEC = 4;
constexpr int PTRACE_EVENT_EXIT = 6;
constexpr int PTRACE_EVENT_STOP = 128;

// Whether the current task may access task in mode (PTRACE_MODE_* of capability.h).
[[nodiscard]] bool ptrace_access_allowed(task_struct *task, u32 mode);
// The access rule itself: 0 or -EPERM.
[[nodiscard]] int ptrace_access_check(task_struct *task, u32 mode);

// Makes tracer the tracee's signal_parent and puts it at the head of the tracer's tracees.
void ptrace_link(task_struct *tracee, task_struct *tracer);
// Ends the tracing of tracee; it must be traced. Interrupts disabled.
void ptrace_unlink_tracee(task_struct *tracee);
// Fork: sets up the child's tracing state. trace says whether it inherits the parent's
// tracer (CLONE_PTRACE or a reported event while the parent is traced).
void ptrace_init_task(task_struct *child, bool trace);
// Tracer exit, interrupts disabled: detaches every tracee and releases the dead ones.
void ptrace_exit_tracer(task_struct *tracer);

// The requests the architecture does not handle itself.
[[nodiscard]] long ptrace_request_generic(task_struct *child, long request, u32 addr, u32 data);
// The architecture's request handler; passes what it does not know to the generic one.
[[nodiscard]] long ptrace_arch_request(task_struct *child, long request, u32 addr, u32 data);
// A detached task drops its architecture debug state.
void ptrace_arch_disable(task_struct *child);

// One word of another task's memory: the bytes transferred (4 on success).
[[nodiscard]] int ptrace_access_vm(task_struct *child, u32 addr, void *buf, int len, bool write);

[[nodiscard]] long sys_ptrace(long request, long pid, u32 addr, u32 data);

} // namespace kernel
