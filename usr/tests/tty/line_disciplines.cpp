// Line disciplines as a program sees them on a pseudo-terminal pair: the set-discipline
// request refuses numbers out of range and numbers nobody registered, leaves the terminal
// on N_TTY after a refusal, and setting the current discipline again keeps the line (and
// what waits in it) working. One line per case and the closing count; the exit status is
// the number of failed cases.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/dev/ioctls.h>
#include <uapi/dev/major.h>
#include <uapi/fs/stat.h>
#include <uapi/time.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr u32 PTMX_DEV = (TTYAUX_MAJOR << 8) | PTMX_MINOR;
const char dir[] = "/tmp-ld";
const char ptmx[] = "/tmp-ld/ptmx";
const char pts[] = "/tmp-ld/pts";

int master = -1, slave = -1;

bool
pair_open()
{
	(void)sys_mkdir(dir, 0755);
	(void)sys_mkdir(pts, 0755);
	(void)sys_mknod(ptmx, S_IFCHR | 0666, PTMX_DEV);
	if (sys_mount("devpts", pts, "devpts", 0, "mode=600") != 0)
		return false;
	master = int(sys_open(ptmx, O_RDWR | O_NOCTTY | O_NONBLOCK, 0));
	int index = -1, unlock = 0;
	if (master < 0 || sys_ioctl(master, TIOCGPTN, &index) ||
	    sys_ioctl(master, TIOCSPTLCK, &unlock) || index < 0 || index > 9)
		return false;
	char name[] = "/tmp-ld/pts/0";
	name[sizeof(name) - 2] = char('0' + index);
	slave = int(sys_open(name, O_RDWR | O_NOCTTY | O_NONBLOCK, 0));
	return slave >= 0;
}

long
set_disc(int num)
{
	return sys_ioctl(slave, TIOCSETD, &num);
}

int
get_disc()
{
	int num = -1;
	return sys_ioctl(slave, TIOCGETD, &num) == 0 ? num : -1;
}

// What the master reads of a byte written on the slave, within a few tries.
long
round_trip(char c)
{
	if (sys_write(slave, &c, 1) != 1)
		return -1;
	char got = 0;
	for (int tries = 0; tries < 50; tries++) {
		const long n = sys_read(master, &got, 1);
		if (n == 1)
			return got;
		// The byte crosses in a work item: a short sleep lets it run whatever else is
		// runnable, where a yield may hand the processor to another task only.
		timespec pause = {0, 1000000};
		(void)sys_nanosleep(&pause, 0);
	}
	return -2;
}

} // namespace

int
main()
{
	if (!pair_open()) {
		check("line_discipline_fixture_is_ready", false, "no pseudo-terminal pair");
		return check_summary();
	}
	check_eq("a_new_terminal_runs_n_tty", get_disc(), 0);

	struct {
		const char *name;
		int num;
		long want;
	} const refused[] = {
		{"number_30_is_out_of_range", 30, -EINVAL},
		{"a_negative_number_is_out_of_range", -1, -EINVAL},
		{"a_huge_number_is_out_of_range", 0x7fffffff, -EINVAL},
		{"an_unregistered_number_is_refused", 17, -EINVAL},
	};
	for (const auto &c : refused)
		check_eq(c.name, set_disc(c.num), c.want);
	check_eq("a_refusal_leaves_n_tty_in_place", get_disc(), 0);

	// Bytes already queued survive a set-discipline request for the current number.
	(void)sys_write(master, "q\n", 2);
	check_eq("setting_the_current_discipline_succeeds", set_disc(0), 0);
	char got = 0;
	long n = -1;
	for (int tries = 0; tries < 50 && n != 1; tries++) {
		n = sys_read(slave, &got, 1);
		if (n != 1) {
			// As in round_trip: the bytes cross in a work item, which a yield may
			// not let run.
			timespec pause = {0, 1000000};
			(void)sys_nanosleep(&pause, 0);
		}
	}
	check_eq("input_queued_before_it_is_still_there", n == 1 ? got : -1, 'q');
	char echo[16];
	while (sys_read(master, echo, sizeof(echo)) > 0)
		;	// the echo of the queued line
	check_eq("output_still_flows_after_it", round_trip('x'), 'x');
	check_eq("a_bad_address_is_a_fault", sys_ioctl(slave, TIOCSETD, 16), -EFAULT);

	(void)sys_close(slave);
	(void)sys_close(master);
	(void)sys_umount2(pts, 0);
	return check_summary();
}
