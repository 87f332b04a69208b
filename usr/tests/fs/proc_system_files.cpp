// The system files of /proc checked against what this program knows from elsewhere, on a
// proc mount of its own: the exact record of /proc/cpuinfo for the board's 4KEc, the version
// banner from uname(2), the file modes, the line shapes of "devices", "filesystems" and
// "interrupts", the sums inside "meminfo" and "stat", "uptime" and "stat" against the
// clocks, the /proc/mounts and /proc/net links, and /proc/kmsg: whole records, a record in
// pieces, the non-blocking and poll views, a waiting reader woken by a new message or
// interrupted by a signal, and the capability rule of its open. The log messages are the
// proc mount's own complaint about an unknown option, which any program can cause.
// One line per case and the closing count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/capability.h>
#include <uapi/fs/dirent.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/poll.h>
#include <uapi/signal.h>
#include <uapi/fs/stat.h>
#include <uapi/time.h>
#include <uapi/utsname.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr const char *MOUNT = "/proc-system_files";
constexpr u32 capability_v3 = 0x20080522;

char big[16384];

// Text helpers ----------------------------------------------------------------------------

bool
is_digit(char c)
{
	return c >= '0' && c <= '9';
}

// A decimal number at s; end is set after its last digit (s when there is none).
unsigned long long
number_at(const char *s, const char **end = nullptr)
{
	unsigned long long v = 0;
	for (; is_digit(*s); s++)
		v = v * 10 + unsigned(*s - '0');
	if (end)
		*end = s;
	return v;
}

// Cuts text into lines in place (the newlines become NULs); the number of lines.
int
lines_of(char *text, char **lines, int max)
{
	int n = 0;
	while (*text && n < max) {
		lines[n++] = text;
		while (*text && *text != '\n')
			text++;
		if (*text)
			*text++ = '\0';
	}
	return n;
}

// "Label:" followed by blanks and a number, anywhere in text.
unsigned long long
labelled_value(const char *text, const char *label)
{
	const char *at = text_find(text, label);
	if (!at)
		return ~0ull;
	at += text_length(label);
	while (*at == ' ')
		at++;
	return number_at(at);
}

// Files -----------------------------------------------------------------------------------

const char *
proc_path(const char *name)
{
	static char path[2][96];
	static int slot;
	char *p = path[slot ^= 1];
	text_append(text_append(text_append(p, MOUNT), "/"), name);
	return p;
}

// The entries of a directory as "name/name/.../", with the type of the one called typed.
long
listing(const char *path, char *out, long size, const char *typed = nullptr, int *type = nullptr)
{
	const long fd = sys_open(path, O_RDONLY | O_DIRECTORY, 0);
	if (fd < 0)
		return fd;
	static char buf[2048];
	char *at = out, *end = out + size - 1;
	*at = '\0';
	long count = 0, got;
	while ((got = sys_getdents64(fd, buf, sizeof buf)) > 0)
		for (long off = 0; off < got;) {
			auto *d = reinterpret_cast<linux_dirent64 *>(buf + off);
			off += d->d_reclen;
			count++;
			if (typed && text_equal(d->d_name, typed))
				*type = d->d_type;
			if (text_equal(d->d_name, ".") || text_equal(d->d_name, ".."))
				continue;
			if (at + text_length(d->d_name) + 1 < end)
				at = text_append(text_append(at, d->d_name), "/");
		}
	sys_close(fd);
	return got < 0 ? got : count;
}

bool
proc_mounted()
{
	return sys_mkdir(MOUNT, 0755) == 0 && sys_mount("proc", MOUNT, "proc", 0, nullptr) == 0;
}

void
proc_unmount()
{
	(void)sys_umount2(MOUNT, 0);
	(void)sys_rmdir(MOUNT);
}

// System files ----------------------------------------------------------------------------

void
file_modes()
{
	static const struct {
		const char *name;
		u32 mode;
	} files[] = {
		{"cmdline", 0100444},	 {"cpuinfo", 0100444},	  {"devices", 0100444},
		{"interrupts", 0100444}, {"loadavg", 0100444},	  {"meminfo", 0100444},
		{"stat", 0100444},	 {"uptime", 0100444},	  {"version", 0100444},
		{"softirqs", 0100444},	 {"filesystems", 0100444}, {"kmsg", 0100400},
	};
	bool all = true;
	for (const auto &f : files) {
		user_stat64 st = {};
		const bool ok = sys_stat64(proc_path(f.name), &st) == 0 && st.mode == f.mode &&
				st.nlink == 1 && st.uid == 0;
		if (!ok)
			print("mode of %s: %x\n", f.name, st.mode);
		all = all && ok;
	}
	check("system_files_have_their_modes", all);
}

void
cpuinfo_record()
{
	read_file(proc_path("cpuinfo"), big, sizeof big);
	// The board's core: PRId 0x0001906c (revision 6.12), 16 TLB entries, Count, EIC-less
	// dedicated interrupt vector, one watch register with all nine mask bits and the I, R
	// and W enables, no FPU, no extensions, one shadow set.
	static const char *const want[] = {
		"system type\t\t: ADM8688r1",
		"machine\t\t\t: Unknown",
		"processor\t\t: 0",
		"cpu model\t\t: MIPS 4KEc V6.12",
		nullptr, // BogoMIPS: the calibrated delay loop
		"wait instruction\t: yes",
		"microsecond timers\t: yes",
		"tlb_entries\t\t: 16",
		"extra interrupt vector\t: yes",
		"hardware watchpoint\t: yes, count: 1, address/irw mask: [0x0fff]",
		"isa\t\t\t: mips1 mips2 mips32r1 mips32r2",
		"ASEs implemented\t:",
		"shadow register sets\t: 1",
		"kscratch registers\t: 0",
		"package\t\t\t: 0",
		"core\t\t\t: 0",
		"VCED exceptions\t\t: not available",
		"VCEI exceptions\t\t: not available",
		"",
	};
	constexpr int count = sizeof want / sizeof want[0];
	const long len = text_length(big);
	check("cpuinfo_ends_with_one_blank_line",
	      len > 2 && big[len - 1] == '\n' && big[len - 2] == '\n' && big[len - 3] != '\n');
	char *lines[32];
	const int n = lines_of(big, lines, 32);
	check_eq("cpuinfo_has_19_lines", n, count);
	bool exact = n == count;
	for (int i = 0; exact && i < count; i++) {
		exact = want[i] ? text_equal(lines[i], want[i]) : true;
		if (!exact)
			print("cpuinfo line %d: \"%s\"\n", i, lines[i]);
	}
	check("cpuinfo_lines_of_the_4kec", exact);
	const char *end = nullptr;
	const bool bogomips = n > 4 && starts_with(lines[4], "BogoMIPS\t\t: ") &&
			      (number_at(lines[4] + 12, &end), end > lines[4] + 12) && end[0] == '.' &&
			      is_digit(end[1]) && is_digit(end[2]) && !end[3];
	check("cpuinfo_bogomips_has_two_decimals", bogomips);
}

void
version_banner()
{
	new_utsname names = {};
	(void)sys_uname(&names);
	read_file(proc_path("version"), big, sizeof big);
	// "<sysname> version <release> (<user>@<host>) (clang version a.b.c) <version>\n"
	char head[160];
	text_append(text_append(text_append(text_append(head, names.sysname), " version "), names.release), " (");
	const char *at = big;
	bool ok = starts_with(at, head);
	at += text_length(head);
	const char *at_sign = text_find(at, "@");
	const char *compiler = text_find(at, ") (clang version ");
	ok = ok && at_sign && compiler && at_sign < compiler;
	if (ok) {
		at = compiler + text_length(") (clang version ");
		for (int part = 0; ok && part < 3; part++) {
			const char *end;
			number_at(at, &end);
			ok = end > at && *end == (part < 2 ? '.' : ')');
			at = end + 1;
		}
	}
	ok = ok && *at == ' ' && starts_with(at + 1, names.version) &&
	     text_equal(at + 1 + text_length(names.version), "\n");
	if (!ok)
		print("version: %s", big);
	check("version_is_the_banner_with_the_uname_fields", ok);
}

void
cmdline_line()
{
	// The boot loader's arguments with the option the test image appends for this init.
	read_file(proc_path("cmdline"), big, sizeof big);
	check("cmdline_is_the_boot_arguments_of_the_test_init",
	      text_equal(big, "console=ttyS0 earlyprintk rdinit=/sbin/test-init\n"));
}

void
devices_lines()
{
	read_file(proc_path("devices"), big, sizeof big);
	char *lines[128];
	const int n = lines_of(big, lines, 128);
	int block = -1;
	for (int i = 0; i < n; i++)
		if (text_equal(lines[i], "Block devices:"))
			block = i;
	check("devices_has_both_headers", n >= 3 && text_equal(lines[0], "Character devices:") &&
						  block > 0 && text_equal(lines[block - 1], ""));
	// "%3d %s" in both lists, the character majors in ascending order; block majors come
	// by registry bucket (major modulo 255), so 259 is listed before 31.
	bool shaped = block > 0;
	long previous = 0, chars = 0;
	for (int i = 1; shaped && i < n; i++) {
		if (i == block - 1 || i == block) {
			previous = 0;
			continue;
		}
		// The major right-aligned in three columns, a blank, a name.
		const char *l = lines[i];
		const char *digits = l;
		while (*digits == ' ' && digits < l + 2)
			digits++;
		const char *end;
		const long major = long(number_at(digits, &end));
		shaped = end == l + 3 && *end == ' ' && end[1] && end[1] != ' ' &&
			 (i > block || major >= previous) && major > 0 && major < 512;
		previous = major;
		chars += i < block;
	}
	check("devices_lines_are_3_digit_majors_in_order", shaped);
	check("devices_lists_character_majors", chars > 0);
}

void
filesystems_lines()
{
	read_file(proc_path("filesystems"), big, sizeof big);
	check("filesystems_proc_and_sysfs_are_nodev",
	      text_find(big, "nodev\tproc\n") && text_find(big, "nodev\tsysfs\n"));
	char *lines[64];
	const int n = lines_of(big, lines, 64);
	bool shaped = n > 0;
	for (int i = 0; shaped && i < n; i++) {
		const char *name = starts_with(lines[i], "nodev\t") ? lines[i] + 6 :
				   lines[i][0] == '\t'		    ? lines[i] + 1 :
									      nullptr;
		shaped = name && *name && !text_find(name, "\t") && !text_find(name, " ");
	}
	check("filesystems_lines_are_nodev_or_blank_then_a_tab", shaped);
}

void
interrupts_lines()
{
	read_file(proc_path("interrupts"), big, sizeof big);
	char *lines[40];
	const int n = lines_of(big, lines, 40);
	check("interrupts_header_is_the_cpu0_column", n > 2 && text_find(lines[0], "CPU0") &&
							      !text_find(lines[0], "CPU1"));
	// Every line between is "%3d: %10u ..." of one interrupt; the last is the error count.
	bool shaped = n > 2;
	for (int i = 1; shaped && i < n - 1; i++) {
		const char *colon = text_find(lines[i], ":");
		shaped = colon && colon - lines[i] == 3;
	}
	check("interrupts_lines_are_numbered", shaped);
	check("interrupts_ends_with_err", n > 1 && starts_with(lines[n - 1], "ERR:"));
}

void
meminfo_sums()
{
	read_file(proc_path("meminfo"), big, sizeof big);
	auto v = [](const char *label) { return labelled_value(big, label); };
	check("meminfo_active_is_anon_plus_file",
	      v("\nActive:") == v("\nActive(anon):") + v("\nActive(file):"));
	check("meminfo_inactive_is_anon_plus_file",
	      v("\nInactive:") == v("\nInactive(anon):") + v("\nInactive(file):"));
	check("meminfo_slab_is_reclaimable_plus_unreclaimable",
	      v("\nSlab:") == v("\nSReclaimable:") + v("\nSUnreclaim:"));
	check("meminfo_kernel_stacks_are_8_kb_each",
	      v("\nKernelStack:") > 0 && v("\nKernelStack:") % 8 == 0);
	check("meminfo_no_swap", v("\nSwapTotal:") == 0 && v("\nSwapFree:") == 0);
	check("meminfo_cached_and_available_fit_in_total",
	      v("\nCached:") <= v("MemTotal:") && v("\nMemAvailable:") <= v("MemTotal:"));
	// sysinfo(2) in the o32 layout: totalram at byte 16, the unit at byte 52.
	u32 info[16] = {};
	const bool have = sys_sysinfo(info) == 0;
	const unsigned long long total_kb = (unsigned long long)info[4] * info[13] / 1024;
	check("meminfo_total_is_sysinfo_totalram", have && v("MemTotal:") == total_kb);
}

// Hundredths of a second of a clock.
unsigned long long
clock_hundredths(int clock)
{
	timespec ts = {};
	(void)sys_clock_gettime(clock, &ts);
	return (unsigned long long)ts.tv_sec * 100 + unsigned(ts.tv_nsec) / 10000000;
}

// "s.hh" as hundredths; end is set after it.
unsigned long long
hundredths_at(const char *s, const char **end)
{
	const char *e;
	const unsigned long long whole = number_at(s, &e);
	if (e == s || e[0] != '.' || !is_digit(e[1]) || !is_digit(e[2])) {
		*end = s;
		return 0;
	}
	*end = e + 3;
	return whole * 100 + unsigned(e[1] - '0') * 10 + unsigned(e[2] - '0');
}

void
uptime_and_boot_time()
{
	const unsigned long long before = clock_hundredths(CLOCK_BOOTTIME);
	read_file(proc_path("uptime"), big, sizeof big);
	const unsigned long long after = clock_hundredths(CLOCK_BOOTTIME);
	const char *end;
	const unsigned long long up = hundredths_at(big, &end);
	const bool first = end != big && *end == ' ';
	const char *idle_text = end + 1;
	const unsigned long long idle = first ? hundredths_at(idle_text, &end) : 0;
	check("uptime_is_the_boot_clock", first && up >= before && up <= after);
	check("uptime_idle_is_below_uptime", first && end != idle_text && text_equal(end, "\n") &&
						     idle <= up);

	// btime is the wall clock less the time since boot.
	read_file(proc_path("stat"), big, sizeof big);
	timespec real = {}, boot = {};
	(void)sys_clock_gettime(CLOCK_REALTIME, &real);
	(void)sys_clock_gettime(CLOCK_BOOTTIME, &boot);
	const long btime = long(labelled_value(big, "\nbtime "));
	const long expected = long(real.tv_sec) - long(boot.tv_sec);
	check("stat_btime_is_now_less_uptime", btime >= expected - 1 && btime <= expected + 1);

	// One processor: the total line repeats cpu0's, from one snapshot.
	const char *cpu0 = text_find(big, "\ncpu0 ");
	bool same_counts = starts_with(big, "cpu  ") && cpu0;
	const char *a = big + 4, *b = cpu0 ? cpu0 + 5 : nullptr;
	for (int i = 0; same_counts && i < 10; i++) {
		const char *ea = a, *eb = b;
		same_counts = *a == ' ' && *b == ' ' && number_at(a + 1, &ea) == number_at(b + 1, &eb) &&
			      ea > a + 1 && eb > b + 1;
		a = ea, b = eb;
	}
	check("stat_cpu_line_equals_cpu0", same_counts && *a == '\n' && *b == '\n');
}

void
stat_and_loadavg_after_a_fork()
{
	read_file(proc_path("stat"), big, sizeof big);
	const unsigned long long created = labelled_value(big, "\nprocesses ");
	const long child = sys_fork();
	if (child == 0) {
		// The newest process number is this child's.
		read_file(proc_path("loadavg"), big, sizeof big);
		const char *last = big;
		for (int blanks = 0; *last && blanks < 4; last++)
			blanks += *last == ' ';
		const char *end;
		const long pid = long(number_at(last, &end));
		sys_exit_group(pid == sys_getpid() && text_equal(end, "\n") ? 0 : 1);
	}
	int status = -1;
	sys_wait4(child, &status, 0, 0);
	check_eq("loadavg_last_pid_is_the_newest_child", status, 0);
	read_file(proc_path("stat"), big, sizeof big);
	check("stat_processes_counts_the_fork", labelled_value(big, "\nprocesses ") > created);
}

void
softirqs_against_stat()
{
	// The softirqs rows, then stat's counts a moment later: never fewer.
	read_file(proc_path("softirqs"), big, sizeof big);
	unsigned long long rows[10] = {};
	const char *at = text_find(big, "\n");
	for (int i = 0; at && i < 10; i++) {
		const char *colon = text_find(at, ":");
		if (!colon)
			break;
		const char *p = colon + 1;
		while (*p == ' ')
			p++;
		rows[i] = number_at(p);
		at = text_find(p, "\n");
	}
	read_file(proc_path("stat"), big, sizeof big);
	const char *line = text_find(big, "\nsoftirq ");
	bool never_fewer = line != nullptr;
	const char *end;
	unsigned long long total = line ? number_at(line + 9, &end) : 0, sum = 0;
	for (int i = 0; never_fewer && i < 10; i++) {
		const unsigned long long count = number_at(end + 1, &end);
		never_fewer = count >= rows[i];
		sum += count;
	}
	check("softirqs_rows_match_the_stat_counts", never_fewer && sum == total);
}

void
links_and_net()
{
	char target[64] = {};
	long n = sys_readlink(proc_path("mounts"), target, sizeof target - 1);
	check("mounts_links_to_self_mounts", n == 11 && text_equal(target, "self/mounts"));
	char net_target[64] = {};
	n = sys_readlink(proc_path("net"), net_target, sizeof net_target - 1);
	check("net_links_to_self_net", n == 8 && text_equal(net_target, "self/net"));

	static char via_link[512], via_self[512], root[4096];
	const long a = listing(proc_path("net"), via_link, sizeof via_link);
	const long b = listing(proc_path("self/net"), via_self, sizeof via_self);
	check("net_and_self_net_list_the_same", a > 2 && a == b && text_equal(via_link, via_self));
	check("net_holds_stat", text_find(via_link, "stat/") != nullptr);
	user_stat64 st = {};
	check("net_stat_is_a_directory",
	      sys_stat64(proc_path("net/stat"), &st) == 0 && st.mode == 040555);
	// The namespace's entry counts its subdirectories, "stat" among them.
	int subdirectories = 0;
	for (const char *at = via_link; *at;) {
		char path[96];
		char *p = text_append(path, "net/");
		while (*at && *at != '/')
			*p++ = *at++;
		*p = '\0';
		at += *at == '/';
		user_stat64 entry = {};
		if (sys_lstat64(proc_path(path), &entry) == 0 && (entry.mode & 0170000) == 040000)
			subdirectories++;
	}
	check("net_link_count_is_two_plus_its_subdirectories",
	      sys_stat64(proc_path("self/net"), &st) == 0 && subdirectories >= 1 &&
		      st.nlink == u32(2 + subdirectories));
	// In the root, "net" is only the link: the namespace's directory is never listed.
	int type = -1;
	listing(MOUNT, root, sizeof root, "net", &type);
	const char *first = text_find(root, "/net/");
	check("root_lists_net_once_as_a_link",
	      type == 10 /* a link */ && first && !text_find(first + 1, "/net/"));
}

void
net_of_a_gone_process()
{
	const long child = sys_fork();
	if (child == 0) {
		const timespec ts = {0, 20000000};
		(void)sys_nanosleep(&ts, 0);
		sys_exit_group(0);
	}
	char name[32];
	char *at = name;
	char digits[12];
	int n = 0;
	for (unsigned long v = (unsigned long)child; v; v /= 10)
		digits[n++] = char('0' + v % 10);
	while (n)
		*at++ = digits[--n];
	text_append(at, "/net");
	const long dir = sys_open(proc_path(name), O_RDONLY | O_DIRECTORY, 0);
	int status = -1;
	sys_wait4(child, &status, 0, 0);
	static char buf[512];
	check("net_of_a_gone_process_cannot_be_listed",
	      dir >= 0 && sys_getdents64(dir, buf, sizeof buf) == -EINVAL);
	check_eq("net_of_a_gone_process_has_no_entries",
		 dir >= 0 ? sys_openat(dir, "stat", O_RDONLY | O_DIRECTORY, 0) : dir, -ENOENT);
	if (dir >= 0)
		sys_close(dir);
}

// /proc/kmsg -----------------------------------------------------------------------------

// The proc mount's complaint about an unknown option: one error-level record.
constexpr const char *MARKER_TEXT = "proc: unrecognized mount option \"kmsg-marker\" or missing value";

void
log_marker()
{
	(void)sys_mount("proc", MOUNT, "proc", 0, "kmsg-marker");
}

// Reads until nothing is unread; big keeps the text of the last read. The last result.
long
drain(long fd)
{
	long n;
	big[0] = '\0';
	while ((n = sys_read(fd, big, sizeof big - 1)) > 0)
		big[n] = '\0';
	return n;
}

// The level prefix and the time stamp: "<3>[sssss.uuuuuu] ".
constexpr long prefix_length = 18;

long
record_length()
{
	return prefix_length + text_length(MARKER_TEXT) + 1;
}

// One whole marker record of len bytes at r.
bool
is_marker_record(const char *r, long len)
{
	if (len != record_length() || !starts_with(r, "<3>[") || r[9] != '.' || r[16] != ']' ||
	    r[17] != ' ')
		return false;
	for (int i = 4; i < 16; i++)
		if (i != 9 && !is_digit(r[i]) && !(r[i] == ' ' && i < 8))
			return false;
	return starts_with(r + prefix_length, MARKER_TEXT) && r[len - 1] == '\n';
}

void
kmsg_records(long fd)
{
	check_eq("kmsg_drained_read_is_eagain", drain(fd), -EAGAIN);
	pollfd p = {int(fd), s16(POLLIN | POLLRDNORM), 0};
	check_eq("kmsg_drained_poll_is_not_readable", sys_poll(&p, 1, 0), 0);

	log_marker();
	p.revents = 0;
	const long ready = sys_poll(&p, 1, 0);
	check("kmsg_new_record_polls_readable", ready == 1 && p.revents == s16(POLLIN | POLLRDNORM));
	// A short read takes the head of the record, the next one the rest.
	static char record[256];
	long got = sys_read(fd, record, 5);
	check("kmsg_short_read_takes_the_prefix", got == 5 && starts_with(record, "<3>[ "));
	const long rest = sys_read(fd, record + 5, sizeof record - 6);
	check("kmsg_next_read_takes_the_rest", rest > 0 && is_marker_record(record, 5 + rest));
	check_eq("kmsg_record_read_is_consumed", sys_read(fd, record, sizeof record), -EAGAIN);

	// Two records and room for one and a bit: only whole records after the first.
	log_marker();
	log_marker();
	got = sys_read(fd, big, size_t(record_length() + 10));
	check("kmsg_read_stops_before_a_record_that_does_not_fit",
	      got == record_length() && is_marker_record(big, got));
	got = sys_read(fd, big, sizeof big);
	check("kmsg_the_second_record_follows", got == record_length() && is_marker_record(big, got));

	log_marker();
	log_marker();
	got = sys_read(fd, big, sizeof big);
	check("kmsg_one_read_takes_both_records",
	      got == 2 * record_length() && is_marker_record(big, record_length()) &&
		      is_marker_record(big + record_length(), record_length()));
}

void
kmsg_blocked_reader(long nonblocking_fd)
{
	drain(nonblocking_fd);
	const long fd = sys_open(proc_path("kmsg"), O_RDONLY, 0);
	const long child = sys_fork();
	if (child == 0) {
		const timespec ts = {0, 50000000};
		(void)sys_nanosleep(&ts, 0);
		log_marker();
		sys_exit_group(0);
	}
	static char record[256];
	const long got = fd >= 0 ? sys_read(fd, record, sizeof record) : fd;
	int status = -1;
	sys_wait4(child, &status, 0, 0);
	check("kmsg_blocked_read_wakes_for_a_new_record", is_marker_record(record, got));
	if (fd >= 0)
		sys_close(fd);
}

volatile int signals_handled;

void
on_signal(int, siginfo *, void *)
{
	signals_handled = signals_handled + 1;
}

void
kmsg_interrupted_read(long nonblocking_fd)
{
	// A handler without SA_RESTART: the waiting read ends with EINTR.
	user_sigaction act = {};
	act.handler = u32(reinterpret_cast<uintptr_t>(on_signal));
	act.flags = SA_SIGINFO;
	(void)sys_rt_sigaction(SIGUSR1, &act, 0, SIGSET_BYTES);
	drain(nonblocking_fd);
	const long fd = sys_open(proc_path("kmsg"), O_RDONLY, 0);
	const long self = sys_getpid();
	const long child = sys_fork();
	if (child == 0) {
		const timespec ts = {0, 30000000};
		(void)sys_nanosleep(&ts, 0);
		(void)sys_kill(self, SIGUSR1);
		sys_exit_group(0);
	}
	static char record[256];
	const long got = fd >= 0 ? sys_read(fd, record, sizeof record) : fd;
	int status = -1;
	sys_wait4(child, &status, 0, 0);
	check("kmsg_waiting_read_is_interrupted_by_a_signal", got == -EINTR && signals_handled == 1);
	if (fd >= 0)
		sys_close(fd);
}

// Opens /proc/kmsg in a child that lost the given capabilities: the child's exit status
// is 0 when the open gave want, 1 otherwise.
int
open_without(u32 first_cap, u32 second_cap, long want)
{
	const long child = sys_fork();
	if (child == 0) {
		struct {
			u32 version;
			int pid;
		} header = {capability_v3, 0};
		// Effective, permitted, inheritable of the low word, then of the high word.
		u32 data[6] = {};
		(void)sys_capget(&header, data);
		const u32 caps[] = {first_cap, second_cap};
		for (u32 cap : caps) {
			if (cap == ~0u)
				continue;
			data[(cap / 32) * 3] &= ~(1u << (cap % 32));
			data[(cap / 32) * 3 + 1] &= ~(1u << (cap % 32));
		}
		if (sys_capset(&header, data) != 0)
			sys_exit_group(2);
		const long fd = sys_open(proc_path("kmsg"), O_RDONLY | O_NONBLOCK, 0);
		sys_exit_group(want < 0 ? (fd == want ? 0 : 1) : (fd >= 0 ? 0 : 1));
	}
	int status = -1;
	sys_wait4(child, &status, 0, 0);
	return status;
}

void
kmsg_permissions(long fd)
{
	drain(fd);
	check_eq("kmsg_without_syslog_and_admin_is_eperm",
		 open_without(CAP_SYSLOG, CAP_SYS_ADMIN, -EPERM), 0);
	check_eq("kmsg_with_admin_alone_opens", open_without(CAP_SYSLOG, ~0u, 0), 0);
	// That open is warned about once: this program is the boot's only such opener.
	drain(fd);
	check("kmsg_admin_open_is_warned_about",
	      text_find(big, ": Attempt to access syslog with CAP_SYS_ADMIN but no CAP_SYSLOG "
			"(deprecated).\n") != nullptr);
}

void
kmsg_file()
{
	const long fd = sys_open(proc_path("kmsg"), O_RDONLY | O_NONBLOCK, 0);
	check("kmsg_opens_for_root", fd >= 0);
	if (fd < 0)
		return;
	kmsg_records(fd);
	kmsg_blocked_reader(fd);
	kmsg_interrupted_read(fd);
	kmsg_permissions(fd);
	sys_close(fd);
}

} // namespace

int
main()
{
	if (!proc_mounted()) {
		check("proc_mounts", false);
		return check_summary();
	}
	file_modes();
	cpuinfo_record();
	version_banner();
	cmdline_line();
	devices_lines();
	filesystems_lines();
	interrupts_lines();
	meminfo_sums();
	uptime_and_boot_time();
	stat_and_loadavg_after_a_fork();
	softirqs_against_stat();
	links_and_net();
	net_of_a_gone_process();
	kmsg_file();
	proc_unmount();
	return check_summary();
}
