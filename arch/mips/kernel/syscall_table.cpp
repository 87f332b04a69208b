// syscall_table: the 356 handler addresses of o32 numbers 4000 to 4355, in number order, as
// the entry indexes them. The numbers come from the one table in <uapi/unistd.h>; each slot
// is sys_not_implemented unless a handler is named for it below.
#include <asm/cacheflush.h>
#include <asm/syscall.h>
#include <kernel/hrtimer.h>
#include <kernel/mm.h>
#include <kernel/mm_protect.h>
#include <kernel/posix_timers.h>
#include <kernel/time.h>
#include <uapi/unistd.h>

namespace kernel {

namespace {

template <int nr>
struct slot {
	static constexpr auto handler = &sys_not_implemented;
};

#define SYSCALL_SLOT(name, fn)                                                              \
	template <>                                                                        \
	struct slot<__NR_##name> {                                                         \
		static constexpr auto handler = &fn;                                       \
	};

// This subsystem's handlers (the entry and the MIPS-specific calls).
SYSCALL_SLOT(syscall, syscall_indirect)
SYSCALL_SLOT(fork, sys_fork_wrapper)
SYSCALL_SLOT(clone, sys_clone_wrapper)
SYSCALL_SLOT(pipe, sys_pipe_mips)
SYSCALL_SLOT(mmap, sys_mmap_mips)
SYSCALL_SLOT(mmap2, sys_mmap2_mips)
SYSCALL_SLOT(cacheflush, sys_cacheflush)
SYSCALL_SLOT(cachectl, sys_cachectl)
SYSCALL_SLOT(sysmips, sys_sysmips)
SYSCALL_SLOT(set_thread_area, sys_set_thread_area)

// Time.
SYSCALL_SLOT(time, sys_time)
SYSCALL_SLOT(stime, sys_stime)
SYSCALL_SLOT(alarm, sys_alarm)
SYSCALL_SLOT(gettimeofday, sys_gettimeofday)
SYSCALL_SLOT(settimeofday, sys_settimeofday)
SYSCALL_SLOT(setitimer, sys_setitimer)
SYSCALL_SLOT(getitimer, sys_getitimer)
SYSCALL_SLOT(adjtimex, sys_adjtimex)
SYSCALL_SLOT(nanosleep, sys_nanosleep)
SYSCALL_SLOT(timer_create, sys_timer_create)
SYSCALL_SLOT(timer_settime, sys_timer_settime)
SYSCALL_SLOT(timer_gettime, sys_timer_gettime)
SYSCALL_SLOT(timer_getoverrun, sys_timer_getoverrun)
SYSCALL_SLOT(timer_delete, sys_timer_delete)
SYSCALL_SLOT(clock_settime, sys_clock_settime)
SYSCALL_SLOT(clock_gettime, sys_clock_gettime)
SYSCALL_SLOT(clock_getres, sys_clock_getres)
SYSCALL_SLOT(clock_nanosleep, sys_clock_nanosleep)
SYSCALL_SLOT(clock_adjtime, sys_clock_adjtime)

// Memory.
SYSCALL_SLOT(brk, brk_system_call)
SYSCALL_SLOT(munmap, vm_munmap)

// Changing and asking about mappings.
SYSCALL_SLOT(mprotect, mprotect_system_call)
SYSCALL_SLOT(mremap, mremap_system_call)
SYSCALL_SLOT(msync, msync_system_call)
SYSCALL_SLOT(mincore, mincore_system_call)
SYSCALL_SLOT(remap_file_pages, remap_file_pages_system_call)

#undef SYSCALL_SLOT

// The slots must come in number order, one for each number.
constexpr bool
numbers_are_dense()
{
	constexpr int numbers[] = {
#define SYSCALL_NUMBER(nr, name) nr,
		VEMLO_O32_SYSCALLS(SYSCALL_NUMBER)
#undef SYSCALL_NUMBER
	};
	for (int i = 0; i < int(sizeof(numbers) / sizeof(numbers[0])); i++)
		if (numbers[i] != __NR_O32_BASE + i)
			return false;
	return sizeof(numbers) / sizeof(numbers[0]) == __NR_O32_COUNT;
}
static_assert(numbers_are_dense());

} // namespace

extern "C" const syscall_handler syscall_table[__NR_O32_COUNT] = {
#define SYSCALL_ENTRY(nr, name) reinterpret_cast<syscall_handler>(slot<nr>::handler),
	VEMLO_O32_SYSCALLS(SYSCALL_ENTRY)
#undef SYSCALL_ENTRY
};

} // namespace kernel
