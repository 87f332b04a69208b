// The system-call entry and exit as a user entry meets them: each probe makes a real
// syscall with CU0 clear, so the entry builds its frame at the top of a stack of the test's
// own (entry_kernel_sp points there while the probe runs), and the frame left behind shows
// what the entry stored. An echo handler, put into an unused slot for the duration, records
// the arguments it got and returns its first one as the result.
#include <asm/mm/pagefault.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/switch_to.h>
#include <asm/syscall.h>
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <kernel/kbench.h>
#include <kernel/ktest.h>
#include <lib/string.h>
#include <uapi/unistd.h>

using namespace kernel;

struct syscall_probe {
	u32 v0, a0, a1, a2, a3, sp;
	u32 out_v0, out_v1, out_a3;
};
extern "C" void syscall_probe_run(syscall_probe *probe);
extern "C" void syscall_probe_run_kernel(syscall_probe *probe);
extern "C" void switch_probe(thread_arch_state *prev, thread_arch_state *next,
			     thread_info *next_ti, u32 *saved);

namespace {

alignas(thread_size) thread_union probe_stack;

// A user frame's home: the probe's stack with a copy of the running thread_info.
struct probe_scope {
	explicit probe_scope(u32 limit, u32 flags = 0) : saved_ksp(entry_kernel_sp)
	{
		probe_stack.info = *current_thread_info();
		probe_stack.info.addr_limit = limit;
		probe_stack.info.flags = flags;
		entry_kernel_sp = u32(uintptr_t(&probe_stack)) + thread_size - stack_top_reserve;
	}
	~probe_scope() { entry_kernel_sp = saved_ksp; }
	exception_frame *frame() { return task_user_frame(&probe_stack.info); }
	u32 saved_ksp;
};

constexpr int echo_slot = __NR_unused_4018 - __NR_O32_BASE;
u32 echo_args[8];

long
echo_handler(u32 a1, u32 a2, u32 a3, u32 a4, u32 a5, u32 a6, u32 a7, u32 a8)
{
	const u32 args[8] = {a1, a2, a3, a4, a5, a6, a7, a8};
	memcpy(echo_args, args, sizeof args);
	return long(a1);
}

// The table is constant for the kernel; the test borrows one unused slot.
struct echo_slot_scope {
	echo_slot_scope()
	{
		slot()[echo_slot] = reinterpret_cast<syscall_handler>(&echo_handler);
	}
	~echo_slot_scope() { slot()[echo_slot] = reinterpret_cast<syscall_handler>(&sys_not_implemented); }
	static volatile syscall_handler *slot()
	{
		return const_cast<volatile syscall_handler *>(syscall_table);
	}
};

// The user stack of the probes: arguments 5 to 8 at +16 to +28.
u32 user_stack[16];

syscall_probe
probe_call(u32 nr, u32 a0 = 0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0,
	   u32 sp = u32(uintptr_t(user_stack)))
{
	syscall_probe p = {nr, a0, a1, a2, a3, sp, 0, 0, 0};
	syscall_probe_run(&p);
	return p;
}

} // namespace

KTEST(mips_syscall, numbers_outside_the_table_fail_with_enosys)
{
	probe_scope scope(0);
	const u32 numbers[] = {3999, 4356, 0, 0xffffffff};
	for (u32 nr : numbers) {
		const syscall_probe p = probe_call(nr, 1, 2, 3, 4);
		KTEST_EXPECT_EQ(p.out_a3, 1u);
		KTEST_EXPECT_EQ(p.out_v0, 89u);
		KTEST_EXPECT_EQ(scope.frame()->regs[0], 0u);	// never restarted
	}
	// An empty slot of the table: ENOSYS with the number kept for a restart.
	const syscall_probe p = probe_call(__NR_unused_4018, 0, 0, 0, 0x77);
	KTEST_EXPECT_EQ(p.out_a3, 1u);
	KTEST_EXPECT_EQ(p.out_v0, 89u);
	KTEST_EXPECT_EQ(scope.frame()->regs[0], u32(__NR_unused_4018));
	KTEST_EXPECT_EQ(scope.frame()->regs[26], 0x77u);
	KTEST_EXPECT_EQ(scope.frame()->epc, scope.frame()->epc & ~3u);
}

// The entry tests only the number's range and jumps through the slot it finds, so an
// unimplemented number must have sys_not_implemented there, never a zero.
KTEST(mips_syscall, every_slot_of_the_table_names_a_handler)
{
	for (u32 i = 0; i < __NR_O32_COUNT; i++)
		KTEST_EXPECT(syscall_table[i] != nullptr);
}

KTEST(mips_syscall, results_and_arguments_follow_the_o32_convention)
{
	probe_scope scope(0);
	echo_slot_scope echo;
	const struct {
		u32 result;
		u32 a3, v0;
	} cases[] = {
		{0, 0, 0}, {5, 0, 5}, {u32(-1134), 0, 0xfffffb92}, {0xfffffb92, 0, 0xfffffb92},
		{u32(-1133), 1, 1133}, {u32(-1), 1, 1}, {u32(-14), 1, 14}, {0x80000000, 0, 0x80000000},
	};
	// Each result with nothing to do on the way back, and with return work pending (a
	// notify-resume request), which takes the general exit and so needs the result in the
	// frame (the probe's frame is a kernel-mode one, so the work itself is not served).
	const u32 works[] = {0u, thread_flag::notify_resume};
	for (u32 work : works) {
		for (const auto &c : cases) {
			for (unsigned i = 0; i < 16; i++)
				user_stack[i] = 0x100 + i;
			probe_stack.info.flags = work;
			const syscall_probe p = probe_call(__NR_unused_4018, c.result, 0x22, 0x33, 0x44);
			KTEST_EXPECT_EQ(p.out_a3, c.a3);
			KTEST_EXPECT_EQ(p.out_v0, c.v0);
			KTEST_EXPECT_EQ(scope.frame()->regs[0], c.a3 ? u32(__NR_unused_4018) : 0u);
			const u32 expect[8] = {c.result, 0x22, 0x33, 0x44, 0x104, 0x105, 0x106, 0x107};
			KTEST_EXPECT(memcmp(echo_args, expect, sizeof expect) == 0);
			KTEST_EXPECT(memcmp(scope.frame()->arg_save + 4, expect + 4, 16) == 0);
			if (work) {
				KTEST_EXPECT_EQ(scope.frame()->regs[2], c.v0);
				KTEST_EXPECT_EQ(scope.frame()->regs[7], c.a3);
			}
		}
	}
	probe_stack.info.flags = 0;
	// The indirect call shifts every argument down by one; of itself or of a number out of
	// range it is ENOSYS.
	syscall_probe p = probe_call(__NR_syscall, __NR_unused_4018, 0x11, 0x22, 0x33);
	const u32 shifted[7] = {0x11, 0x22, 0x33, 0x104, 0x105, 0x106, 0x107};
	KTEST_EXPECT_EQ(p.out_a3, 0u);
	KTEST_EXPECT_EQ(p.out_v0, 0x11u);
	KTEST_EXPECT(memcmp(echo_args, shifted, sizeof shifted) == 0);
	KTEST_EXPECT_EQ(scope.frame()->regs[26], 0x104u);
	const u32 refused[] = {u32(__NR_syscall), 4356u, 17u};
	for (u32 nr : refused) {
		p = probe_call(__NR_syscall, nr);
		KTEST_EXPECT_EQ(p.out_a3, 1u);
		KTEST_EXPECT_EQ(p.out_v0, 89u);
	}
}

KTEST(mips_syscall, a_bad_user_stack_ends_every_call_with_efault)
{
	const struct {
		u32 limit, sp;
	} cases[] = {
		{0x80000000, 0x7fffffe4},	// the argument words would reach 0x80000000
		{0x80000000, 0x7fff0000},	// unmapped: the loads fault
		{0, 0x7fff0000},
		{0x80000000, u32(uintptr_t(user_stack))},	// kernel memory for a user task
	};
	for (const auto &c : cases) {
		probe_scope scope(c.limit);
		const syscall_probe p = probe_call(__NR_set_thread_area, 0x1234, 0, 0, 0, c.sp);
		KTEST_EXPECT_EQ(p.out_a3, 1u);
		KTEST_EXPECT_EQ(p.out_v0, 14u);
		KTEST_EXPECT_EQ(probe_stack.info.tls, 0u);	// the handler never ran
	}
}

// The last argument word ends at sp + 31: sp = 0x7fffffe0 passes the limit check (its loads
// are tried, and fault here, naming the address), sp = 0x7fffffe4 is refused before any load.
KTEST(mips_syscall, the_stack_check_ends_at_the_last_argument_byte)
{
	const struct {
		u32 sp, faulting_load;
	} cases[] = {
		{0x7fffffe0, 0x7ffffff0},
		{0x7fffffe4, 0},
	};
	for (const auto &c : cases) {
		probe_scope scope(0x80000000);
		bad_user_address = 0;
		const syscall_probe p = probe_call(__NR_set_thread_area, 0x1234, 0, 0, 0, c.sp);
		KTEST_EXPECT_EQ(p.out_a3, 1u);
		KTEST_EXPECT_EQ(p.out_v0, 14u);
		KTEST_EXPECT_EQ(bad_user_address, c.faulting_load);
	}
}

// A call from kernel mode (CU0 set) builds its frame right below the stack pointer, in the
// middle of the probe's stack here, and takes its arguments from there.
KTEST(mips_syscall, a_call_from_kernel_mode_builds_its_frame_below_the_stack_pointer)
{
	probe_scope scope(0);
	echo_slot_scope echo;
	u32 *sp = probe_stack.stack + thread_size / sizeof(u32) / 2;
	for (unsigned i = 4; i < 8; i++)
		sp[i] = 0x200 + i;
	syscall_probe p = {__NR_unused_4018, 0x31, 0x32, 0x33, 0x34, u32(uintptr_t(sp)), 0, 0, 0};
	syscall_probe_run_kernel(&p);
	KTEST_EXPECT_EQ(p.out_a3, 0u);
	KTEST_EXPECT_EQ(p.out_v0, 0x31u);
	const u32 expect[8] = {0x31, 0x32, 0x33, 0x34, 0x204, 0x205, 0x206, 0x207};
	KTEST_EXPECT(memcmp(echo_args, expect, sizeof expect) == 0);
	const auto *frame = reinterpret_cast<const exception_frame *>(
		reinterpret_cast<const u8 *>(sp) - sizeof(exception_frame));
	KTEST_EXPECT_EQ(frame->regs[29], u32(uintptr_t(sp)));
	KTEST_EXPECT_EQ(frame->regs[26], 0x34u);
	KTEST_EXPECT(frame->status & 0x10000000u);	// CU0: a kernel entry
}

KTEST(mips_syscall, traced_calls_complete_the_frame_and_run_the_handler)
{
	probe_scope scope(0, thread_flag::syscall_trace);
	echo_slot_scope echo;
	user_stack[4] = 0x55;
	const syscall_probe p = probe_call(__NR_unused_4018, u32(-2), 9, 8, 7);
	KTEST_EXPECT_EQ(p.out_a3, 1u);
	KTEST_EXPECT_EQ(p.out_v0, 2u);
	KTEST_EXPECT_EQ(echo_args[1], 9u);
	KTEST_EXPECT_EQ(echo_args[4], 0x55u);
}

KTEST(mips_syscall, mips_specific_calls)
{
	probe_scope scope(0);
	syscall_probe p = probe_call(__NR_set_thread_area, 0xabcd0000);
	KTEST_EXPECT_EQ(p.out_a3, 0u);
	KTEST_EXPECT_EQ(probe_stack.info.tls, 0xabcd0000u);
	p = probe_call(__NR_cachectl, 0, 0, 0);
	KTEST_EXPECT_EQ(p.out_v0, 89u);

	// The atomic set returns the old word as it is, even when it looks like an error.
	static u32 word = u32(-5);
	p = probe_call(__NR_sysmips, 2001, u32(uintptr_t(&word)), 42);
	KTEST_EXPECT_EQ(p.out_a3, 0u);
	KTEST_EXPECT_EQ(p.out_v0, u32(-5));
	KTEST_EXPECT_EQ(word, 42u);
	const struct {
		u32 cmd, arg1;
		u32 v0;
	} failures[] = {
		{2001, u32(uintptr_t(&word)) + 2, 22}, {2001, 0x7fff0000, 14}, {7, 4, 22}, {99, 0, 22},
	};
	for (const auto &f : failures) {
		p = probe_call(__NR_sysmips, f.cmd, f.arg1, 1);
		KTEST_EXPECT_EQ(p.out_a3, 1u);
		KTEST_EXPECT_EQ(p.out_v0, f.v0);
	}
	p = probe_call(__NR_sysmips, 7, 1);
	KTEST_EXPECT_EQ(p.out_v0, 0u);
	KTEST_EXPECT(probe_stack.info.flags & thread_flag::fix_unaligned);
	// mmap's byte offset must be page aligned.
	user_stack[4] = u32(-1);
	user_stack[5] = 4097;
	p = probe_call(__NR_mmap, 0, 4096, 3, 0x802);
	KTEST_EXPECT_EQ(p.out_a3, 1u);
	KTEST_EXPECT_EQ(p.out_v0, 22u);
}

// One system call through the entry and exit path, into a handler that does nothing.
KBENCH(syscall_entry_exit, "call")
{
	probe_scope scope(0);
	constexpr u32 calls = 1000;
	kbench_setup_done();
	for (u32 i = 0; i < calls; i++)
		probe_call(__NR_cachectl);
	kbench_teardown_begins();
	return calls;
}

namespace {

alignas(thread_size) thread_union other_stack;
thread_arch_state boot_state, other_state;
u32 other_visits;
thread_info *other_seen_ti;
u32 other_seen_ksp;
thread_info *boot_ti_of_switch;

[[noreturn]] void
other_side()
{
	for (;;) {
		other_visits++;
		other_seen_ti = current_thread_info();
		other_seen_ksp = entry_kernel_sp;
		resume(&other_state, &boot_state, boot_ti_of_switch, 0);
	}
}

} // namespace

// To a second stack and back, twice: the callee-saved registers survive, gp and
// entry_kernel_sp follow the stack, and the second visit continues where the first left.
KTEST(mips_switch, resume_to_a_second_stack_and_back)
{
	thread_info *boot_ti = current_thread_info();
	boot_ti_of_switch = boot_ti;
	const u32 saved_ksp = entry_kernel_sp;
	other_stack.info = *boot_ti;
	memset(&other_state, 0, sizeof other_state);
	other_state.reg29 = u32(uintptr_t(&other_stack)) + thread_size - stack_top_reserve -
			    sizeof(exception_frame);
	other_state.reg31 = u32(uintptr_t(&other_side));
	other_state.cp0_status = 0;
	other_visits = 0;
	for (u32 round = 1; round <= 2; round++) {
		u32 saved[9];
		switch_probe(&boot_state, &other_state, &other_stack.info, saved);
		KTEST_EXPECT_EQ(other_visits, round);
		KTEST_EXPECT_EQ(other_seen_ti, &other_stack.info);
		KTEST_EXPECT_EQ(other_seen_ksp, u32(uintptr_t(&other_stack)) + 8192 - 32);
		for (unsigned i = 0; i < 8; i++)
			KTEST_EXPECT_EQ(saved[i], 0x51000010u + i);
		KTEST_EXPECT_EQ(saved[8], 0x5100001eu);
		KTEST_EXPECT_EQ(current_thread_info(), boot_ti);
	}
	KTEST_EXPECT_EQ(entry_kernel_sp, u32(uintptr_t(boot_ti)) + 8192 - 32);
	entry_kernel_sp = saved_ksp;
}
