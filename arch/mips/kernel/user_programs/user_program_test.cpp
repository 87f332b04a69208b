// User programs of usr/, linked into the test image, run as processes of their own: the
// system-call program must report every case passed, a load from an unmapped address ends
// its program with SIGSEGV, a program that never ends is killed by the watchdog, and a loop
// of time calls gives the cost of one system call as user mode sees it.
#include <asm/syscall.h>
#include <kernel/errno.h>
#include <kernel/kbench.h>
#include <kernel/ktest.h>
#include <kernel/mm/mm.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched.h>
#include <kernel/time/posix_timers.h>
#include <ktest/user_program_runner.h>
#include <lib/string.h>
#include <uapi/unistd.h>

extern "C" const kernel::u8 user_program_syscalls[], user_program_syscalls_end[];
extern "C" const kernel::u8 user_program_unmapped_fault[], user_program_unmapped_fault_end[];
extern "C" const kernel::u8 user_program_syscall_loop[], user_program_syscall_loop_end[];
extern "C" const kernel::u8 user_program_spin[], user_program_spin_end[];

using namespace kernel;

namespace {

u32
image_size(const u8 *start, const u8 *end)
{
	return u32(end - start);
}

// Instructions on the board take 2 per Count tick and 2 million per jiffy: a tick bounds
// what a test program may take, and the watchdog stops a program that runs away.
constexpr u32 watchdog_ticks = 50;
} // namespace

KTEST(user_program, syscall_program_passes_every_case)
{
	// The clock table is registered by an init function, and init functions do not run in
	// this kernel yet.
	(void)posix_timers_boot_init();
	const u32 mark = ktest_log_mark();
	const u32 committed = vm_memory_committed();
	user_run run;
	KTEST_EXPECT_EQ(user_program_run(user_program_syscalls,
					 image_size(user_program_syscalls, user_program_syscalls_end),
					 watchdog_ticks, &run),
			0);
	KTEST_EXPECT(run.exited);
	KTEST_EXPECT_EQ(run.status, 0);
	KTEST_EXPECT(ktest_logged_since(mark, " passed, 0 failed"));
	KTEST_EXPECT(ktest_logged_since(mark, "ok mmap_pages_are_zeroed_and_writable"));
	// The address space went with the run, and with it every page it committed.
	KTEST_EXPECT_EQ(vm_memory_committed(), committed);
	KTEST_EXPECT(!get_current()->mm);
}

// A user fault on an unmapped address sends SIGSEGV; with the default action the process
// dies of it, and its parent sees the signal in the wait status (no core: there are no
// files to dump to).
KTEST(user_program, unmapped_load_kills_with_sigsegv)
{
	const u32 mark = ktest_log_mark();
	user_run run;
	KTEST_EXPECT_EQ(user_program_run(user_program_unmapped_fault,
					 image_size(user_program_unmapped_fault,
						    user_program_unmapped_fault_end),
					 5, &run),
			0);
	KTEST_EXPECT(ktest_logged_since(mark, "loading from an unmapped address"));
	KTEST_EXPECT(run.exited);
	KTEST_EXPECT_EQ(run.status, 11);
}

// The watchdog kills a program that runs past its time, and says where it found it.
KTEST(user_program, a_runaway_program_is_killed_by_the_watchdog)
{
	user_run run;
	KTEST_EXPECT_EQ(user_program_run(user_program_spin,
					 image_size(user_program_spin, user_program_spin_end), 2, &run),
			0);
	KTEST_EXPECT(!run.exited);
	KTEST_EXPECT_EQ(run.status, 9);
	KTEST_EXPECT(run.stop_epc >= 0x00400000 && run.stop_epc < 0x00500000);
	KTEST_EXPECT(!get_current()->mm);
}

KTEST(user_program, bad_images_are_refused)
{
	static u8 image[4096];
	const u32 size = image_size(user_program_syscalls, user_program_syscalls_end);
	const u32 copied = size < sizeof image ? size : u32(sizeof image);
	struct {
		u32 offset;
		u8 value;
	} corruptions[] = {
		{0, 0x7e},	// not ELF
		{4, 2},		// 64-bit
		{5, 2},		// big-endian
		{16, 1},	// relocatable, not an executable
		{18, 3},	// another machine
		{44, 0xff},	// more segment headers than the image holds
	};
	for (const auto &c : corruptions) {
		memcpy(image, user_program_syscalls, copied);
		image[c.offset] = c.value;
		user_run run;
		KTEST_EXPECT_EQ(user_program_run(image, copied, watchdog_ticks, &run), -ENOEXEC);
	}
	user_run run;
	KTEST_EXPECT_EQ(user_program_run(user_program_syscalls, 40, watchdog_ticks, &run), -ENOEXEC);
	KTEST_EXPECT(!get_current()->mm);
}

namespace {

// The loop program's marks: 0 starts the count, 1 ends it.
} // namespace

// One time call from user mode: the stub, the entry, the handler and the way back.
KBENCH(user_syscall_time, "call")
{
	user_program_bench_run(user_program_syscall_loop, user_program_syscall_loop_end, "user_syscall_time");
	return 1000;
}
