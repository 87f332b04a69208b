// Misaligned loads and stores. The processor raises an address error for a lw, lh, lhu,
// sw or sh whose address is not a multiple of its size; the handler performs the access
// with instructions that tolerate the misalignment (the lwl/lwr and swl/swr pairs for
// words, byte accesses for halfwords) and continues after the instruction, or after the
// branch when it sat in a delay slot. Everything else that faults this way ends in a signal
// for a user task and an oops in the kernel.
#include <asm/branch.h>
#include <asm/debugfs.h>
#include <asm/mm/pagefault.h>
#include <asm/ptrace.h>
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <kernel/errno.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/libfs.h>
#include <kernel/fstypes/debugfs.h>
#include <kernel/init/initcall.h>
#include <kernel/uaccess/uaccess.h>
#include <kernel/uaccess/user_ptr.h>
#include <lib/compiler.h>
#include <lib/text/kstrtox.h>
#include <lib/text/vsprintf.h>

#include "insn_access.h"

namespace kernel {

u32 unaligned_action = UNALIGNED_ACTION_QUIET;
u32 unaligned_instructions;

namespace {

constexpr u32 user_limit = 0x80000000;

enum : u32 {
	op_lb = 0x20, op_lh = 0x21, op_lwl = 0x22, op_lw = 0x23, op_lbu = 0x24, op_lhu = 0x25,
	op_lwr = 0x26, op_sb = 0x28, op_sh = 0x29, op_swl = 0x2a, op_sw = 0x2b, op_swr = 0x2e,
	op_ll = 0x30, op_lwc1 = 0x31, op_lwc2 = 0x32, op_lld = 0x34, op_ldc1 = 0x35,
	op_ldc2 = 0x36, op_sc = 0x38, op_swc1 = 0x39, op_swc2 = 0x3a, op_scd = 0x3c,
	op_sdc1 = 0x3d, op_sdc2 = 0x3e, op_ldl = 0x1a, op_ldr = 0x1b, op_sdl = 0x2c,
	op_sdr = 0x2d,
};

// The access must lie below the frame's address limit: user frames reach user memory only.
bool
access_ok_for(const exception_frame *frame, u32 addr, u32 size)
{
	if (!user_mode(frame))
		return true;
	return addr < user_limit && size <= user_limit - addr;
}

// Little-endian word at any address: lwr fills the low bytes from addr, lwl the high bytes
// up to addr + 3.
int
kernel_word_load(u32 addr, u32 *value)
{
	int err = 0;
	u32 v = 0;
	__asm__ volatile(".set push\n\t.set noreorder\n"
			 "1:\tlwl %0, 3(%2)\n"
			 "2:\tlwr %0, 0(%2)\n"
			 "3:\n\t.pushsection .text.fixup, \"ax\"\n"
			 "4:\tj 3b\n\tli %1, -14\n\t.popsection\n"
			 "\t.pushsection __ex_table, \"a\"\n\t.word 1b, 4b\n\t.word 2b, 4b\n"
			 "\t.popsection\n\t.set pop"
			 : "+&r"(v), "+r"(err)
			 : "r"(addr)
			 : "memory");
	*value = v;
	return err;
}

int
kernel_word_store(u32 addr, u32 value)
{
	int err = 0;
	__asm__ volatile(".set push\n\t.set noreorder\n"
			 "1:\tswl %1, 3(%2)\n"
			 "2:\tswr %1, 0(%2)\n"
			 "3:\n\t.pushsection .text.fixup, \"ax\"\n"
			 "4:\tj 3b\n\tli %0, -14\n\t.popsection\n"
			 "\t.pushsection __ex_table, \"a\"\n\t.word 1b, 4b\n\t.word 2b, 4b\n"
			 "\t.popsection\n\t.set pop"
			 : "+r"(err)
			 : "r"(value), "r"(addr)
			 : "memory");
	return err;
}

int
kernel_byte_load(u32 addr, u32 *value)
{
	int err = 0;
	u32 v;
	MIPS_PROTECTED_LOAD("lbu", v, addr, err);
	*value = v;
	return err;
}

int
kernel_byte_store(u32 addr, u32 value)
{
	int err = 0;
	MIPS_PROTECTED_STORE("sb", value, addr, err);
	return err;
}

int
load(const exception_frame *frame, u32 addr, u32 size, u32 *value)
{
	if (user_mode(frame)) {
		*value = 0;
		return copy_from_user(value, user_ptr<const void>(addr), size) ? -EFAULT : 0;
	}
	if (size == 4)
		return kernel_word_load(addr, value);
	u32 lo, hi;
	if (kernel_byte_load(addr, &lo) || kernel_byte_load(addr + 1, &hi))
		return -EFAULT;
	*value = lo | hi << 8;
	return 0;
}

int
store(const exception_frame *frame, u32 addr, u32 size, u32 value)
{
	if (user_mode(frame)) {
		return copy_to_user(user_ptr<void>(addr), &value, size) ? -EFAULT : 0;
	}
	if (size == 4)
		return kernel_word_store(addr, value);
	if (kernel_byte_store(addr, value & 0xff) || kernel_byte_store(addr + 1, value >> 8))
		return -EFAULT;
	return 0;
}

enum class outcome { done, sigbus, sigill, fault, fp, cop2 };

// A coprocessor-2 access names its chain action in *cu2_op.
outcome
emulate(exception_frame *frame, u32 insn, u32 addr, cu2_action *cu2_op)
{
	const u32 op = insn >> 26;
	const unsigned rt = (insn >> 16) & 31;
	u32 size = 0;
	bool is_load = false, sign = false;
	switch (op) {
	case op_lh:
		size = 2, is_load = true, sign = true;
		break;
	case op_lhu:
		size = 2, is_load = true;
		break;
	case op_lw:
		size = 4, is_load = true;
		break;
	case op_sh:
		size = 2;
		break;
	case op_sw:
		size = 4;
		break;
	case op_lwc1: case op_ldc1: case op_swc1: case op_sdc1:
		return outcome::fp;
	case op_lwc2:
		*cu2_op = CU2_LWC2_OP;
		return outcome::cop2;
	case op_ldc2:
		*cu2_op = CU2_LDC2_OP;
		return outcome::cop2;
	case op_swc2:
		*cu2_op = CU2_SWC2_OP;
		return outcome::cop2;
	case op_sdc2:
		*cu2_op = CU2_SDC2_OP;
		return outcome::cop2;
	case op_ll: case op_lld: case op_sc: case op_scd: case op_ldl: case op_ldr:
	case op_lwl: case op_lwr: case op_sdl: case op_sdr: case op_swl: case op_swr:
	case op_lb: case op_lbu: case op_sb:
		return outcome::sigbus;
	default:
		return outcome::sigill;
	}
	if (!access_ok_for(frame, addr, size))
		return outcome::sigbus;
	if (is_load) {
		u32 value;
		if (load(frame, addr, size, &value))
			return outcome::fault;
		if (size == 2 && sign)
			value = u32(s32(s16(value)));
		if (exception_epc_advance(frame) < 0)
			return outcome::done;
		frame_reg_set(frame, rt, value);
		return outcome::done;
	}
	const u32 value = frame_reg(frame, rt);
	if (exception_epc_advance(frame) < 0)
		return outcome::done;
	return store(frame, addr, size, value) ? outcome::fault : outcome::done;
}

} // namespace

void
exc_address_error(exception_frame *frame)
{
	const u32 addr = frame->badvaddr;
	if (addr == frame->epc) {
		die_if_kernel("Kernel unaligned instruction access", frame);
		fault_signal_send(SIGBUS, BUS_ADRERR, addr);
		return;
	}
	const bool fixing = !user_mode(frame) ||
			    (current_thread_info()->flags & thread_flag::fix_unaligned);
	if (!fixing || unaligned_action == UNALIGNED_ACTION_SIGNAL) {
		die_if_kernel("Kernel unaligned instruction access", frame);
		fault_signal_send(SIGBUS, BUS_ADRERR, addr);
		return;
	}
	if (unaligned_action == UNALIGNED_ACTION_SHOW)
		regs_show(frame);

	const u32 old_epc = frame->epc, old_ra = frame->regs[31];
	u32 insn;
	outcome result = outcome::fault;
	cu2_action cu2_op = CU2_EXCEPTION;
	if (!frame_word_read(frame, frame_faulting_pc(frame), &insn))
		result = emulate(frame, insn, addr, &cu2_op);
	switch (result) {
	case outcome::done:
		unaligned_instructions++;
		return;
	case outcome::fault:
		frame->epc = old_epc;
		frame->regs[31] = old_ra;
		if (!user_mode(frame) && extable_fixup(frame))
			return;
		die_if_kernel("Unhandled kernel unaligned access", frame);
		fault_signal_send(SIGSEGV, SEGV_MAPERR, addr);
		return;
	case outcome::sigbus:
		die_if_kernel("Unhandled kernel unaligned access", frame);
		fault_signal_send(SIGBUS, BUS_ADRERR, addr);
		return;
	case outcome::fp:
		die_if_kernel("Unaligned FP access in kernel code", frame);
		fault_signal_send_plain(SIGILL);
		return;
	case outcome::cop2:
		(void)cu2_notify(cu2_op, frame);
		return;
	case outcome::sigill:
		die_if_kernel("Unhandled kernel unaligned access or invalid instruction", frame);
		fault_signal_send_plain(SIGILL);
		return;
	}
}

namespace {

ssize_t
unaligned_action_read(file *, user_ptr<char> buf, size_t count, s64 *ppos)
{
	char text[12];
	const int len = scnprintf(text, sizeof text, "%u\n", unaligned_action);
	return simple_read_from_buffer(buf, count, ppos, text, size_t(len));
}

// Only the three actions are taken: anything else would leave the handler doing something
// nobody asked for while the write claimed success.
ssize_t
unaligned_action_write(file *, user_ptr<const char> buf, size_t count, s64 *)
{
	unsigned action;
	const int err = kstrtouint_from_user(buf, count, 0, &action);
	if (err)
		return err;
	if (action > UNALIGNED_ACTION_SHOW)
		return -EINVAL;
	unaligned_action = action;
	return ssize_t(count);
}

const file_operations unaligned_action_ops = {
	.llseek = generic_file_llseek,
	.read = unaligned_action_read,
	.write = unaligned_action_write,
	.open = simple_open,
};

// The count of fixed-up accesses and what the handler does with the next one.
__init int
unaligned_debugfs_init()
{
	if (!mips_debugfs_dir)
		return -ENODEV;
	if (!debugfs_create_u32("unaligned_instructions", 0444, mips_debugfs_dir,
				&unaligned_instructions) ||
	    !debugfs_create_file("unaligned_action", 0644, mips_debugfs_dir, nullptr,
				 &unaligned_action_ops))
		return -ENOMEM;
	return 0;
}

} // namespace

device_initcall(unaligned_debugfs_init);

} // namespace kernel
