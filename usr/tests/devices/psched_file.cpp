// /proc/net/psched, as traffic-control tools read it to convert times: nanoseconds per
// microsecond, per scheduler tick, the clock rate and the clock's resolution per second,
// on a proc mount of its own. The exit status is the number of failed cases.
#include <usr/check.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace usr;

namespace {

constexpr const char *PROC = "/proc-psched_file";

} // namespace

int
main()
{
	if (sys_mkdir(PROC, 0755) != 0 || sys_mount("proc", PROC, "proc", 0, 0) != 0) {
		check("mounts", false, "cannot mount proc");
		return check_summary();
	}
	// The high-resolution clock resolves single nanoseconds.
	check_file_text("psched_gives_the_four_time_units", "/proc-psched_file/net/psched",
			"000003e8 00000040 000f4240 3b9aca00\n");
	(void)sys_umount2(PROC, 0);
	return check_summary();
}
