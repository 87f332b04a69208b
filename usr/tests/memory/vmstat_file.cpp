// /proc/vmstat as memory tools read it: 35 "name value" lines, the counters in their fixed
// order and then the two dirty thresholds, the same lines whether the file is read whole or
// a few bytes at a time. One line per case and the closing count.
#include <uapi/fs/fcntl.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr const char *MOUNT = "/proc-vmstat";
constexpr const char *FILE = "/proc-vmstat/vmstat";

const char *const names[] = {
	"nr_free_pages", "nr_alloc_batch", "nr_inactive_anon", "nr_active_anon",
	"nr_inactive_file", "nr_active_file", "nr_unevictable", "nr_mlock", "nr_anon_pages",
	"nr_mapped", "nr_file_pages", "nr_dirty", "nr_writeback", "nr_slab_reclaimable",
	"nr_slab_unreclaimable", "nr_page_table_pages", "nr_kernel_stack", "nr_unstable",
	"nr_bounce", "nr_vmscan_write", "nr_vmscan_immediate_reclaim", "nr_writeback_temp",
	"nr_isolated_anon", "nr_isolated_file", "nr_shmem", "nr_dirtied", "nr_written",
	"nr_pages_scanned", "workingset_refault", "workingset_activate",
	"workingset_nodereclaim", "nr_anon_transparent_hugepages", "nr_free_cma",
	"nr_dirty_threshold", "nr_dirty_background_threshold",
};
constexpr int LINES = sizeof names / sizeof names[0];

char whole[4096];
char pieces[4096];

// Reads the file step bytes at a time: the length, or a negative error.
long
read_in_steps(char *out, long size, long step)
{
	const long fd = sys_open(FILE, O_RDONLY, 0);
	if (fd < 0)
		return fd;
	long used = 0, n;
	while (used < size - 1 && (n = sys_read(fd, out + used, step)) > 0)
		used += n;
	sys_close(fd);
	out[used] = 0;
	return used;
}

// Whether every line is a name of the table in order with a decimal value.
bool
lines_follow_the_table(const char *text, const char **why)
{
	int line = 0;
	for (const char *at = text; *at; line++) {
		if (line == LINES) {
			*why = "more lines than names";
			return false;
		}
		if (!starts_with(at, names[line]) || at[text_length(names[line])] != ' ') {
			*why = names[line];
			return false;
		}
		at += text_length(names[line]) + 1;
		if (*at < '0' || *at > '9') {
			*why = "a value is not a number";
			return false;
		}
		while (*at >= '0' && *at <= '9')
			at++;
		if (*at++ != '\n') {
			*why = "a line does not end after its value";
			return false;
		}
	}
	*why = "fewer lines than names";
	return line == LINES;
}

} // namespace

int
main()
{
	(void)sys_mkdir(MOUNT, 0555);
	check("proc mounts", sys_mount("proc", MOUNT, "proc", 0, nullptr) == 0);
	const char *why = "";
	const long n = read_in_steps(whole, sizeof whole, sizeof whole);
	check("the whole file reads", n > 0);
	check("35 lines in order: the counters, then the thresholds",
	      lines_follow_the_table(whole, &why), why);
	check("free pages are counted", text_decimal(whole + text_length("nr_free_pages ")) > 0);
	// A snapshot is taken at each read's start, so only the names must agree.
	const long m = read_in_steps(pieces, sizeof pieces, 7);
	check("read seven bytes at a time", m > 0 && lines_follow_the_table(pieces, &why), why);
	(void)sys_umount2(MOUNT, 0);
	return check_summary();
}
