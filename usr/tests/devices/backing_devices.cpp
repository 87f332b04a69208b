// The backing devices as a program sees them, on sysfs and debugfs mounts of its own: the
// "bdi" class lists the default device and one per block device, the default device's
// files show its readahead and dirty-share bounds and take a table of good and bad writes
// (readahead in whole pages, the ratios within 0-100, the minimum below the maximum and
// the sum of minimums below 100), and its debugfs "stats" record has its thirteen lines.
// Every value is put back afterwards. One line per case and the closing count; the exit
// status is the number of failed cases.
#include <uapi/errno.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr const char *SYS = "/sys-backing_devices";
constexpr const char *DEBUG = "/debug-backing_devices";

const char *
joined(const char *a, const char *b, const char *c = "")
{
	static char paths[2][192];
	static int which;
	char *out = paths[which ^= 1];
	text_append(text_append(text_append(out, a), b), c);
	return out;
}

const char *
default_file(const char *name)
{
	return joined(SYS, "/class/bdi/default/", name);
}

void
class_devices()
{
	char target[160] = {};
	(void)sys_readlink(joined(SYS, "/class/bdi/default"), target, sizeof target - 1);
	check("the_default_device_is_a_virtual_bdi_device",
	      text_find(target, "devices/virtual/bdi/default") != nullptr, target);
	// Every block device has the backing device named after its number.
	char dev[32];
	const long got = read_file(joined(SYS, "/class/block/mtdblock0/dev"), dev, sizeof dev);
	if (got > 0)
		dev[got - 1] = '\0';
	check("a_block_device_has_its_backing_device",
	      got > 0 && path_exists(joined(SYS, "/class/bdi/", dev)), dev);
	check_file_text("readahead_is_128_kb", default_file("read_ahead_kb"), "128\n");
	check_file_text("min_ratio_is_0", default_file("min_ratio"), "0\n");
	check_file_text("max_ratio_is_100", default_file("max_ratio"), "100\n");
	check_file_text("stable_pages_are_not_required", default_file("stable_pages_required"),
			"0\n");
}

struct write_case {
	const char *file;
	const char *text;
	long result;
	const char *reads;
};

void
writes()
{
	static const write_case cases[] = {
		{"read_ahead_kb", "130", 3, "128\n"},	// whole pages
		{"read_ahead_kb", "-4", -EINVAL, "128\n"},
		{"read_ahead_kb", "lots", -EINVAL, "128\n"},
		{"read_ahead_kb", "64\n", 3, "64\n"},
		{"read_ahead_kb", "128", 3, "128\n"},
		{"max_ratio", "101", -EINVAL, "100\n"},
		{"max_ratio", "40", 2, "40\n"},
		{"min_ratio", "50", -EINVAL, "0\n"},	// above the maximum
		{"min_ratio", "x", -EINVAL, "0\n"},
		{"min_ratio", "30\n", 3, "30\n"},
		{"max_ratio", "20", -EINVAL, "40\n"},	// below the minimum
		{"min_ratio", "0", 1, "0\n"},
		{"max_ratio", "100", 3, "100\n"},
		{"min_ratio", "100", -EINVAL, "0\n"},	// the minimums must leave a share
		{"min_ratio", "101", -EINVAL, "0\n"},
	};
	bool ok = true;
	for (const auto &c : cases) {
		const long got = write_file(default_file(c.file), c.text);
		char text[32];
		(void)read_file(default_file(c.file), text, sizeof text);
		if (got != c.result || !text_equal(text, c.reads)) {
			print("%s \"%s\": %ld, reads %s", c.file, c.text, got, text);
			ok = false;
		}
	}
	check("each_write_is_taken_or_refused_as_it_should", ok);
	check_eq("stable_pages_required_cannot_be_written",
		 write_file(default_file("stable_pages_required"), "1"), -EACCES);
}

void
debug_stats()
{
	static const char *const keys[] = {
		"BdiWriteback:", "BdiReclaimable:", "BdiDirtyThresh:", "DirtyThresh:",
		"BackgroundThresh:", "BdiDirtied:", "BdiWritten:", "BdiWriteBandwidth:",
		"b_dirty:", "b_io:", "b_more_io:", "bdi_list:", "state:",
	};
	static char text[2048];
	(void)read_file(joined(DEBUG, "/bdi/default/stats"), text, sizeof text);
	bool ok = true;
	const char *line = text;
	for (const char *key : keys) {
		const char *end = text_find(line, "\n");
		// The key padded to 20 columns, then a number right-aligned in 10.
		ok = ok && end && starts_with(line, key) && end - line >= 30 && line[19] == ' ' &&
		     line[29] != ' ';
		line = end ? end + 1 : line;
	}
	check("stats_has_its_thirteen_lines", ok && !*line, text);
	check("the_default_device_is_listed_and_registered",
	      text_find(text, "bdi_list:                    1\n") &&
		      text_find(text, "state:                       4\n"),
	      text);
}

} // namespace

int
main()
{
	if (sys_mkdir(SYS, 0755) != 0 || sys_mount("sysfs", SYS, "sysfs", 0, 0) != 0 ||
	    sys_mkdir(DEBUG, 0755) != 0 || sys_mount("none", DEBUG, "debugfs", 0, 0) != 0) {
		check("mounts", false, "cannot mount sysfs and debugfs");
		return check_summary();
	}
	class_devices();
	writes();
	debug_stats();
	(void)sys_umount2(DEBUG, 0);
	(void)sys_umount2(SYS, 0);
	return check_summary();
}
