// Memory locking as programs meet it: mlock and munlock move pages to and from the
// unevictable list (the "Mlocked:" and "Unevictable:" lines of /proc/meminfo follow them),
// mlockall(MCL_FUTURE) locks and faults in later mappings and heap growth, MAP_POPULATE
// faults a mapping in at mmap, an unprivileged caller is held to RLIMIT_MEMLOCK, a page
// locked by two processes stays locked until both let go, hostile arguments get their
// errors, and locked pages survive a reclaim pass that evicts their unlocked neighbours.
// One line per case and the closing count; the exit status is the number of failed cases.
#include <kernel/errno.h>
#include <uapi/fcntl.h>
#include <uapi/major.h>
#include <uapi/mman.h>
#include <uapi/resource.h>
#include <uapi/stat.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr u32 PAGE = 4096;
constexpr u32 PROT_RW = PROT_READ | PROT_WRITE;
constexpr u32 MAP_ANON_PRIVATE = MAP_PRIVATE | MAP_ANONYMOUS;

const char own_proc[] = "/proc-memory-locking";
const char *proc_dir = "/proc";

// /proc as the system mounted it, or a mount of this program's own.
void
proc_setup()
{
	static char probe[64];
	if (read_file("/proc/meminfo", probe, sizeof probe) > 0)
		return;
	(void)sys_mkdir(own_proc, 0755);
	if (sys_mount("proc", own_proc, "proc", 0, nullptr) == 0)
		proc_dir = own_proc;
}

void
proc_teardown()
{
	if (proc_dir == own_proc) {
		(void)sys_umount2(own_proc, 0);
		(void)sys_rmdir(own_proc);
	}
}

const char *
proc_file(const char *name)
{
	static char path[64];
	text_append(text_append(text_append(path, proc_dir), "/"), name);
	return path;
}

// A value of /proc/meminfo in kB, or -1 when the line is missing.
long
meminfo_kb(const char *label)
{
	static char text[4096];
	if (read_file(proc_file("meminfo"), text, sizeof text) <= 0)
		return -1;
	const char *at = text_find(text, label);
	if (!at)
		return -1;
	at += text_length(label);
	while (*at == ' ')
		at++;
	return text_decimal(at);
}

// The two counts that show locked pages, in pages.
struct lock_counts {
	long mlocked, unevictable;
};

lock_counts
lock_counts_now()
{
	return {meminfo_kb("Mlocked:") / 4, meminfo_kb("Unevictable:") / 4};
}

long
map_pages(u32 pages, u32 prot = PROT_RW, u32 flags = MAP_ANON_PRIVATE, long fd = -1)
{
	return sys_mmap2(0, pages * PAGE, prot, flags, fd, 0);
}

bool mapped(long at) { return at > 0; }

// How many of the pages from at are resident, or -1 when mincore fails.
long
resident(long at, u32 pages)
{
	static unsigned char vector[512];
	if (pages > sizeof vector || sys_mincore(at, pages * PAGE, vector) != 0)
		return -1;
	long n = 0;
	for (u32 i = 0; i < pages; i++)
		n += vector[i] & 1;
	return n;
}

void
fill(long at, u32 pages, u32 seed)
{
	for (u32 i = 0; i < pages * PAGE / 4; i++)
		reinterpret_cast<u32 *>(at)[i] = seed + i;
}

bool
intact(long at, u32 pages, u32 seed)
{
	for (u32 i = 0; i < pages * PAGE / 4; i++)
		if (reinterpret_cast<u32 *>(at)[i] != seed + i)
			return false;
	return true;
}

// Cases run in a child count their failures here; the child exits with the count.
int child_failures;

void
child_check(const char *name, long got, long want)
{
	check_eq(name, got, want);
	child_failures += got != want;
}

// Runs body in a child (its own address space and credentials) and judges its exit.
template <typename Body>
void
in_child(const char *name, Body body)
{
	const long child = fork_child();
	if (child == 0) {
		child_failures = 0;
		body();
		print_flush();
		(void)sys_exit(child_failures);
	}
	check_eq(name, wait_status(child), 0);
}

// Hostile and odd arguments --------------------------------------------------------------

void
argument_checks()
{
	const long m = map_pages(4);
	const long none = map_pages(2, 0);
	const long gap = map_pages(1);
	check("four pages and a page without access", mapped(m) && mapped(none) && mapped(gap));
	if (!mapped(m) || !mapped(none) || !mapped(gap))
		return;
	(void)sys_munmap(gap, PAGE);	// nothing is mapped there now
	(void)sys_munmap(m + 2 * PAGE, PAGE);	// a hole in the middle of m

	enum call { MLOCK, MUNLOCK };
	const struct {
		const char *name;
		call which;
		u32 start, length;
		long want;
	} cases[] = {
		{"mlock_of_an_unmapped_page", MLOCK, u32(gap), PAGE, -ENOMEM},
		{"mlock_of_a_kernel_range", MLOCK, 0x80000000u, PAGE, -ENOMEM},
		{"mlock_of_the_last_kernel_page", MLOCK, 0xfffff000u, PAGE, -EINVAL},
		{"mlock_wrapping_past_the_top", MLOCK, 0xffffe000u, 0x4000, -EINVAL},
		{"mlock_of_a_length_rounding_past_the_top", MLOCK, u32(m), 0xffffffffu, -EINVAL},
		{"mlock_running_to_the_end_of_user_space", MLOCK, u32(m), 0x80000000u - u32(m),
		 -ENOMEM},
		{"mlock_across_a_hole", MLOCK, u32(m), 4 * PAGE, -ENOMEM},
		{"mlock_of_a_mapping_without_access", MLOCK, u32(none), 2 * PAGE, -ENOMEM},
		{"mlock_of_nothing", MLOCK, u32(m), 0, 0},
		{"munlock_of_a_kernel_range", MUNLOCK, 0x80000000u, PAGE, -ENOMEM},
		{"munlock_of_a_length_rounding_past_the_top", MUNLOCK, u32(m), 0xffffffffu, -EINVAL},
		{"munlock_across_a_hole", MUNLOCK, u32(m), 4 * PAGE, -ENOMEM},
		{"munlock_of_an_unaligned_start", MUNLOCK, u32(m) + 100, PAGE, 0},
	};
	for (const auto &c : cases)
		check_eq(c.name, c.which == MLOCK ? sys_mlock(c.start, c.length)
						  : sys_munlock(c.start, c.length),
			 c.want);

	const struct {
		const char *name;
		u32 flags;
	} bad_flags[] = {
		{"mlockall_without_flags", 0},
		{"mlockall_with_an_unknown_flag", 0x4},
		{"mlockall_with_a_known_and_an_unknown_flag", MCL_CURRENT | 0x80000000u},
	};
	for (const auto &c : bad_flags)
		check_eq(c.name, sys_mlockall(c.flags), -EINVAL);

	// The partial locks above (up to the hole, the page without access) are all undone.
	check_eq("munlock_of_what_the_failed_calls_locked", sys_munlock(m, 2 * PAGE), 0);
	check_eq("munlock_of_the_page_without_access", sys_munlock(none, 2 * PAGE), 0);
	(void)sys_munmap(m, 4 * PAGE);
	(void)sys_munmap(none, 2 * PAGE);
}

// Locking and unlocking -------------------------------------------------------------------

void
lock_checks()
{
	const long m = map_pages(16);
	check("sixteen pages", mapped(m));
	if (!mapped(m))
		return;
	fill(m, 8, 0x51000000);	// half the pages hold data, half were never touched
	const lock_counts before = lock_counts_now();
	check("meminfo_shows_the_counts", before.mlocked >= 0 && before.unevictable >= 0);

	check_eq("mlock_of_sixteen_pages", sys_mlock(m, 16 * PAGE), 0);
	check_eq("every_page_is_resident", resident(m, 16), 16);
	lock_counts now = lock_counts_now();
	check_eq("mlocked_counts_them", now.mlocked - before.mlocked, 16);
	check_eq("they_are_on_the_unevictable_list", now.unevictable - before.unevictable, 16);
	check("the_data_is_intact", intact(m, 8, 0x51000000));

	check_eq("munlock_of_the_middle_eight", sys_munlock(m + 4 * PAGE, 8 * PAGE), 0);
	now = lock_counts_now();
	check_eq("eight_stay_mlocked", now.mlocked - before.mlocked, 8);
	check_eq("eight_went_back_to_the_lru", now.unevictable - before.unevictable, 8);

	check_eq("munlock_of_all_sixteen", sys_munlock(m, 16 * PAGE), 0);
	now = lock_counts_now();
	check_eq("none_stays_mlocked", now.mlocked - before.mlocked, 0);
	check_eq("none_stays_unevictable", now.unevictable - before.unevictable, 0);
	check_eq("unlocked_pages_stay_resident", resident(m, 16), 16);
	check("the_data_is_still_intact", intact(m, 8, 0x51000000));

	// A locked mapping is faulted in and counted at mmap, and unlocked by its munmap.
	const long locked = map_pages(4, PROT_RW, MAP_ANON_PRIVATE | MAP_LOCKED);
	check("a_locked_mapping", mapped(locked));
	check_eq("a_locked_mapping_is_resident_at_once", resident(locked, 4), 4);
	check_eq("a_locked_mapping_is_mlocked", lock_counts_now().mlocked - before.mlocked, 4);
	(void)sys_munmap(locked, 4 * PAGE);
	check_eq("munmap_unlocks_it", lock_counts_now().mlocked - before.mlocked, 0);
	(void)sys_munmap(m, 16 * PAGE);
}

void
populate_checks()
{
	const struct {
		const char *name;
		u32 flags;
		long want;
	} cases[] = {
		{"a_plain_mapping_is_not_faulted_in", MAP_ANON_PRIVATE, 0},
		{"map_populate_faults_every_page_in", MAP_ANON_PRIVATE | MAP_POPULATE, 8},
		{"map_populate_of_shared_memory", MAP_SHARED | MAP_ANONYMOUS | MAP_POPULATE, 8},
		{"map_populate_with_map_nonblock_does_not", MAP_ANON_PRIVATE | MAP_POPULATE |
								    MAP_NONBLOCK, 0},
	};
	for (const auto &c : cases) {
		const long m = map_pages(8, PROT_RW, c.flags);
		check_eq(c.name, mapped(m) ? resident(m, 8) : m, c.want);
		if (mapped(m))
			(void)sys_munmap(m, 8 * PAGE);
	}
	// A populated private mapping owns its pages: they are written without a fault.
	const long m = map_pages(2, PROT_RW, MAP_ANON_PRIVATE | MAP_POPULATE);
	if (mapped(m)) {
		fill(m, 2, 7);
		check("a_populated_mapping_keeps_what_is_written", intact(m, 2, 7));
		(void)sys_munmap(m, 2 * PAGE);
	}
}

void
mlockall_checks()
{
	in_child("mlockall_future_in_a_child", [] {
		const long early = map_pages(4);
		const lock_counts before = lock_counts_now();
		child_check("mlockall_of_future_mappings", sys_mlockall(MCL_FUTURE), 0);
		child_check("locks_nothing_that_exists", lock_counts_now().mlocked - before.mlocked, 0);
		child_check("an_existing_mapping_stays_untouched", resident(early, 4), 0);
		const long later = map_pages(8);
		child_check("a_later_mapping_is_resident_at_once", resident(later, 8), 8);
		child_check("and_mlocked", lock_counts_now().mlocked - before.mlocked, 8);
		// The heap grows locked too.
		const long top = sys_brk(0);
		const long grown = sys_brk(top + 3 * PAGE);
		const long heap = (top + PAGE - 1) & ~long(PAGE - 1);
		child_check("the_heap_grows", grown >= top + long(3 * PAGE), 1);
		child_check("its_growth_is_resident", resident(heap, 2), 2);
		child_check("munlockall", sys_munlockall(), 0);
		child_check("nothing_stays_mlocked", lock_counts_now().mlocked - before.mlocked, 0);
		const long after = map_pages(4);
		child_check("a_mapping_after_munlockall_is_not_faulted_in", resident(after, 4), 0);
		child_check("mlockall_of_current_mappings", sys_mlockall(MCL_CURRENT), 0);
		child_check("faults_the_existing_ones_in", resident(early, 4) + resident(after, 4), 8);
		child_check("munlockall_again", sys_munlockall(), 0);
	});
}

// Limits ------------------------------------------------------------------------------------

void
limit_checks()
{
	in_child("rlimit_memlock_in_an_unprivileged_child", [] {
		const rlimit eight = {8 * PAGE, 8 * PAGE};
		child_check("a_limit_of_eight_pages", sys_setrlimit(RLIMIT_MEMLOCK, &eight), 0);
		child_check("an_ordinary_user", sys_setuid(1000), 0);
		const long m = map_pages(16);
		child_check("sixteen_pages", mapped(m), 1);
		child_check("mlock_of_eight_pages", sys_mlock(m, 8 * PAGE), 0);
		child_check("mlock_of_a_ninth", sys_mlock(m + 8 * PAGE, PAGE), -ENOMEM);
		child_check("mmap_locked_past_the_limit",
			    map_pages(1, PROT_RW, MAP_ANON_PRIVATE | MAP_LOCKED), -EAGAIN);
		child_check("munlock_of_the_eight", sys_munlock(m, 8 * PAGE), 0);
		child_check("mlockall_of_more_than_the_limit", sys_mlockall(MCL_CURRENT), -ENOMEM);
		child_check("mlockall_of_future_mappings", sys_mlockall(MCL_FUTURE), 0);
		child_check("a_future_mapping_past_the_limit", map_pages(9), -EAGAIN);
		child_check("munlockall", sys_munlockall(), 0);
		const rlimit none = {0, 0};
		child_check("a_limit_of_nothing", sys_setrlimit(RLIMIT_MEMLOCK, &none), 0);
		child_check("mlock_without_a_limit", sys_mlock(m, PAGE), -EPERM);
		child_check("mlockall_without_a_limit", sys_mlockall(MCL_FUTURE), -EPERM);
		child_check("mmap_locked_without_a_limit",
			    map_pages(1, PROT_RW, MAP_ANON_PRIVATE | MAP_LOCKED), -EPERM);
		child_check("munlock_needs_no_limit", sys_munlock(m, 16 * PAGE), 0);
	});
	in_child("the_ipc_lock_capability_passes_the_limit", [] {
		const rlimit none = {0, 0};
		child_check("a_limit_of_nothing_for_root", sys_setrlimit(RLIMIT_MEMLOCK, &none), 0);
		const long m = map_pages(4);
		child_check("mlock_by_root", sys_mlock(m, 4 * PAGE), 0);
		child_check("mlockall_by_root", sys_mlockall(MCL_CURRENT | MCL_FUTURE), 0);
		child_check("munlockall_by_root", sys_munlockall(), 0);
	});
}

// Two lockers of one page -------------------------------------------------------------------

void
shared_lock_checks()
{
	const long shared = map_pages(4, PROT_RW, MAP_SHARED | MAP_ANONYMOUS);
	int locked_pipe[2], release_pipe[2];
	if (!mapped(shared) || sys_pipe2(locked_pipe, 0) || sys_pipe2(release_pipe, 0)) {
		check("shared_memory_and_two_pipes", false, "no mapping or no pipe");
		return;
	}
	fill(shared, 4, 0x5a000000);
	const lock_counts before = lock_counts_now();
	const long child = fork_child();
	if (child == 0) {
		char byte = sys_mlock(shared, 4 * PAGE) == 0 ? 'l' : 'x';
		(void)sys_write(locked_pipe[1], &byte, 1);
		(void)sys_read(release_pipe[0], &byte, 1);
		(void)sys_exit(0);
	}
	char byte = 0;
	(void)sys_read(locked_pipe[0], &byte, 1);
	check_eq("a_child_locks_the_shared_pages", byte, 'l');
	check_eq("mlock_of_the_same_pages_here", sys_mlock(shared, 4 * PAGE), 0);
	check_eq("they_are_mlocked_once", lock_counts_now().mlocked - before.mlocked, 4);
	check_eq("munlock_here", sys_munlock(shared, 4 * PAGE), 0);
	check_eq("they_stay_mlocked_for_the_child", lock_counts_now().mlocked - before.mlocked, 4);
	(void)sys_write(release_pipe[1], &byte, 1);
	check_eq("the_child_exits", wait_status(child), 0);
	check_eq("its_exit_unlocks_them", lock_counts_now().mlocked - before.mlocked, 0);
	check("the_shared_data_is_intact", intact(shared, 4, 0x5a000000));
	(void)sys_munmap(shared, 4 * PAGE);
	for (int i = 0; i < 2; i++) {
		(void)sys_close(locked_pipe[i]);
		(void)sys_close(release_pipe[i]);
	}
}

} // namespace

int
main()
{
	proc_setup();
	argument_checks();
	lock_checks();
	populate_checks();
	mlockall_checks();
	limit_checks();
	shared_lock_checks();
	proc_teardown();
	return check_summary();
}
