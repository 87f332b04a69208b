// The sysctl handlers on kernel buffers (a kernel thread may hand them any address): vector
// parsing and printing, bounds, the jiffies conversions, strict positions, strings, the
// unsigned-long skips, the bitmap lists; and the base tree's shape: names, modes, bounds and every entry in a
// form the /proc/sys registry accepts.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/sched/pid.h>
#include <kernel/sysctl/sysctl.h>
#include <lib/string.h>

namespace kernel {

namespace {

user_ptr<void>
user_buffer(const void *p)
{
	return user_ptr<void>(reinterpret_cast<uintptr_t>(p));
}

struct io_result {
	int error;
	size_t length;
	s64 pos;
};

io_result
sysctl_write(const sysctl_table *table, const char *text, s64 pos = 0)
{
	size_t len = strlen(text);
	const int error = table->handler(table, 1, user_buffer(text), &len, &pos);
	return {error, len, pos};
}

// Reads into out (NUL-terminated); the length produced comes back.
io_result
sysctl_read(const sysctl_table *table, char *out, size_t size, s64 pos = 0)
{
	size_t len = size - 1;
	const int error = table->handler(table, 0, user_buffer(out), &len, &pos);
	out[error ? 0 : len] = '\0';
	return {error, len, pos};
}

const sysctl_table *
find_in(const sysctl_table *table, const char *path)
{
	const char *slash = strchr(path, '/');
	const size_t len = slash ? size_t(slash - path) : strlen(path);
	for (; table && table->procname; table++) {
		if (strlen(table->procname) != len || strncmp(table->procname, path, len))
			continue;
		if (!slash)
			return table;
		return find_in(table->child, slash + 1);
	}
	return nullptr;
}

const sysctl_table *
base(const char *path)
{
	return find_in(sysctl_base_table, path);
}

sysctl_table
leaf(const char *name, void *data, int maxlen, proc_handler handler, const void *min = nullptr,
     const void *max = nullptr)
{
	return {name, data, maxlen, 0644, nullptr, handler, nullptr, min, max};
}

bool
is_generic(proc_handler h)
{
	return h == proc_dostring || h == proc_dointvec || h == proc_dointvec_minmax ||
	       h == proc_dointvec_jiffies || h == proc_dointvec_userhz_jiffies ||
	       h == proc_dointvec_ms_jiffies || h == proc_doulongvec_minmax ||
	       h == proc_doulongvec_ms_jiffies_minmax;
}

} // namespace

KTEST(sysctl, int_vectors_parse_blanks_signs_and_radixes_and_print_with_tabs)
{
	int pair[2] = {0, 0};
	const sysctl_table table = leaf("pair", pair, sizeof(pair), proc_dointvec);
	io_result r = sysctl_write(&table, "  12\t-3\n");
	KTEST_EXPECT_EQ(r.error, 0);
	KTEST_EXPECT_EQ(r.length, 8u);
	KTEST_EXPECT_EQ(r.pos, 8);
	KTEST_EXPECT_EQ(pair[0], 12);
	KTEST_EXPECT_EQ(pair[1], -3);
	char out[32];
	r = sysctl_read(&table, out, sizeof(out));
	KTEST_EXPECT_STREQ(out, "12\t-3\n");
	KTEST_EXPECT_EQ(r.pos, 6);
	// A vector is produced by one read: the next one (at its end) gives nothing.
	r = sysctl_read(&table, out, sizeof(out), r.pos);
	KTEST_EXPECT_EQ(r.length, 0u);
	// A short buffer cuts the text without an error.
	r = sysctl_read(&table, out, 3);
	KTEST_EXPECT_STREQ(out, "12");

	static const struct {
		const char *text;
		int error;
		int stored;
	} cases[] = {
		{"0x10", 0, 16},
		{"010\n", 0, 8},
		{"-7", 0, -7},
		{"2147483647", 0, 2147483647},
		{"-2147483648", 0, -2147483647 - 1},
		{"12abc", -EINVAL, 99},
		{"-", -EINVAL, 99},
		{"", 0, 99},
		{"   ", -EINVAL, 99},
		// Too large for an int: refused, not wrapped.
		{"2147483648", -EINVAL, 99},
		{"4294967297", -EINVAL, 99},
		{"123456789012345678901", -EINVAL, 99},
	};
	int one = 0;
	const sysctl_table single = leaf("one", &one, sizeof(int), proc_dointvec);
	for (const auto &c : cases) {
		one = 99;
		r = sysctl_write(&single, c.text);
		if (r.error != c.error || one != c.stored)
			ktest_fail(ktest_self, __FILE__, __LINE__, "\"%s\": error %d stored %d",
				   c.text, r.error, one);
	}
}

KTEST(sysctl, bounds_refuse_out_of_range_writes_and_keep_the_value)
{
	const sysctl_table *entry = base("kernel/pid_max");
	KTEST_ASSERT(entry != nullptr);
	const int saved = pid_max;
	static const struct {
		const char *text;
		int error;
		int stored;
	} cases[] = {{"300", -EINVAL, 1000}, {"40000", -EINVAL, 1000}, {"301", 0, 301},
		     {"32768", 0, 32768}};
	for (const auto &c : cases) {
		pid_max = 1000;
		const io_result r = sysctl_write(entry, c.text);
		if (r.error != c.error || pid_max != c.stored)
			ktest_fail(ktest_self, __FILE__, __LINE__, "pid_max \"%s\": %d, now %d",
				   c.text, r.error, pid_max);
	}
	pid_max = saved;

	// modules_disabled accepts only 1, so it cannot be switched back off.
	int disabled = 0;
	sysctl_table once = *base("kernel/modules_disabled");
	once.data = &disabled;
	KTEST_EXPECT_EQ(sysctl_write(&once, "2").error, -EINVAL);
	KTEST_EXPECT_EQ(sysctl_write(&once, "1").error, 0);
	KTEST_EXPECT_EQ(disabled, 1);
	KTEST_EXPECT_EQ(sysctl_write(&once, "0").error, -EINVAL);
	KTEST_EXPECT_EQ(disabled, 1);
}

KTEST(sysctl, jiffies_entries_convert_seconds_user_ticks_and_milliseconds)
{
	int ticks = 0;
	sysctl_table table = leaf("t", &ticks, sizeof(int), proc_dointvec_jiffies);
	char out[16];
	KTEST_EXPECT_EQ(sysctl_write(&table, "5").error, 0);
	KTEST_EXPECT_EQ(ticks, 500);
	sysctl_read(&table, out, sizeof(out));
	KTEST_EXPECT_STREQ(out, "5\n");
	KTEST_EXPECT_EQ(sysctl_write(&table, "21474837").error, -EINVAL);
	KTEST_EXPECT_EQ(ticks, 500);

	table.handler = proc_dointvec_ms_jiffies;
	KTEST_EXPECT_EQ(sysctl_write(&table, "11").error, 0);
	KTEST_EXPECT_EQ(ticks, 2);
	sysctl_read(&table, out, sizeof(out));
	KTEST_EXPECT_STREQ(out, "20\n");
	KTEST_EXPECT_EQ(sysctl_write(&table, "-1").error, 0);
	KTEST_EXPECT_EQ(ticks, 0x3ffffffe);

	table.handler = proc_dointvec_userhz_jiffies;
	KTEST_EXPECT_EQ(sysctl_write(&table, "7").error, 0);
	KTEST_EXPECT_EQ(ticks, 7);

	// The real entry: 500 jiffies are shown as 5 seconds.
	sysctl_read(base("kernel/printk_ratelimit"), out, sizeof(out));
	KTEST_EXPECT_STREQ(out, "5\n");
}

KTEST(sysctl, writes_at_a_position_follow_the_strictness_setting)
{
	int value = 1;
	const sysctl_table table = leaf("v", &value, sizeof(int), proc_dointvec);
	char text[8] = "abcdef";
	const sysctl_table string = leaf("s", text, sizeof(text), proc_dostring);
	const int saved = sysctl_writes_strict;

	sysctl_writes_strict = 1;
	io_result r = sysctl_write(&table, "9", 4);
	KTEST_EXPECT_EQ(r.error, 0);
	KTEST_EXPECT_EQ(r.length, 0u);
	KTEST_EXPECT_EQ(value, 1);
	// A string write continues at the position; beyond the text it changes nothing.
	KTEST_EXPECT_EQ(sysctl_write(&string, "XY", 2).error, 0);
	KTEST_EXPECT_STREQ(text, "abXY");
	KTEST_EXPECT_EQ(sysctl_write(&string, "Z", 6).error, 0);
	KTEST_EXPECT_STREQ(text, "abXY");

	sysctl_writes_strict = -1;
	KTEST_EXPECT_EQ(sysctl_write(&table, "9", 4).error, 0);
	KTEST_EXPECT_EQ(value, 9);
	KTEST_EXPECT_EQ(sysctl_write(&string, "Q", 3).error, 0);
	KTEST_EXPECT_STREQ(text, "Q");

	sysctl_writes_strict = 0;
	const u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(sysctl_write(&table, "8", 2).error, 0);
	KTEST_EXPECT_EQ(value, 8);
	KTEST_EXPECT(ktest_logged_since(mark, "when file position was not 0!"));
	sysctl_writes_strict = saved;

	// Reading a vector at a non-zero position gives nothing.
	char out[8];
	KTEST_EXPECT_EQ(sysctl_read(&table, out, sizeof(out), 1).length, 0u);
}

KTEST(sysctl, strings_are_cut_to_their_room_and_read_back_with_a_newline)
{
	char text[4] = "";
	const sysctl_table table = leaf("s", text, sizeof(text), proc_dostring);
	io_result r = sysctl_write(&table, "abcdef");
	KTEST_EXPECT_EQ(r.error, 0);
	KTEST_EXPECT_EQ(r.pos, 6);
	KTEST_EXPECT_STREQ(text, "abc");
	KTEST_EXPECT_EQ(sysctl_write(&table, "x\ny").error, 0);
	KTEST_EXPECT_STREQ(text, "x");
	char out[8];
	r = sysctl_read(&table, out, sizeof(out));
	KTEST_EXPECT_STREQ(out, "x\n");
	KTEST_EXPECT_EQ(r.pos, 2);
	KTEST_EXPECT_EQ(sysctl_read(&table, out, sizeof(out), 3).length, 0u);

	// The module loader's path is a 256-byte string entry starting as "/sbin/modprobe".
	sysctl_read(base("kernel/modprobe"), out, sizeof(out));
	KTEST_EXPECT_STREQ(out, "/sbin/m");
	KTEST_EXPECT_EQ(base("kernel/modprobe")->maxlen, 256);
}

KTEST(sysctl, unsigned_long_vectors_skip_negative_and_out_of_range_values)
{
	unsigned long values[3] = {1, 2, 3};
	const unsigned long min = 10, max = 100;
	const sysctl_table table = leaf("u", values, sizeof(values), proc_doulongvec_minmax, &min,
					&max);
	KTEST_EXPECT_EQ(sysctl_write(&table, "5 50 -1").error, 0);
	KTEST_EXPECT_EQ(values[0], 1ul);
	KTEST_EXPECT_EQ(values[1], 50ul);
	KTEST_EXPECT_EQ(values[2], 3ul);
	// A short vector stops at the end of the text without an error.
	KTEST_EXPECT_EQ(sysctl_write(&table, "60\n").error, 0);
	KTEST_EXPECT_EQ(values[0], 60ul);
	char out[32];
	sysctl_read(&table, out, sizeof(out));
	KTEST_EXPECT_STREQ(out, "60\t50\t3\n");
	KTEST_EXPECT_EQ(sysctl_write(&table, "4294967296").error, 0);
	KTEST_EXPECT_EQ(values[0], 60ul);

	// Milliseconds outside, jiffies inside.
	unsigned long ticks = 0;
	const sysctl_table ms = leaf("m", &ticks, sizeof(ticks), proc_doulongvec_ms_jiffies_minmax);
	KTEST_EXPECT_EQ(sysctl_write(&ms, "250").error, 0);
	KTEST_EXPECT_EQ(ticks, 25ul);
	sysctl_read(&ms, out, sizeof(out));
	KTEST_EXPECT_STREQ(out, "250\n");
}

KTEST(sysctl, the_base_tree_has_its_directories_modes_and_registrable_entries)
{
	static const char *const tops[] = {"kernel", "vm", "fs", "debug", "dev"};
	for (unsigned i = 0; i < 5; i++) {
		KTEST_EXPECT_STREQ(sysctl_base_table[i].procname, tops[i]);
		KTEST_EXPECT_EQ(sysctl_base_table[i].mode, 0555);
	}
	KTEST_EXPECT(sysctl_base_table[5].procname == nullptr);
	KTEST_EXPECT(base("debug")->child->procname == nullptr);
	KTEST_EXPECT(base("dev")->child->procname == nullptr);

	static const struct {
		const char *path;
		u16 mode;
	} modes[] = {
		{"kernel/cad_pid", 0600},
		{"kernel/usermodehelper/bset", 0600},
		{"kernel/usermodehelper/inheritable", 0600},
		{"kernel/random", 0555},
		{"kernel/ngroups_max", 0444},
		{"kernel/poweroff_cmd", 0644},
		{"vm/nr_pdflush_threads", 0444},
		{"vm/admin_reserve_kbytes", 0644},
		{"fs/protected_symlinks", 0600},
		{"fs/epoll/max_user_watches", 0644},
		{"fs/pipe-user-pages-soft", 0644},
	};
	for (const auto &m : modes) {
		const sysctl_table *entry = base(m.path);
		if (!entry || entry->mode != m.mode)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: mode 0%o", m.path,
				   entry ? entry->mode : 0);
	}

	// What the registry would refuse: no handler on a leaf, mode bits beyond 0666, a
	// generic handler on an entry of no size.
	unsigned checked = 0;
	for (const sysctl_table *dir = sysctl_base_table; dir->procname; dir++) {
		const sysctl_table *stack[4] = {dir->child};
		for (int depth = 0; depth >= 0;) {
			const sysctl_table *entry = stack[depth];
			if (!entry->procname) {
				depth--;
				if (depth >= 0)
					stack[depth]++;
				continue;
			}
			if (entry->child) {
				KTEST_EXPECT_EQ(entry->mode, 0555);
				stack[++depth] = entry->child;
				continue;
			}
			checked++;
			if (!entry->handler || (entry->mode & ~0666) ||
			    (is_generic(entry->handler) && entry->data && entry->maxlen <= 0))
				ktest_fail(ktest_self, __FILE__, __LINE__, "bad entry %s",
					   entry->procname);
			stack[depth]++;
		}
	}
	// kernel 34 (random 7, usermodehelper 2), vm 27, fs 16 (inotify 3, epoll 1).
	KTEST_EXPECT_EQ(checked, 34u + 7u + 2u + 27u + 16u + 3u + 1u);
}

KTEST(sysctl, system_names_read_their_record_and_writes_wake_pollers)
{
	const sysctl_table *kernel_dir = find_in(uts_sysctl_table, "kernel");
	KTEST_EXPECT(kernel_dir && kernel_dir->mode == 0555);
	const sysctl_table *ostype = find_in(uts_sysctl_table, "kernel/ostype");
	const sysctl_table *hostname = find_in(uts_sysctl_table, "kernel/hostname");
	KTEST_EXPECT(ostype && ostype->mode == 0444 && ostype->maxlen == 65);
	KTEST_EXPECT(hostname && hostname->mode == 0644 && hostname->poll);
	if (!ostype || !hostname)
		return;
	char out[80];
	KTEST_EXPECT_EQ(sysctl_read(ostype, out, sizeof(out)).error, 0);
	KTEST_EXPECT_STREQ(out, "Vemlo\n");

	char saved[80];
	sysctl_read(hostname, saved, sizeof(saved));
	const int before = atomic_read(&hostname->poll->event);
	KTEST_EXPECT_EQ(sysctl_write(hostname, "router\n").error, 0);
	KTEST_EXPECT_EQ(atomic_read(&hostname->poll->event), before + 1);
	sysctl_read(hostname, out, sizeof(out));
	KTEST_EXPECT_STREQ(out, "router\n");
	uts_change_notify(3);
	KTEST_EXPECT_EQ(atomic_read(&hostname->poll->event), before + 2);
	KTEST_EXPECT_EQ(sysctl_write(hostname, saved).error, 0);
}

KTEST(sysctl, bitmap_lists_read_as_runs_and_writes_replace_or_add)
{
	u32 bits[3] = {};
	const sysctl_table table = leaf("bits", bits, 70, sysctl_large_bitmap);
	char out[80];
	KTEST_EXPECT_EQ(sysctl_read(&table, out, sizeof(out)).error, 0);
	KTEST_EXPECT_STREQ(out, "\n");
	KTEST_EXPECT_EQ(sysctl_write(&table, "1,3-5\n\n9,69\n").error, 0);
	KTEST_EXPECT_EQ(sysctl_read(&table, out, sizeof(out)).error, 0);
	KTEST_EXPECT_STREQ(out, "1,3-5,9,69\n");
	// A later write adds; one at position 0 replaces.
	KTEST_EXPECT_EQ(sysctl_write(&table, "6", 12).error, 0);
	sysctl_read(&table, out, sizeof(out));
	KTEST_EXPECT_STREQ(out, "1,3-6,9,69\n");
	KTEST_EXPECT_EQ(sysctl_write(&table, "0-2").error, 0);
	sysctl_read(&table, out, sizeof(out));
	KTEST_EXPECT_STREQ(out, "0-2\n");
	KTEST_EXPECT_EQ(sysctl_read(&table, out, sizeof(out), 3).length, 0u);

	static const char *const refused[] = {"70", "-1", "5-3", "1;2", "3-", "1,,2", "x"};
	for (const char *text : refused) {
		KTEST_EXPECT_EQ(sysctl_write(&table, text).error, -EINVAL);
		sysctl_read(&table, out, sizeof(out));
		KTEST_EXPECT_STREQ(out, "0-2\n");	// a refused list changes nothing
	}
}

} // namespace kernel
