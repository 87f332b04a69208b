// The test image's runner of user programs: until the kernel can execute files, a test
// starts a program linked into the image as a process of its own: a child of the caller
// that copies the ELF segments into a fresh address space and enters user mode, and that
// the caller then waits for. For the length of a run write (to descriptors 1 and 2) goes
// into the kernel log.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct user_run {
	int status;		// the wait status of the program's process
	bool exited;		// false: the watchdog killed it
	u32 stop_epc;		// where the watchdog found it
	u32 stop_badvaddr;	// the last faulting address its frame holds
};

// Runs the static ELF image (one run at a time, from a kernel thread with interrupts on);
// the program is killed after watchdog_ticks ticks. 0 with *run filled, or -ENOEXEC for an
// image that is not a MIPS32 little-endian executable, -ENOMEM, -EAGAIN when no process can
// be made, or -EFAULT when its segments cannot be copied in. Sleeps until the program ends.
[[nodiscard]] int user_program_run(const u8 *image, u32 size, u32 watchdog_ticks, user_run *run);

// Runs a benchmark's loop program, whose calls of the unused slot 4018 (argument 0, then 1)
// bracket what the benchmark counts; logs an error naming the benchmark when it did not run
// to a clean exit.
void user_program_bench_run(const u8 *start, const u8 *end, const char *name);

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
