// Device events as user space sees them: the helper path in /sys/kernel/uevent_helper, the
// "uevent" files of a device and of a module that send an event when written (and refuse a
// word that names none), and the helper program run for each event with the event's keys
// as its environment, in sequence-number order.
// The helper is /tests/helpers/uevent_recorder, which appends each environment to
// /tmp-uevents/log. One line per case and the closing count; the exit status is the number
// of failed cases.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/time.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr const char *helper_file = "/sys/kernel/uevent_helper";
constexpr const char *seqnum_file = "/sys/kernel/uevent_seqnum";
constexpr const char *recorder = "/tests/helpers/uevent_recorder";

long
write_file(const char *name, const char *text, long count)
{
	long fd = sys_open(name, O_WRONLY, 0);
	if (fd < 0)
		return fd;
	long n = sys_write(fd, text, count);
	sys_close(fd);
	return n;
}

unsigned long long
read_seqnum()
{
	char buf[32];
	if (read_file(seqnum_file, buf, sizeof(buf)) <= 0)
		return 0;
	unsigned long long n = 0;
	for (const char *p = buf; *p >= '0' && *p <= '9'; ++p)
		n = n * 10 + unsigned(*p - '0');
	return n;
}

// The value of key in the record that starts at rec (records end at a "--" line).
const char *
value_in(const char *rec, const char *key, char *out, long size)
{
	long klen = text_length(key);
	for (const char *line = rec; *line && !starts_with(line, "--\n");) {
		if (starts_with(line, key) && line[klen] == '=') {
			const char *v = line + klen + 1;
			long i = 0;
			while (v[i] && v[i] != '\n' && i < size - 1) {
				out[i] = v[i];
				i++;
			}
			out[i] = '\0';
			return out;
		}
		while (*line && *line != '\n')
			line++;
		if (*line)
			line++;
	}
	return nullptr;
}

// The key names of the record at rec in their order, blank-separated, into out.
void
key_order(const char *rec, char *out, long size)
{
	long at = 0;
	for (const char *line = rec; *line && !starts_with(line, "--\n");) {
		if (!starts_with(line, "argv1=")) {
			if (at && at < size - 1)
				out[at++] = ' ';
			for (const char *c = line; *c && *c != '=' && *c != '\n' && at < size - 1; ++c)
				out[at++] = *c;
		}
		while (*line && *line != '\n')
			line++;
		if (*line)
			line++;
	}
	out[at] = '\0';
}

// The record after rec, or null.
const char *
next_record(const char *rec)
{
	while (*rec) {
		if (starts_with(rec, "--\n"))
			return rec[3] ? rec + 3 : nullptr;
		while (*rec && *rec != '\n')
			rec++;
		if (*rec)
			rec++;
	}
	return nullptr;
}

int
records_in(const char *log)
{
	int n = 0;
	for (const char *p = log; *p; ++p)
		if ((p == log || p[-1] == '\n') && starts_with(p, "--\n"))
			n++;
	return n;
}

unsigned long long
number(const char *s)
{
	unsigned long long n = 0;
	while (s && *s >= '0' && *s <= '9')
		n = n * 10 + unsigned(*s++ - '0');
	return n;
}

char saved_helper[300];
char log[16384];

// Three "add" writes to a device and one "change" to a module.
constexpr int events = 4;

} // namespace

int
main()
{
	(void)sys_mkdir("/tmp-uevents", 0755);
	(void)sys_unlink("/tmp-uevents/log");
	(void)sys_mkdir("/sys", 0755);
	bool mounted = sys_mount("sysfs", "/sys", "sysfs", 0, nullptr) == 0;
	check("sysfs_mounts", mounted);

	long n = read_file(helper_file, saved_helper, sizeof(saved_helper));
	check("the_helper_path_reads_with_a_newline", n > 0 && saved_helper[n - 1] == '\n');
	if (n > 0)
		saved_helper[n - 1] = '\0';

	// A path of 256 bytes or more is refused and changes nothing.
	char too_long[300];
	for (char &c : too_long)
		c = 'x';
	check_eq("a_300_byte_helper_path_is_enoent", write_file(helper_file, too_long, 300),
		 -ENOENT);
	check_eq("a_256_byte_helper_path_is_enoent", write_file(helper_file, too_long, 256),
		 -ENOENT);

	char line[64];
	long len = text_length(recorder);
	for (long i = 0; i < len; ++i)
		line[i] = recorder[i];
	line[len] = '\n';
	check_eq("the_helper_path_takes_a_write", write_file(helper_file, line, len + 1), len + 1);
	char back[300];
	read_file(helper_file, back, sizeof(back));
	line[len + 1] = '\0';
	check("the_trailing_newline_is_dropped_once", text_equal(back, line));
	// The sysctl kernel.hotplug is the same setting.
	(void)sys_mkdir("/proc-uevents", 0755);
	if (sys_mount("proc", "/proc-uevents", "proc", 0, nullptr) == 0) {
		read_file("/proc-uevents/sys/kernel/hotplug", back, sizeof(back));
		check("the_sysctl_hotplug_shows_the_same_path", text_equal(back, line));
		(void)sys_umount("/proc-uevents");
	} else {
		check("the_sysctl_hotplug_shows_the_same_path", false, "proc does not mount");
	}
	(void)sys_rmdir("/proc-uevents");

	// A device on a bus: its "uevent" file sends the event named by a write.
	const char *device = "/sys/devices/system/cpu/cpu0";
	char uevent[80];
	len = text_length(device);
	for (long i = 0; i < len; ++i)
		uevent[i] = device[i];
	const char suffix[] = "/uevent";
	for (unsigned i = 0; i < sizeof(suffix); ++i)
		uevent[len + i] = suffix[i];

	unsigned long long before = read_seqnum();
	bool writes_ok = true;
	for (int i = 0; i < 3; ++i)
		writes_ok = writes_ok && write_file(uevent, "add\n", 4) == 4;
	check("three_add_writes_take_their_counts", writes_ok);
	check_eq("an_unknown_action_is_refused", write_file(uevent, "bogus", 5), -EINVAL);
	// A module directory's "uevent" file, written last: the fourth event.
	const char *module_uevent = "/sys/module/printk/uevent";
	check_eq("a_module_takes_an_action", write_file(module_uevent, "change\n", 7), 7);
	check_eq("a_module_refuses_an_unknown_action", write_file(module_uevent, "chang", 5),
		 -EINVAL);
	check_eq("each_event_takes_one_number", long(read_seqnum() - before), events);

	// The helper runs asynchronously: wait for its records.
	long got = 0;
	for (int tries = 0; tries < 200; ++tries) {
		got = read_file("/tmp-uevents/log", log, sizeof(log));
		if (got > 0 && records_in(log) >= events)
			break;
		sleep_ms(10);
	}
	check_eq("the_helper_ran_once_per_event", got > 0 ? records_in(log) : 0, events);

	// Each helper is a process of its own, so two of them may append their records in
	// either order: the records are taken in the order of their sequence numbers.
	const char *in_order[events] = {};
	char value[128];
	int records = 0;
	for (const char *rec = got > 0 ? log : nullptr; rec; rec = next_record(rec)) {
		++records;
		const unsigned long long s = number(value_in(rec, "SEQNUM", value, sizeof(value)));
		if (s > before && s <= before + events)
			in_order[s - before - 1] = rec;
	}
	bool fields_ok = true, increasing = records == events, ordered = true;
	records = 0;
	for (const char *rec : in_order) {
		if (!rec) {
			increasing = false;
			continue;
		}
		++records;
		auto has = [&](const char *key, const char *want) {
			const char *v = value_in(rec, key, value, sizeof(value));
			if (!v || !text_equal(v, want)) {
				print("record %d: %s is %s, not %s\n", records, key, v ? v : "(none)",
				      want);
				return false;
			}
			return true;
		};
		const bool module = records == events;
		// Neither a cpu nor a module adds keys of its own: the event's keys, then the
		// helper's.
		char order[128];
		key_order(rec, order, sizeof(order));
		if (!text_equal(order, "ACTION DEVPATH SUBSYSTEM SEQNUM HOME PATH")) {
			print("record %d: keys %s\n", records, order);
			ordered = false;
		}
		fields_ok = has("argv1", module ? "module" : "cpu") &&
			    has("ACTION", module ? "change" : "add") &&
			    has("DEVPATH", module ? "/module/printk" : "/devices/system/cpu/cpu0") &&
			    has("SUBSYSTEM", module ? "module" : "cpu") && has("HOME", "/") &&
			    has("PATH", "/sbin:/bin:/usr/sbin:/usr/bin") && fields_ok;
	}
	check("the_environment_holds_the_event_keys", records == events && fields_ok);
	check("sequence_numbers_rise_by_one_in_run_order", records == events && increasing);

	check("the_keys_come_in_order", records == events && ordered);

	// Restore and clean up.
	// An empty path is written as a lone newline (a write of nothing changes nothing).
	long saved_len = text_length(saved_helper);
	if (saved_len)
		(void)write_file(helper_file, saved_helper, saved_len);
	else
		(void)write_file(helper_file, "\n", 1);
	if (mounted)
		check_eq("sysfs_unmounts", sys_umount("/sys"), 0);
	(void)sys_unlink("/tmp-uevents/log");
	(void)sys_rmdir("/tmp-uevents");
	return check_summary();
}
