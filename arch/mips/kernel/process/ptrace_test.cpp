// The MIPS ptrace requests on a stopped tracee made for each case: a task record and a
// kernel stack whose user frame holds known registers, traced by the test task.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/sched/ptrace.h>
#include <kernel/regset.h>
#include <kernel/sched/sched.h>
#include <kernel/mm/slab/slab.h>
#include <lib/string.h>
#include <asm/cpu_data.h>
#include <asm/fpu.h>
#include <asm/ptrace.h>
#include <asm/thread_flags.h>

namespace kernel {

namespace {

// Owns a zeroed task record and a zeroed kernel stack, linked to each other the way the request
// code expects: thread_info at the base, user frame at the top. Zeroed flags mean that the task
// starts as one that never used the FPU and has no watch armed.
struct fake_tracee {
	task_struct *task;
	exception_frame *frame;

	fake_tracee()
	{
		task = static_cast<task_struct *>(kzalloc(sizeof(task_struct), GFP_KERNEL));
		void *stack = kzalloc(thread_size, GFP_KERNEL);
		task->kernel_stack = stack;
		static_cast<thread_info *>(stack)->task = task;
		task->leader = task;
		task->trace_flags = PT_PTRACED;
		task->signal_parent = get_current();
		task->run_state = TASK_TRACED;
		frame = task_user_frame(static_cast<thread_info *>(stack));
		// Each register holds a value derived from its own number, so a read of the wrong register
		// shows: register 26 must give 0x11a.
		for (unsigned i = 0; i < 32; i++)
			frame->regs[i] = 0x100 + i;
		frame->lo = 0x200;
		frame->hi = 0x201;
		frame->epc = 0x400100;
		frame->badvaddr = 0x7fff1234;
		frame->status = 0x0000ff13;
		frame->cause = 0x24;
	}
	~fake_tracee()
	{
		// The stack goes first because its address is held in the task record.
		kfree(task->kernel_stack);
		kfree(task);
	}
	thread_info *info() { return static_cast<thread_info *>(task->kernel_stack); }
	long request(long req, u32 addr, u32 data) { return ptrace_arch_request(task, req, addr, data); }
	// The result is an error code; the register itself arrives through value, whose kernel address
	// is passed where a tracer would pass a user address.
	long peek(u32 reg, u32 *value) { return request(PTRACE_PEEKUSR, reg, u32(uintptr_t(value))); }
};

u32
kaddr(const void *p)
{
	return u32(uintptr_t(p));
}

} // namespace

// Reads and writes registers by user-area number, then checks that numbers without a register, and
// read-only ones when written, are refused.
KTEST(ptrace_arch, user_area_registers_read_and_write_by_number)
{
	fake_tracee t;
	const struct {
		u32 reg;
		u32 expected;
	} reads[] = {
		{0, 0x100}, {5, 0x105}, {26, 0x11a}, {31, 0x11f}, {64, 0x400100},
		{65, 0x24}, {66, 0x7fff1234}, {67, 0x201}, {68, 0x200},
		{32, 0xffffffff},	// an FP register of a task that never used the FPU
	};
	for (const auto &r : reads) {
		u32 value = 0;
		KTEST_EXPECT_EQ(t.peek(r.reg, &value), 0l);
		KTEST_EXPECT_EQ(value, r.expected);
	}
	u32 value;
	const u32 unreadable[] = {71, 77, 78, 200};	// no DSP on this processor
	for (u32 reg : unreadable)
		KTEST_EXPECT_EQ(t.peek(reg, &value), long(-EIO));
	// The register number is valid, so the error comes from storing the result at an address the
	// test task can't write.
	KTEST_EXPECT_EQ(t.peek(5, reinterpret_cast<u32 *>(0x7fff0000)), long(-EFAULT));

	KTEST_EXPECT_EQ(t.request(PTRACE_POKEUSR, 5, 0xabc), 0l);
	KTEST_EXPECT_EQ(t.frame->regs[5], 0xabcu);
	KTEST_EXPECT_EQ(t.request(PTRACE_POKEUSR, 64, 0x400200), 0l);
	KTEST_EXPECT_EQ(t.frame->epc, 0x400200u);
	KTEST_EXPECT_EQ(t.request(PTRACE_POKEUSR, 67, 7), 0l);
	KTEST_EXPECT_EQ(t.frame->hi, 7u);
	// 65, 66 and 70 can be read but not written, 71 needs the DSP and 200 names no register.
	const u32 unwritable[] = {65, 66, 70, 71, 200};
	for (u32 reg : unwritable)
		KTEST_EXPECT_EQ(t.request(PTRACE_POKEUSR, reg, 1), long(-EIO));
	// The refused write of 1 must not have reached the frame.
	KTEST_EXPECT_EQ(t.frame->cause, 0x24u);

	// FCSR loses its cause bits on the way in.
	KTEST_EXPECT_EQ(t.request(PTRACE_POKEUSR, 69, 0xffffffff), 0l);
	KTEST_EXPECT_EQ(t.peek(69, &value), 0l);
	// 0xffffffff without bits 12 to 17 (0x3f000).
	KTEST_EXPECT_EQ(value, 0xfffc0fffu);
}

KTEST(ptrace_arch, fp_registers_follow_the_fpu_mode)
{
	const struct {
		bool fr32;	// the 32-bit FP register mode
		u32 reg;
		u64 slot_index;
		// The all-ones halves in the 32-bit mode come from fpu_context_start, which fills the
		// registers before the first write. Register 1 lands in the upper half of slot 0, register
		// 2 in the lower half of slot 2.
		u64 slot;	// after writing 0x55 into a task that never used the FPU
	} cases[] = {
		{false, 32 + 1, 1, 0x55},
		{true, 32 + 1, 0, 0x00000055ffffffffull},
		{true, 32 + 2, 2, 0xffffffff00000055ull},
	};
	for (const auto &c : cases) {
		// A new tracee for each case, because the first write sets TF_USED_MATH and later ones
		// would no longer start the context.
		fake_tracee t;
		if (c.fr32)
			t.info()->flags |= thread_flag::fpu_32bit_registers;
		KTEST_EXPECT_EQ(t.request(PTRACE_POKEUSR, c.reg, 0x55), 0l);
		KTEST_EXPECT(t.task->task_flags & TF_USED_MATH);
		KTEST_EXPECT(t.task->thread.fpu.fpr[c.slot_index] == c.slot);
		u32 value = 0;
		KTEST_EXPECT_EQ(t.peek(c.reg, &value), 0l);
		KTEST_EXPECT_EQ(value, 0x55u);
		KTEST_EXPECT_EQ(t.task->thread.fpu.fcsr, 0u);
	}
}

KTEST(ptrace_arch, getregs_setregs_round_trip)
{
	fake_tracee t;
	// Bit 31 is set so that sign extension and zero extension give different 64-bit results.
	t.frame->regs[4] = 0x80000000;
	s64 regs[38] = {};
	KTEST_EXPECT_EQ(t.request(PTRACE_GETREGS, 0, kaddr(regs)), 0l);
	KTEST_EXPECT_EQ(regs[4], s64(0xffffffff80000000ull));	// sign-extended
	KTEST_EXPECT_EQ(regs[32], 0x200ll);			// Lo, Hi, EPC, BadVAddr, Status, Cause
	KTEST_EXPECT_EQ(regs[33], 0x201ll);
	KTEST_EXPECT_EQ(regs[34], 0x400100ll);
	KTEST_EXPECT_EQ(regs[37], 0x24ll);

	regs[6] = 0x66;
	regs[34] = 0x400800;
	// Status and Cause are changed in the record to prove that SETREGS ignores them: the frame
	// must still hold 0xff13 and 0x24 afterwards.
	regs[36] = 0;		// Status
	regs[37] = 0x7c;	// Cause
	KTEST_EXPECT_EQ(t.request(PTRACE_SETREGS, 0, kaddr(regs)), 0l);
	KTEST_EXPECT_EQ(t.frame->regs[6], 0x66u);
	KTEST_EXPECT_EQ(t.frame->epc, 0x400800u);
	KTEST_EXPECT_EQ(t.frame->status, 0x0000ff13u);
	KTEST_EXPECT_EQ(t.frame->cause, 0x24u);

	// The same bad address that gives -EFAULT for PEEKUSR gives -EIO for the whole-record
	// requests.
	KTEST_EXPECT_EQ(t.request(PTRACE_GETREGS, 0, 0x7fff0000), long(-EIO));
	KTEST_EXPECT_EQ(t.request(PTRACE_SETREGS, 0, 0x7fff0000), long(-EIO));

	u32 fp[66];
	KTEST_EXPECT_EQ(t.request(PTRACE_GETFPREGS, 0, kaddr(fp)), 0l);
	// The first and last words of the register area, both all ones for a task that never used the
	// FPU.
	KTEST_EXPECT_EQ(fp[0] & fp[63], 0xffffffffu);
	fp[2] = 9;
	fp[64] = 0x3f000 | 0x3;
	KTEST_EXPECT_EQ(t.request(PTRACE_SETFPREGS, 0, kaddr(fp)), 0l);
	// fp[2] is the low word of register 1, now 9; fp[3] still has the ones read back by GETFPREGS.
	KTEST_EXPECT(t.task->thread.fpu.fpr[1] == 0xffffffff00000009ull);
	// Only 0x3 is left once the cause bits 0x3f000 are masked off.
	KTEST_EXPECT_EQ(t.task->thread.fpu.fcsr, 0x3u);

	t.info()->tls = 0x7777;
	u32 tls = 0;
	KTEST_EXPECT_EQ(t.request(PTRACE_GET_THREAD_AREA, 0, kaddr(&tls)), 0l);
	KTEST_EXPECT_EQ(tls, 0x7777u);
}

KTEST(ptrace_arch, general_regset_hides_k0_k1_and_keeps_status)
{
	fake_tracee t;
	const user_regset_view *view = task_user_regset_view(t.task);
	KTEST_EXPECT_STREQ(view->name, "mips");
	KTEST_EXPECT_EQ(view->e_machine, 8);
	const user_regset &gp = view->regsets[0];
	u32 words[45];
	// The kernel buffer is given, so the null user pointer is never used.
	KTEST_EXPECT_EQ(gp.get(t.task, &gp, 0, sizeof(words), words, user_ptr<void>()), 0);
	// Word 6 is register 0: it reads as 0 although the frame holds 0x100 there.
	KTEST_EXPECT_EQ(words[0] | words[5] | words[6] | words[44], 0u);
	KTEST_EXPECT_EQ(words[6 + 26] | words[6 + 27], 0u);
	KTEST_EXPECT_EQ(words[6 + 25], 0x119u);
	KTEST_EXPECT_EQ(words[42], 0x0000ff13u);

	words[6 + 4] = 0x44;
	words[42] = 0;		// Status is not taken
	words[40] = 0x400400;
	KTEST_EXPECT_EQ(gp.set(t.task, &gp, 0, sizeof(words), words, user_ptr<const void>()), 0);
	KTEST_EXPECT_EQ(t.frame->regs[4], 0x44u);
	KTEST_EXPECT_EQ(t.frame->epc, 0x400400u);
	KTEST_EXPECT_EQ(t.frame->status, 0x0000ff13u);
	// words[32] was 0 when it was written back, so this fails if the set ever stores k0.
	KTEST_EXPECT_EQ(t.frame->regs[26], 0x11au);
	// From offset 4 only 176 of the 180 bytes remain, so the window runs past the end.
	KTEST_EXPECT_EQ(gp.set(t.task, &gp, 4, sizeof(words), words, user_ptr<const void>()),
			-EIO);

	// Through the generic request: the length is checked, cut to the set and stored back.
	const struct {
		// A length of 400 is cut to the 180 bytes of the set, while 181 is not a multiple of the
		// 4-byte word and is refused with the length left alone. 264 is 33 entries of 8 bytes, and
		// type 3 matches neither set.
		u32 type, length;
		long result;
		u32 stored;
	} cases[] = {
		{NT_PRSTATUS, 180, 0, 180},
		{NT_PRSTATUS, 400, 0, 180},
		{NT_PRSTATUS, 181, -EINVAL, 181},
		{NT_PRFPREG, 264, 0, 264},
		{3, 8, -EINVAL, 8},
	};
	u8 buffer[400];
	for (const auto &c : cases) {
		// The request takes the address of a pair, buffer address then length, and writes the
		// length back into the second word.
		u32 iov[2] = {kaddr(buffer), c.length};
		KTEST_EXPECT_EQ(t.request(PTRACE_GETREGSET, c.type, kaddr(iov)), c.result);
		KTEST_EXPECT_EQ(iov[1], c.stored);
	}
}

KTEST(ptrace_arch, watch_registers_are_checked_before_they_are_stored)
{
	fake_tracee t;
	u8 record[112];
	if (!cpu_has(cpu_option::watch) || !cpu_data[0].watch_reg_use_cnt) {
		KTEST_EXPECT_EQ(t.request(PTRACE_GET_WATCH_REGS, 0, kaddr(record)), long(-EIO));
		return;
	}
	KTEST_EXPECT_EQ(t.request(PTRACE_GET_WATCH_REGS, 0, kaddr(record)), 0l);
	u32 *words = reinterpret_cast<u32 *>(record);
	// watchhi starts at byte 40: 8 bytes of style and pad, then 8 watchlo words. In the same way
	// words[2] is watchlo[0] and words[18], at byte 72, is num_valid.
	u16 *halves = reinterpret_cast<u16 *>(record + 40);
	KTEST_EXPECT_EQ(words[0], 0u);
	KTEST_EXPECT(words[18] >= 1);	// valid entries

	words[2] = 0x00400000 | 0x4;	// WatchLo 0 with its W enable
	// Bit 12 is one of the reserved watchhi bits, so the record is refused even though its watchlo
	// is valid.
	halves[0] = 0x1000;
	KTEST_EXPECT_EQ(t.request(PTRACE_SET_WATCH_REGS, 0, kaddr(record)), long(-EINVAL));
	// Still 0, which shows that the valid watchlo was not stored ahead of the check on watchhi.
	KTEST_EXPECT_EQ(t.task->thread.watch_lo[0], 0u);
	halves[0] = 0;
	words[2] = 0x80000004;		// a kernel address
	KTEST_EXPECT_EQ(t.request(PTRACE_SET_WATCH_REGS, 0, kaddr(record)), long(-EINVAL));
	words[2] = 0x00400004;
	KTEST_EXPECT_EQ(t.request(PTRACE_SET_WATCH_REGS, 0, kaddr(record)), 0l);
	KTEST_EXPECT_EQ(t.task->thread.watch_lo[0], 0x00400004u);
	// The W enable (0x4) in entry 0 is enough to arm the task; ptrace_arch_disable then has to
	// drop the flag.
	KTEST_EXPECT(t.info()->flags & thread_flag::watch_armed);
	ptrace_arch_disable(t.task);
	KTEST_EXPECT(!(t.info()->flags & thread_flag::watch_armed));
	KTEST_EXPECT_EQ(t.request(PTRACE_SET_WATCH_REGS, 0, 0x7fff0000), long(-EIO));
}

} // namespace kernel
