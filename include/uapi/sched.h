// The clone flags as user space passes them to clone and unshare (the low byte is the signal
// the parent receives when the child exits), and the scheduling policies.
#pragma once

#include <kernel/types.h>

namespace kernel {

constexpr u32 CSIGNAL = 0xff;
constexpr u32 CLONE_VM = 0x100;
constexpr u32 CLONE_FS = 0x200;
constexpr u32 CLONE_FILES = 0x400;
constexpr u32 CLONE_SIGHAND = 0x800;
constexpr u32 CLONE_PTRACE = 0x2000;
constexpr u32 CLONE_VFORK = 0x4000;
constexpr u32 CLONE_PARENT = 0x8000;
constexpr u32 CLONE_THREAD = 0x10000;
constexpr u32 CLONE_NEWNS = 0x20000;
constexpr u32 CLONE_SYSVSEM = 0x40000;
constexpr u32 CLONE_SETTLS = 0x80000;
constexpr u32 CLONE_PARENT_SETTID = 0x100000;
constexpr u32 CLONE_CHILD_CLEARTID = 0x200000;
constexpr u32 CLONE_UNTRACED = 0x800000;
constexpr u32 CLONE_CHILD_SETTID = 0x1000000;
constexpr u32 CLONE_NEWUTS = 0x4000000;
constexpr u32 CLONE_NEWIPC = 0x8000000;
constexpr u32 CLONE_NEWUSER = 0x10000000;
constexpr u32 CLONE_NEWPID = 0x20000000;
constexpr u32 CLONE_NEWNET = 0x40000000;
constexpr u32 CLONE_IO = 0x80000000;

// Scheduling policies.
constexpr u32 SCHED_NORMAL = 0;
constexpr u32 SCHED_FIFO = 1;
constexpr u32 SCHED_RR = 2;
constexpr u32 SCHED_BATCH = 3;
constexpr u32 SCHED_IDLE = 5;
constexpr u32 SCHED_DEADLINE = 6;

} // namespace kernel
