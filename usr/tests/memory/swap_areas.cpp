// Swap areas as a program sees them, on the test image's RAM disk "swapram" (present when
// the image boots with "swapram=<KiB>"; without it the program says so and passes): the
// refusals of swapon and swapoff (bad header, an area larger than its device, too many bad
// pages, a directory, a file with holes, an unknown flag, no area, the same device twice,
// an ordinary user), /proc/swaps, then an anonymous working set twice the free memory written
// and read back twice with swap in use (and once by a forked child), a tmpfs file pushed
// out to swap and read back, and
// swapoff with pages out, which brings them back intact.
//
// Run as the first program of its own boot it restarts the board when done.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/mman.h>
#include <uapi/reboot.h>
#include <uapi/dev/ioctls.h>
#include <uapi/fs/stat.h>
#include <uapi/swap.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>
#include <usr/user.h>

using namespace kernel;
using namespace usr;

namespace {

const char proc_dir[] = "/proc-swap_areas";
const char dev_dir[] = "/swap_areas-dev";
const char node[] = "/swap_areas-dev/swapram";
const char ram_dir[] = "/swap_areas-ram";
const char sparse_file[] = "/swap_areas-ram/holes";
const char tmpfs_file[] = "/swap_areas-dev/kept";
constexpr long page_size = 4096;
// Small beside what is free on the 16 MiB board: swapoff brings it back with the kept
// eighth of the working set, into what the area's RAM disk has left free.
constexpr long tmpfs_pages = 32;

char text[8192];
swap_header header;
long device_pages;

const char *
in_proc(const char *name)
{
	static char path[64];
	text_append(text_append(text_append(path, proc_dir), "/"), name);
	return path;
}

// The value after "name:" in /proc/meminfo (KiB), or -1.
long
meminfo_kib(const char *name)
{
	if (read_file(in_proc("meminfo"), text, sizeof text) <= 0)
		return -1;
	const char *at = text_find(text, name);
	if (!at)
		return -1;
	at += text_length(name);
	while (*at == ' ' || *at == ':')
		at++;
	return text_decimal(at);
}

// The major and minor of "swapram" in /proc/partitions and its size in pages; false when
// the disk is absent.
bool
device_find(long *major, long *minor)
{
	if (read_file(in_proc("partitions"), text, sizeof text) <= 0)
		return false;
	const char *at = text_find(text, " swapram\n");
	if (!at)
		return false;
	const char *line = at;
	while (line > text && line[-1] != '\n')
		line--;
	const char *p = line;
	long fields[3];
	for (long &f : fields) {
		while (*p == ' ')
			p++;
		f = text_decimal(p);
		while (*p >= '0' && *p <= '9')
			p++;
	}
	*major = fields[0];
	*minor = fields[1];
	device_pages = fields[2] / 4;
	return true;
}

void
header_fill(u32 last_page, u32 bad_count, const char *magic = "SWAPSPACE2")
{
	for (u32 i = 0; i < sizeof header; i++)
		reinterpret_cast<char *>(&header)[i] = 0;
	header.version = 1;
	header.last_page = last_page;
	header.nr_bad_pages = bad_count;
	for (u32 i = 0; i < SWAP_HEADER_BAD_PAGES_MAX; i++)
		header.bad_pages[i] = i + 1;
	for (int i = 0; i < 10; i++)
		header.magic[i] = magic[i];
}

long
header_store(u32 last_page, u32 bad_count, const char *magic = "SWAPSPACE2")
{
	header_fill(last_page, bad_count, magic);
	const long fd = sys_open(node, O_WRONLY, 0);
	if (fd < 0)
		return fd;
	const long wrote = sys_pwrite64(fd, &header, sizeof header, 0, 0, 0);
	(void)sys_fsync(fd);
	sys_close(fd);
	return wrote == long(sizeof header) ? 0 : -EIO;
}

int
ordinary_swapon()
{
	return sys_swapon(node, 0) == -EPERM && sys_swapoff(node) == -EPERM ? 0 : 1;
}

void
refusals()
{
	struct {
		const char *name;
		u32 last_page;
		u32 bad_count;
		const char *magic;
		long want;
	} headers[] = {
		{"no signature", u32(device_pages - 1), 0, "SWAP-SPACE", -EINVAL},
		{"area larger than its device", u32(device_pages), 0, "SWAPSPACE2", -EINVAL},
		{"more bad pages than the header holds", u32(device_pages - 1),
		 SWAP_HEADER_BAD_PAGES_MAX + 1, "SWAPSPACE2", -EINVAL},
		{"a bad page beyond the area", 4, 5, "SWAPSPACE2", -EINVAL},
	};
	for (auto &h : headers) {
		const long stored = header_store(h.last_page, h.bad_count, h.magic);
		check_eq(h.name, stored ? stored : sys_swapon(node, 0), h.want);
	}
	check_eq("swapon of a directory", sys_swapon(dev_dir, 0), -EISDIR);
	const long fd = sys_open(sparse_file, O_RDWR | O_CREAT, 0600);
	long made = fd < 0 ? fd : sys_ftruncate(fd, 64 * page_size);
	header_fill(63, 0);
	if (fd >= 0) {
		made = made ? made : sys_pwrite64(fd, &header, sizeof header, 0, 0, 0) - long(sizeof header);
		sys_close(fd);
	}
	// ramfs reads pages but maps no blocks: every page is a hole to swapon.
	check_eq("swapon of a file with holes", made ? made : sys_swapon(sparse_file, 0), -EINVAL);
	check_eq("swapon with an unknown flag", sys_swapon(node, 0x80000), -EINVAL);
	check_eq("swapoff of no area", sys_swapoff(node), -EINVAL);
	check_eq("a good header stored", header_store(u32(device_pages - 1), 0), 0);
	check_eq("swapon by an ordinary user", as_ordinary_user(ordinary_swapon), 0);
}

// The /proc/swaps line of the area: the path padded to 40 columns, the type, the size and
// use in KiB and the priority.
void
swaps_listed(long used_min)
{
	const long n = read_file(in_proc("swaps"), text, sizeof text);
	check("/proc/swaps header",
	      n > 0 && starts_with(text, "Filename\t\t\t\tType\t\tSize\tUsed\tPriority\n"));
	const char *line = text_find(text, "\n");
	char want[128];
	char *at = text_append(want, node);
	while (at - want < 40)
		*at++ = ' ';
	at = text_append(at, "partition\t");
	at = text_append_number(at, (device_pages - 1) * 4);
	*at++ = '\t';
	*at = '\0';
	check("/proc/swaps line", line && starts_with(line + 1, want), line ? line + 1 : "");
	const char *used = line ? line + 1 + (at - want) : nullptr;
	const long used_kib = used ? text_decimal(used) : -1;
	check("/proc/swaps slots in use", used_kib >= used_min);
	const char *prio = used ? text_find(used, "\t") : nullptr;
	check("/proc/swaps priority", prio && starts_with(prio, "\t-1\n"));
}

u32
pattern(long page, long word)
{
	return u32(page) * 2654435761u ^ u32(word) * 40503u ^ 0x5a5a5a5au;
}

long
pattern_misses(u32 *words, long first_page, long pages)
{
	long misses = 0;
	for (long p = first_page; p < first_page + pages; p++)
		for (long w = 0; w < page_size / 4; w += 61)
			misses += words[p * (page_size / 4) + w] != pattern(p, w);
	return misses;
}

void
tmpfs_fill()
{
	const long fd = sys_open(tmpfs_file, O_RDWR | O_CREAT, 0600);
	long wrote = 0;
	static u32 page_words[page_size / 4];
	for (long p = 0; fd >= 0 && p < tmpfs_pages; p++) {
		for (long w = 0; w < page_size / 4; w++)
			page_words[w] = pattern(p + 100000, w);
		wrote += sys_pwrite64(fd, page_words, page_size, 0, u32(p * page_size), 0);
	}
	if (fd >= 0)
		sys_close(fd);
	check_eq("tmpfs file written", wrote, tmpfs_pages * page_size);
}

long
tmpfs_misses()
{
	const long fd = sys_open(tmpfs_file, O_RDONLY, 0);
	static u32 page_words[page_size / 4];
	long misses = fd < 0 ? 1 : 0;
	for (long p = 0; fd >= 0 && p < tmpfs_pages; p++) {
		if (sys_pread64(fd, page_words, page_size, 0, u32(p * page_size), 0) != page_size) {
			misses++;
			continue;
		}
		for (long w = 0; w < page_size / 4; w++)
			misses += page_words[w] != pattern(p + 100000, w);
	}
	if (fd >= 0)
		sys_close(fd);
	return misses;
}

void
pressure_and_swapoff()
{
	check_eq("swapon", sys_swapon(node, 0), 0);
	check_eq("swapon of the same device again", sys_swapon(node, 0), -EBUSY);
	swaps_listed(0);
	tmpfs_fill();
	const long free_kib = meminfo_kib("MemFree");
	const long swap_kib = meminfo_kib("SwapTotal");
	check_eq("SwapTotal", swap_kib, (device_pages - 1) * 4);
	const long pages = 2 * free_kib / 4;
	check("the swap area holds the whole working set", swap_kib > 2 * free_kib);
	const long bytes = pages * page_size;
	// Not charged to committed memory, so that the fork below need not charge it again.
	const long mapped = sys_mmap(0, bytes, PROT_READ | PROT_WRITE,
				     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	check("working set mapped", mapped > 0);
	if (mapped <= 0)
		return;
	auto *words = reinterpret_cast<u32 *>(mapped);
	for (long p = 0; p < pages; p++)
		for (long w = 0; w < page_size / 4; w += 61)
			words[p * (page_size / 4) + w] = pattern(p, w);
	check_eq("pattern intact, first pass", pattern_misses(words, 0, pages), 0);
	check_eq("pattern intact, second pass", pattern_misses(words, 0, pages), 0);
	print("swap_areas: %ld KiB free, a working set of %ld KiB\n", free_kib, pages * 4);
	// What did not fit in memory is in swap.
	swaps_listed(free_kib / 2);
	// A child shares the slots of the pages out: it reads them back too, and its exit
	// drops only its own uses.
	const long child = fork_child();
	if (child == 0)
		(void)sys_exit(pattern_misses(words, 0, pages) ? 1 : 0);
	check_eq("a child reads the pages out intact", wait_status(child), 0);
	check_eq("pattern intact after the child left", pattern_misses(words, 0, pages), 0);
	const long swap_free = meminfo_kib("SwapFree");
	check("/proc/meminfo shows slots in use", swap_free >= 0 && swap_free < swap_kib);
	check("tmpfs pages went to swap", meminfo_kib("Shmem") < tmpfs_pages * 4);
	check_eq("tmpfs file intact after pressure", tmpfs_misses(), 0);
	// Keep an eighth, much of it in swap, for swapoff to bring back: swapoff must be able
	// to charge the whole area to memory and the swap that remains.
	const long kept = pages / 8;
	check_eq("working set cut", sys_munmap(mapped + kept * page_size, bytes - kept * page_size), 0);
	check_eq("swapoff with pages out", sys_swapoff(node), 0);
	check_eq("kept pages intact after swapoff", pattern_misses(words, 0, kept), 0);
	check_eq("tmpfs file intact after swapoff", tmpfs_misses(), 0);
	check_eq("no swap left", meminfo_kib("SwapTotal"), 0);
	const long n = read_file(in_proc("swaps"), text, sizeof text);
	check("/proc/swaps lists no area", n > 0 && text_equal(text,
	      "Filename\t\t\t\tType\t\tSize\tUsed\tPriority\n"));
	(void)sys_munmap(mapped, kept * page_size);
}

void
finish_as_first_program()
{
	print_flush();
	(void)sys_ioctl(1, TCSBRK, 1);
	sys_sync();
	(void)sys_reboot(REBOOT_MAGIC1, REBOOT_MAGIC2, REBOOT_CMD_RESTART, 0);
}

} // namespace

int
main()
{
	const bool first = sys_getpid() == 1;
	check("proc, tmpfs and ramfs mounted", mount_at(proc_dir, "proc") && mount_at(dev_dir, "tmpfs") &&
	      mount_at(ram_dir, "ramfs"));
	long major = 0, minor = 0;
	if (!device_find(&major, &minor)) {
		print("swap_areas: no \"swapram\" disk in this image: nothing to test\n");
	} else {
		check_eq("device node made",
			 sys_mknod(node, S_IFBLK | 0600, (minor & 0xff) | (major << 8)), 0);
		refusals();
		pressure_and_swapoff();
	}
	const int failed = check_summary();
	if (first)
		finish_as_first_program();
	return failed;
}
