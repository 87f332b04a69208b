// Memory across fork, from the outside: the fork-memory program of usr/ runs as a process
// of its own and must report every case passed; its run of forks must take the
// address-space identifiers into a new cycle and leave no commit charge behind. A child
// writing into pages it shares with its parent gives the cost of a copy-on-write fault.
#include <asm/cpu_data.h>
#include <asm/mm/mmu_context.h>
#include <asm/syscall.h>
#include <kernel/kbench.h>
#include <kernel/ktest.h>
#include <kernel/mm/mm.h>
#include <kernel/printk/printk.h>
#include <ktest/user_program_check.h>
#include <uapi/unistd.h>

extern "C" const kernel::u8 user_program_fork_memory[], user_program_fork_memory_end[];
extern "C" const kernel::u8 user_program_cow_fault_loop[], user_program_cow_fault_loop_end[];

namespace kernel {

namespace {

constexpr u32 watchdog_ticks = 400;

u32
asid_cycle()
{
	return cpu_data[0].asid_cache / ASID_FIRST_VERSION;
}
} // namespace

KTEST(fork_memory_program, copy_on_write_and_identifier_wrap_keep_memory_intact)
{
	const u32 committed = vm_memory_committed();
	const u32 cycle = asid_cycle();
	const u32 mark = user_program_expect_passes(ktest_self, user_program_fork_memory,
						    user_program_fork_memory_end, watchdog_ticks);
	KTEST_EXPECT(ktest_logged_since(mark, "ok 320_forks_keep_every_memory_intact"));
	KTEST_EXPECT(asid_cycle() > cycle);
	KTEST_EXPECT_EQ(vm_memory_committed(), committed);
}

// One copy-on-write fault: the TLB exceptions, the copy of the page and the way back.
KBENCH(user_cow_write_fault, "fault")
{
	user_program_bench_run(user_program_cow_fault_loop, user_program_cow_fault_loop_end, "user_cow_write_fault");
	return 64;
}
} // namespace kernel
