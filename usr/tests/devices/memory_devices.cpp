// The character devices of major 1 and the kernel log as a program sees them, through nodes
// made with mknod in a tmpfs directory: the minor table (missing minors give ENXIO), the
// null/zero/full semantics, the /dev/mem seek limit and the permission rules of mem and
// port, /dev/kmsg's record header, a buffer too small for a record (EINVAL without losing
// it), its seeks, and the syslog(2) actions with what an ordinary user may not do. (A reader
// that falls behind the ring is checked in the kernel: flooding the ring here would take
// the boot log from the programs that run after this one.) One line per case and the closing count; the exit
// status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/mman.h>
#include <uapi/fs/stat.h>
#include <uapi/dev/major.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>

using namespace kernel;
using namespace usr;

namespace {

// Makes a tmpfs directory of device nodes first and runs the check groups only if that worked,
// since they open their devices there through open_node. The groups run in sequence in one process
// and share its user id and the kernel log, so each group that drops to user 1000 takes root back
// before it ends. Results go to check and check_eq as raw system call values, a negative errno
// included. Sysfs and proc get mount points of their own beside the tmpfs one.
const char dir[] = "/memdev";

struct node {
	const char *name;
	u32 minor;
};

const node nodes[] = {
	{"mem", 1}, {"kmem", 2}, {"null", 3}, {"port", 4}, {"zero", 5}, {"six", 6}, {"full", 7},
	{"random", 8}, {"urandom", 9}, {"ten", 10}, {"kmsg", 11}, {"twelve", 12},
};

// "/memdev/<name>" in a static buffer.
const char *
path_of(const char *name)
{
	// The one buffer is overwritten by the next call, so a result has to be used before another
	// path is asked for.
	static char path[64];
	unsigned n = 0;
	for (const char *s = dir; *s; s++)
		path[n++] = *s;
	path[n++] = '/';
	// The bound keeps a byte for the terminator: after "/memdev/" 55 characters of the name fit,
	// and a longer name is cut.
	for (const char *s = name; *s && n < sizeof path - 1; s++)
		path[n++] = *s;
	path[n] = '\0';
	return path;
}

long
open_node(const char *name, u32 flags)
{
	return sys_open(path_of(name), flags, 0);
}

bool
make_nodes()
{
	// The second mkdir only asks for the error of the first: a directory that already exists is
	// accepted, any other failure ends the set-up.
	if (sys_mkdir(dir, 0755) != 0 && sys_mkdir(dir, 0755) != -EEXIST)
		return false;
	if (sys_mount("none", dir, "tmpfs", 0, 0) != 0)
		return false;
	// The number is major << 8 | minor, so "null" becomes 0x103. Mode 0666 lets every user past
	// the file permissions; a later EPERM therefore comes from the device's own rule, as a mode
	// refusal would be EACCES.
	for (const node &n : nodes)
		if (sys_mknod(path_of(n.name), S_IFCHR | 0666, (MEM_MAJOR << 8) | n.minor) != 0)
			return false;
	return sys_mknod(path_of("misc201"), S_IFCHR | 0666, (MISC_MAJOR << 8) | 201) == 0;
}

// True for a length of zero or less as well, so callers check the byte count separately.
bool
all_zero(const char *buf, long len)
{
	for (long i = 0; i < len; i++)
		if (buf[i])
			return false;
	return true;
}

// The 64-bit position a seek reached, or the error.
long long
llseek(long fd, unsigned long long offset, int whence)
{
	long long result = -1;
	// The kernel takes the offset as two 32-bit halves and stores the position through the
	// pointer. That keeps a high position such as 0xfffff000 apart from a negative error, which a
	// 32-bit return value could not do.
	const long r = sys__llseek(fd, u32(offset >> 32), u32(offset), &result, whence);
	return r < 0 ? r : result;
}

void
minor_table_checks()
{
	struct {
		const char *name;
		long want;	// 0: opens
	} const cases[] = {
		{"mem", 0}, {"kmem", -ENXIO}, {"null", 0}, {"port", 0}, {"zero", 0}, {"six", -ENXIO},
		{"full", 0}, {"ten", -ENXIO}, {"kmsg", 0}, {"twelve", -ENXIO},
	};
	for (const auto &c : cases) {
		const long fd = open_node(c.name, O_RDWR);
		char name[48] = "open_minor_";
		// 11 is the length of "open_minor_", so the device name is appended right behind it, as in
		// "open_minor_null".
		unsigned n = 11;
		for (const char *s = c.name; *s; s++)
			name[n++] = *s;
		name[n] = '\0';
		// Descriptor numbers vary, so a successful open is folded to 0 and only errors keep their
		// value.
		check_eq(name, fd < 0 ? fd : 0, c.want);
		if (fd >= 0)
			sys_close(fd);
	}
	// The misc major answers ENODEV for a minor nobody registered, where the memory major answers
	// ENXIO.
	check_eq("open_misc_minor_without_a_driver", open_node("misc201", O_RDWR), -ENODEV);
}

void
null_zero_full_checks()
{
	static char buf[10000];
	long fd = open_node("null", O_RDWR);
	check_eq("null_reads_end_of_file", sys_read(fd, buf, 100), 0);
	check_eq("null_takes_1000_bytes", sys_write(fd, buf, 1000), 1000);
	sys_close(fd);

	fd = open_node("zero", O_RDWR);
	// Filling with 'x' first proves that the zeros found afterwards came from the device; 5000
	// bytes cross a 4096-byte page boundary.
	for (long i = 0; i < 5000; i++)
		buf[i] = 'x';
	check_eq("zero_reads_5000_bytes", sys_read(fd, buf, 5000), 5000);
	check("zero_reads_zeros_across_a_page", all_zero(buf, 5000));
	check_eq("zero_takes_writes", sys_write(fd, buf, 10), 10);
	check_eq("zero_seek_to_12345_answers_0", sys_lseek(fd, 12345, SEEK_SET), 0);
	check_eq("zero_position_stays_0", sys_lseek(fd, 0, SEEK_CUR), 0);
	check_eq("zero_read_into_a_bad_buffer", sys_read(fd, reinterpret_cast<char *>(16), 10), -EFAULT);
	sys_close(fd);

	fd = open_node("full", O_RDWR);
	check_eq("full_refuses_writes", sys_write(fd, buf, 1), -ENOSPC);
	// The zero device's read has cleared the first half of the buffer, so it is filled again
	// before this one.
	for (long i = 0; i < 10000; i++)
		buf[i] = 'x';
	check_eq("full_reads_10000_bytes", sys_read(fd, buf, 10000), 10000);
	check("full_reads_zeros", all_zero(buf, 10000));
	sys_close(fd);
}

void
mem_port_checks()
{
	long fd = open_node("mem", O_RDONLY);
	check("mem_opens_for_root", fd >= 0);
	if (fd >= 0) {
		// As a 32-bit value 0xfffff001 is -4095, the first position that would look like an error
		// number; 0xfffff000 is therefore the last one accepted.
		check_eq("mem_seek_below_the_limit", llseek(fd, 0xfffff000ull, SEEK_SET), 0xfffff000ll);
		check_eq("mem_seek_to_the_limit", llseek(fd, 0xfffff001ull, SEEK_SET), -EOVERFLOW);
		check_eq("mem_seek_from_the_end_is_refused", llseek(fd, 0, SEEK_END), -EINVAL);
		char buf[16];
		// The comma operator seeks first and drops that result, so the value compared is the
		// read's byte count.
		check_eq("mem_reads_low_memory", (llseek(fd, 0x1000, SEEK_SET), sys_read(fd, buf, 16)), 16);
		check_eq("mem_beyond_low_memory_faults",
			 (llseek(fd, 0x7ffffff0ull, SEEK_SET), sys_read(fd, buf, 16)), -EFAULT);
		sys_close(fd);
	}
	fd = open_node("port", O_RDONLY);
	check("port_opens_for_root", fd >= 0);
	if (fd >= 0) {
		char buf[4];
		// Ports end at 65535: from there a 4-byte request yields one byte, the position becomes
		// 65536 and the next read reports end of file.
		check_eq("port_read_stops_at_port_65535", (llseek(fd, 65535, SEEK_SET), sys_read(fd, buf, 4)), 1);
		check_eq("port_position_after_the_last_port", llseek(fd, 0, SEEK_CUR), 65536);
		check_eq("port_read_past_the_ports", sys_read(fd, buf, 4), 0);
		sys_close(fd);
	}

	// Only the real and effective ids change. The saved id stays 0, which is what permits the
	// return to root at the end of the group.
	const bool dropped = sys_setresuid(1000, 1000, 0) == 0;
	check("drop_to_an_ordinary_user", dropped);
	check_eq("mem_needs_raw_io", open_node("mem", O_RDONLY), -EPERM);
	check_eq("port_needs_raw_io", open_node("port", O_RDONLY), -EPERM);
	fd = open_node("null", O_RDWR);
	check("null_opens_for_anyone", fd >= 0);
	if (fd >= 0)
		sys_close(fd);
	// Including dropped makes this case fail too when the ids were never changed.
	check("back_to_root", dropped && sys_setresuid(0, 0, 0) == 0);
}

bool
starts_with(const char *s, const char *prefix)
{
	for (; *prefix; s++, prefix++)
		if (*s != *prefix)
			return false;
	return true;
}

unsigned
text_length(const char *s)
{
	unsigned n = 0;
	while (s[n])
		n++;
	return n;
}

// Tells an address from an error in a raw mmap result. Errors lie in -4095 to -1, so -12 is
// refused, while an address in the upper half of a 32-bit space is a negative long below -4095 and
// counts as mapped. Zero does not.
bool
mapped(long at)
{
	return at > 0 || at < -4095;
}

// A private mapping of /dev/zero is zero-filled memory of its own; a shared one is one
// memory object that a child's writes reach the parent through.
void
zero_mapping_checks()
{
	constexpr u32 PROT_RW = PROT_READ | PROT_WRITE, page_size = 4096;
	const long fd = open_node("zero", O_RDWR);
	const long priv = sys_mmap2(0, page_size, PROT_RW, MAP_PRIVATE, fd, 0);
	check("zero_private_mapping", mapped(priv));
	if (mapped(priv)) {
		// Volatile makes the compiler perform each load and store, so the checks see the mapped
		// memory and not a remembered value.
		volatile char *p = reinterpret_cast<volatile char *>(priv);
		check("zero_private_mapping_reads_zeros", p[0] == 0 && p[page_size - 1] == 0);
		p[10] = 'p';
		check("zero_private_mapping_is_writable", p[10] == 'p');
		sys_munmap(priv, page_size);
	}
	const long shared = sys_mmap2(0, page_size, PROT_RW, MAP_SHARED, fd, 0);
	check("zero_shared_mapping", mapped(shared));
	if (mapped(shared)) {
		volatile char *p = reinterpret_cast<volatile char *>(shared);
		const long child = sys_fork();
		// The child leaves at once after its store, so it never runs the remaining checks or
		// prints a second summary.
		if (child == 0) {
			p[100] = 's';
			sys_exit(0);
		}
		int status = -1;
		// Waiting for the child guarantees that its store has happened before the parent looks at
		// the page.
		check_eq("zero_shared_mapping_child", sys_wait4(child, &status, 0, 0), child);
		check("zero_shared_mapping_is_shared_with_the_child", p[100] == 's' && p[0] == 0);
		sys_munmap(shared, page_size);
	}
	sys_close(fd);
}

// /sys/class/mem holds a device per named minor with its number; the uevent carries the
// node mode where the row sets one.
void
mem_class_checks()
{
	const char sys[] = "/memdev-sys";
	if ((sys_mkdir(sys, 0755) != 0 && sys_mkdir(sys, 0755) != -EEXIST) ||
	    sys_mount("sysfs", sys, "sysfs", 0, 0) != 0) {
		check("sysfs_for_the_mem_class", false);
		return;
	}
	struct {
		const char *path;
		const char *text;
	} const cases[] = {
		{"/memdev-sys/class/mem/mem/dev", "1:1\n"},
		{"/memdev-sys/class/mem/null/dev", "1:3\n"},
		{"/memdev-sys/class/mem/port/dev", "1:4\n"},
		{"/memdev-sys/class/mem/full/dev", "1:7\n"},
		{"/memdev-sys/class/mem/kmsg/dev", "1:11\n"},
		{"/memdev-sys/class/mem/zero/uevent", "MAJOR=1\nMINOR=5\nDEVNAME=zero\nDEVMODE=0666\n"},
		{"/memdev-sys/class/mem/kmsg/uevent", "MAJOR=1\nMINOR=11\nDEVNAME=kmsg\nDEVMODE=0644\n"},
		{"/memdev-sys/class/mem/mem/uevent", "MAJOR=1\nMINOR=1\nDEVNAME=mem\n"},
	};
	for (const auto &c : cases) {
		static char buf[256];
		const long fd = sys_open(c.path, O_RDONLY, 0);
		const long n = fd >= 0 ? sys_read(fd, buf, sizeof buf - 1) : fd;
		if (fd >= 0)
			sys_close(fd);
		// A failed open or read leaves an empty string, so buf can be printed as the failure
		// detail either way.
		buf[n > 0 ? n : 0] = '\0';
		// Skipping 11 characters drops "/memdev-sys" from the case name. The prefix test plus a
		// terminator at the same length amounts to equality, which is how mem's uevent is shown to
		// have no DEVMODE line.
		check(c.path + 11, n > 0 && starts_with(buf, c.text) && !buf[text_length(c.text)], buf);
	}
	sys_umount2(sys, 0);
}

// Reads records until one ends with text; its length, or the last result.
long
read_record_with(long fd, const char *text, char *buf, long size)
{
	// Each read of the device returns one record, so records logged by others in between are
	// skipped. The bound ends the search on a log that keeps growing.
	for (int tries = 0; tries < 10000; tries++) {
		const long n = sys_read(fd, buf, size - 1);
		if (n <= 0)
			return n;
		buf[n] = '\0';
		unsigned tl = 0;
		while (text[tl])
			tl++;
		if (n >= long(tl) && starts_with(buf + n - tl, text))
			return n;
	}
	return -1;
}

// "<facility*8+level>,<seq>,<usec>,<flag>;": the flag character, or 0 when the header
// does not have that shape or another prefix.
char
header_flag(const char *record, const char *prefix)
{
	if (!starts_with(record, prefix))
		return 0;
	const char *p = record;
	while (*p && *p != ',')
		p++;
	// Passes the sequence number and the time, each a comma and at least one digit. With
	// "14,512,88123,-;hi" p ends on the comma before '-', which is returned.
	for (int field = 0; field < 2; field++) {
		if (*p++ != ',' || *p < '0' || *p > '9')
			return 0;
		while (*p >= '0' && *p <= '9')
			p++;
	}
	// Testing p[1] before p[2] keeps the look-ahead from passing the terminator of a short record.
	if (*p != ',' || !p[1] || p[2] != ';')
		return 0;
	return p[1];
}

void
kmsg_checks()
{
	static char buf[2048];
	const long w = open_node("kmsg", O_WRONLY);
	// Non-blocking, so that reading with nothing new gives EAGAIN and read_record_with returns
	// instead of waiting forever.
	const long r = open_node("kmsg", O_RDONLY | O_NONBLOCK);
	check("kmsg_opens", w >= 0 && r >= 0);
	if (w < 0 || r < 0)
		return;
	// Starting at the end hides the boot messages; the reads that follow meet only records logged
	// from here on.
	check_eq("kmsg_seek_to_the_end", llseek(r, 0, SEEK_END), 0);
	check_eq("kmsg_nothing_new_to_read", sys_read(r, buf, sizeof buf), -EAGAIN);
	// Laid out like the kernel's pollfd; 0x41 is POLLIN (0x01) together with POLLRDNORM (0x40).
	struct {
		int fd;
		short events, revents;
	} pfd = {int(r), 0x41, 0};
	check_eq("kmsg_poll_with_nothing_new", sys_poll(&pfd, 1, 0), 0);
	check_eq("kmsg_write_with_a_prefix", sys_write(w, "<14>hi", 6), 6);
	check_eq("kmsg_poll_sees_the_new_record", sys_poll(&pfd, 1, 0), 1);
	check_eq("kmsg_poll_answers_readable", pfd.revents, 0x41);
	// The prefix 14 is facility 1 (user) times 8 plus level 6, and the record shows the same
	// number.
	const long n = read_record_with(r, ";hi\n", buf, sizeof buf);
	check("kmsg_record_reads_back_with_its_header", n > 0 && header_flag(buf, "14,") == '-');

	check_eq("kmsg_write_of_level_3", sys_write(w, "<3>tab\there\\", 12), 12);
	// Eight bytes cannot hold the record. The search below then finds the same record, which shows
	// that the failed read did not move past it.
	check_eq("kmsg_read_into_a_too_small_buffer", sys_read(r, buf, 8), -EINVAL);
	const long whole = read_record_with(r, ";tab\\x09here\\x5c\n", buf, sizeof buf);
	// A prefix below 8 names no facility and gets the user one: 8 + 3 is 11. The tab and the
	// backslash come back as \x09 and \x5c.
	check("kmsg_the_record_is_still_there_and_escaped", whole > 0 && header_flag(buf, "11,") == '-');
	check_eq("kmsg_write_without_a_prefix", sys_write(w, "plain", 5), 5);
	// Without a prefix the record gets the default level 4 in the user facility, 8 + 4 = 12.
	check("kmsg_default_is_user_facility", read_record_with(r, ";plain\n", buf, sizeof buf) > 0 &&
						      header_flag(buf, "12,") == '-');
	check_eq("kmsg_write_above_992_bytes", sys_write(w, buf, 993), -EINVAL);
	// 2054 / 8 is 256, which does not fit the record's facility: it stays user, not kernel.
	check_eq("kmsg_write_with_a_facility_that_wraps", sys_write(w, "<2054>wraps", 11), 11);
	// The level is still taken from the number: 2054 % 8 is 6, and with the user facility that
	// makes 14.
	check("kmsg_wrapping_facility_stays_user", read_record_with(r, ";wraps\n", buf, sizeof buf) > 0 &&
						       header_flag(buf, "14,") == '-');

	check_eq("kmsg_seek_with_an_offset", llseek(r, 5, SEEK_SET), -ESPIPE);
	check_eq("kmsg_seek_from_the_current_record", llseek(r, 0, SEEK_CUR), -EINVAL);
	// Accepted seeks answer 0 and not a position, as the device moves between records and not
	// bytes.
	check_eq("kmsg_seek_to_the_clear_position", llseek(r, 0, SEEK_DATA), 0);
	check_eq("kmsg_seek_to_the_first_record", llseek(r, 0, SEEK_SET), 0);

	sys_close(r);
	sys_close(w);
}

bool
write_text(const char *path, const char *text)
{
	const long fd = sys_open(path, O_WRONLY, 0);
	const long n = fd >= 0 ? sys_write(fd, text, text_length(text)) : fd;
	if (fd >= 0)
		sys_close(fd);
	// A failed open leaves a negative n, which never equals the length, so it reports false like a
	// short write.
	return n == long(text_length(text));
}

// With kernel.dmesg_restrict set, reading all and opening /dev/kmsg need the syslog right.
void
dmesg_restrict_checks()
{
	const char proc[] = "/memdev-proc";
	const char knob[] = "/memdev-proc/sys/kernel/dmesg_restrict";
	if ((sys_mkdir(proc, 0755) != 0 && sys_mkdir(proc, 0755) != -EEXIST) ||
	    sys_mount("proc", proc, "proc", 0, 0) != 0) {
		check("proc_for_dmesg_restrict", false);
		return;
	}
	check("dmesg_restrict_set", write_text(knob, "1\n"));
	static char buf[64];
	// The knob has to be set before this point, while the process is still root.
	const bool dropped = sys_setresuid(1000, 1000, 0) == 0;
	check_eq("restricted_read_all_needs_syslog_rights", sys_syslog(3, buf, sizeof buf), -EPERM);
	check_eq("restricted_buffer_size_needs_syslog_rights", sys_syslog(10, 0, 0), -EPERM);
	check_eq("restricted_kmsg_open_needs_syslog_rights", open_node("kmsg", O_RDONLY), -EPERM);
	const long w = open_node("kmsg", O_WRONLY);
	check("restricted_kmsg_still_takes_writers", w >= 0);
	if (w >= 0)
		sys_close(w);
	// Root has to be back before the knob is cleared, or the restriction would stay in force for
	// the programs that run later.
	check("restricted_back_to_root", dropped && sys_setresuid(0, 0, 0) == 0);
	check("dmesg_restrict_cleared", write_text(knob, "0\n"));
	sys_umount2(proc, 0);
}

void
syslog_checks()
{
	static char buf[4096];
	// Kept to compare with what an ordinary user is told further down.
	const long ring = sys_syslog(10, 0, 0);
	check("syslog_buffer_size", ring >= 4096);
	check_eq("syslog_unknown_action", sys_syslog(11, 0, 0), -EINVAL);
	// Levels 1 to 8 are valid, so 0 and 9 test both sides of the range.
	check_eq("syslog_console_level_0", sys_syslog(8, 0, 0), -EINVAL);
	check_eq("syslog_console_level_9", sys_syslog(8, 0, 9), -EINVAL);
	check_eq("syslog_read_all_without_a_buffer", sys_syslog(3, 0, 10), -EINVAL);
	check_eq("syslog_read_all_with_a_bad_buffer", sys_syslog(3, 16, 4096), -EFAULT);
	const long some = sys_syslog(3, buf, 10);
	check("syslog_read_all_of_10_bytes_gives_whole_records_or_nothing", some >= 0 && some <= 10);
	const long many = sys_syslog(3, buf, sizeof buf);
	// The count is tested first, because buf[many - 1] would lie before the buffer for an empty
	// result.
	check("syslog_read_all_ends_with_a_whole_record", many > 0 && buf[many - 1] == '\n' && buf[0] == '<');
	check_eq("syslog_console_off", sys_syslog(6, 0, 0), 0);
	check_eq("syslog_console_on", sys_syslog(7, 0, 0), 0);
	check_eq("syslog_console_level_7", sys_syslog(8, 0, 7), 0);
	// Clearing only moves the point where read-all starts; the records stay in the ring for other
	// readers.
	check_eq("syslog_clear", sys_syslog(5, 0, 0), 0);
	check_eq("syslog_read_all_after_clear", sys_syslog(3, buf, sizeof buf), 0);
	check("syslog_unread_size", sys_syslog(9, 0, 0) >= 0);
	// A length of 0 returns at once, whereas a real read with this action waits for unread
	// records.
	check_eq("syslog_read_of_0_bytes", sys_syslog(2, buf, 0), 0);

	const bool dropped = sys_setresuid(1000, 1000, 0) == 0;
	check("syslog_as_an_ordinary_user", dropped);
	check_eq("syslog_read_needs_syslog_rights", sys_syslog(2, buf, 10), -EPERM);
	check_eq("syslog_clear_needs_syslog_rights", sys_syslog(5, 0, 0), -EPERM);
	check_eq("syslog_console_level_needs_syslog_rights", sys_syslog(8, 0, 7), -EPERM);
	check("syslog_read_all_is_free", sys_syslog(3, buf, sizeof buf) >= 0);
	check_eq("syslog_buffer_size_is_free", sys_syslog(10, 0, 0), ring);
	const long r = open_node("kmsg", O_RDONLY);
	check("kmsg_readable_by_an_ordinary_user", r >= 0);
	if (r >= 0)
		sys_close(r);
	check("syslog_back_to_root", dropped && sys_setresuid(0, 0, 0) == 0);
	// Runs last and as root, since it changes a system-wide setting that would alter the
	// unrestricted results above.
	dmesg_restrict_checks();
}

} // namespace

int
main()
{
	// With the usual mask mknod would strip write permission for others, and the ordinary user's
	// read-write open of "null" would fail.
	sys_umask(0);
	const bool ready = make_nodes();
	check("nodes_made_in_tmpfs", ready);
	if (ready) {
		minor_table_checks();
		null_zero_full_checks();
		mem_port_checks();
		zero_mapping_checks();
		mem_class_checks();
		kmsg_checks();
		syslog_checks();
		// Unmounting the tmpfs discards the nodes with it, so none has to be unlinked.
		sys_umount2(dir, 0);
	}
	return check_summary();
}
