// The clock calls on a descriptor, as a program makes them: the test images' clock device
// "ktest-clock" (its number from /proc/devices, its node made with mknod in a tmpfs
// directory of this program's own) opened for reading and writing and for reading only, and
// a table of calls on the ids made from those descriptors and from descriptors that are no
// clock: the driver's answers, EACCES for a change through a read-only descriptor,
// EOPNOTSUPP for what the driver lacks, EINVAL for ids that name no clock device, and the
// defaults of the device file's own operations. One line per case and the closing count;
// the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/poll.h>
#include <uapi/fs/stat.h>
#include <uapi/time.h>
#include <uapi/timex.h>
#include <usr/check.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr const char *PROC = "/proc-posix_clock_calls";
constexpr const char *DIR = "/tmp-posix_clock_calls";
constexpr const char *NODE = "/tmp-posix_clock_calls/clock";

// The major of the character device named name in /proc/devices, or -1.
long
char_major(const char *name)
{
	static char text[4096];
	if (sys_mkdir(PROC, 0755) != 0 || sys_mount("proc", PROC, "proc", 0, 0) != 0)
		return -1;
	char path[64];
	text_append(text_append(path, PROC), "/devices");
	(void)read_file(path, text, sizeof text);
	(void)sys_umount2(PROC, 0);
	for (const char *line = text; *line && !starts_with(line, "\n");) {
		const char *p = line;
		while (*p == ' ')
			p++;
		const long major = text_decimal(p);
		while (*p >= '0' && *p <= '9')
			p++;
		const char *end = text_find(line, "\n");
		if (*p == ' ' && starts_with(p + 1, name) && p + 1 + text_length(name) == end)
			return major;
		line = end ? end + 1 : "";
	}
	return -1;
}

bool
node_made()
{
	const long major = char_major("ktest-clock");
	return major > 0 && sys_mkdir(DIR, 0755) == 0 &&
	       sys_mount("none", DIR, "tmpfs", 0, 0) == 0 &&
	       sys_mknod(NODE, S_IFCHR | 0600, major << 8) == 0;
}

bool
time_is(s32 id, s32 sec, s32 nsec)
{
	timespec ts = {};
	return sys_clock_gettime(id, &ts) == 0 && ts.tv_sec == sec && ts.tv_nsec == nsec;
}

void
clock_calls(long rw, long ro)
{
	const s32 rw_id = fd_to_clockid(int(rw));
	const s32 ro_id = fd_to_clockid(int(ro));
	check("gettime_reads_the_drivers_clock", time_is(rw_id, 1000, 500));
	timespec res = {};
	check("getres_gives_the_drivers_resolution",
	      sys_clock_getres(rw_id, &res) == 0 && res.tv_sec == 0 && res.tv_nsec == 1000);
	const timespec later = {2000, 7};
	check_eq("settime_through_a_writable_descriptor", sys_clock_settime(rw_id, &later), 0);
	check("and_every_descriptor_reads_it", time_is(ro_id, 2000, 7));
	const timespec bad = {1, 1000000000};
	check_eq("settime_of_a_time_the_driver_refuses", sys_clock_settime(rw_id, &bad), -EINVAL);
	check_eq("settime_through_a_read_only_descriptor", sys_clock_settime(ro_id, &later),
		 -EACCES);
	timex tx = {};
	check_eq("adjtime_through_a_read_only_descriptor", sys_clock_adjtime(ro_id, &tx), -EACCES);
	check_eq("adjtime_through_a_writable_descriptor", sys_clock_adjtime(rw_id, &tx), TIME_OK);
	s32 timer = -1;
	check_eq("timer_create_without_driver_timers", sys_timer_create(rw_id, 0, &timer),
		 -EOPNOTSUPP);
	const timespec short_sleep = {0, 1000};
	check_eq("no_sleep_on_a_descriptor_clock",
		 sys_clock_nanosleep(rw_id, 0, &short_sleep, 0), -EOPNOTSUPP);
}

void
ids_that_name_no_clock()
{
	timespec ts = {};
	int fds[2] = {-1, -1};
	check_eq("pipe_made", sys_pipe2(fds, 0), 0);
	check_eq("a_pipe_is_no_clock", sys_clock_gettime(fd_to_clockid(fds[0]), &ts), -EINVAL);
	const long dir = sys_open(DIR, O_RDONLY, 0);
	check_eq("a_directory_is_no_clock", sys_clock_gettime(fd_to_clockid(int(dir)), &ts),
		 -EINVAL);
	check_eq("a_closed_descriptor_is_no_clock", sys_clock_gettime(fd_to_clockid(99), &ts),
		 -EINVAL);
	const timespec t = {1, 0};
	check_eq("settime_of_no_clock", sys_clock_settime(fd_to_clockid(int(dir)), &t), -EINVAL);
	sys_close(fds[0]);
	sys_close(fds[1]);
	sys_close(dir);
}

// The device file's own operations fall back to their defaults for a driver without them.
void
file_operations(long rw)
{
	char buf[8];
	check_eq("read_without_a_driver_read", sys_read(rw, buf, sizeof buf), -EINVAL);
	check_eq("ioctl_without_a_driver_ioctl", sys_ioctl(rw, 0x1234, 0), -ENOTTY);
	check_eq("a_clock_cannot_seek", sys_lseek(rw, 0, 0), -ESPIPE);
	pollfd p = {int(rw), short(POLLIN), 0};
	check_eq("poll_without_a_driver_poll_has_no_events", sys_poll(&p, 1, 0), 0);
}

} // namespace

int
main()
{
	if (!node_made()) {
		check("clock_node", false, "no ktest-clock device in /proc/devices");
		return check_summary();
	}
	const long rw = sys_open(NODE, O_RDWR, 0);
	const long ro = sys_open(NODE, O_RDONLY, 0);
	check("the_clock_opens", rw >= 0 && ro >= 0);
	clock_calls(rw, ro);
	ids_that_name_no_clock();
	file_operations(rw);
	sys_close(ro);
	sys_close(rw);
	check_eq("after_the_close_the_id_names_nothing", sys_clock_gettime(fd_to_clockid(int(rw)), 0),
		 -EINVAL);
	(void)sys_umount2(DIR, 0);
	return check_summary();
}
