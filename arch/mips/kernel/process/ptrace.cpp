// The MIPS half of tracing: the register-set view, the architecture's ptrace requests with
// the user-area register numbering, the watch-register requests and the system-call trace
// hooks. Requests run in the tracer's context on a stopped tracee, whose registers are in the
// user frame at the top of its kernel stack and in its thread_arch_state.
#include <stddef.h>

#include <kernel/errno.h>
#include <kernel/sched/ptrace.h>
#include <kernel/regset.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/string.h>
#include <asm/cpu_data.h>
#include <asm/fpu.h>
#include <asm/ptrace.h>
#include <asm/thread_flags.h>
#include <asm/thread_info.h>

namespace kernel {

namespace {

// Masked off every FCSR value that POKEUSR and SETFPREGS store, so 0xffffffff is kept as
// 0xfffc0fff.
constexpr u32 FCSR_CAUSE_BITS = 0x3f000;	// bits 12-17
// Counted as 6 leading zero words, 32 registers, 6 special registers and 1 trailing zero word: 180
// bytes in all.
constexpr unsigned GP_WORDS = 45;
constexpr unsigned FP_ENTRIES = 33;
constexpr unsigned GETREGS_ENTRIES = 38;

// User-area register numbers of PEEKUSR and POKEUSR.
namespace user_reg {
// These are plain register indexes, not byte offsets. FP register n is 32 + n and DSP accumulator
// n is 71 + n, up to 76. Hi comes before Lo here, while the GETREGS layout puts Lo first.
constexpr u32 fpr_base = 32, pc = 64, cause = 65, badvaddr = 66, mmhi = 67, mmlo = 68,
	      fpc_csr = 69, fpc_eir = 70, dsp_base = 71, dsp_control = 77;
}

// The watch-register record of GET_WATCH_REGS and SET_WATCH_REGS (the 32-bit style).
struct pt_watch_regs {
	// The field order and sizes are seen by the tracer. The asserts below pin the total size and
	// two offsets, so a field that is resized or moved between them fails the build.
	u32 style;
	u32 pad;
	u32 watchlo[8];
	u16 watchhi[8];
	u16 watch_masks[8];
	u32 num_valid;
	u8 reserved[36];
};
static_assert(sizeof(pt_watch_regs) == 112);
static_assert(offsetof(pt_watch_regs, watchlo) == 8);
static_assert(offsetof(pt_watch_regs, num_valid) == 72);

constexpr u32 WATCHLO_ENABLES = 0x7;	// I, R, W
// Only bits 3 to 11 may be set by the tracer: a watchhi of 0x1000 is refused, 0x0ff8 is accepted.
constexpr u16 WATCHHI_RESERVED = 0xf007;	// bits 0-2 and 12-15 of a value set by ptrace

// The thread_info lies at the base of the kernel stack, so the result is null when the task has no
// stack.
thread_info *
task_info(task_struct *task)
{
	return static_cast<thread_info *>(task->kernel_stack);
}

exception_frame *
user_frame(task_struct *task)
{
	return task_user_frame(task_info(task));
}

bool
has_dsp()
{
	return cpu_data[0].ases & cpu_ase::dsp;
}

// Tests TF_USED_MATH in the task flags, not the thread flag also called used_fpu.
// thread_start_user clears TF_USED_MATH, so a freshly executed program counts as not having used
// the FPU until the flag is set again.
bool
used_fpu(task_struct *task)
{
	return task->task_flags & TF_USED_MATH;
}

bool
fpu_32bit_mode(task_struct *task)
{
	return task_info(task)->flags & thread_flag::fpu_32bit_registers;
}

// A task's first FP state as ptrace sees it: every register all ones, FCSR 0.
void
fpu_context_start(task_struct *task)
{
	memset(task->thread.fpu.fpr, 0xff, sizeof(task->thread.fpu.fpr));
	task->thread.fpu.fcsr = 0;
	task->task_flags |= TF_USED_MATH;
}

// In the 32-bit register mode an even and an odd register share the 64-bit slot of the even one,
// the odd register in the upper half: n = 5 reads the upper half of fpr[4]. Otherwise each
// register has its own slot and its low word is returned.
u32
fpr_read(task_struct *task, unsigned n)
{
	if (!used_fpu(task))
		return 0xffffffff;
	const u64 *fpr = task->thread.fpu.fpr;
	if (fpu_32bit_mode(task)) {
		const u64 slot = fpr[n & ~1u];
		return (n & 1) ? u32(slot >> 32) : u32(slot);
	}
	return u32(fpr[n]);
}

// The context is started before the write because the start fills the whole array and would wipe
// the new value. In the 32-bit mode the other half of the shared slot is kept; in the other mode
// the whole slot is replaced, so its upper half becomes 0.
void
fpr_write(task_struct *task, unsigned n, u32 value)
{
	if (!used_fpu(task))
		fpu_context_start(task);
	u64 *fpr = task->thread.fpu.fpr;
	if (fpu_32bit_mode(task)) {
		u64 &slot = fpr[n & ~1u];
		if (n & 1)
			slot = (slot & 0xffffffffull) | (u64(value) << 32);
		else
			slot = (slot & ~0xffffffffull) | value;
		return;
	}
	fpr[n] = value;
}

long
peek_user(task_struct *child, u32 reg, u32 data)
{
	const exception_frame *frame = user_frame(child);
	u32 value;
	// The order of the tests matters: the FP branch checks only the upper bound and relies on
	// registers below 32 having been taken already. The DSP numbers fall through to -EIO on a
	// processor without the DSP extension.
	if (reg < 32)
		value = frame->regs[reg];
	else if (reg < user_reg::pc)
		value = fpr_read(child, reg - user_reg::fpr_base);
	else if (reg == user_reg::pc)
		value = frame->epc;
	else if (reg == user_reg::cause)
		value = frame->cause;
	else if (reg == user_reg::badvaddr)
		value = frame->badvaddr;
	else if (reg == user_reg::mmhi)
		value = frame->hi;
	else if (reg == user_reg::mmlo)
		value = frame->lo;
	else if (reg == user_reg::fpc_csr)
		value = child->thread.fpu.fcsr;
	else if (reg == user_reg::fpc_eir)
		value = cpu_data[0].fpu_id;
	else if (reg >= user_reg::dsp_base && reg < user_reg::dsp_control && has_dsp())
		value = child->thread.dsp_acc[reg - user_reg::dsp_base];
	else if (reg == user_reg::dsp_control && has_dsp())
		value = child->thread.dsp_control;
	else
		return -EIO;
	// The register goes out through the tracer's pointer and the return value carries only success
	// or an error, so a register holding a negative number can't be mistaken for a failure.
	return put_user(value, user_ptr<u32>(data));
}

// Takes the value itself in data, where peek_user takes a pointer. Cause, BadVAddr and the FPU
// identity are readable but have no branch here, so writing them gives -EIO.
long
poke_user(task_struct *child, u32 reg, u32 data)
{
	exception_frame *frame = user_frame(child);
	if (reg < 32)
		frame->regs[reg] = data;
	else if (reg < user_reg::pc)
		fpr_write(child, reg - user_reg::fpr_base, data);
	else if (reg == user_reg::pc)
		frame->epc = data;
	else if (reg == user_reg::mmhi)
		frame->hi = data;
	else if (reg == user_reg::mmlo)
		frame->lo = data;
	else if (reg == user_reg::fpc_csr)
		child->thread.fpu.fcsr = data & ~FCSR_CAUSE_BITS;
	else if (reg >= user_reg::dsp_base && reg < user_reg::dsp_control && has_dsp())
		child->thread.dsp_acc[reg - user_reg::dsp_base] = data;
	else if (reg == user_reg::dsp_control && has_dsp())
		child->thread.dsp_control = data;
	else
		return -EIO;
	return 0;
}

long
get_regs(task_struct *child, u32 data)
{
	if (!access_ok(data, GETREGS_ENTRIES * 8))
		return -EIO;
	const exception_frame *frame = user_frame(child);
	s64 out[GETREGS_ENTRIES];
	// Each 32-bit register is sign-extended to 64 bits: 0x80000000 goes out as 0xffffffff80000000.
	// set_regs keeps only the low 32 bits, so a value read here and written back is unchanged.
	for (unsigned i = 0; i < 32; i++)
		out[i] = s32(frame->regs[i]);
	out[32] = s32(frame->lo);
	out[33] = s32(frame->hi);
	out[34] = s32(frame->epc);
	out[35] = s32(frame->badvaddr);
	out[36] = s32(frame->status);
	out[37] = s32(frame->cause);
	return copy_to_user(user_ptr<void>(data), out, sizeof(out)) ? -EIO : 0;
}

long
set_regs(task_struct *child, u32 data)
{
	// The whole record is copied in before the frame is touched, so a failed copy leaves the
	// tracee's registers as they were.
	s64 in[GETREGS_ENTRIES];
	if (!access_ok(data, sizeof(in)) ||
	    copy_from_user(in, user_ptr<const void>(data), sizeof(in)))
		return -EIO;
	exception_frame *frame = user_frame(child);
	for (unsigned i = 0; i < 32; i++)
		frame->regs[i] = u32(in[i]);
	frame->lo = u32(in[32]);
	frame->hi = u32(in[33]);
	frame->epc = u32(in[34]);
	// BadVAddr, Status and Cause are not the tracer's to change.
	return 0;
}

long
get_fpregs(task_struct *child, u32 data)
{
	// Two words per register with the low word first, then FCSR and the FPU identity: 264 bytes.
	// The slots go out as stored, without the pairing that fpr_read applies in the 32-bit mode.
	u32 out[66];
	for (unsigned i = 0; i < 32; i++) {
		const u64 slot = used_fpu(child) ? child->thread.fpu.fpr[i] : ~0ull;
		out[2 * i] = u32(slot);
		out[2 * i + 1] = u32(slot >> 32);
	}
	out[64] = child->thread.fpu.fcsr;
	out[65] = cpu_data[0].fpu_id;
	return copy_to_user(user_ptr<void>(data), out, sizeof(out)) ? -EIO : 0;
}

long
set_fpregs(task_struct *child, u32 data)
{
	u64 slots[32];
	u32 fcsr;
	// FCSR follows the 32 slots of 8 bytes, hence offset 256. The identity word at 260 is not
	// read. Both reads finish before the child's state changes.
	if (copy_from_user(slots, user_ptr<const void>(data), sizeof(slots)) ||
	    get_user(fcsr, user_ptr<const u32>(data + 256)))
		return -EIO;
	// Needed for TF_USED_MATH, without which later reads would report all ones instead of the
	// stored values. It must precede the copy because it overwrites the registers and FCSR.
	if (!used_fpu(child))
		fpu_context_start(child);
	memcpy(child->thread.fpu.fpr, slots, sizeof(slots));
	child->thread.fpu.fcsr = fcsr & ~FCSR_CAUSE_BITS;
	return 0;
}

// The limit of 4 bounds each index that the two watch requests use in the thread's watch arrays,
// though the record has room for 8 entries.
unsigned
watch_count()
{
	unsigned n = cpu_data[0].watch_reg_use_cnt;
	return n < 4 ? n : 4;
}

long
get_watch_regs(task_struct *child, u32 data)
{
	if (!cpu_has(cpu_option::watch) || !access_ok(data, sizeof(pt_watch_regs)))
		return -EIO;
	// Zeroed as a whole because all 112 bytes are copied out: the unused entries and the reserved
	// bytes would otherwise carry old kernel stack contents to the tracer.
	pt_watch_regs regs = {};
	const unsigned n = watch_count();
	for (unsigned i = 0; i < n; i++) {
		regs.watchlo[i] = child->thread.watch_lo[i];
		regs.watchhi[i] = child->thread.watch_hi[i] & 0xfff;
		regs.watch_masks[i] = cpu_data[0].watch_reg_masks[i];
	}
	regs.num_valid = n;
	return copy_to_user(user_ptr<void>(data), &regs, sizeof(regs)) ? -EIO : 0;
}

long
set_watch_regs(task_struct *child, u32 data)
{
	pt_watch_regs regs;
	if (!cpu_has(cpu_option::watch) || !access_ok(data, sizeof(regs)) ||
	    copy_from_user(&regs, user_ptr<const void>(data), sizeof(regs)))
		return -EIO;
	const unsigned n = watch_count();
	// All entries are checked before the first is stored, so a bad second entry leaves the first
	// one unchanged too. An address with bit 31 set lies outside user space and is refused. The
	// record's own style and num_valid are not consulted.
	for (unsigned i = 0; i < n; i++)
		if ((regs.watchlo[i] & 0x80000000) || (regs.watchhi[i] & WATCHHI_RESERVED))
			return -EINVAL;
	bool armed = false;
	for (unsigned i = 0; i < n; i++) {
		armed |= regs.watchlo[i] & WATCHLO_ENABLES;
		child->thread.watch_lo[i] = regs.watchlo[i];
		child->thread.watch_hi[i] = regs.watchhi[i];
	}
	// One enable bit in one entry is enough to set the flag; a record with no enable bits clears
	// it, which is how a tracer turns watching off.
	if (armed)
		task_info(child)->flags |= thread_flag::watch_armed;
	else
		task_info(child)->flags &= ~thread_flag::watch_armed;
	return 0;
}

// The general register set's 45 words.
void
gp_words_fill(task_struct *task, u32 *words)
{
	const exception_frame *frame = user_frame(task);
	memset(words, 0, GP_WORDS * 4);
	for (unsigned i = 1; i < 32; i++)
		if (i != 26 && i != 27)
			words[6 + i] = frame->regs[i];
	words[38] = frame->lo;
	words[39] = frame->hi;
	words[40] = frame->epc;
	words[41] = frame->badvaddr;
	words[42] = frame->status;
	words[43] = frame->cause;
}

// A non-null kernel buffer wins and the user pointer is then ignored. There is no bounds check
// here: callers must have checked pos and count against the size of the source.
int
window_out(const void *from, unsigned pos, unsigned count, void *kbuf, user_ptr<void> ubuf)
{
	const u8 *src = static_cast<const u8 *>(from) + pos;
	if (kbuf) {
		memcpy(kbuf, src, count);
		return 0;
	}
	return copy_to_user(ubuf, src, count) ? -EFAULT : 0;
}

int
window_in(void *to, unsigned pos, unsigned count, const void *kbuf, user_ptr<const void> ubuf)
{
	u8 *dst = static_cast<u8 *>(to) + pos;
	if (kbuf) {
		memcpy(dst, kbuf, count);
		return 0;
	}
	return copy_from_user(dst, ubuf, count) ? -EFAULT : 0;
}

int
gpr_get(task_struct *task, const user_regset *, unsigned pos, unsigned count, void *kbuf,
	user_ptr<void> ubuf)
{
	// Written as a subtraction so that a large count can't wrap a sum. The first test must come
	// first, since it keeps the subtraction from going below 0. With pos 176, 4 bytes remain and a
	// count of 8 gives -EIO.
	if (pos > GP_WORDS * 4 || count > GP_WORDS * 4 - pos)
		return -EIO;
	u32 words[GP_WORDS];
	gp_words_fill(task, words);
	return window_out(words, pos, count, kbuf, ubuf);
}

int
gpr_set(task_struct *task, const user_regset *, unsigned pos, unsigned count, const void *kbuf,
	user_ptr<const void> ubuf)
{
	if (pos > GP_WORDS * 4 || count > GP_WORDS * 4 - pos)
		return -EIO;
	u32 words[GP_WORDS];
	// The current registers are loaded first so that a partial write keeps the rest: pos 40 with
	// count 4 changes only register 4.
	gp_words_fill(task, words);
	if (int err = window_in(words, pos, count, kbuf, ubuf))
		return err;
	exception_frame *frame = user_frame(task);
	// The two loops leave out register 0, k0 and k1, whose words read as 0 and would otherwise
	// overwrite the frame. BadVAddr, Status and Cause are not copied back either.
	for (unsigned i = 1; i <= 25; i++)
		frame->regs[i] = words[6 + i];
	for (unsigned i = 28; i <= 31; i++)
		frame->regs[i] = words[6 + i];
	frame->lo = words[38];
	frame->hi = words[39];
	frame->epc = words[40];
	return 0;
}

int
fpr_get(task_struct *task, const user_regset *, unsigned pos, unsigned count, void *kbuf,
	user_ptr<void> ubuf)
{
	if (pos > sizeof(mips_fpu_context) || count > sizeof(mips_fpu_context) - pos)
		return -EIO;
	return window_out(&task->thread.fpu, pos, count, kbuf, ubuf);
}

int
fpr_set(task_struct *task, const user_regset *, unsigned pos, unsigned count, const void *kbuf,
	user_ptr<const void> ubuf)
{
	if (pos > sizeof(mips_fpu_context) || count > sizeof(mips_fpu_context) - pos)
		return -EIO;
	return window_in(&task->thread.fpu, pos, count, kbuf, ubuf);
}

// Keeps the size advertised in the table below, 33 entries of 8 bytes, equal to the structure that
// bounds the windows above.
static_assert(sizeof(mips_fpu_context) == FP_ENTRIES * 8);

const user_regset mips_regsets[] = {
	{GP_WORDS, 4, 4, NT_PRSTATUS, gpr_get, gpr_set},
	{FP_ENTRIES, 8, 8, NT_PRFPREG, fpr_get, fpr_set},
};

const user_regset_view mips_regset_view = {"mips", 8, 0, mips_regsets, 2};

// Stops the current task for its tracer at a system-call boundary, then delivers the signal
// the tracer left in the exit code.
void
syscall_trace_report()
{
	task_struct *task = get_current();
	if (!task || !(task_info(task)->flags & thread_flag::syscall_trace) ||
	    !(task->trace_flags & PT_PTRACED))
		return;
	// With PT_TRACESYSGOOD the reported signal is 0x85 instead of 5, which lets the tracer tell a
	// system-call stop from an ordinary SIGTRAP.
	ptrace_stop_notify(SIGTRAP | ((task->trace_flags & PT_TRACESYSGOOD) ? 0x80 : 0));
	if (task->exit_code) {
		(void)send_sig(task->exit_code, task, 1);
		// Cleared so that the same signal isn't sent again at the next system-call boundary.
		task->exit_code = 0;
	}
}

} // namespace

const user_regset_view *
task_user_regset_view(task_struct *)
{
	return &mips_regset_view;
}

void
ptrace_arch_disable(task_struct *child)
{
	// A child without a kernel stack gives null and is skipped. Only the armed flag is dropped;
	// the stored watch values remain.
	if (thread_info *ti = task_info(child))
		ti->flags &= ~thread_flag::watch_armed;
}

// addr is the register number for PEEKUSR and POKEUSR and isn't used by the other requests handled
// here. data is the new value for POKEUSR and a tracer address for the rest. Unlisted requests,
// such as GETREGSET, go on to the generic code.
long
ptrace_arch_request(task_struct *child, long request, u32 addr, u32 data)
{
	switch (request) {
	case PTRACE_PEEKUSR:
		return peek_user(child, addr, data);
	case PTRACE_POKEUSR:
		return poke_user(child, addr, data);
	case PTRACE_GETREGS:
		return get_regs(child, data);
	case PTRACE_SETREGS:
		return set_regs(child, data);
	case PTRACE_GETFPREGS:
		return get_fpregs(child, data);
	case PTRACE_SETFPREGS:
		return set_fpregs(child, data);
	case PTRACE_GET_THREAD_AREA:
		return put_user(task_info(child)->tls, user_ptr<u32>(data));
	case PTRACE_GET_WATCH_REGS:
		return get_watch_regs(child, data);
	case PTRACE_SET_WATCH_REGS:
		return set_watch_regs(child, data);
	default:
		return ptrace_request_generic(child, request, addr, data);
	}
}

long
syscall_trace_begin(exception_frame *, long number)
{
	syscall_trace_report();
	return number;
}

void
syscall_trace_end(exception_frame *)
{
	syscall_trace_report();
}

} // namespace kernel
