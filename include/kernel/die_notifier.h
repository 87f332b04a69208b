// The die chain: an atomic notifier chain through which debuggers and crash tools hear of
// (and may take over) oopses, traps, breakpoints and other fatal exceptions.
#pragma once

#include <asm/exception_frame.h>

namespace kernel {

struct notifier_block;

// The data of every die-chain call.
struct die_args {
	exception_frame *regs;
	const char *str;	// the message
	long err;		// error code
	int trapnr;		// exception code
	int signr;		// the signal the exception would send
};

// Die actions (the chain's action argument).
enum die_val : int {
	DIE_OOPS = 1,		// SIGSEGV; a bus error too, with SIGBUS
	DIE_FP = 2,
	DIE_TRAP = 3,
	DIE_RI = 4,
	DIE_PAGE_FAULT = 5,
	DIE_BREAK = 6,		// "debug"
	DIE_SSTEP = 7,		// "single_step"
};

// Register and unregister: 0 or -ENOENT; unregistering waits for a grace period (sleeps).
[[nodiscard]] int register_die_notifier(notifier_block *nb);
[[nodiscard]] int unregister_die_notifier(notifier_block *nb);
// Calls the chain; NOTIFY_STOP (0x8001) from a listener means it took the event over and
// the exception is not handled further. Any context.
[[nodiscard]] int die_notifier_notify(int action, const char *message, exception_frame *frame,
				      long error, int trap, int signal);

} // namespace kernel
