// Signals as user space sees them on MIPS o32: the signal numbers, the action flags, the
// records of sigaction, sigaltstack and the signal information, and the codes that say where
// a signal came from. Shared by the kernel and the project's own test programs.
#pragma once

#include <stddef.h>

#include <kernel/types.h>

namespace kernel {

// MIPS numbering. 1-31 are the classic signals, 32-128 the real-time ones.
constexpr int SIGHUP = 1, SIGINT = 2, SIGQUIT = 3, SIGILL = 4, SIGTRAP = 5, SIGABRT = 6,
	      SIGEMT = 7, SIGFPE = 8, SIGKILL = 9, SIGBUS = 10, SIGSEGV = 11, SIGSYS = 12,
	      SIGPIPE = 13, SIGALRM = 14, SIGTERM = 15, SIGUSR1 = 16, SIGUSR2 = 17, SIGCHLD = 18,
	      SIGPWR = 19, SIGWINCH = 20, SIGURG = 21, SIGIO = 22, SIGSTOP = 23, SIGTSTP = 24,
	      SIGCONT = 25, SIGTTIN = 26, SIGTTOU = 27, SIGVTALRM = 28, SIGPROF = 29, SIGXCPU = 30,
	      SIGXFSZ = 31;
constexpr int SIGRTMIN = 32;
constexpr int SIGNAL_MAX = 128;

// Handler values of an action.
constexpr u32 SIG_DFL = 0, SIG_IGN = 1;

// Action flags.
constexpr u32 SA_NOCLDSTOP = 0x00000001;
constexpr u32 SA_SIGINFO = 0x00000008;
constexpr u32 SA_NOCLDWAIT = 0x00010000;
constexpr u32 SA_ONSTACK = 0x08000000;
constexpr u32 SA_RESTART = 0x10000000;
constexpr u32 SA_NODEFER = 0x40000000;
constexpr u32 SA_RESETHAND = 0x80000000;

// sigprocmask's "how".
constexpr int SIG_BLOCK = 1, SIG_UNBLOCK = 2, SIG_SETMASK = 3;

// The alternate stack.
constexpr int SS_ONSTACK = 1, SS_DISABLE = 2;
constexpr u32 MINSIGSTKSZ = 2048;

// The size of a signal set as the rt_ calls take it.
constexpr u32 SIGSET_BYTES = 16;

// A signal set: bit (n - 1) of word (n - 1) / 32 stands for signal n.
struct user_sigset {
	u32 sig[4];
};
static_assert(sizeof(user_sigset) == 16);

// rt_sigaction's record: flags, handler, the mask blocked while the handler runs.
struct user_sigaction {
	u32 flags;
	u32 handler;
	user_sigset mask;
};
static_assert(sizeof(user_sigaction) == 24);
static_assert(offsetof(user_sigaction, mask) == 8);

// sigaltstack's record.
struct user_stack {
	u32 base;
	u32 size;
	s32 flags;
};
static_assert(sizeof(user_stack) == 12);

// The signal information: the MIPS order puts the code before the error number.
struct siginfo {
	s32 signo;
	s32 code;
	s32 error;
	union {
		u32 words[29];
		struct {
			s32 pid;
			u32 uid;
		} kill;
		struct {
			s32 tid;
			s32 overrun;
			u32 value;
			s32 sys_private;	// nonzero: the POSIX timer re-arms at dequeue
		} timer;
		struct {
			s32 pid;
			u32 uid;
			u32 value;
		} rt;
		struct {
			s32 pid;
			u32 uid;
			s32 status;
			s32 utime;
			s32 stime;
		} child;
		struct {
			u32 addr;
			s16 addr_lsb;
		} fault;
		struct {
			s32 band;
			s32 fd;
		} poll;
		struct {
			u32 call_addr;
			s32 syscall;
			u32 arch;
		} sys;
	};
};
static_assert(sizeof(siginfo) == 128);
static_assert(offsetof(siginfo, kill) == 12);

// Codes (user space sees the low 16 bits; the kernel keeps a class in the high 16).
constexpr s32 SI_USER = 0;
constexpr s32 SI_KERNEL = 0x80;
constexpr s32 SI_QUEUE = -1;
constexpr s32 SI_TIMER = -3;
constexpr s32 SI_MESGQ = -4;
constexpr s32 SI_ASYNCIO = -2;
constexpr s32 SI_TKILL = -6;

// The class of a kernel-generated code and the codes of each class.
enum siginfo_class : s32 {
	SIGINFO_CLASS_KILL = 0,
	SIGINFO_CLASS_TIMER = 1,
	SIGINFO_CLASS_POLL = 2,
	SIGINFO_CLASS_FAULT = 3,
	SIGINFO_CLASS_CHILD = 4,
	SIGINFO_CLASS_RT = 5,
	SIGINFO_CLASS_MESGQ = 6,
	SIGINFO_CLASS_SYS = 7,
};
constexpr s32
siginfo_code(siginfo_class cls, s32 value)
{
	return s32(u32(cls) << 16) | (value & 0xffff);
}
// The code as the siginfo user space reads carries it: the low 16 bits, sign-extended.
constexpr s32
siginfo_user_code(s32 code)
{
	return s32(s16(code & 0xffff));
}
constexpr s32 SIGINFO_TIMER_CODE = siginfo_code(SIGINFO_CLASS_TIMER, SI_TIMER);
static_assert(SIGINFO_TIMER_CODE == 0x1fffd);

// Child codes.
constexpr s32 CLD_EXITED = siginfo_code(SIGINFO_CLASS_CHILD, 1);
constexpr s32 CLD_KILLED = siginfo_code(SIGINFO_CLASS_CHILD, 2);
constexpr s32 CLD_DUMPED = siginfo_code(SIGINFO_CLASS_CHILD, 3);
constexpr s32 CLD_TRAPPED = siginfo_code(SIGINFO_CLASS_CHILD, 4);
constexpr s32 CLD_STOPPED = siginfo_code(SIGINFO_CLASS_CHILD, 5);
constexpr s32 CLD_CONTINUED = siginfo_code(SIGINFO_CLASS_CHILD, 6);

// Fault codes.
constexpr s32 SEGV_MAPERR = siginfo_code(SIGINFO_CLASS_FAULT, 1);
constexpr s32 SEGV_ACCERR = siginfo_code(SIGINFO_CLASS_FAULT, 2);
constexpr s32 BUS_ADRALN = siginfo_code(SIGINFO_CLASS_FAULT, 1);
constexpr s32 BUS_ADRERR = siginfo_code(SIGINFO_CLASS_FAULT, 2);
constexpr s32 BUS_OBJERR = siginfo_code(SIGINFO_CLASS_FAULT, 3);
constexpr s32 ILL_ILLOPC = siginfo_code(SIGINFO_CLASS_FAULT, 1);
constexpr s32 ILL_PRVREG = siginfo_code(SIGINFO_CLASS_FAULT, 6);
constexpr s32 TRAP_BRKPT = siginfo_code(SIGINFO_CLASS_FAULT, 1);
constexpr s32 FPE_INTDIV = siginfo_code(SIGINFO_CLASS_FAULT, 1);
constexpr s32 FPE_INTOVF = siginfo_code(SIGINFO_CLASS_FAULT, 2);
constexpr s32 FPE_FLTDIV = siginfo_code(SIGINFO_CLASS_FAULT, 3);
constexpr s32 FPE_FLTOVF = siginfo_code(SIGINFO_CLASS_FAULT, 4);
constexpr s32 FPE_FLTUND = siginfo_code(SIGINFO_CLASS_FAULT, 5);
constexpr s32 FPE_FLTRES = siginfo_code(SIGINFO_CLASS_FAULT, 6);
constexpr s32 FPE_FLTINV = siginfo_code(SIGINFO_CLASS_FAULT, 7);

// The user context of a real-time frame and the signal context inside it.
struct sigcontext {
	u32 regmask;
	u32 status;
	u64 pc;
	u64 regs[32];
	u64 fpregs[32];
	u32 acx;
	u32 fpc_csr;
	u32 fpc_eir;
	u32 used_math;
	u32 dsp;
	u32 reserved;
	u64 mdhi;
	u64 mdlo;
	u32 hi1, lo1, hi2, lo2, hi3, lo3;
};
static_assert(sizeof(sigcontext) == 592);
static_assert(offsetof(sigcontext, pc) == 8);
static_assert(offsetof(sigcontext, regs) == 16);
static_assert(offsetof(sigcontext, fpregs) == 272);
static_assert(offsetof(sigcontext, fpc_csr) == 532);
static_assert(offsetof(sigcontext, used_math) == 540);
static_assert(offsetof(sigcontext, mdhi) == 552);
static_assert(offsetof(sigcontext, hi1) == 568);

struct ucontext {
	u32 flags;
	u32 link;
	user_stack stack;
	u32 pad;
	sigcontext mcontext;
	user_sigset sigmask;
};
static_assert(offsetof(ucontext, stack) == 8);
static_assert(offsetof(ucontext, mcontext) == 24);
static_assert(offsetof(ucontext, sigmask) == 616);

} // namespace kernel
