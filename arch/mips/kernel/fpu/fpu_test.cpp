// The FPU context on a processor that has an FPU (the board's 24kf profile; elsewhere every
// case returns at once): the save, initialise and load routines of fpu.S, the FPU save of
// the context switch, and the lazy hand-over on the coprocessor-unusable exception. Each
// case writes a distinctive register file, lets the code under test save or clobber it, and
// compares what comes back.
#include <asm/cpu_data.h>
#include <asm/fpu.h>
#include <asm/mipsregs.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/switch_to.h>
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <kernel/ktest.h>
#include <kernel/sched/sched.h>
#include <lib/string.h>

using namespace kernel;

namespace {

struct fpu_regs {
	u32 f[32];
	u32 fcsr;
};
static_assert(sizeof(fpu_regs) == 132);

} // namespace

extern "C" void fpu_regs_write(const fpu_regs *values);
extern "C" void fpu_regs_read(fpu_regs *out);

namespace {

// Condition codes, FS, the rounding mode and the sticky flags: every FCSR bit that can be
// written without raising an exception (no enables, no cause bits).
constexpr u32 fcsr_pattern = 0xff80007f;

fpu_regs
distinctive(u32 seed)
{
	fpu_regs r;
	for (u32 i = 0; i < 32; i++)
		r.f[i] = 0x3f800000u + seed * 0x01010101u + i * 0x00110011u;
	r.fcsr = fcsr_pattern;
	return r;
}

fpu_regs
initial_state()
{
	fpu_regs r;
	memset(r.f, 0xff, sizeof r.f);
	r.fcsr = 0;
	return r;
}

bool
same(const fpu_regs &a, const fpu_regs &b)
{
	return memcmp(&a, &b, sizeof a) == 0;
}

fpu_regs
live_regs()
{
	fpu_regs r;
	fpu_regs_read(&r);
	return r;
}

// Status.CU1 on for the case; the bit is put back as it was found.
struct cu1_scope {
	cu1_scope() : had(read_c0_status() & cp0::st_cu1) { write_c0_status(read_c0_status() | cp0::st_cu1); }
	~cu1_scope() { write_c0_status((read_c0_status() & ~cp0::st_cu1) | had); }
	u32 had;
};

// The thread flags and the task's flags the FPU hand-over changes, restored afterwards.
struct fpu_owner_scope {
	fpu_owner_scope() : ti(current_thread_info()), flags(ti->flags), task_flags(ti->task->task_flags) {}
	~fpu_owner_scope()
	{
		ti->flags = flags;
		ti->task->task_flags = task_flags;
	}
	thread_info *ti;
	u32 flags, task_flags;
};

bool
fpu_present()
{
	return cpu_has(cpu_option::fpu);
}

// A task record as the switch helpers expect one.
struct test_task {
	thread_arch_state thread;
};

} // namespace

KTEST(mips_fpu, context_save_initialise_and_load_round_trip)
{
	if (!fpu_present())
		return;
	cu1_scope cu1;
	const fpu_regs values = distinctive(1);
	fpu_regs_write(&values);
	KTEST_EXPECT(same(live_regs(), values));

	mips_fpu_context ctx;
	memset(&ctx, 0, sizeof ctx);
	fpu_context_save(&ctx);
	// 32-bit register mode: slot 2k holds the pair f2k (low word) and f2k+1; the odd slots
	// are not written.
	for (unsigned k = 0; k < 16; k++) {
		KTEST_EXPECT_EQ(ctx.fpr[2 * k], u64(values.f[2 * k]) | u64(values.f[2 * k + 1]) << 32);
		KTEST_EXPECT_EQ(ctx.fpr[2 * k + 1], u64(0));
	}
	KTEST_EXPECT_EQ(ctx.fcsr, fcsr_pattern);

	fpu_context_init();
	KTEST_EXPECT(same(live_regs(), initial_state()));
	KTEST_EXPECT(read_c0_status() & cp0::st_cu1);

	fpu_context_load(&ctx);
	KTEST_EXPECT(same(live_regs(), values));
}

namespace {

alignas(thread_size) thread_union other_stack;
test_task boot_side, other_side;
thread_info *boot_ti;

// The second context: it clobbers the whole FPU, as another task using it would, and
// switches straight back.
[[noreturn]] void
other_context()
{
	for (;;) {
		fpu_context_init();
		resume(&other_side.thread, &boot_side.thread, boot_ti, 0);
	}
}

void
other_context_prepare()
{
	boot_ti = current_thread_info();
	other_stack.info = *boot_ti;
	memset(&other_side.thread, 0, sizeof other_side.thread);
	other_side.thread.reg29 = u32(uintptr_t(&other_stack)) + thread_size - stack_top_reserve -
				  sizeof(exception_frame);
	other_side.thread.reg31 = u32(uintptr_t(&other_context));
	other_side.thread.cp0_status = read_c0_status() | cp0::st_cu1;
}

} // namespace

// A switch with FPU-save mode 1 stores the FPU of the task switched out and takes CU1 from its
// user frame; the context comes back whole through the task-level restore. Mode 0 saves
// nothing and leaves the frame alone, and a vector mode (negative) only drops CU1.
KTEST(mips_fpu, context_switch_saves_the_fpu_of_the_task_switched_out)
{
	if (!fpu_present())
		return;
	cu1_scope cu1;
	other_context_prepare();
	const u32 saved_ksp = entry_kernel_sp;
	exception_frame *user_frame = task_user_frame(boot_ti);
	const u32 saved_frame_status = user_frame->status;
	const struct {
		int mode;
		bool saves;
		bool drops_cu1;
	} cases[] = {{1, true, true}, {0, false, false}, {-1, false, true}};
	for (const auto &c : cases) {
		const fpu_regs values = distinctive(u32(c.mode + 5));
		fpu_regs_write(&values);
		memset(&boot_side.thread.fpu, 0x5a, sizeof boot_side.thread.fpu);
		user_frame->status = cp0::st_cu1 | 0x10;

		resume(&boot_side.thread, &other_side.thread, &other_stack.info, c.mode);

		KTEST_EXPECT_EQ(current_thread_info(), boot_ti);
		KTEST_EXPECT_EQ(bool(user_frame->status & cp0::st_cu1), !c.drops_cu1);
		KTEST_EXPECT(same(live_regs(), initial_state()));	// the other side's
		if (c.saves) {
			KTEST_EXPECT_EQ(boot_side.thread.fpu.fcsr, fcsr_pattern);
			fpu_context_restore(&boot_side);
			KTEST_EXPECT(same(live_regs(), values));
			fpu_context_init();
			_save_fp(&boot_side);
			KTEST_EXPECT_EQ(boot_side.thread.fpu.fpr[6], ~u64(0));
			KTEST_EXPECT_EQ(boot_side.thread.fpu.fcsr, 0u);
		} else {
			KTEST_EXPECT_EQ(boot_side.thread.fpu.fcsr, 0x5a5a5a5au);
			KTEST_EXPECT_EQ(boot_side.thread.fpu.fpr[0], 0x5a5a5a5a5a5a5a5aull);
		}
	}
	user_frame->status = saved_frame_status;
	entry_kernel_sp = saved_ksp;
}

// The first FP instruction of a context without CU1 traps; the hand-over gives the task the
// initial context and CU1, and the instruction then completes. A task that owns the FPU
// already keeps its live registers when it traps again.
KTEST(mips_fpu, first_use_traps_and_gets_the_initial_context)
{
	if (!fpu_present())
		return;
	fpu_owner_scope owner;
	thread_info *ti = owner.ti;
	{
		cu1_scope cu1;
		const fpu_regs stale = distinctive(9);
		fpu_regs_write(&stale);
	}
	ti->flags = (ti->flags | thread_flag::fpu_32bit_registers) & ~thread_flag::used_fpu;
	ti->task->task_flags &= ~TF_USED_MATH;
	write_c0_status(read_c0_status() & ~cp0::st_cu1);

	KTEST_EXPECT(same(live_regs(), initial_state()));
	KTEST_EXPECT(read_c0_status() & cp0::st_cu1);
	KTEST_EXPECT(ti->flags & thread_flag::used_fpu);
	KTEST_EXPECT(ti->task->task_flags & TF_USED_MATH);

	const fpu_regs mine = distinctive(3);
	fpu_regs_write(&mine);
	write_c0_status(read_c0_status() & ~cp0::st_cu1);
	KTEST_EXPECT(same(live_regs(), mine));
	KTEST_EXPECT(read_c0_status() & cp0::st_cu1);
	write_c0_status(read_c0_status() & ~cp0::st_cu1);
}

// Where the FPU cannot be granted the hand-over refuses, touching neither the frame nor the
// task (the caller sends SIGILL): outside the 32-bit register mode. (A task that used the FPU
// and lost it always has the saved context in its record to reload.)
KTEST(mips_fpu, hand_over_refuses_what_it_cannot_grant)
{
	if (!fpu_present())
		return;
	fpu_owner_scope owner;
	thread_info *ti = owner.ti;
	const struct {
		u32 set_flags, clear_flags, task_flags;
	} cases[] = {
		{0, thread_flag::fpu_32bit_registers | thread_flag::used_fpu, 0},
	};
	for (const auto &c : cases) {
		ti->flags = (owner.flags | c.set_flags) & ~c.clear_flags;
		ti->task->task_flags = (owner.task_flags & ~TF_USED_MATH) | c.task_flags;
		const u32 flags_before = ti->flags;
		exception_frame frame = {};
		frame.status = 0x10;
		KTEST_EXPECT(!fpu_lazy_grant(&frame));
		KTEST_EXPECT_EQ(frame.status, 0x10u);
		KTEST_EXPECT_EQ(ti->flags, flags_before);
	}
}
