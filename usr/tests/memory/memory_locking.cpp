// Memory locking as programs meet it: mlock and munlock move pages to and from the
// unevictable list (the "Mlocked:" and "Unevictable:" lines of /proc/meminfo follow them),
// mlockall(MCL_FUTURE) locks and faults in later mappings and heap growth, MAP_POPULATE
// faults a mapping in at mmap, an unprivileged caller is held to RLIMIT_MEMLOCK, a page
// locked by two processes stays locked until both let go, hostile arguments get their
// errors, and locked pages survive a reclaim pass that evicts their unlocked neighbours.
// One line per case and the closing count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/fs/dirent.h>
#include <uapi/fs/fcntl.h>
#include <uapi/dev/major.h>
#include <uapi/mman.h>
#include <uapi/fs/mount.h>
#include <uapi/resource.h>
#include <uapi/fs/stat.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr u32 page_size = 4096;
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
	return sys_mmap2(0, pages * page_size, prot, flags, fd, 0);
}

bool mapped(long at) { return at > 0; }

// How many of the pages from at are resident, or -1 when mincore fails.
long
resident(long at, u32 pages)
{
	static unsigned char vector[512];
	if (pages > sizeof vector || sys_mincore(at, pages * page_size, vector) != 0)
		return -1;
	long n = 0;
	for (u32 i = 0; i < pages; i++)
		n += vector[i] & 1;
	return n;
}

void
fill(long at, u32 pages, u32 seed)
{
	for (u32 i = 0; i < pages * page_size / 4; i++)
		reinterpret_cast<u32 *>(at)[i] = seed + i;
}

bool
intact(long at, u32 pages, u32 seed)
{
	for (u32 i = 0; i < pages * page_size / 4; i++)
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
	(void)sys_munmap(gap, page_size);	// nothing is mapped there now
	(void)sys_munmap(m + 2 * page_size, page_size);	// a hole in the middle of m

	enum call { MLOCK, MUNLOCK };
	const struct {
		const char *name;
		call which;
		u32 start, length;
		long want;
	} cases[] = {
		{"mlock_of_an_unmapped_page", MLOCK, u32(gap), page_size, -ENOMEM},
		{"mlock_of_a_kernel_range", MLOCK, 0x80000000u, page_size, -ENOMEM},
		{"mlock_of_the_last_kernel_page", MLOCK, 0xfffff000u, page_size, -EINVAL},
		{"mlock_wrapping_past_the_top", MLOCK, 0xffffe000u, 0x4000, -EINVAL},
		{"mlock_of_a_length_rounding_past_the_top", MLOCK, u32(m), 0xffffffffu, -EINVAL},
		{"mlock_running_to_the_end_of_user_space", MLOCK, u32(m), 0x80000000u - u32(m),
		 -ENOMEM},
		{"mlock_across_a_hole", MLOCK, u32(m), 4 * page_size, -ENOMEM},
		{"mlock_of_a_mapping_without_access", MLOCK, u32(none), 2 * page_size, -ENOMEM},
		{"mlock_of_nothing", MLOCK, u32(m), 0, 0},
		{"munlock_of_a_kernel_range", MUNLOCK, 0x80000000u, page_size, -ENOMEM},
		{"munlock_of_a_length_rounding_past_the_top", MUNLOCK, u32(m), 0xffffffffu,
		 -EINVAL},
		{"munlock_across_a_hole", MUNLOCK, u32(m), 4 * page_size, -ENOMEM},
		{"munlock_of_an_unaligned_start", MUNLOCK, u32(m) + 100, page_size, 0},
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
	check_eq("munlock_of_what_the_failed_calls_locked", sys_munlock(m, 2 * page_size), 0);
	check_eq("munlock_of_the_page_without_access", sys_munlock(none, 2 * page_size), 0);
	(void)sys_munmap(m, 4 * page_size);
	(void)sys_munmap(none, 2 * page_size);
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

	check_eq("mlock_of_sixteen_pages", sys_mlock(m, 16 * page_size), 0);
	check_eq("every_page_is_resident", resident(m, 16), 16);
	lock_counts now = lock_counts_now();
	check_eq("mlocked_counts_them", now.mlocked - before.mlocked, 16);
	check_eq("they_are_on_the_unevictable_list", now.unevictable - before.unevictable, 16);
	check("the_data_is_intact", intact(m, 8, 0x51000000));

	check_eq("munlock_of_the_middle_eight", sys_munlock(m + 4 * page_size, 8 * page_size), 0);
	now = lock_counts_now();
	check_eq("eight_stay_mlocked", now.mlocked - before.mlocked, 8);
	check_eq("eight_went_back_to_the_lru", now.unevictable - before.unevictable, 8);

	check_eq("munlock_of_all_sixteen", sys_munlock(m, 16 * page_size), 0);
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
	(void)sys_munmap(locked, 4 * page_size);
	check_eq("munmap_unlocks_it", lock_counts_now().mlocked - before.mlocked, 0);
	(void)sys_munmap(m, 16 * page_size);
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
			(void)sys_munmap(m, 8 * page_size);
	}
	// A populated private mapping owns its pages: they are written without a fault.
	const long m = map_pages(2, PROT_RW, MAP_ANON_PRIVATE | MAP_POPULATE);
	if (mapped(m)) {
		fill(m, 2, 7);
		check("a_populated_mapping_keeps_what_is_written", intact(m, 2, 7));
		(void)sys_munmap(m, 2 * page_size);
	}
}

void
mlockall_checks()
{
	in_child("mlockall_future_in_a_child", [] {
		const long early = map_pages(4);
		const lock_counts before = lock_counts_now();
		child_check("mlockall_of_future_mappings", sys_mlockall(MCL_FUTURE), 0);
		child_check("locks_nothing_that_exists",
			    lock_counts_now().mlocked - before.mlocked, 0);
		child_check("an_existing_mapping_stays_untouched", resident(early, 4), 0);
		const long later = map_pages(8);
		child_check("a_later_mapping_is_resident_at_once", resident(later, 8), 8);
		child_check("and_mlocked", lock_counts_now().mlocked - before.mlocked, 8);
		// The heap grows locked too.
		const long top = sys_brk(0);
		const long grown = sys_brk(top + 3 * page_size);
		const long heap = (top + page_size - 1) & ~long(page_size - 1);
		child_check("the_heap_grows", grown >= top + long(3 * page_size), 1);
		child_check("its_growth_is_resident", resident(heap, 2), 2);
		child_check("munlockall", sys_munlockall(), 0);
		child_check("nothing_stays_mlocked", lock_counts_now().mlocked - before.mlocked, 0);
		const long after = map_pages(4);
		child_check("a_mapping_after_munlockall_is_not_faulted_in", resident(after, 4), 0);
		child_check("mlockall_of_current_mappings", sys_mlockall(MCL_CURRENT), 0);
		child_check("faults_the_existing_ones_in",
			    resident(early, 4) + resident(after, 4), 8);
		child_check("munlockall_again", sys_munlockall(), 0);
	});
}

// Limits ------------------------------------------------------------------------------------

void
limit_checks()
{
	in_child("rlimit_memlock_in_an_unprivileged_child", [] {
		const rlimit eight = {8 * page_size, 8 * page_size};
		child_check("a_limit_of_eight_pages", sys_setrlimit(RLIMIT_MEMLOCK, &eight), 0);
		child_check("an_ordinary_user", sys_setuid(1000), 0);
		const long m = map_pages(16);
		child_check("sixteen_pages", mapped(m), 1);
		child_check("mlock_of_eight_pages", sys_mlock(m, 8 * page_size), 0);
		child_check("mlock_of_a_ninth", sys_mlock(m + 8 * page_size, page_size), -ENOMEM);
		child_check("mmap_locked_past_the_limit",
			    map_pages(1, PROT_RW, MAP_ANON_PRIVATE | MAP_LOCKED), -EAGAIN);
		child_check("munlock_of_the_eight", sys_munlock(m, 8 * page_size), 0);
		child_check("mlockall_of_more_than_the_limit", sys_mlockall(MCL_CURRENT), -ENOMEM);
		child_check("mlockall_of_future_mappings", sys_mlockall(MCL_FUTURE), 0);
		child_check("a_future_mapping_past_the_limit", map_pages(9), -EAGAIN);
		child_check("munlockall", sys_munlockall(), 0);
		const rlimit none = {0, 0};
		child_check("a_limit_of_nothing", sys_setrlimit(RLIMIT_MEMLOCK, &none), 0);
		child_check("mlock_without_a_limit", sys_mlock(m, page_size), -EPERM);
		child_check("mlockall_without_a_limit", sys_mlockall(MCL_FUTURE), -EPERM);
		child_check("mmap_locked_without_a_limit",
			    map_pages(1, PROT_RW, MAP_ANON_PRIVATE | MAP_LOCKED), -EPERM);
		child_check("munlock_needs_no_limit", sys_munlock(m, 16 * page_size), 0);
	});
	in_child("the_ipc_lock_capability_passes_the_limit", [] {
		const rlimit none = {0, 0};
		child_check("a_limit_of_nothing_for_root", sys_setrlimit(RLIMIT_MEMLOCK, &none), 0);
		const long m = map_pages(4);
		child_check("mlock_by_root", sys_mlock(m, 4 * page_size), 0);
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
		char byte = sys_mlock(shared, 4 * page_size) == 0 ? 'l' : 'x';
		(void)sys_write(locked_pipe[1], &byte, 1);
		(void)sys_read(release_pipe[0], &byte, 1);
		(void)sys_exit(0);
	}
	char byte = 0;
	(void)sys_read(locked_pipe[0], &byte, 1);
	check_eq("a_child_locks_the_shared_pages", byte, 'l');
	check_eq("mlock_of_the_same_pages_here", sys_mlock(shared, 4 * page_size), 0);
	check_eq("they_are_mlocked_once", lock_counts_now().mlocked - before.mlocked, 4);
	check_eq("munlock_here", sys_munlock(shared, 4 * page_size), 0);
	check_eq("they_stay_mlocked_for_the_child", lock_counts_now().mlocked - before.mlocked, 4);
	(void)sys_write(release_pipe[1], &byte, 1);
	check_eq("the_child_exits", wait_status(child), 0);
	check_eq("its_exit_unlocks_them", lock_counts_now().mlocked - before.mlocked, 0);
	check("the_shared_data_is_intact", intact(shared, 4, 0x5a000000));
	(void)sys_munmap(shared, 4 * page_size);
	for (int i = 0; i < 2; i++) {
		(void)sys_close(locked_pipe[i]);
		(void)sys_close(release_pipe[i]);
	}
}

// Locked pages under reclaim -------------------------------------------------------------

// Whether the reclaim thread runs: a process named "kswapd0" in /proc.
bool
reclaim_thread_runs()
{
	const long dir = sys_open(proc_dir, O_RDONLY | O_DIRECTORY, 0);
	if (dir < 0)
		return false;
	alignas(8) static char buffer[4096];
	bool found = false;
	for (long n; !found && (n = sys_getdents64(dir, buffer, sizeof buffer)) > 0;) {
		for (long at = 0; !found && at < n;) {
			const auto *d = reinterpret_cast<const linux_dirent64 *>(buffer + at);
			at += d->d_reclen;
			if (d->d_name[0] < '1' || d->d_name[0] > '9')
				continue;
			static char path[64], comm[32];
			text_append(text_append(text_append(text_append(path, proc_dir), "/"),
						d->d_name), "/comm");
			found = read_file(path, comm, sizeof comm) > 0 &&
				text_equal(comm, "kswapd0\n");
		}
	}
	(void)sys_close(dir);
	return found;
}

// The "rootfs" flash partition as a block device: its pages are page cache that reclaim may
// take back, unlike the initial file system's.
long
flash_block_device()
{
	static const char node_dir[] = "/memory-locking-dev";
	static const char node[] = "/memory-locking-dev/mtdblock1";
	const long fd = sys_open("/dev/mtdblock1", O_RDONLY, 0);
	if (fd >= 0)
		return fd;
	(void)sys_mkdir(node_dir, 0755);
	if (sys_mount("tmpfs", node_dir, "tmpfs", 0, nullptr) != 0)
		return -ENOENT;
	long made = -ENOENT;
	if (sys_mknod(node, S_IFBLK | 0600, (MTD_BLOCK_MAJOR << 8) | 1) == 0)
		made = sys_open(node, O_RDONLY, 0);
	(void)sys_umount2(node_dir, UMOUNT_DETACH);	// the open node stays usable
	(void)sys_rmdir(node_dir);
	return made;
}

constexpr u32 device_pages = 256, locked_pages = 64;

// The first word of each page, read through the mapping.
u32 first_words[device_pages];

long
evictable_file_kb()
{
	return meminfo_kb("Active(file):") + meminfo_kb("Inactive(file):");
}

// A child allocates and touches memory until the unlocked pages of the mapping (which it
// shares) are evicted or nothing evictable is left; the memory goes with the child.
void
memory_pressure(long device_map)
{
	in_child("memory_pressure_in_a_child", [device_map] {
		// Never more than what is free and evictable now, less a margin, so that the
		// board keeps memory for the rest of the run even if reclaim falls short.
		const long budget_kb = meminfo_kb("MemFree:") + evictable_file_kb() - 256;
		long allocated_kb = 0;
		const long unlocked = device_map + locked_pages * page_size;
		while (resident(unlocked, device_pages - locked_pages) > 0) {
			const long evictable = evictable_file_kb();
			// Big steps while much is left to evict, single pages near the end.
			const u32 pages = evictable > 512 ? 16 : 1;
			if (evictable <= 16 || allocated_kb + long(pages) * 4 > budget_kb)
				break;
			const long chunk = map_pages(pages);
			if (!mapped(chunk))
				break;
			fill(chunk, pages, u32(allocated_kb));
			allocated_kb += pages * 4;
		}
		print("pressure: %ld KiB allocated of %ld, %ld KiB evictable left\n", allocated_kb,
		      budget_kb, evictable_file_kb());
		child_check("pressure_allocated_memory", allocated_kb > 0, 1);
	});
}

void
reclaim_checks()
{
	if (!reclaim_thread_runs()) {
		print("skip locked_pages_survive_reclaim: no reclaim thread (kswapd0) runs\n");
		return;
	}
	const long fd = flash_block_device();
	check("the_flash_partition_as_a_block_device", fd >= 0);
	if (fd < 0)
		return;
	const long size = sys_lseek(fd, 0, SEEK_END);
	check("it_holds_a_megabyte", size >= long(device_pages * page_size));
	if (size < long(device_pages * page_size)) {
		(void)sys_close(fd);
		return;
	}
	const long m = map_pages(device_pages, PROT_READ, MAP_SHARED, fd);
	check("a_mapping_of_its_first_megabyte", mapped(m));
	if (!mapped(m)) {
		(void)sys_close(fd);
		return;
	}
	for (u32 i = 0; i < device_pages; i++)
		first_words[i] = reinterpret_cast<const volatile u32 *>(m + i * page_size)[0];
	const lock_counts before = lock_counts_now();
	check_eq("mlock_of_the_first_quarter", sys_mlock(m, locked_pages * page_size), 0);
	check_eq("all_of_it_is_resident", resident(m, device_pages), long(device_pages));
	check_eq("the_quarter_is_mlocked", lock_counts_now().mlocked - before.mlocked,
		 long(locked_pages));

	memory_pressure(m);

	check_eq("the_locked_pages_stayed", resident(m, locked_pages), long(locked_pages));
	const long left = resident(m + locked_pages * page_size, device_pages - locked_pages);
	print("reclaim: %ld of %u unlocked pages still resident\n", left,
	      device_pages - locked_pages);
	check("their_unlocked_neighbours_were_evicted", left >= 0 && left < 16,
	      "most unlocked pages are still resident");
	const lock_counts after = lock_counts_now();
	check_eq("the_locked_pages_still_count_as_mlocked", after.mlocked - before.mlocked,
		 long(locked_pages));
	check("and_as_unevictable", after.unevictable - before.unevictable >= long(locked_pages));
	bool same = true;
	for (u32 i = 0; i < device_pages; i++) {
		const auto *page = reinterpret_cast<const volatile u32 *>(m + i * page_size);
		same &= page[0] == first_words[i];
	}
	check("every_page_reads_back_the_same", same);
	check_eq("munlock_of_the_quarter", sys_munlock(m, locked_pages * page_size), 0);
	check_eq("munlock_returns_them_to_the_lru",
		 lock_counts_now().unevictable - before.unevictable, 0);
	(void)sys_munmap(m, device_pages * page_size);
	(void)sys_close(fd);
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
	reclaim_checks();
	proc_teardown();
	return check_summary();
}
