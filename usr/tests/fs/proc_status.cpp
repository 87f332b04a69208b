// The process status and system files of /proc as process viewers parse them, on a proc
// mount of the program's own: the exact layout of every system file (labels, field counts,
// widths), "stat", "status", "statm" and "maps" of this process, of one of its threads, of
// a kernel thread and of a process the caller may not inspect, names that need escaping,
// signal sets at both ends of the 128 signals, maps read in small pieces and after the
// process has gone, and /proc/kmsg's non-blocking read and capability rule.
// One line per case and the closing count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/fs/dirent.h>
#include <uapi/fs/fcntl.h>
#include <uapi/mman.h>
#include <uapi/fs/poll.h>
#include <uapi/prctl.h>
#include <uapi/sched.h>
#include <uapi/signal.h>
#include <uapi/fs/stat.h>
#include <uapi/time.h>
#include <uapi/utsname.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>
#include <usr/thread.h>

using namespace kernel;
using namespace usr;

namespace {

// Goes into the version word of the capability header in kmsg_reads. Version 3 keeps each
// capability set in two 32-bit words, which is why the data array there has six elements.
constexpr u32 capability_v3 = 0x20080522;
constexpr u32 PROT_RW = PROT_READ | PROT_WRITE, MAP_ANON_PRIVATE = MAP_ANONYMOUS | MAP_PRIVATE;

// Filled once by proc_mounted and then prefixed to every path by proc_path, so no path may be
// built before the mount. "/proc-status-" with two digits and the terminator takes 16 of the 32
// bytes.
char base[32];
// Scratch text shared by nearly all cases. A successful slurp into it replaces the text, and split
// cuts it up with terminators, so pointers returned by split, text_find or maps_line_named are
// good only until the next slurp into big.
char big[16384];

// Text helpers ---------------------------------------------------------------------------

void
append(char *&p, const char *s)
{
	// p is taken by reference and stays on the terminator, so the next append overwrites that
	// terminator and calls can be chained. Nothing here knows the size of the buffer; the caller
	// must leave enough room.
	while (*s)
		*p++ = *s++;
	*p = '\0';
}

// Digits come out lowest first and are copied back in reverse: 407 is stored as 7, 0, 4 and
// written as "407". The do-while gives "0" for zero, where a plain while would write nothing.
void
append_number(char *&p, unsigned long v)
{
	char digits[12];
	int n = 0;
	do {
		digits[n++] = char('0' + v % 10);
		v /= 10;
	} while (v);
	while (n)
		*p++ = digits[--n];
	*p = '\0';
}

// base + "/" + the rest, e.g. proc_path("self/stat").
const char *
proc_path(const char *rest, long pid = -1, const char *tail = nullptr)
{
	// One static buffer serves every call, so a returned path must be used before the next call to
	// proc_path.
	static char out[96];
	char *p = out;
	append(p, base);
	append(p, "/");
	// The default of -1 means no process component. With a pid, proc_path("stat", 2) gives base +
	// "/2/stat".
	if (pid >= 0) {
		append_number(p, (unsigned long)(pid));
		append(p, "/");
	}
	append(p, rest);
	if (tail)
		append(p, tail);
	return out;
}

// The whole file into buf (terminated); its length or a negative error.
long
slurp(const char *path, char *buf, long size, long piece = 0)
{
	// If the open fails, the error is returned and buf keeps its earlier contents.
	const long fd = sys_open(path, O_RDONLY, 0);
	if (fd < 0)
		return fd;
	long len = 0;
	for (;;) {
		// One byte is held back for the terminator. When only that byte is left the loop ends, so
		// a file longer than the buffer is cut at size - 1 without an error.
		long want = size - 1 - len;
		// A nonzero piece caps each read, forcing the file to resume in the middle of its text;
		// zero asks for all the remaining room at once.
		if (piece && want > piece)
			want = piece;
		if (want <= 0)
			break;
		const long n = sys_read(fd, buf + len, want);
		if (n < 0) {
			sys_close(fd);
			return n;
		}
		if (n == 0)
			break;
		len += n;
	}
	buf[len] = '\0';
	sys_close(fd);
	return len;
}

// Splits s in place at every separator; the number of fields (at most max).
int
split(char *s, char sep, char **fields, int max)
{
	// Adjacent separators give an empty field: "a  b" split at blanks is "a", "", "b". A separator
	// at the very end adds none, so text ending in one newline yields exactly its lines. Anything
	// past max fields is dropped, so callers pass a max above the count they expect in order to
	// notice extra fields.
	int n = 0;
	while (*s && n < max) {
		fields[n++] = s;
		while (*s && *s != sep)
			s++;
		if (*s)
			*s++ = '\0';
	}
	return n;
}

// True only if the whole string is a decimal number with an optional minus sign. A minus is
// applied in unsigned arithmetic, so "-1" becomes 2^64 - 1 and turns back into -1 when cast to
// long. Without a leading digit *out is untouched; with trailing text, as in "12 kB", the result
// is false but *out is already 12.
bool
parse_number(const char *s, unsigned long long *out)
{
	bool negative = *s == '-';
	if (negative)
		s++;
	if (*s < '0' || *s > '9')
		return false;
	unsigned long long v = 0;
	for (; *s >= '0' && *s <= '9'; s++)
		v = v * 10 + unsigned(*s - '0');
	*out = negative ? 0 - v : v;
	return *s == '\0';
}

// An empty field is not a number, so a doubled blank that split turned into an empty field fails
// here. A count of zero is true, which is why callers test the count as well.
bool
all_numbers(char **fields, int count)
{
	unsigned long long v;
	for (int i = 0; i < count; i++)
		if (!parse_number(fields[i], &v))
			return false;
	return true;
}

// The lenient form: the leading number of s, or 0 when there is none. Callers that must tell a
// real 0 from bad text use parse_number.
unsigned long long
number(const char *s)
{
	unsigned long long v = 0;
	parse_number(s, &v);
	return v;
}

// "d+.dd"
bool
is_hundredths(const char *s)
{
	// The tests run left to right and stop at the terminator, so a short string is not read past
	// its end. "0.5" fails at dot[2], and "12.345" fails because dot[3] is not the end.
	const char *dot = s;
	while (*dot >= '0' && *dot <= '9')
		dot++;
	return dot != s && dot[0] == '.' && dot[1] >= '0' && dot[1] <= '9' && dot[2] >= '0' &&
	       dot[2] <= '9' && dot[3] == '\0';
}

// Exactly count lower-case digits and nothing after them. A shorter string already fails at its
// terminator, so s[count] is read only when it lies inside the string.
bool
is_hex_digits(const char *s, int count)
{
	for (int i = 0; i < count; i++) {
		const char c = s[i];
		if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
			return false;
	}
	return s[count] == '\0';
}

// "stat": the fields after "pid (comm)", split; fields[0] is the pid, fields[1] the name.
struct stat_line {
	// fields point into text of the same object, so a copied stat_line would still refer to the
	// original. The 60 slots are the pid, the name and the up to 58 fields that stat_read splits
	// off.
	char text[1024];
	char *fields[60];
	int count;
};

// Cuts a stat line in place. The count is cleared first, so after any failure it is 0 and a caller
// can rely on comparing it with 52.
bool
stat_read(const char *path, stat_line *st)
{
	st->count = 0;
	if (slurp(path, st->text, sizeof st->text) <= 0)
		return false;
	char *open = st->text;
	while (*open && *open != '(')
		open++;
	char *close = nullptr;
	// The name may itself hold parentheses and blanks, so it ends at the last ')' of the text: "7
	// (a) b) S 1" has the name "a) b". Splitting the whole line at blanks would shift the fields
	// after such a name.
	for (char *p = open; *p; p++)
		if (*p == ')')
			close = p;
	if (!*open || !close || close[1] != ' ')
		return false;
	// The character before '(' is the blank after the pid; ending the string there leaves text
	// holding the pid alone.
	open[-1] = '\0';
	*close = '\0';
	st->fields[0] = st->text;
	st->fields[1] = open + 1;
	char *rest = close + 2;
	// The line must end in a newline, which is then removed. Left in place it would stay attached
	// to the last field and make parse_number reject it.
	const long len = text_length(rest);
	if (len == 0 || rest[len - 1] != '\n')
		return false;
	rest[len - 1] = '\0';
	st->count = 2 + split(rest, ' ', st->fields + 2, 58);
	return true;
}

// A stat field by its number as the format tables count it (pid is 1, state is 3).
unsigned long long
stat_field(const stat_line *st, int n)
{
	// The table numbers start at 1 and the array at 0, so field 23 is fields[22]. Entries beyond
	// count are never set, so the count must be checked before calling this.
	return number(st->fields[n - 1]);
}

// The value of a "Label:\t..." line of a status file, or null.
const char *
status_value(const char *text, const char *label)
{
	// The result lives in this static buffer: it survives a later slurp into big, but not another
	// call that finds its label. A value longer than 159 characters is cut.
	static char value[160];
	for (const char *line = text; *line;) {
		// The colon and tab must follow the label directly, so "Cpus_allowed" does not match the
		// line of "Cpus_allowed_list".
		if (starts_with(line, label) && line[text_length(label)] == ':' &&
		    line[text_length(label) + 1] == '\t') {
			const char *v = line + text_length(label) + 2;
			int n = 0;
			while (v[n] && v[n] != '\n' && n < int(sizeof value) - 1) {
				value[n] = v[n];
				n++;
			}
			value[n] = '\0';
			return value;
		}
		while (*line && *line != '\n')
			line++;
		if (*line)
			line++;
	}
	return nullptr;
}

// Fixture ---------------------------------------------------------------------------------

bool
proc_mounted()
{
	// The last two digits of the pid go into the directory name. A directory that already exists
	// makes mkdir fail, and main then ends the run without any of the other cases.
	char *p = base;
	append(p, "/proc-status-");
	append_number(p, (unsigned long)(sys_getpid() % 100));
	if (sys_mkdir(base, 0755) != 0)
		return false;
	return sys_mount("proc", base, "proc", 0, nullptr) == 0;
}

void
proc_unmount()
{
	(void)sys_umount2(base, 0);
	(void)sys_rmdir(base);
}

// System files ----------------------------------------------------------------------------

void
meminfo_layout()
{
	check("meminfo_is_readable", slurp(proc_path("meminfo"), big, sizeof big) > 0);
	char *lines[40];
	const int n = split(big, '\n', lines, 40);
	check_eq("meminfo_has_34_lines", n, 34);
	static const char *const order[] = {
		"MemTotal:",	 "MemFree:",	    "MemAvailable:", "Buffers:",	"Cached:",
		"SwapCached:",	 "Active:",	    "Inactive:",     "Active(anon):",	"Inactive(anon):",
		"Active(file):", "Inactive(file):", "Unevictable:",  "Mlocked:",	"SwapTotal:",
		"SwapFree:",	 "Dirty:",	    "Writeback:",    "AnonPages:",	"Mapped:",
		"Shmem:",	 "Slab:",	    "SReclaimable:", "SUnreclaim:",	"KernelStack:",
		"PageTables:",	 "NFS_Unstable:",   "Bounce:",	     "WritebackTmp:",	"CommitLimit:",
		"Committed_AS:", "VmallocTotal:",   "VmallocUsed:",  "VmallocChunk:",
	};
	// Both results start from the line count, so a listing with missing or extra lines fails them
	// even if every compared line is right.
	bool labels_ok = n == 34, widths_ok = n == 34;
	unsigned long long values[34] = {};
	for (int i = 0; i < n && i < 34; i++) {
		// A 16-column label, an 8-column number, " kB".
		labels_ok = labels_ok && starts_with(lines[i], order[i]);
		// 27 is 16 columns of label, 8 of number and 3 of " kB", so the unit starts at offset 24.
		widths_ok = widths_ok && text_length(lines[i]) == 27 &&
			    text_equal(lines[i] + 24, " kB");
		char digits[12];
		int d = 0;
		// The number is right-aligned, so blanks are skipped wherever they stand and the 'k' of
		// the unit ends the loop: "   12345 kB" gives "12345".
		for (const char *c = lines[i] + 16; *c == ' ' || (*c >= '0' && *c <= '9'); c++)
			if (*c != ' ')
				digits[d++] = *c;
		digits[d] = '\0';
		values[i] = number(digits);
	}
	check("meminfo_labels_are_in_order", labels_ok);
	check("meminfo_lines_are_16_plus_8_columns", widths_ok);
	// values follows the label table: 0 is MemTotal, 1 is MemFree, 2 is MemAvailable and 31 is
	// VmallocTotal.
	check("meminfo_free_is_below_total", values[1] < values[0] && values[0] > 0);
	check("meminfo_available_is_at_most_total", values[2] <= values[0]);
	check_eq("meminfo_vmalloc_total_is_fixed", long(values[31]), 1048372);
}

void
stat_layout()
{
	check("stat_is_readable", slurp(proc_path("stat"), big, sizeof big) > 0);
	char *lines[16];
	const int n = split(big, '\n', lines, 16);
	check_eq("stat_has_9_lines", n, 9);
	// The fixed line indexes below hold only for nine lines: the two processor lines, intr, the
	// five labelled counters at 3 to 7, and softirq at 8, which stat_softirq_line examines.
	if (n != 9)
		return;
	char *f[64];
	check("stat_cpu_line_starts_with_two_spaces", starts_with(lines[0], "cpu  "));
	// "cpu  ", "cpu0 " and "intr " are all five characters long, so the same offset reaches the
	// first number in each of the three lines.
	int c = split(lines[0] + 5, ' ', f, 64);
	check("stat_cpu_line_has_10_counters", c == 10 && all_numbers(f, c));
	check("stat_cpu0_line", starts_with(lines[1], "cpu0 "));
	c = split(lines[1] + 5, ' ', f, 64);
	check("stat_cpu0_line_has_10_counters", c == 10 && all_numbers(f, c));
	check("stat_intr_line", starts_with(lines[2], "intr "));
	c = split(lines[2] + 5, ' ', f, 64);
	check("stat_intr_has_a_total_and_32_counts", c == 33 && all_numbers(f, c));
	unsigned long long lines_sum = 0;
	// f[0] is the total, so the sum starts at 1. The total only has to reach the sum and may be
	// larger.
	for (int i = 1; i < c; i++)
		lines_sum += number(f[i]);
	check("stat_intr_total_covers_the_lines", c == 33 && number(f[0]) >= lines_sum);
	static const char *const keys[] = {"ctxt ", "btime ", "processes ", "procs_running ",
					   "procs_blocked "};
	bool keys_ok = true;
	for (int i = 0; i < 5; i++) {
		unsigned long long v;
		keys_ok = keys_ok && starts_with(lines[3 + i], keys[i]) &&
			  parse_number(lines[3 + i] + text_length(keys[i]), &v);
	}
	check("stat_counter_lines_are_labelled_numbers", keys_ok);
	check("stat_this_process_is_running", number(lines[6] + 14) >= 1);
}

void
stat_softirq_line()
{
	// Read again because stat_layout has cut big into separate lines, and text_find would stop at
	// the first terminator.
	slurp(proc_path("stat"), big, sizeof big);
	const char *line = text_find(big, "\nsoftirq ");
	check("stat_has_a_softirq_line", line != nullptr);
	if (!line)
		return;
	char copy[256];
	int i = 0;
	// The 9 skips the newline, "softirq" and the blank. The line is copied out so that split can
	// cut the copy and leave big whole.
	for (line += 9; *line && *line != '\n' && i < 255; line++)
		copy[i++] = *line;
	copy[i] = '\0';
	char *f[16];
	const int c = split(copy, ' ', f, 16);
	unsigned long long sum = 0;
	for (int k = 1; k < c; k++)
		sum += number(f[k]);
	check("stat_softirq_has_a_total_and_10_counts", c == 11 && all_numbers(f, c));
	check("stat_softirq_total_is_the_sum", c == 11 && number(f[0]) == sum);
}

void
small_system_files()
{
	char *f[8];
	check("loadavg_is_readable", slurp(proc_path("loadavg"), big, sizeof big) > 0);
	const long len = text_length(big);
	check("loadavg_ends_with_a_newline", len > 0 && big[len - 1] == '\n');
	// Without this the newline would stay on the last field, the last pid, and all_numbers would
	// reject it.
	big[len - 1] = '\0';
	int c = split(big, ' ', f, 8);
	char *counts[3];
	// The fourth field has the form "1/45". There are three slots for two numbers so that a second
	// slash shows up as a count of 3. When the line does not have five fields, slash is 0 and the
	// checks below never look at counts.
	const int slash = c == 5 ? split(f[3], '/', counts, 3) : 0;
	check("loadavg_has_three_averages_counts_and_last_pid",
	      c == 5 && is_hundredths(f[0]) && is_hundredths(f[1]) && is_hundredths(f[2]) &&
		      slash == 2 && all_numbers(counts, 2) && all_numbers(f + 4, 1));
	check("loadavg_last_pid_is_not_below_ours", c == 5 && long(number(f[4])) >= sys_getpid());
	check("loadavg_one_task_runs", slash == 2 && number(counts[0]) >= 1 &&
					       number(counts[1]) >= number(counts[0]));

	check("uptime_is_readable", slurp(proc_path("uptime"), big, sizeof big) > 0);
	const long ulen = text_length(big);
	big[ulen - 1] = '\0';
	c = split(big, ' ', f, 8);
	check("uptime_is_two_times_in_hundredths",
	      c == 2 && is_hundredths(f[0]) && is_hundredths(f[1]));

	check("softirqs_is_readable", slurp(proc_path("softirqs"), big, sizeof big) > 0);
	char *lines[16];
	const int n = split(big, '\n', lines, 16);
	check("softirqs_header_is_20_blanks_and_cpu0",
	      n == 11 && text_equal(lines[0], "                    CPU0       "));
	static const char *const names[] = {"HI",	   "TIMER",   "NET_TX",  "NET_RX",
					    "BLOCK",   "BLOCK_IOPOLL", "TASKLET", "SCHED",
					    "HRTIMER", "RCU"};
	bool rows = n == 11;
	for (int i = 0; rows && i < 10; i++) {
		const char *row = lines[1 + i];
		// Names are right-aligned in 12 columns: "HI" starts at column 10 and "BLOCK_IOPOLL" at
		// column 0. The colon is then at column 12, and 11 columns of count make 24.
		const long pad = 12 - text_length(names[i]);
		rows = text_length(row) == 24 && starts_with(row + pad, names[i]) && row[12] == ':';
	}
	check("softirqs_rows_are_12_plus_colon_plus_11", rows);

	// The first newline found must be the last character of the text, which rules out a second
	// line as well as a missing final newline.
	check("cmdline_is_one_line", slurp(proc_path("cmdline"), big, sizeof big) > 0 &&
					     text_find(big, "\n") == big + text_length(big) - 1);

	slurp(proc_path("devices"), big, sizeof big);
	check("devices_starts_with_character_devices", starts_with(big, "Character devices:\n"));
	check("devices_has_the_block_header_after_a_blank_line",
	      text_find(big, "\n\nBlock devices:\n") != nullptr);

	slurp(proc_path("interrupts"), big, sizeof big);
	check("interrupts_header_names_cpu0", text_find(big, "CPU0") != nullptr &&
						     text_find(big, "CPU0") < text_find(big, "\n"));
	check("interrupts_ends_with_err", text_find(big, "ERR:") != nullptr);

	slurp(proc_path("filesystems"), big, sizeof big);
	check("filesystems_lists_proc_as_nodev", text_find(big, "nodev\tproc\n") != nullptr);
}

void
version_and_cpuinfo()
{
	new_utsname names = {};
	sys_uname(&names);
	slurp(proc_path("version"), big, sizeof big);
	char want[160];
	char *p = want;
	append(p, names.sysname);
	append(p, " version ");
	append(p, names.release);
	append(p, " ");
	check("version_starts_with_name_and_release", starts_with(big, want));
	const char *stamp = text_find(big, names.version);
	// Comparing from the end of the found version string to the end of the text leaves room for
	// the newline only.
	check("version_ends_with_the_version_string",
	      stamp && text_equal(stamp + text_length(names.version), "\n"));

	slurp(proc_path("cpuinfo"), big, sizeof big);
	static const char *const lines[] = {
		"system type\t\t: ",	"machine\t\t\t: ",	  "processor\t\t: 0\n",
		"cpu model\t\t: ",	"BogoMIPS\t\t: ",	  "wait instruction\t: ",
		"microsecond timers\t: ", "tlb_entries\t\t: ",	  "extra interrupt vector\t: ",
		"hardware watchpoint\t: ", "isa\t\t\t: mips1",	  "ASEs implemented\t:",
		"shadow register sets\t: ", "kscratch registers\t: ", "package\t\t\t: ",
		"core\t\t\t: ",		"VCED exceptions\t\t: ", "VCEI exceptions\t\t: ",
	};
	const char *at = big;
	bool ordered = true;
	for (const char *line : lines) {
		// Each label is searched from where the previous one was found, so a label that exists
		// only earlier in the text counts as missing. After a miss the position stays where it
		// was.
		const char *found = text_find(at, line);
		ordered = ordered && found;
		if (found)
			at = found;
	}
	check("cpuinfo_lines_are_in_order", ordered);
	check("cpuinfo_names_the_32r2_isa", text_find(big, " mips32r2") != nullptr);
	check("cpuinfo_record_ends_with_a_blank_line",
	      text_length(big) > 2 && text_equal(big + text_length(big) - 2, "\n\n"));
}

// Per-process files -----------------------------------------------------------------------

struct thread_state {
	// Changed behind the compiler's back, hence volatile: CLONE_CHILD_SETTID stores the thread id
	// here when the thread starts, and CLONE_CHILD_CLEARTID zeroes it and wakes a futex waiter
	// when the thread ends.
	volatile u32 tid_word;
	volatile u32 release;
	long tid;
};

thread_state worker;

int
worker_main(long)
{
	// The wait sleeps only while release is still 0, so a release stored just before the call is
	// not missed. It may also return early, and the loop then looks at the word again.
	while (!worker.release)
		(void)sys_futex(&worker.release, 0 /* FUTEX_WAIT */, 0, 0, 0, 0);
	return 0;
}

u32 worker_stack_base;

bool
worker_start()
{
	const long stack = sys_mmap(0, 16384, PROT_RW, MAP_ANON_PRIVATE, -1, 0);
	if (stack < 0)
		return false;
	worker_stack_base = u32(stack);
	// The thread's stack pointer starts 32 bytes below the end of the mapping, and the first two
	// words there carry the entry function and its argument, 0.
	u32 *top = reinterpret_cast<u32 *>(stack + 16384 - 32);
	top[0] = u32(reinterpret_cast<uintptr_t>(worker_main));
	top[1] = 0;
	print_flush();
	// Nonzero before the clone, so that worker_stop cannot take a thread that has not yet stored
	// its id for one that has already ended.
	worker.tid_word = 1;
	// CLONE_THREAD puts the worker into this process, so it appears under self/task and in the
	// thread count. Such a thread cannot be collected with wait4; its end is seen through tid_word
	// instead.
	worker.tid = thread_clone(CLONE_VM | CLONE_SIGHAND | CLONE_THREAD | CLONE_CHILD_CLEARTID |
					  CLONE_CHILD_SETTID,
				  u32(reinterpret_cast<uintptr_t>(top)), 0, 0,
				  const_cast<u32 *>(&worker.tid_word));
	// Let it reach its wait.
	const timespec ts = {0, 20000000};
	(void)sys_nanosleep(&ts, 0);
	return worker.tid > 0;
}

void
worker_stop()
{
	// The store must come before the wake. In the other order the worker could wake, still read 0
	// and go back to sleep with no further wake to come.
	worker.release = 1;
	(void)sys_futex(&worker.release, 1 /* FUTEX_WAKE */, 1, 0, 0, 0);
	while (worker.tid_word)
		(void)sys_futex(&worker.tid_word, 0, worker.tid_word, 0, 0, 0);
}

void
own_stat()
{
	stat_line st;
	check("self_stat_is_readable", stat_read(proc_path("self/stat"), &st));
	check_eq("self_stat_has_52_fields", st.count, 52);
	if (st.count != 52)
		return;
	check_eq("self_stat_pid", long(number(st.fields[0])), sys_getpid());
	check("self_stat_state_is_running", text_equal(st.fields[2], "R"));
	check_eq("self_stat_ppid", long(stat_field(&st, 4)), sys_getppid());
	check_eq("self_stat_process_group", long(stat_field(&st, 5)), sys_getpgid(0));
	check_eq("self_stat_no_terminal", long(stat_field(&st, 7)), 0);
	// The file shows "-1", which parse_number keeps as 2^64 - 1; the cast to long makes it -1
	// again.
	check_eq("self_stat_no_terminal_group", long(stat_field(&st, 8)), -1);
	check_eq("self_stat_one_thread", long(stat_field(&st, 20)), 1);
	check_eq("self_stat_interval_timer_is_0", long(stat_field(&st, 21)), 0);
	check("self_stat_has_a_virtual_size", stat_field(&st, 23) > 0);
	check("self_stat_code_lies_below_its_end", stat_field(&st, 26) < stat_field(&st, 27));
	check("self_stat_stack_pointer_is_below_the_stack_start",
	      stat_field(&st, 29) < stat_field(&st, 28) && stat_field(&st, 29) > 0);
	check("self_stat_swap_fields_are_0", stat_field(&st, 36) == 0 && stat_field(&st, 37) == 0);
	// 18 is the number of SIGCHLD on MIPS.
	check_eq("self_stat_exit_signal_is_sigchld", long(stat_field(&st, 38)), 18);
	check("self_stat_arguments_lie_below_the_environment",
	      stat_field(&st, 48) <= stat_field(&st, 49) &&
		      stat_field(&st, 49) <= stat_field(&st, 50));
	// fields + 3 is field 4, the first after the state, and 52 - 3 leaves 49 fields to test.
	check("self_stat_all_fields_after_the_state_are_numbers", all_numbers(st.fields + 3, 49));
}

void
signal_sets()
{
	struct {
		const char *name;
		int sig;
		const char *digits;
		// The expected value of stat field 32, which shows only signals 1 to 31 of the blocked
		// set. Signal 31 is therefore 0x40000000, while signals 32 and 128 both give 0.
		long field30;
	} cases[] = {
		{"sigblk_of_signal_1", 1, "00000000000000000000000000000001", 1},
		{"sigblk_of_signal_128", 128, "80000000000000000000000000000000", 0},
		{"sigblk_of_signal_31", 31, "00000000000000000000000040000000", 0x40000000},
		{"sigblk_of_signal_32", 32, "00000000000000000000000080000000", 0},
	};
	for (auto &c : cases) {
		u32 set[4] = {}, old[4] = {};
		// Signal n is bit (n - 1) % 32 of word (n - 1) / 32: signal 128 is bit 31 of word 3, the
		// first of the 32 hex digits in the status file, and signal 1 is bit 0 of word 0, in the
		// last digit.
		set[(c.sig - 1) / 32] = 1u << ((c.sig - 1) % 32);
		sys_rt_sigprocmask(SIG_SETMASK, set, old, 16);
		slurp(proc_path("self/status"), big, sizeof big);
		const char *blk = status_value(big, "SigBlk");
		stat_line st;
		const bool stat_ok = stat_read(proc_path("self/stat"), &st) && st.count == 52;
		// The old mask is put back before anything is reported, so each case starts from the
		// original set and no signal stays blocked for later cases. The 16 bytes are the 128
		// signals.
		sys_rt_sigprocmask(SIG_SETMASK, old, nullptr, 16);
		check(c.name, blk && text_equal(blk, c.digits) && stat_ok &&
				      long(stat_field(&st, 32)) == c.field30);
	}
}

void
own_status()
{
	slurp(proc_path("self/status"), big, sizeof big);
	static const char *const order[] = {
		"Name:\t",	 "State:\t",	   "Tgid:\t",	    "Ngid:\t",	   "Pid:\t",
		"PPid:\t",	 "TracerPid:\t",   "Uid:\t",	    "Gid:\t",	   "FDSize:\t",
		"Groups:\t",	 "VmPeak:\t",	   "VmSize:\t",	    "VmLck:\t",	   "VmPin:\t",
		"VmHWM:\t",	 "VmRSS:\t",	   "VmData:\t",	    "VmStk:\t",	   "VmExe:\t",
		"VmLib:\t",	 "VmPTE:\t",	   "VmSwap:\t",	    "Threads:\t",  "SigQ:\t",
		"SigPnd:\t",	 "ShdPnd:\t",	   "SigBlk:\t",	    "SigIgn:\t",   "SigCgt:\t",
		"CapInh:\t",	 "CapPrm:\t",	   "CapEff:\t",	    "CapBnd:\t",   "Cpus_allowed:\t",
		"Cpus_allowed_list:\t", "voluntary_ctxt_switches:\t", "nonvoluntary_ctxt_switches:\t",
	};
	char *lines[48];
	const int n = split(big, '\n', lines, 48);
	bool ordered = n == 38;
	for (int i = 0; ordered && i < 38; i++)
		ordered = starts_with(lines[i], order[i]);
	check_eq("status_has_38_lines", n, 38);
	check("status_labels_are_in_order", ordered);
	// The cases below pick lines by index, which means the right label only if the order held.
	if (!ordered)
		return;
	check("status_state_is_running", text_equal(lines[1], "State:\tR (running)"));
	check_eq("status_pid", long(number(lines[4] + 5)), sys_getpid());
	check_eq("status_ppid", long(number(lines[5] + 6)), sys_getppid());
	check("status_uids_of_root", text_equal(lines[7], "Uid:\t0\t0\t0\t0"));
	bool vm = true;
	for (int i = 11; i <= 22; i++) {
		// "VmXxx:\t" then "%8lu kB".
		const char *tab = text_find(lines[i], "\t");
		// After the tab come 8 columns of number and the 3 characters of the unit, 11 in all; tab
		// + 9 steps over the tab and the number.
		vm = vm && tab && text_length(tab + 1) == 11 && text_equal(tab + 9, " kB");
	}
	check("status_memory_lines_are_8_columns_and_kb", vm);
	bool sets = true;
	for (int i = 25; i <= 29; i++)
		sets = sets && is_hex_digits(text_find(lines[i], "\t") + 1, 32);
	check("status_signal_sets_are_32_hex_digits", sets);
	bool caps = true;
	for (int i = 30; i <= 33; i++)
		caps = caps && is_hex_digits(text_find(lines[i], "\t") + 1, 16);
	check("status_capability_sets_are_16_hex_digits", caps);
	// 0x3fffffffff has 38 bits set, one for each of the capabilities 0 to 37.
	check("status_root_has_every_capability", text_equal(lines[32], "CapEff:\t0000003fffffffff"));
	check("status_cpus_allowed", text_equal(lines[34], "Cpus_allowed:\t1") &&
					     text_equal(lines[35], "Cpus_allowed_list:\t0"));

	slurp(proc_path("self/statm"), big, sizeof big);
	char *f[10];
	const long len = text_length(big);
	big[len - 1] = '\0';
	const int c = split(big, ' ', f, 10);
	check("statm_is_seven_numbers", c == 7 && all_numbers(f, 7));
	check("statm_fifth_and_seventh_are_0", c == 7 && number(f[4]) == 0 && number(f[6]) == 0);
	// The second number must fit in the first and the third in the second.
	check("statm_resident_is_within_total", c == 7 && number(f[1]) <= number(f[0]) &&
							number(f[2]) <= number(f[1]));
}

void
escaped_name()
{
	// The name is saved here and restored at the end, so the odd one does not outlive this case.
	char saved[16] = {};
	sys_prctl(16 /* PR_GET_NAME */, saved, 0, 0, 0);
	sys_prctl(PR_SET_NAME, "a\nb\\c", 0, 0, 0);
	slurp(proc_path("self/status"), big, sizeof big);
	check("status_name_escapes_newline_and_backslash", starts_with(big, "Name:\ta\\nb\\\\c\n"));
	stat_line st;
	// stat_read copes with the raw newline because it takes everything between the parentheses as
	// the name and splits only what follows.
	check("stat_name_is_raw", stat_read(proc_path("self/stat"), &st) &&
					  text_equal(st.fields[1], "a\nb\\c") && st.count == 52);
	sys_prctl(PR_SET_NAME, saved, 0, 0, 0);
}

// The line of maps whose name column is name, or null.
const char *
maps_line_named(const char *text, const char *name)
{
	for (const char *line = text; *line;) {
		const char *end = line;
		while (*end && *end != '\n')
			end++;
		const long nlen = text_length(name);
		// The name must end the line and have a blank before it, so a longer path that merely ends
		// in the same text does not match, and "[stack:12]" is not taken for "[stack]". The first
		// such line is returned.
		if (end - line > nlen && starts_with(end - nlen, name) && end[-nlen - 1] == ' ')
			return line;
		line = *end ? end + 1 : end;
	}
	return nullptr;
}

bool
maps_lines_well_formed(const char *text)
{
	// "%08lx-%08lx %c%c%c%c %08llx %02x:%02x %lu ", then a name padded to column 49.
	int lines = 0;
	for (const char *line = text; *line; lines++) {
		const char *end = line;
		while (*end && *end != '\n')
			end++;
		const long len = end - line;
		// The length is tested first, so the fixed columns after it are inside the line. Columns
		// 18 to 21 are the permission letters.
		if (len < 40 || line[8] != '-' || line[17] != ' ' || line[22] != ' ' ||
		    line[31] != ' ' || line[34] != ':' || line[37] != ' ')
			return false;
		// A line without a name ends in the blank after the inode number. A named line must have a
		// blank at column 48 and the first letter of the name exactly at column 49.
		const bool unnamed = line[len - 1] == ' ';
		if (!unnamed && (len < 50 || line[48] != ' ' || line[49] == ' '))
			return false;
		line = *end ? end + 1 : end;
	}
	// Requiring at least three lines keeps an empty text from passing.
	return lines > 2;
}

void
own_maps()
{
	// Grow the heap so that it has an area.
	const long brk0 = sys_brk(0);
	sys_brk(brk0 + 8192);
	check("maps_is_readable", slurp(proc_path("self/maps"), big, sizeof big) > 0);
	check("maps_lines_are_well_formed", maps_lines_well_formed(big));
	check("maps_names_the_program_file", maps_line_named(big, "/tests/proc_status") != nullptr);
	check("maps_names_the_heap", maps_line_named(big, "[heap]") != nullptr);
	check("maps_names_the_stack", maps_line_named(big, "[stack]") != nullptr);
	check("maps_names_the_trampoline_page", maps_line_named(big, "[vdso]") != nullptr);
	const char *code = maps_line_named(big, "/tests/proc_status");
	// Offset 18 is where the permission letters start, after two 8-digit addresses, the dash and a
	// blank.
	check("maps_code_is_private_and_executable", code && starts_with(code + 18, "r-xp"));

	static char pieces[16384];
	// Reads of 100 bytes end inside lines, so the file must resume in the middle of one. No
	// mapping is made or removed between the two passes, so the texts can be compared whole.
	slurp(proc_path("self/maps"), pieces, sizeof pieces, 100);
	slurp(proc_path("self/maps"), big, sizeof big);
	check("maps_in_100_byte_pieces_is_the_same_text", text_equal(pieces, big));
}

// A mapped file whose name holds a newline keeps its line: the newline shows as \012.
void
maps_escapes_a_newline_in_a_file_name()
{
	const char *name = "/proc-status-map\nfile";
	const long fd = sys_open(name, O_CREAT | O_WRONLY | O_TRUNC, 0644);
	static char page[4096];
	// A full page is written so that the page mapped below is backed by the file.
	const bool written = fd >= 0 && sys_write(fd, page, sizeof page) == long(sizeof page);
	if (fd >= 0)
		sys_close(fd);
	const long rd = written ? sys_open(name, O_RDONLY, 0) : -1;
	const long at = rd >= 0 ? sys_mmap(0, 4096, 1 /* PROT_READ */, 2 /* MAP_PRIVATE */, rd, 0) : -1;
	slurp(proc_path("self/maps"), big, sizeof big);
	check("maps_escapes_a_newline_in_a_file_name",
	      at >= 0 && maps_line_named(big, "/proc-status-map\\012file") != nullptr &&
		      maps_lines_well_formed(big));
	// The mapping has to last until maps has been read; only then is it removed.
	if (at >= 0)
		sys_munmap(at, 4096);
	if (rd >= 0)
		sys_close(rd);
	sys_unlink(name);
}

// /proc/self/task listed one record per call: every name exactly once, the resumed listing
// continuing with the thread that did not fit; its link count counts the threads.
void
task_directory_of_two_threads()
{
	const long fd = sys_open(proc_path("self/task"), O_RDONLY | O_DIRECTORY, 0);
	int dots = 0, leader = 0, thread = 0, others = 0;
	// A record has 19 bytes before its name and is rounded up to a multiple of 8, so even "."
	// takes 24 bytes and two records need 48.
	static char record[40];	// room for one record, never two
	for (long got; fd >= 0 && (got = sys_getdents64(fd, record, sizeof record)) > 0;) {
		const auto *d = reinterpret_cast<const linux_dirent64 *>(record);
		unsigned long long nr = 0;
		const bool numeric = parse_number(d->d_name, &nr);
		if (text_equal(d->d_name, ".") || text_equal(d->d_name, ".."))
			dots++;
		else if (numeric && long(nr) == sys_getpid())
			leader++;
		else if (numeric && long(nr) == worker.tid)
			thread++;
		else
			others++;
		// A record shorter than the bytes returned means that more than one came back; it is
		// counted under others and fails the check.
		if (d->d_reclen != got)
			others++;
	}
	if (fd >= 0)
		sys_close(fd);
	check("task_listing_one_record_at_a_time_names_each_thread_once",
	      dots == 2 && leader == 1 && thread == 1 && others == 0);
	user_stat64 st;
	// Four links are the usual two of a directory and one for each of the two threads.
	check("task_directory_links_count_the_threads",
	      sys_stat64(proc_path("self/task"), &st) == 0 && st.nlink == 4);
}

void
thread_files()
{
	// The worker must stay alive from here until worker_stop at the end, since every case between
	// reads its stack line, its directory or the thread count.
	if (!worker_start()) {
		check("worker_thread_starts", false);
		return;
	}
	char name[20];
	char *p = name;
	append(p, "[stack:");
	append_number(p, (unsigned long)(worker.tid));
	append(p, "]");
	slurp(proc_path("self/maps"), big, sizeof big);
	const char *line = maps_line_named(big, name);
	check("process_maps_names_the_thread_stack_with_its_tid", line != nullptr);
	check("process_maps_keeps_stack_for_the_main_stack", maps_line_named(big, "[stack]") != nullptr);

	char task_maps[32];
	p = task_maps;
	append(p, "task/");
	append_number(p, (unsigned long)(worker.tid));
	append(p, "/maps");
	// Gives base + "/<pid>/task/<tid>/maps", the view of the worker rather than of the process.
	slurp(proc_path(task_maps, sys_getpid()), big, sizeof big);
	check("thread_maps_names_its_own_stack_plainly",
	      maps_line_named(big, name) == nullptr && maps_line_named(big, "[stack]") != nullptr);

	stat_line st;
	stat_read(proc_path("self/stat"), &st);
	check("process_stat_counts_two_threads", st.count == 52 && stat_field(&st, 20) == 2);
	task_directory_of_two_threads();
	// Uses the snapshot taken before the task listing, which leaves st alone. 4294967295 is a
	// 32-bit value with every bit set.
	check("process_stat_hides_the_wait_channel_of_a_group",
	      st.count == 52 && stat_field(&st, 35) == 4294967295ull);
	p = task_maps;
	append(p, "task/");
	append_number(p, (unsigned long)(worker.tid));
	append(p, "/stat");
	stat_read(proc_path(task_maps, sys_getpid()), &st);
	check("thread_stat_shows_the_thread_sleeping", st.count == 52 && text_equal(st.fields[2], "S"));
	// The thread form does not hide the channel (the processor code may not know it: 0).
	check("thread_stat_does_not_hide_its_wait_channel",
	      st.count == 52 && stat_field(&st, 35) != 4294967295ull);
	worker_stop();
}

void
kernel_thread_stat()
{
	stat_line st;
	// Process 2 is the kernel-thread daemon.
	check("kthreadd_stat_is_readable", stat_read(proc_path("stat", 2), &st) && st.count == 52);
	if (st.count != 52)
		return;
	// Only fields 23, 24, 26 to 30 and 45 to 51 are required to be zero; field 25 between them is
	// not looked at.
	bool zeros = stat_field(&st, 23) == 0 && stat_field(&st, 24) == 0;
	for (int n = 26; n <= 30; n++)
		zeros = zeros && stat_field(&st, n) == 0;
	for (int n = 45; n <= 51; n++)
		zeros = zeros && stat_field(&st, n) == 0;
	check("kthreadd_stat_has_no_memory_or_addresses", zeros);
	slurp(proc_path("statm", 2), big, sizeof big);
	check("kthreadd_statm_is_zeros", text_equal(big, "0 0 0 0 0 0 0\n"));
	slurp(proc_path("status", 2), big, sizeof big);
	check("kthreadd_status_has_no_memory_lines", text_find(big, "VmSize") == nullptr &&
							     text_find(big, "Threads:\t1\n") != nullptr);
}

// As uid 1000 in a child: process 1 may not be inspected.
void
uninspectable_stat()
{
	// The change of user happens in a child, so the parent stays root for the cases that follow.
	// Each step exits with its own code from 90 to 96, and the parent's check then shows which one
	// failed.
	const long child = sys_fork();
	if (child == 0) {
		if (sys_setresuid(1000, 1000, 1000) != 0)
			sys_exit_group(90);
		stat_line st;
		if (!stat_read(proc_path("stat", 1), &st) || st.count != 52)
			sys_exit_group(91);
		// The two code addresses are expected as 1 here, while the stack and argument addresses
		// tested below are expected as 0.
		if (stat_field(&st, 26) != 1 || stat_field(&st, 27) != 1)
			sys_exit_group(92);
		for (int n = 28; n <= 30; n++)
			if (stat_field(&st, n) != 0)
				sys_exit_group(93);
		if (stat_field(&st, 35) != 4294967295ull)
			sys_exit_group(94);
		for (int n = 45; n <= 52; n++)
			if (stat_field(&st, n) != 0)
				sys_exit_group(95);
		const long fd = sys_open(proc_path("maps", 1), O_RDONLY, 0);
		sys_exit_group(fd == -EACCES ? 0 : 96);
	}
	int status = -1;
	sys_wait4(child, &status, 0, 0);
	check_eq("uninspectable_stat_hides_addresses_and_maps", status >> 8 & 0xff, 0);
}

void
maps_of_a_gone_process()
{
	int pipe_fds[2];
	sys_pipe2(pipe_fds, 0);
	const long child = sys_fork();
	if (child == 0) {
		char c;
		sys_read(pipe_fds[0], &c, 1);
		sys_exit_group(0);
	}
	// Opened while the child is still blocked on the pipe, so the descriptor predates its exit.
	// The byte written next lets it go.
	const long fd = sys_open(proc_path("maps", child), O_RDONLY, 0);
	char c = 'x';
	sys_write(pipe_fds[1], &c, 1);
	// Once the child is a zombie its address space is gone.
	int status;
	const timespec ts = {0, 20000000};
	sys_nanosleep(&ts, 0);
	// Read before wait4, so the child has not been collected yet. A failed open passes its error
	// through n and the check reports it.
	const long n = fd >= 0 ? sys_read(fd, big, sizeof big) : fd;
	check_eq("maps_of_an_exited_process_is_empty", n, 0);
	if (fd >= 0)
		sys_close(fd);
	sys_wait4(child, &status, 0, 0);
	sys_close(pipe_fds[0]);
	sys_close(pipe_fds[1]);
}

void
mount_listings()
{
	slurp(proc_path("self/mounts"), big, sizeof big);
	char want[64];
	char *p = want;
	// Builds the start of the mount's line: source, directory, type and the first option.
	append(p, "proc ");
	append(p, base);
	append(p, " proc rw");
	check("self_mounts_lists_this_proc_mount", text_find(big, want) != nullptr);
	slurp(proc_path("self/mountinfo"), big, sizeof big);
	check("self_mountinfo_lists_this_proc_mount", text_find(big, base) != nullptr);
	check("self_mountstats_is_readable", slurp(proc_path("self/mountstats"), big, sizeof big) > 0);
}

// /proc/kmsg ------------------------------------------------------------------------------

void
kmsg_reads()
{
	const long fd = sys_open(proc_path("kmsg"), O_RDONLY | O_NONBLOCK, 0);
	check("kmsg_opens_for_root", fd >= 0);
	if (fd < 0)
		return;
	long total = 0, n;
	// Each read starts again at the front of big, so big[0] below belongs to the last read that
	// returned data. n keeps the result that ended the loop, which the second check needs.
	while ((n = sys_read(fd, big, sizeof big)) > 0)
		total += n;
	check("kmsg_holds_the_boot_log", total > 0 && big[0] == '<');
	check_eq("kmsg_nonblocking_read_when_drained_is_eagain", n, -EAGAIN);
	pollfd p = {int(fd), s16(POLLIN), 0};
	// A timeout of 0 makes poll return at once with the number of ready descriptors.
	check_eq("kmsg_poll_when_drained_is_not_readable", sys_poll(&p, 1, 0), 0);
	sys_close(fd);

	// The capabilities are dropped in a child, so this process keeps its own.
	const long child = sys_fork();
	if (child == 0) {
		// Root without the syslog and administration capabilities.
		struct { u32 version; int pid; } header = {capability_v3, 0};
		// Three words for the low 32 capabilities (effective, permitted, inheritable), then the
		// same three for the high ones. Capability 34 is thus bit 34 - 32 = 2 of data[3] and
		// data[4].
		u32 data[6] = {};
		// Starts from the current sets, so only the bits cleared below change.
		sys_capget(&header, data);
		data[0] &= ~(1u << 21);	// effective: CAP_SYS_ADMIN
		data[3] &= ~(1u << 2);	// effective high word: CAP_SYSLOG (34)
		data[1] &= ~(1u << 21);
		data[4] &= ~(1u << 2);
		if (sys_capset(&header, data) != 0)
			sys_exit_group(90);
		sys_exit_group(sys_open(proc_path("kmsg"), O_RDONLY | O_NONBLOCK, 0) == -EPERM ? 0
											     : 91);
	}
	int status = -1;
	sys_wait4(child, &status, 0, 0);
	check_eq("kmsg_needs_the_syslog_capability", status >> 8 & 0xff, 0);
}

} // namespace

int
main()
{
	// Every later case needs the mount, so a failure is reported as one failed case and the run
	// ends here.
	if (!proc_mounted()) {
		check("proc_mounts", false);
		return check_summary();
	}
	meminfo_layout();
	stat_layout();
	stat_softirq_line();
	small_system_files();
	version_and_cpuinfo();
	// Has to run while the process has a single thread, as it expects a thread count of 1;
	// thread_files starts its worker later and stops it again.
	own_stat();
	signal_sets();
	own_status();
	escaped_name();
	own_maps();
	maps_escapes_a_newline_in_a_file_name();
	thread_files();
	kernel_thread_stat();
	uninspectable_stat();
	maps_of_a_gone_process();
	mount_listings();
	kmsg_reads();
	proc_unmount();
	return check_summary();
}
