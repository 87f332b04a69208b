// The handlers of the o32 slots whose behaviour is this processor's: pipe with its
// two-register result, mmap and mmap2 with their offset conventions, set_thread_area,
// sysmips and cachectl, the C halves of the fork and clone wrappers, and the handler of the
// slots that have no call. Handlers that need the register frame get it from their
// assembly wrapper in scall32.S.
#include <asm/mm/cacheflush.h>
#include <asm/cpu_data.h>
#include <asm/exception_frame.h>
#include <asm/mipsregs.h>
#include <asm/ptrace.h>
#include <asm/syscall.h>
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <kernel/errno.h>
#include <kernel/fs/pipe_fs.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/mm.h>
#include <kernel/sched/fork.h>
#include <kernel/uaccess/uaccess.h>
#include <uapi/signal.h>
#include <uapi/sysmips.h>

namespace kernel {

namespace {

constexpr u32 page_shift = 12;

// thread_flags bits of MIPS_FIXADE: emulate misaligned accesses, and log them.
constexpr u32 flag_log_unaligned = 1u << 21;

// Exchanges the user word at addr: the old value, or -EFAULT in *err. Load-linked and
// store-conditional loop until the store succeeds; without them interrupts are masked
// around the two accesses, which on one processor is the same guarantee.
u32
atomic_word_exchange(u32 addr, u32 value, int *err)
{
	u32 old = 0, tmp;
	int fault = 0;
	if (cpu_has(cpu_option::llsc)) {
		__asm__ volatile(".set push\n\t.set noreorder\n"
				 "1:\tll %0, 0(%3)\n\t"
				 "move %1, %4\n"
				 "2:\tsc %1, 0(%3)\n\t"
				 "beqz %1, 1b\n\t"
				 "nop\n"
				 "3:\n\t.pushsection .text.fixup, \"ax\"\n"
				 "4:\tj 3b\n\tli %2, -14\n\t.popsection\n"
				 "\t.pushsection __ex_table, \"a\"\n\t.word 1b, 4b\n\t.word 2b, 4b\n"
				 "\t.popsection\n\t.set pop"
				 : "=&r"(old), "=&r"(tmp), "+r"(fault)
				 : "r"(addr), "r"(value)
				 : "memory");
	} else {
		irq_guard irqs;
		if (copy_from_user(&old, user_ptr<const u32>(addr), 4) ||
		    copy_to_user(user_ptr<u32>(addr), &value, 4))
			fault = -EFAULT;
	}
	*err = fault;
	return old;
}

[[noreturn]] void
sysmips_atomic_set(u32 addr, u32 value, exception_frame *frame)
{
	int err = 0;
	const u32 old = atomic_word_exchange(addr, value, &err);
	if (err) {
		frame->regs[2] = EFAULT;
		frame->regs[7] = 1;
	} else {
		// The old word is the result as it stands: -5 is a value here, not an error.
		frame->regs[2] = old;
		frame->regs[7] = 0;
	}
	syscall_return_from(frame);
}

} // namespace

long
sys_not_implemented()
{
	return -ENOSYS;
}

long
sys_set_thread_area(u32 tls)
{
	current_thread_info()->tls = tls;
	if (cpu_has(cpu_option::ulri))
		write_c0_register(4, 2, tls);	// UserLocal, what rdhwr $29 reads
	return 0;
}

long
sys_cachectl(u32, u32, int)
{
	return -ENOSYS;
}

long
sys_mmap_mips(u32 address, u32 length, u32 prot, u32 flags, int fd, s32 offset)
{
	if (offset & ((1 << page_shift) - 1))
		return -EINVAL;
	return mmap_by_page_offset(address, length, prot, flags, fd, u32(offset >> page_shift));
}

long
sys_mmap2_mips(u32 address, u32 length, u32 prot, u32 flags, int fd, u32 page_offset)
{
	return mmap_by_page_offset(address, length, prot, flags, fd, page_offset);
}

extern "C" long
syscall_sysmips_frame(u32 command, u32 arg1, u32 arg2, exception_frame *frame)
{
	switch (command) {
	case MIPS_FIXADE: {
		if (arg1 & ~3u)
			return -EINVAL;
		thread_info *ti = current_thread_info();
		ti->flags = (ti->flags & ~(thread_flag::fix_unaligned | flag_log_unaligned)) |
			    ((arg1 & 1) ? thread_flag::fix_unaligned : 0) |
			    ((arg1 & 2) ? flag_log_unaligned : 0);
		return 0;
	}
	case MIPS_ATOMIC_SET:
		if ((arg1 & 3) || !access_ok(arg1, 4))
			return -EINVAL;
		sysmips_atomic_set(arg1, arg2, frame);
	case MIPS_FLUSH_CACHE:
		flush_cache_all();
		return 0;
	}
	return -EINVAL;
}

extern "C" long
syscall_pipe_frame(exception_frame *frame)
{
	int fds[2];
	const int err = pipe_create_fds(fds, 0);
	if (err)
		return err;
	frame->regs[3] = u32(fds[1]);
	return fds[0];
}

extern "C" long
syscall_fork_frame(exception_frame *)
{
	return fork_task(SIGCHLD, 0, 0, user_ptr<s32>(), user_ptr<s32>());
}

// clone(flags, new stack, parent tid address, TLS, child tid address): the child tid
// address is stack argument 5; the TLS value the task code takes from the frame's a3.
extern "C" long
syscall_clone_frame(exception_frame *frame)
{
	return fork_task(frame->regs[4], frame->regs[5], 0, user_ptr<s32>(frame->regs[6]),
			 user_ptr<s32>(frame->arg_save[4]));
}

extern "C" long
exc_syscall_trace_begin(exception_frame *frame, long number)
{
	return syscall_trace_begin(frame, number);
}

} // namespace kernel
