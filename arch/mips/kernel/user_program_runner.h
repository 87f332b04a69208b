// The test image's runner of user programs: until the kernel can execute files, a test
// starts a program linked into the image by copying its ELF segments into a fresh address
// space and entering it through the ordinary return to user mode. For the length of a run
// the runner serves write (to descriptors 1 and 2, into the kernel log), exit and
// exit_group itself; the exit calls bring control back to the caller.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct user_run {
	int status;		// the exit status, when the program exited
	bool exited;		// false: the watchdog stopped it
	u32 stop_epc;		// where the watchdog found it
	u32 stop_badvaddr;	// the last faulting address its frame holds
};

// Runs the static ELF image (one run at a time, from a kernel thread with interrupts on);
// the program is stopped after watchdog_ticks ticks. 0 with *run filled, or -ENOEXEC for an
// image that is not a MIPS32 little-endian executable, -ENOMEM, or -EFAULT when its segments
// cannot be copied in. May sleep.
[[nodiscard]] int user_program_run(const u8 *image, u32 size, u32 watchdog_ticks, user_run *run);

// Puts a handler into a system-call slot for the scope and the old one back afterwards.
class syscall_slot_borrow {
public:
	syscall_slot_borrow(u32 number, void (*handler)());
	~syscall_slot_borrow();
	syscall_slot_borrow(const syscall_slot_borrow &) = delete;
	syscall_slot_borrow &operator=(const syscall_slot_borrow &) = delete;

private:
	u32 index;
	void (*saved)();
};

} // namespace kernel
