// The requests, options and events of ptrace(2) as o32 user space sees them.
#pragma once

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

// PTRACE_PEEKSIGINFO's request: nr entries from position off of the thread's queue, or of
// the process's with PTRACE_PEEKSIGINFO_SHARED in flags.
struct peeksiginfo_args {
	u64 off;
	u32 flags;
	s32 nr;
};
static_assert(sizeof(peeksiginfo_args) == 16);
constexpr u32 PTRACE_PEEKSIGINFO_SHARED = 1;

// Options and events.
constexpr u32 PTRACE_O_TRACESYSGOOD = 0x1;
constexpr u32 PTRACE_O_TRACEFORK = 0x2;
constexpr u32 PTRACE_O_TRACEVFORK = 0x4;
constexpr u32 PTRACE_O_TRACECLONE = 0x8;
constexpr u32 PTRACE_O_TRACEEXEC = 0x10;
constexpr u32 PTRACE_O_TRACEVFORKDONE = 0x20;
constexpr u32 PTRACE_O_TRACEEXIT = 0x40;
constexpr u32 PTRACE_O_EXITKILL = 0x100000;
constexpr u32 PTRACE_O_MASK = 0x001000ff;
constexpr int PTRACE_EVENT_FORK = 1;
constexpr int PTRACE_EVENT_VFORK = 2;
constexpr int PTRACE_EVENT_CLONE = 3;
constexpr int PTRACE_EVENT_EXEC = 4;
constexpr int PTRACE_EVENT_VFORK_DONE = 5;
constexpr int PTRACE_EVENT_EXIT = 6;
constexpr int PTRACE_EVENT_STOP = 128;

} // namespace kernel
