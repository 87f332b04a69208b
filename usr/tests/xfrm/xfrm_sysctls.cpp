// The four IPsec settings of /proc/sys/net/core and the bundle thresholds of net/ipv4 and
// net/ipv6 as a program sees them on a proc mount of its own: their defaults after boot, a
// write that takes effect and reads back, text that is no number refused with the value
// left alone, and each restored. One line per case and
// the closing count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <usr/check.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr const char *PROC = "/proc-xfrm_sysctls";

const char *
setting(const char *dir, const char *name)
{
	static char path[96];
	text_append(text_append(text_append(path, "/proc-xfrm_sysctls/sys/net/"), dir), name);
	return path;
}

void
defaults_then_writes()
{
	struct {
		const char *dir, *name, *value, *written;
	} const rows[] = {
		{"core/", "xfrm_aevent_etime", "10\n", "25\n"},
		{"core/", "xfrm_aevent_rseqth", "2\n", "7\n"},
		{"core/", "xfrm_larval_drop", "1\n", "0\n"},
		{"core/", "xfrm_acq_expires", "30\n", "5\n"},
		{"ipv4/", "xfrm4_gc_thresh", "32768\n", "1024\n"},
		{"ipv6/", "xfrm6_gc_thresh", "32768\n", "2048\n"},
	};
	for (const auto &row : rows) {
		char name[64];
		text_append(text_append(name, row.name), "_reads_its_default");
		check_file_text(name, setting(row.dir, row.name), row.value);
		text_append(text_append(name, row.name), "_takes_a_number");
		check_eq(name, write_file(setting(row.dir, row.name), row.written),
			 long(text_length(row.written)));
		text_append(text_append(name, row.name), "_reads_back_what_was_written");
		check_file_text(name, setting(row.dir, row.name), row.written);
		text_append(text_append(name, row.name), "_refuses_text_that_is_no_number");
		check_eq(name, write_file(setting(row.dir, row.name), "many\n"), -EINVAL);
		text_append(text_append(name, row.name), "_keeps_its_value_after_a_refusal");
		check_file_text(name, setting(row.dir, row.name), row.written);
		text_append(text_append(name, row.name), "_is_restored");
		check_eq(name, write_file(setting(row.dir, row.name), row.value), long(text_length(row.value)));
	}
}

} // namespace

int
main()
{
	if (sys_mkdir(PROC, 0755) != 0 || sys_mount("proc", PROC, "proc", 0, 0) != 0) {
		check("mounts", false, "cannot mount proc");
		return check_summary();
	}
	defaults_then_writes();
	(void)sys_umount2(PROC, 0);
	return check_summary();
}
