// The o32 signal frames: the operations delivery uses to build them, the trampoline page
// through which handlers return, and the system calls that depend on the frame layout.
#pragma once

#include <asm/exception_frame.h>
#include <kernel/signal/signal.h>
#include <kernel/types.h>

namespace kernel {

// How a task's signal frames are built; every task points at one from thread_arch_state.
struct signal_abi_ops {
	int (*setup_frame)(u32 trampoline, signal_delivery *d, exception_frame *frame,
			   const sigset_t *saved_mask);
	u32 frame_trampoline;		// offset in the trampoline page
	int (*setup_rt_frame)(u32 trampoline, signal_delivery *d, exception_frame *frame,
			      const sigset_t *saved_mask);
	u32 rt_frame_trampoline;
	u32 restart_syscall_nr;
};

extern const signal_abi_ops signal_o32_abi;

// Frame sizes and where their parts lie (the user ABI).
constexpr u32 SIGFRAME_SIZE = 632, SIGFRAME_CONTEXT = 24, SIGFRAME_MASK = 616;
constexpr u32 RT_SIGFRAME_SIZE = 784, RT_SIGFRAME_INFO = 24, RT_SIGFRAME_UCONTEXT = 152,
	      RT_SIGFRAME_STACK = 160, RT_SIGFRAME_CONTEXT = 176, RT_SIGFRAME_MASK = 768;

// The return path's signal and notify-resume work (interrupts off on entry).
void signal_notify_resume(exception_frame *frame, void *unused, u32 flags);
// One delivery attempt with its system-call restart.
void signal_deliver(exception_frame *frame);
int signal_frame_setup(u32 trampoline, signal_delivery *d, exception_frame *frame,
		       const sigset_t *saved_mask);
int signal_rt_frame_setup(u32 trampoline, signal_delivery *d, exception_frame *frame,
			  const sigset_t *saved_mask);
// Saves or restores the register state of frame in the user signal context at context.
int sigcontext_save(exception_frame *frame, u32 context);
int sigcontext_restore(exception_frame *frame, u32 context);
// 8 (SIGFPE) when the FCSR word has an enabled exception pending (cleared in *fcsr), else 0.
int fpcsr_pending_check(u32 *fcsr);

// The trampoline page: mapped into the current process, its base recorded in the address
// space. 0 or a negative error.
int vdso_map_into_process();

// A user fault's signal with its code (the user-visible value) and address; false when the
// current task cannot take signals.
bool fault_signal_deliver(int signal, int si_code, u32 address);
bool fault_signal_deliver_plain(int signal);

long sys_sigaction_o32(int sig, user_ptr<const user_sigaction> act, user_ptr<user_sigaction> old);
long sys_sigsuspend_o32(user_ptr<const user_sigset> mask);
extern "C" {
// Frame handlers of signal_entry.S: they continue at syscall_return with the restored frame.
void sys_sigreturn();
void sys_rt_sigreturn();
[[noreturn]] void sigreturn_frame(exception_frame *frame);
[[noreturn]] void rt_sigreturn_frame(exception_frame *frame);
}

} // namespace kernel
