// Memory across fork as a program sees it: after a fork parent, child and grandchild share
// every page until one of them writes, and a write never shows in another process; the
// data, heap, stack and mapped pages are all checked by checksum. Before that, the pages
// the kernel makes resident: anonymous, .bss and break pages count only once written (a
// read maps the shared zero page), and a fork copies no page its child leaves alone; a fork
// is not refused for memory its parent mapped but never wrote. Then more than 300 forks
// in a row, so that the address-space identifiers run out and start a new cycle, with the
// parent's and every child's memory checked on each turn. One line per case and the
// closing count.
#include <uapi/errno.h>
#include <uapi/mman.h>
#include <uapi/signal.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/meminfo.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr u32 page = 4096, words_per_page = page / 4;
constexpr u32 PROT_RW = PROT_READ | PROT_WRITE, MAP_ANON_PRIVATE = MAP_ANONYMOUS | MAP_PRIVATE;

// The pages under test: mapped, data-segment, heap and stack pages.
constexpr unsigned mapped_pages = 6, data_pages = 2, heap_pages = 2, stack_pages = 1;
constexpr unsigned total_pages = mapped_pages + data_pages + heap_pages + stack_pages;
alignas(4096) u32 data_area[data_pages][words_per_page] = {{1}};
volatile u32 *pages[total_pages];
constexpr unsigned bss_pages = 8;
alignas(4096) u32 bss_area[bss_pages][words_per_page];

void
page_fill(unsigned i, u32 seed)
{
	volatile u32 *p = pages[i];
	for (u32 w = 0; w < words_per_page; w++)
		p[w] = seed * 2654435761u + w * 40503u + i;
}

u32
page_sum(unsigned i)
{
	volatile u32 *p = pages[i];
	u32 sum = 0;
	for (u32 w = 0; w < words_per_page; w++)
		sum = (sum << 5 | sum >> 27) ^ p[w];
	return sum;
}

// The checksum each page must have.
u32 expected[total_pages];

void
page_write(unsigned i, u32 seed)
{
	page_fill(i, seed);
	expected[i] = page_sum(i);
}

// The first page whose checksum is not the expected one, or -1.
int
first_bad_page()
{
	for (unsigned i = 0; i < total_pages; i++)
		if (page_sum(i) != expected[i])
			return int(i);
	return -1;
}

bool
pages_set_up(volatile u32 *stack_page)
{
	const long mapped = sys_mmap(0, mapped_pages * page, PROT_RW, MAP_ANON_PRIVATE, -1, 0);
	const long heap = sys_brk(0);
	if (mapped <= 0 || heap <= 0 || sys_brk(heap + long(heap_pages * page)) != heap + long(heap_pages * page))
		return false;
	unsigned n = 0;
	for (unsigned i = 0; i < mapped_pages; i++)
		pages[n++] = reinterpret_cast<volatile u32 *>(mapped + long(i * page));
	for (unsigned i = 0; i < data_pages; i++)
		pages[n++] = data_area[i];
	for (unsigned i = 0; i < heap_pages; i++)
		pages[n++] = reinterpret_cast<volatile u32 *>(heap + long(i * page));
	pages[n++] = stack_page;
	for (unsigned i = 0; i < total_pages; i++)
		page_write(i, 100 + i);
	return true;
}

// Exit status of a child: 0 when its memory was as expected, else 1 + the bad page.
[[noreturn]] void
child_exit_checked()
{
	(void)sys_exit(first_bad_page() + 1);
	for (;;)
		;
}

int
wait_for(long child)
{
	int status = -1;
	if (child <= 0 || sys_wait4(child, &status, 0, 0) != child)
		return -1;
	return status;
}

constexpr const char *PROC = "/fork-memory-proc";
constexpr const char *STATM = "/fork-memory-proc/self/statm";
constexpr const char *MEMINFO = "/fork-memory-proc/meminfo";

// The second field of statm: the pages mapped in this process now.
long
resident_pages()
{
	static char text[128];
	if (read_file(STATM, text, sizeof text) <= 0)
		return -1;
	const char *at = text;
	while (*at && *at != ' ')
		at++;
	return text_decimal(at + 1);
}

long
anon_pages_kib()
{
	return meminfo_kib(MEMINFO, "AnonPages:");
}

u32
pages_read(volatile u32 *first, unsigned count)
{
	u32 sum = 0;
	for (unsigned i = 0; i < count; i++)
		for (u32 w = 0; w < words_per_page; w += 256)
			sum += first[i * words_per_page + w];
	return sum;
}

void
pages_touch(volatile u32 *first, unsigned count)
{
	for (unsigned i = 0; i < count; i++)
		first[i * words_per_page] = i + 1;
}

// Each kind of private memory gets as many resident pages as were written: none for
// reads, none for a grown break or an untouched .bss.
void
pages_resident_once_written()
{
	if (!mount_at(PROC, "proc")) {
		check("proc_mounts", false);
		return;
	}
	(void)resident_pages();	// its buffer and stack in place before anything is counted
	(void)anon_pages_kib();
	constexpr unsigned n = 8;
	const long mapped = sys_mmap(0, n * page, PROT_RW, MAP_ANON_PRIVATE, -1, 0);
	auto *anon = reinterpret_cast<volatile u32 *>(mapped);
	long before = resident_pages();
	const u32 zeros = pages_read(anon, n);
	check("read_anonymous_pages_are_zero_and_not_resident",
	      mapped > 0 && zeros == 0 && resident_pages() == before);
	pages_touch(anon, 3);
	check_eq("written_anonymous_pages_become_resident", resident_pages() - before, 3);

	before = resident_pages();
	pages_touch(bss_area[0], 5);
	check_eq("bss_pages_become_resident_when_written", resident_pages() - before, 5);

	const long heap = sys_brk(0);
	before = resident_pages();
	const bool grown = sys_brk(heap + long(6 * page)) == heap + long(6 * page);
	check("a_grown_break_is_not_resident", grown && resident_pages() == before);
	pages_touch(reinterpret_cast<volatile u32 *>(heap), 2);
	check_eq("written_break_pages_become_resident", resident_pages() - before, 2);
	(void)sys_brk(heap);

	// The child writes its stack and meminfo's buffer, a few pages; a fork that copied
	// the parent's written pages would add more than a dozen.
	const long parent_anon = anon_pages_kib();
	const long child = sys_fork();
	if (child == 0) {
		const long grew = anon_pages_kib() - parent_anon;
		(void)sys_exit(grew < 0 ? 255 : grew > 250 ? 250 : int(grew));
	}
	int status = -1;
	if (child > 0)
		(void)sys_wait4(child, &status, 0, 0);
	const int grew_kib = (status >> 8) & 0xff;
	check("fork_copies_no_page_the_child_leaves", parent_anon > 0 && (status & 0x7f) == 0 &&
							   grew_kib <= 16);
	if (grew_kib > 16)
		print("  the child's fork added %d kB of anonymous pages\n", grew_kib);
	(void)sys_munmap(mapped, n * page);
	(void)sys_umount2(PROC, 0);
	(void)sys_rmdir(PROC);
}

// The default commit policy, as stress-ng meets it: its fork is charged each private
// writable area whole, here one the parent never touched that no longer fits in the memory
// left once other pages are written, and the fork must go ahead; a mapping larger than
// memory and swap together is still refused.
void
commit_heuristic_refuses_only_what_cannot_be_had()
{
	if (!mount_at(PROC, "proc")) {
		check("proc_mounts", false);
		return;
	}
	const long free_kib = meminfo_kib(MEMINFO, "MemFree:");
	const long obtainable_kib = free_kib + meminfo_kib(MEMINFO, "Cached:") -
				    meminfo_kib(MEMINFO, "Shmem:") +
				    meminfo_kib(MEMINFO, "SReclaimable:");
	const u32 untouched_size = u32(obtainable_kib * 7 / 10) * 1024 & ~(page - 1);
	const u32 written_size = u32(free_kib / 2) * 1024 & ~(page - 1);
	// A read-only page between them keeps the two areas from merging into one.
	const long untouched = sys_mmap(0, untouched_size, PROT_RW, MAP_ANON_PRIVATE, -1, 0);
	const long guard = sys_mmap(0, page, PROT_READ, MAP_ANON_PRIVATE, -1, 0);
	const long written = sys_mmap(0, written_size, PROT_RW, MAP_ANON_PRIVATE, -1, 0);
	check("heuristic_maps_what_is_free", untouched > 0 && guard > 0 && written > 0);
	if (written > 0)
		pages_touch(reinterpret_cast<volatile u32 *>(written), written_size / page);
	const long child = sys_fork();
	if (child == 0)
		(void)sys_exit(0);
	check_eq("fork_is_not_refused_for_pages_never_touched", child > 0 ? wait_for(child) : child,
		 0);
	if (untouched > 0)
		(void)sys_munmap(untouched, untouched_size);
	if (written > 0)
		(void)sys_munmap(written, written_size);
	if (guard > 0)
		(void)sys_munmap(guard, page);

	const long all_kib = meminfo_kib(MEMINFO, "MemTotal:") + meminfo_kib(MEMINFO, "SwapTotal:");
	const long too_large = sys_mmap(0, u32(all_kib) * 1024 + page, PROT_RW, MAP_ANON_PRIVATE,
					-1, 0);
	check_eq("heuristic_refuses_more_than_memory_and_swap", too_large, -ENOMEM);
	if (too_large > 0)
		(void)sys_munmap(too_large, u32(all_kib) * 1024 + page);
	(void)sys_umount2(PROC, 0);
	(void)sys_rmdir(PROC);
}

// Parent, child and grandchild each write their own pages and find everyone else's as they
// were at the fork.
void
copy_on_write_three_ways()
{
	const long child = sys_fork();
	if (child == 0) {
		const long grandchild = sys_fork();
		if (grandchild == 0) {
			for (unsigned i = 4; i < total_pages; i += 3)
				page_write(i, 3000 + i);
			child_exit_checked();
		}
		for (unsigned i = 0; i < total_pages; i += 2)
			page_write(i, 2000 + i);
		if (wait_for(grandchild) != 0)
			(void)sys_exit(100);
		child_exit_checked();
	}
	for (unsigned i = 1; i < total_pages; i += 2)
		page_write(i, 1000 + i);
	const int status = wait_for(child);
	check_eq("child_and_grandchild_saw_only_their_own_writes", status, 0);
	const int bad = first_bad_page();
	check_eq("parent_sees_none_of_their_writes", bad, -1);
}

volatile bool sleeper_done;

void on_sleeper_wake(int) {}
void on_sleeper_done(int) { sleeper_done = true; }

void
handler_set(int sig, void (*fn)(int))
{
	user_sigaction act = {};
	act.handler = u32(reinterpret_cast<uintptr_t>(fn));
	(void)sys_rt_sigaction(sig, &act, 0, SIGSET_BYTES);
}

// A process that lives through the whole run: woken once a turn, it checks its memory and
// rewrites one of its pages. Its identifier goes out of date at every new cycle, while
// short-lived children keep taking the numbers it had.
long
sleeper_start()
{
	handler_set(SIGUSR1, on_sleeper_wake);
	handler_set(SIGUSR2, on_sleeper_done);
	const long pid = sys_fork();
	if (pid)
		return pid;
	for (u32 round = 0; !sleeper_done; round++) {
		(void)sys_pause();
		const int bad = first_bad_page();
		if (bad >= 0)
			(void)sys_exit(1 + bad);
		page_write(round % total_pages, 7000 + round);
	}
	child_exit_checked();
}

// Every turn the parent rewrites a page, wakes the sleeper and forks, and the child checks
// all pages, writes two of its own and checks again; the parent checks its pages after the
// child is gone.
void
forks_past_the_identifier_cycle()
{
	constexpr unsigned turns = 320;
	unsigned turn = 0;
	int failure = 0;
	const long sleeper = sleeper_start();
	for (; turn < turns && !failure; turn++) {
		(void)sys_kill(sleeper, SIGUSR1);
		page_write(turn % total_pages, 5000 + turn);
		const long child = sys_fork();
		if (child == 0) {
			if (first_bad_page() >= 0)
				(void)sys_exit(1);
			page_write((turn + 3) % total_pages, 9000 + turn);
			page_write((turn + 7) % total_pages, 9100 + turn);
			child_exit_checked();
		}
		const int status = wait_for(child);
		if (status != 0)
			failure = 1;
		else if (first_bad_page() >= 0)
			failure = 2;
	}
	(void)sys_kill(sleeper, SIGUSR2);
	check_eq("the_long_lived_process_kept_its_memory", wait_for(sleeper), 0);
	check("320_forks_keep_every_memory_intact", !failure);
	if (failure)
		print("  turn %u: %s\n", turn - 1, failure == 1 ? "a child's check" : "the parent's check");
}

} // namespace

int
main()
{
	volatile u32 stack_page[words_per_page];
	pages_resident_once_written();
	commit_heuristic_refuses_only_what_cannot_be_had();
	check("pages_set_up", pages_set_up(stack_page));
	copy_on_write_three_ways();
	forks_past_the_identifier_cycle();
	return check_summary();
}
