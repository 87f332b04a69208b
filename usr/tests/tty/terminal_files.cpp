// The special terminal nodes as a program sees them: /dev/tty (5:0) names the caller's
// controlling terminal and fails with ENXIO without one; a session leader that opens a
// terminal without O_NOCTTY gets it as its controlling terminal, and then /dev/tty writes
// reach that terminal; O_NOCTTY and /dev/console (5:1) never give one; the console's
// "active" file names the enabled consoles; closing a master wakes a reader of its slave.
// Each scenario runs in a child that starts a new session and reports the first step that
// went wrong as its exit status. One line per case and the closing count.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/dev/ioctls.h>
#include <uapi/fs/stat.h>
#include <uapi/time.h>
#include <uapi/dev/major.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/terminal.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

const char dir[] = "/tmp-tf";
const char pts[] = "/tmp-tf/pts";
const char ptmx[] = "/tmp-tf/ptmx";
const char tty[] = "/tmp-tf/tty";
const char console[] = "/tmp-tf/console";
const char sys[] = "/tmp-tf/sys";

int master = -1;
char slave_name[32];

bool
fixture_ready()
{
	(void)sys_mkdir(dir, 0755);
	(void)sys_mkdir(pts, 0755);
	(void)sys_mknod(ptmx, S_IFCHR | 0666, (TTYAUX_MAJOR << 8) | PTMX_MINOR);
	(void)sys_mknod(tty, S_IFCHR | 0666, (TTYAUX_MAJOR << 8) | 0);
	(void)sys_mknod(console, S_IFCHR | 0600, (TTYAUX_MAJOR << 8) | 1);
	if (sys_mount("devpts", pts, "devpts", 0, "mode=600") != 0)
		return false;
	master = int(sys_open(ptmx, O_RDWR | O_NOCTTY, 0));
	int index = -1, unlock = 0;
	if (master < 0 || sys_ioctl(master, TIOCGPTN, &index) ||
	    sys_ioctl(master, TIOCSPTLCK, &unlock) || index < 0)
		return false;
	slave_path(slave_name, pts, index);
	return true;
}

void
run_in_child(const char *name, int (*scenario)())
{
	long child = fork_child();
	if (child == 0)
		sys_exit(sys_setsid() < 0 ? 99 : scenario());
	check_eq(name, wait_status(child), 0);
}

int
without_a_controlling_terminal()
{
	return sys_open(tty, O_RDWR, 0) == -ENXIO ? 0 : 1;
}

int
slave_becomes_controlling()
{
	const int s = int(sys_open(slave_name, O_RDWR, 0));
	if (s < 0)
		return 1;
	const int t = int(sys_open(tty, O_RDWR, 0));
	if (t < 0)
		return 2;
	int sid = 0;
	if (sys_ioctl(t, TIOCGSID, &sid) != 0 || sid != int(sys_getpid()))
		return 3;
	if (sys_write(t, "tf!", 3) != 3)
		return 4;
	char got[8] = {};
	if (sys_read(master, got, sizeof got) != 3 || got[0] != 't' || got[2] != '!')
		return 5;
	return 0;
}

int
noctty_and_console_give_none()
{
	const int s = int(sys_open(slave_name, O_RDWR | O_NOCTTY, 0));
	if (s < 0)
		return 1;
	if (sys_open(tty, O_RDWR, 0) != -ENXIO)
		return 2;
	const int c = int(sys_open(console, O_WRONLY, 0));
	if (c < 0)
		return 3;
	if (sys_open(tty, O_RDWR, 0) != -ENXIO)
		return 4;
	return 0;
}

// The last close of a master while a reader sleeps on its slave wakes the reader, which
// finds the other side gone, and the pair is torn down at the slave's last close.
int
closing_the_master_wakes_a_sleeping_slave_reader()
{
	const int m = int(sys_open(ptmx, O_RDWR | O_NOCTTY, 0));
	int index = -1, unlock = 0;
	if (m < 0 || sys_ioctl(m, TIOCGPTN, &index) || sys_ioctl(m, TIOCSPTLCK, &unlock))
		return 1;
	char name[32];
	slave_path(name, pts, index);
	long reader = fork_child();
	if (reader == 0) {
		// Only the parent may hold the master, or its close would not be the last.
		(void)sys_close(m);
		(void)sys_close(master);
		const int s = int(sys_open(name, O_RDWR | O_NOCTTY, 0));
		char c;
		const long n = s < 0 ? 1 : sys_read(s, &c, 1);
		sys_exit(n == -EIO ? 0 : 1);
	}
	const timespec ts = {0, 20 * 1000 * 1000};
	(void)sys_nanosleep(&ts, 0);
	(void)sys_close(m);
	return wait_status(reader) == 0 ? 0 : 2;
}

} // namespace

int
main()
{
	if (!fixture_ready()) {
		check("terminal_files_fixture_is_ready", false, "no devpts or pseudo-terminal");
		return check_summary();
	}
	run_in_child("dev_tty_without_a_controlling_terminal_is_enxio",
		     without_a_controlling_terminal);
	run_in_child("a_leader_opening_the_slave_controls_it_and_dev_tty_reaches_it",
		     slave_becomes_controlling);
	run_in_child("o_noctty_and_dev_console_never_give_a_controlling_terminal",
		     noctty_and_console_give_none);
	run_in_child("closing_the_master_wakes_a_sleeping_slave_reader",
		     closing_the_master_wakes_a_sleeping_slave_reader);

	// The fixed nodes' class devices, and the console's list of enabled consoles, once the
	// terminal layer serves the console.
	(void)sys_mkdir(sys, 0755);
	if (sys_mount("sysfs", sys, "sysfs", 0, nullptr) == 0) {
		if (path_exists("/tmp-tf/sys/class/tty/console")) {
			check_file_text("dev_tty_has_its_class_device", "/tmp-tf/sys/class/tty/tty/dev",
					"5:0\n");
			check_file_text("the_console_lists_the_serial_line_as_active",
					"/tmp-tf/sys/class/tty/console/active", "ttyS0\n");
		}
		(void)sys_umount2(sys, 0);
	}
	(void)sys_close(master);
	(void)sys_umount2(pts, 0);
	return check_summary();
}
