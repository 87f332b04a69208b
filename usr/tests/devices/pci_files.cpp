// The PCI test card (slot 1 of the "card" fixture: BAR 0 1 MiB of memory with the doorbell
// at offset 0, BAR 1 256 bytes of I/O storage) through its sysfs binary files and its
// /proc/bus/pci file, as root and as an ordinary user: the limits, access sizes, mappings
// and errors each gives. A helper of the PCI image with verdicts of its own (its script
// picks the fixture), not a program of the test init.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/mman.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/startup.h>
#include <usr/text.h>
#include <usr/user.h>

using namespace kernel;
using namespace usr;

namespace {

int passed, failed;

void
expect(const char *name, bool ok)
{
	print(ok ? "ok %s\n" : "FAIL %s\n", name);
	(ok ? passed : failed)++;
}

void
expect_eq(const char *name, long got, long want)
{
	if (got == want) {
		expect(name, true);
		return;
	}
	failed++;
	print("FAIL %s: %ld, expected %ld\n", name, got, want);
}

// The closing line; the number of failed cases.
int
closing_count()
{
	print("%d passed, %d failed\n", passed, failed);
	print_flush();
	return failed;
}

constexpr const char *config = "/sys/bus/pci/devices/0000:00:01.0/config";
constexpr const char *res0 = "/sys/bus/pci/devices/0000:00:01.0/resource0";
constexpr const char *res0_wc = "/sys/bus/pci/devices/0000:00:01.0/resource0_wc";
constexpr const char *res1 = "/sys/bus/pci/devices/0000:00:01.0/resource1";
constexpr const char *proc_card = "/proc/bus/pci/00/01.0";
constexpr u32 page = 4096;
constexpr u32 bar0 = 0x16000000;

long
pread_at(int fd, void *buf, u32 count, u64 pos)
{
	return sys_pread64(fd, buf, count, 0, u32(pos), u32(pos >> 32));
}

long
pwrite_at(int fd, const void *buf, u32 count, u64 pos)
{
	return sys_pwrite64(fd, buf, count, 0, u32(pos), u32(pos >> 32));
}

struct config_case {
	const char *name;
	u32 offset;
	long root, user;
};
// Root sees the 256 bytes, others the 64-byte header.
constexpr config_case config_cases[] = {
	{"config_at_0", 0, 4, 4},
	{"config_at_63", 63, 4, 1},
	{"config_at_64", 64, 4, 0},
	{"config_at_255", 255, 1, 0},
	{"config_at_256", 256, 0, 0},
};

void
config_reads(bool root)
{
	const char *const files[] = {config, proc_card};
	for (const char *file : files) {
		int fd = int(sys_open(file, O_RDONLY, 0));
		for (const config_case &c : config_cases) {
			char buf[4];
			print("%s %s ", root ? "root" : "user", file == config ? "sysfs" : "proc");
			expect_eq(c.name, pread_at(fd, buf, 4, c.offset), root ? c.root : c.user);
		}
		char whole[256];
		expect_eq(root ? "whole_config_as_root" : "whole_config_as_user",
			 pread_at(fd, whole, 256, 0), root ? 256 : 64);
		sys_close(fd);
	}
}

int
user_cases()
{
	config_reads(false);
	expect_eq("user_config_write_open_is_eacces", sys_open(config, O_WRONLY, 0), -EACCES);
	expect_eq("user_proc_write_open_is_eacces", sys_open(proc_card, O_WRONLY, 0), -EACCES);
	expect_eq("user_resource0_open_is_eacces", sys_open(res0, O_RDWR, 0), -EACCES);
	int fd = int(sys_open(proc_card, O_RDONLY, 0));
	expect_eq("user_proc_mmap_is_eperm",
		 sys_mmap2(0, page, PROT_READ, MAP_SHARED, fd, bar0 >> 12), -EPERM);
	sys_close(fd);
	return closing_count();
}

void
config_writes()
{
	int fd = int(sys_open(config, O_RDWR, 0));
	int pfd = int(sys_open(proc_card, O_RDWR, 0));
	// The cache line size register through one file, read back through the other.
	unsigned char v = 0x08, got = 0;
	expect_eq("sysfs_config_write_1", pwrite_at(fd, &v, 1, 0x0c), 1);
	expect_eq("proc_reads_it_back", pread_at(pfd, &got, 1, 0x0c), 1);
	expect_eq("proc_value", got, 0x08);
	v = 0x10;
	expect_eq("proc_config_write_1", pwrite_at(pfd, &v, 1, 0x0c), 1);
	expect_eq("sysfs_reads_it_back", pread_at(fd, &got, 1, 0x0c), 1);
	expect_eq("sysfs_value", got, 0x10);
	expect_eq("sysfs_write_past_end", pwrite_at(fd, &v, 1, 256), 0);
	// A position at 2 GiB and above lies past the end, however it is seen.
	expect_eq("proc_write_at_2g", pwrite_at(pfd, &v, 1, 0x80000000u), 0);
	expect_eq("proc_write_at_4g_plus_c", pwrite_at(pfd, &v, 1, 0x10000000cull), 0);
	expect_eq("proc_read_at_4g", pread_at(pfd, &got, 1, 0x100000000ull), 0);
	expect_eq("proc_seek_end", sys_lseek(pfd, 0, 2), 256);
	expect_eq("proc_seek_past_end_is_einval", sys_lseek(pfd, 1, 2), -EINVAL);
	expect_eq("proc_ioctl_domain", sys_ioctl(pfd, 0x50434900, 0), 0);
	expect_eq("proc_ioctl_unknown_is_einval", sys_ioctl(pfd, 0x50434904, 0), -EINVAL);
	sys_close(pfd);
	sys_close(fd);
}

void
io_bar()
{
	int fd = int(sys_open(res1, O_RDWR, 0));
	u32 word = 0xa5c3e1f0, back = 0;
	expect_eq("io_write_4", pwrite_at(fd, &word, 4, 8), 4);
	expect_eq("io_read_4", pread_at(fd, &back, 4, 8), 4);
	expect_eq("io_value", long(back == word), 1);
	unsigned short half = 0;
	expect_eq("io_read_2", pread_at(fd, &half, 2, 8), 2);
	expect_eq("io_value_2", half, 0xe1f0);
	expect_eq("io_read_3_is_einval", pread_at(fd, &back, 3, 0), -EINVAL);
	// The file's size cuts a read over the end to what is left: one 16-bit access.
	expect_eq("io_read_over_end_is_cut", pread_at(fd, &back, 4, 254), 2);
	expect_eq("io_read_past_bar", pread_at(fd, &back, 4, 256), 0);
	expect_eq("io_mmap_is_einval", sys_mmap2(0, page, PROT_READ, MAP_SHARED, fd, 0), -EINVAL);
	sys_close(fd);
}

void
memory_bar()
{
	expect_eq("no_wc_for_non_prefetchable", sys_open(res0_wc, O_RDWR, 0), -ENOENT);
	int fd = int(sys_open(res0, O_RDWR, 0));
	long m = sys_mmap2(0, page, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 1);
	expect("resource0_maps", m > 0);
	if (m > 0) {
		auto *regs = reinterpret_cast<volatile u32 *>(m);
		regs[1] = 0x12345678;
		expect_eq("mapped_word_reads_back", long(regs[1] == 0x12345678), 1);
		sys_munmap(m, page);
	}
	// 1 MiB is 256 pages: the page at 256 and a run over the end lie outside.
	expect_eq("mmap_at_page_count_is_einval",
		 sys_mmap2(0, page, PROT_READ, MAP_SHARED, fd, 256), -EINVAL);
	expect_eq("mmap_over_end_is_einval",
		 sys_mmap2(0, 2 * page, PROT_READ, MAP_SHARED, fd, 255), -EINVAL);
	sys_close(fd);
	// The proc file counts pages from bus address 0, and maps memory once told to.
	int pfd = int(sys_open(proc_card, O_RDWR, 0));
	expect_eq("proc_mmap_outside_bars_is_enodev",
		 sys_mmap2(0, page, PROT_READ, MAP_SHARED, pfd, 0), -ENODEV);
	expect_eq("proc_mmap_io_kind_is_einval",
		 sys_mmap2(0, page, PROT_READ, MAP_SHARED, pfd, (bar0 >> 12) + 1), -EINVAL);
	expect_eq("proc_ioctl_mem", sys_ioctl(pfd, 0x50434902, 0), 0);
	expect_eq("proc_ioctl_write_combine", sys_ioctl(pfd, 0x50434903, 5), 0);
	m = sys_mmap2(0, page, PROT_READ, MAP_SHARED, pfd, (bar0 >> 12) + 1);
	expect("proc_mmap_maps", m > 0);
	if (m > 0) {
		expect_eq("proc_mapping_shows_the_word",
			 long(reinterpret_cast<volatile u32 *>(m)[1] == 0x12345678), 1);
		sys_munmap(m, page);
	}
	sys_close(pfd);
}

// The "rom" and "badrom" fixtures' card: its ROM file before, while and after it is
// enabled, and its VPD file. A good chain is 16 + 12 KiB; the bad window's walk ends
// where its second image's data structure would lie past the window.
constexpr const char *rom = "/sys/bus/pci/devices/0000:00:01.0/rom";
constexpr const char *vpd = "/sys/bus/pci/devices/0000:00:01.0/vpd";

// The whole file from position 0, a page per call as sysfs hands it out.
long
read_all(int fd, char *buf, u32 max)
{
	long total = 0, n;
	while (u32(total) < max && (n = pread_at(fd, buf + total, max - u32(total), u64(total))) > 0)
		total += n;
	return n < 0 ? n : total;
}

void
rom_cases(bool bad)
{
	static char window[64 * 1024];
	int fd = int(sys_open(rom, O_RDWR, 0));
	expect_eq("rom_before_enable_is_einval", pread_at(fd, window, 16, 0), -EINVAL);
	expect_eq("rom_enable", pwrite_at(fd, "1\n", 2, 0), 2);
	expect_eq("rom_size", read_all(fd, window, sizeof window), bad ? 48 * 1024 : 28 * 1024);
	expect_eq("rom_signature", long((u8(window[0]) == 0x55) && (u8(window[1]) == 0xaa)), 1);
	if (!bad)
		expect_eq("rom_second_image", long(u8(window[16 * 1024]) == 0x55), 1);
	expect_eq("rom_past_images", pread_at(fd, window, 4, bad ? 48 * 1024 : 28 * 1024), 0);
	expect_eq("rom_disable", pwrite_at(fd, "0\n", 2, 0), 2);
	expect_eq("rom_after_disable_is_einval", pread_at(fd, window, 16, 0), -EINVAL);
	sys_close(fd);
	fd = int(sys_open(vpd, O_RDWR, 0));
	char buf[8] = {};
	if (bad) {
		expect_eq("vpd_stuck_is_etimedout", pread_at(fd, buf, 4, 0), -ETIMEDOUT);
		expect_eq("vpd_stays_stuck", pread_at(fd, buf, 4, 0), -ETIMEDOUT);
		sys_close(fd);
		return;
	}
	expect_eq("vpd_read_3_at_5", pread_at(fd, buf, 3, 5), 3);
	expect_eq("vpd_bytes", long(buf[0] == 'm' && buf[1] == 'l' && buf[2] == 'o'), 1);
	expect_eq("vpd_read_at_end", pread_at(fd, buf, 4, 0x8000), 0);
	expect_eq("vpd_read_over_end_is_cut", pread_at(fd, buf, 4, 0x7ffe), 2);
	expect_eq("vpd_write_at_2_is_einval", pwrite_at(fd, "abcd", 4, 2), -EINVAL);
	expect_eq("vpd_write_3_is_einval", pwrite_at(fd, "abc", 3, 0x100), -EINVAL);
	expect_eq("vpd_write_4", pwrite_at(fd, "abcd", 4, 0x100), 4);
	expect_eq("vpd_read_back", pread_at(fd, buf, 4, 0x100), 4);
	expect_eq("vpd_written", long(buf[0] == 'a' && buf[3] == 'd'), 1);
	sys_close(fd);
}

// Benchmark marks: a read of the host bridge's last configuration word, which nothing
// else reads, shows in the board's trace with its instruction count.
void
mark()
{
	int fd = int(sys_open("/sys/bus/pci/devices/0000:00:00.0/config", O_RDONLY, 0));
	u32 v;
	(void)pread_at(fd, &v, 4, 0xfc);
	sys_close(fd);
}

// Two marks back to back, then the whole configuration file of path between two more: the
// second span less the first is the cost of the read.
void
bench_config(const char *path)
{
	static char buf[256];
	int fd = int(sys_open(path, O_RDONLY, 0));
	int host = int(sys_open("/sys/bus/pci/devices/0000:00:00.0/config", O_RDONLY, 0));
	u32 v;
	(void)pread_at(host, &v, 4, 0xfc);
	(void)pread_at(host, &v, 4, 0xfc);
	(void)pread_at(fd, buf, sizeof buf, 0);
	(void)pread_at(host, &v, 4, 0xfc);
	sys_close(host);
	sys_close(fd);
}

// Two marks back to back, then text written to path between two more: the cost of what
// the write starts, such as a reset.
void
bench_write(const char *path, const char *text)
{
	int fd = int(sys_open(path, O_WRONLY, 0));
	int host = int(sys_open("/sys/bus/pci/devices/0000:00:00.0/config", O_RDONLY, 0));
	size_t len = 0;
	while (text[len])
		len++;
	u32 v;
	(void)pread_at(host, &v, 4, 0xfc);
	(void)pread_at(host, &v, 4, 0xfc);
	(void)sys_write(fd, text, len);
	(void)pread_at(host, &v, 4, 0xfc);
	sys_close(host);
	sys_close(fd);
}

// Two reads whose access pieces the board's configuration trace shows.
void
traced_reads()
{
	int fd = int(sys_open(config, O_RDONLY, 0));
	char buf[8];
	expect_eq("read_3_at_1", pread_at(fd, buf, 3, 1), 3);
	expect_eq("read_8_at_2", pread_at(fd, buf, 8, 2), 8);
	sys_close(fd);
}

} // namespace

int
main()
{
	if (startup_argc() > 1 && text_equal(startup_argv()[1], "mark")) {
		mark();
		return 0;
	}
	if (startup_argc() > 2 && text_equal(startup_argv()[1], "bench")) {
		bench_config(startup_argv()[2]);
		return 0;
	}
	if (startup_argc() > 3 && text_equal(startup_argv()[1], "benchwrite")) {
		bench_write(startup_argv()[2], startup_argv()[3]);
		return 0;
	}
	// The BARs and the ROM decode only while the function is enabled.
	int en = int(sys_open("/sys/bus/pci/devices/0000:00:01.0/enable", O_WRONLY, 0));
	expect_eq("enable", sys_write(en, "1", 1), 1);
	sys_close(en);
	if (startup_argc() > 1) {
		rom_cases(text_equal(startup_argv()[1], "badrom"));
		return closing_count();
	}
	traced_reads();
	config_reads(true);
	config_writes();
	io_bar();
	memory_bar();
	expect_eq("ordinary_user_cases_pass", as_ordinary_user(user_cases), 0);
	en = int(sys_open("/sys/bus/pci/devices/0000:00:01.0/enable", O_WRONLY, 0));
	expect_eq("disable", sys_write(en, "0", 1), 1);
	sys_close(en);
	return closing_count();
}
