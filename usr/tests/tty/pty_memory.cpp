// Pseudo-terminal pairs against the board's memory: kernel.pty.max bounds the count
// (kernel.pty.reserve does not), pairs opened until the kernel refuses one end with ENOMEM
// while the board still has room for other programs, the memory a pair holds shows in
// /proc/meminfo (the discipline records in VmallocUsed, the rest in Slab) and matches the
// measured figure, and every page comes back once the pairs are closed. Run as the first
// program of its own image on 16 and 32 MiB boards. One line per case and the closing count;
// the exit status is the number of failed cases.
#include <kernel/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/dev/ioctls.h>
#include <uapi/dev/major.h>
#include <uapi/reboot.h>
#include <uapi/resource.h>
#include <uapi/fs/stat.h>
#include <uapi/time.h>
#include <usr/check.h>
#include <usr/meminfo.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/terminal.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr u32 PTMX_DEV = (TTYAUX_MAJOR << 8) | PTMX_MINOR;
const char ptmx[] = "/pty-memory/ptmx";
const char pts[] = "/pty-memory/pts";
const char pty_max[] = "/pty-memory/proc/sys/kernel/pty/max";
const char pty_reserve[] = "/pty-memory/proc/sys/kernel/pty/reserve";
const char pty_nr[] = "/pty-memory/proc/sys/kernel/pty/nr";
const char meminfo[] = "/pty-memory/proc/meminfo";
const char drop_caches[] = "/pty-memory/proc/sys/vm/drop_caches";

// More than either board can hold: the memory, not this table, ends the run.
constexpr int max_pairs = 2048;
// What one pair holds, measured on this board: two discipline records of three pages each
// (VmallocUsed adds a guard page to each), the two terminals, their ports and the rest in
// the slab caches. The bounds leave room for slab pages filled partly.
constexpr long pair_kib_low = 26;
constexpr long pair_kib_high = 30;

int masters[max_pairs];
int slaves[max_pairs];

bool
fixture_ready()
{
	(void)sys_mkdir("/pty-memory", 0755);
	(void)sys_mkdir(pts, 0755);
	(void)sys_mkdir("/pty-memory/proc", 0755);
	(void)sys_mknod(ptmx, S_IFCHR | 0666, PTMX_DEV);
	rlimit files = {4 * max_pairs + 64, 4 * max_pairs + 64};
	return sys_mount("proc", "/pty-memory/proc", "proc", 0, nullptr) == 0 &&
	       sys_mount("devpts", pts, "devpts", 0, nullptr) == 0 &&
	       sys_setrlimit(RLIMIT_NOFILE, &files) == 0;
}

// A line's value in /proc/meminfo, in kB (-1 when the line is missing).
long
meminfo_kib(const char *label)
{
	return usr::meminfo_kib(meminfo, label);
}

long
read_number(const char *path)
{
	char text[32];
	return read_file(path, text, sizeof text) > 0 ? text_decimal(text) : -1;
}

bool
write_number(const char *path, long value)
{
	char text[24];
	char *end = text_append_number(text, value);
	end[0] = '\n';
	end[1] = '\0';
	return write_file(path, text) > 0;
}

void
pause_ticks(long ms)
{
	timespec want = {ms / 1000, (ms % 1000) * 1000000};
	(void)sys_nanosleep(&want, nullptr);
}

// Opens a master, unlocks it and opens its slave: 0, or the negative error of the first
// call that failed (the master is closed again then).
long
pair_open(int i)
{
	long m = sys_open(ptmx, O_RDWR | O_NOCTTY, 0);
	if (m < 0)
		return m;
	int index = -1, unlock = 0;
	long err = sys_ioctl(m, TIOCGPTN, &index);
	if (!err)
		err = sys_ioctl(m, TIOCSPTLCK, &unlock);
	char name[40];
	long s = err ? err : sys_open(slave_path(name, pts, index), O_RDWR | O_NOCTTY, 0);
	if (s < 0) {
		sys_close(m);
		return s;
	}
	masters[i] = int(m);
	slaves[i] = int(s);
	return 0;
}

void
pairs_close(int count)
{
	for (int i = 0; i < count; i++) {
		sys_close(slaves[i]);
		sys_close(masters[i]);
	}
}

// Opens pairs until one is refused: the number opened; *err gets the refusal.
int
pairs_open_until_refused(long *err)
{
	for (int i = 0; i < max_pairs; i++) {
		*err = pair_open(i);
		if (*err)
			return i;
	}
	*err = 0;
	return max_pairs;
}

// kernel.pty.max is the bound; kernel.pty.reserve is stored but bounds nothing.
void
limit_bounds_the_count()
{
	check("pty max and reserve take new values",
	      write_number(pty_max, 5) && write_number(pty_reserve, 2));
	long err;
	int opened = pairs_open_until_refused(&err);
	check_eq("pty max of 5 allows 5 pairs, reserve or not", opened, 5);
	check_eq("the sixth pair is refused with ENOSPC", err, -ENOSPC);
	check_eq("pty nr counts the 5 pairs", read_number(pty_nr), 5);
	pairs_close(opened);
	pause_ticks(100);
	check_eq("pty nr is 0 once they are closed", read_number(pty_nr), 0);
	check("pty max and reserve back to the defaults",
	      write_number(pty_max, 4096) && write_number(pty_reserve, 1024));
}

// Whether a child can still map, touch and free 64 KiB and exit normally.
bool
board_still_serves_a_program()
{
	long child = sys_fork();
	if (child == 0) {
		long at = sys_mmap2(0, 64 * 1024, 3, 0x802, -1, 0);
		if (at < 0 && at > -4096)
			sys_exit_group(2);
		char *p = reinterpret_cast<char *>(at);
		for (int i = 0; i < 64 * 1024; i += 4096)
			p[i] = char(i);
		sys_exit_group(0);
	}
	int status = -1;
	return child > 0 && sys_wait4(child, &status, 0, nullptr) == child && status == 0;
}

void
memory_bounds_the_count()
{
	(void)write_file(drop_caches, "3\n");
	pause_ticks(3000);
	const long free0 = meminfo_kib("MemFree:"), vmalloc0 = meminfo_kib("VmallocUsed:");
	const long slab0 = meminfo_kib("Slab:");
	long err;
	int opened = pairs_open_until_refused(&err);
	const long free1 = meminfo_kib("MemFree:"), vmalloc1 = meminfo_kib("VmallocUsed:");
	const long slab1 = meminfo_kib("Slab:");
	print("pty_memory: %d pairs, then error %ld; MemFree %ld -> %ld kB, VmallocUsed %ld -> "
	      "%ld kB, Slab %ld -> %ld kB\n", opened, err, free0, free1, vmalloc0, vmalloc1, slab0,
	      slab1);
	check_eq("running out of memory refuses the pair with ENOMEM", err, -ENOMEM);
	check("some pairs were opened first", opened > 8);
	check_eq("pty nr counts the open pairs", read_number(pty_nr), opened);
	check("the board still runs a program at the limit", board_still_serves_a_program());
	if (opened > 0) {
		const long per_pair = (free0 - free1) / opened;
		print("pty_memory: %ld kB per pair\n", per_pair);
		check("the memory per pair is the measured figure",
		      per_pair >= pair_kib_low && per_pair <= pair_kib_high);
		// Discipline records: 3 pages and a guard page each, two per pair.
		check("VmallocUsed shows the discipline records",
		      vmalloc1 - vmalloc0 >= long(opened) * 2 * 16);
		const long shown = (vmalloc1 - vmalloc0) * 3 / 4 + (slab1 - slab0);
		check("the counters show where the memory went", shown * 10 >= (free0 - free1) * 9);
	}
	pairs_close(opened);
	pause_ticks(1000);
	check_eq("pty nr is 0 once they are closed", read_number(pty_nr), 0);
	(void)write_file(drop_caches, "3\n");
	pause_ticks(5000);
	const long free2 = meminfo_kib("MemFree:"), slab2 = meminfo_kib("Slab:");
	print("pty_memory: MemFree %ld kB, Slab %ld kB after the closes\n", free2, slab2);
	// The slab caches keep their emptied slabs for the next pairs; nothing else may stay.
	check("every page comes back after the closes, or waits in the slab caches",
	      free2 + (slab2 - slab0) >= free0 - 64);
	check_eq("VmallocUsed is back where it was", meminfo_kib("VmallocUsed:"), vmalloc0);

	// A second round finds the same room and, closed again, leaves nothing more behind.
	int again = pairs_open_until_refused(&err);
	print("pty_memory: %d pairs the second time\n", again);
	// Slab pages left partly filled by the first round may cost a few pairs.
	check("the second round opens as many pairs", again >= opened - opened / 50 - 4 &&
						       again <= opened + 4);
	pairs_close(again);
	pause_ticks(1000);
	(void)write_file(drop_caches, "3\n");
	pause_ticks(5000);
	const long free3 = meminfo_kib("MemFree:"), slab3 = meminfo_kib("Slab:");
	print("pty_memory: MemFree %ld kB, Slab %ld kB after the second round\n", free3, slab3);
	check("the second round leaves no page behind", free3 + slab3 >= free2 + slab2 - 64);
}

void
finish_as_first_program()
{
	print_flush();
	(void)sys_ioctl(1, TCSBRK, 1);
	(void)sys_reboot(REBOOT_MAGIC1, REBOOT_MAGIC2, REBOOT_CMD_RESTART, 0);
}

} // namespace

int
main()
{
	if (!fixture_ready()) {
		check("fixture: proc, devpts, ptmx and the descriptor limit", false);
		const int failed = check_summary();
		if (sys_getpid() == 1)
			finish_as_first_program();
		return failed;
	}
	limit_bounds_the_count();
	memory_bounds_the_count();
	const int failed = check_summary();
	if (sys_getpid() == 1)
		finish_as_first_program();
	return failed;
}
