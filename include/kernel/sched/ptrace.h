// Process tracing: the access rule tracing and /proc share, attaching and detaching, the
// requests common to all architectures, and what becomes of tracees when their tracer exits.
// Links and trace_flags change with interrupts disabled (the task-list lock of this build).
#pragma once

#include <kernel/sched/fork.h>
#include <kernel/sched/task_state.h>
#include <kernel/types.h>
#include <uapi/ptrace.h>

namespace kernel {

// trace_flags bits.
constexpr u32 PT_PTRACED = 0x1;
constexpr u32 PT_PTRACE_CAP = 0x4;
constexpr u32 PT_TRACESYSGOOD = 0x8;	// option 0x1 shifted by PT_OPT_FLAG_SHIFT
constexpr u32 PT_SEIZED = 0x10000;
constexpr u32 PT_OPT_FLAG_SHIFT = 3;
constexpr u32 PT_EXITKILL = 0x100000u << PT_OPT_FLAG_SHIFT;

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
