// Job control on a pseudo-terminal as sessions see it: a session leader that opens a
// terminal gets it as its controlling terminal; the session, foreground-group and acquire
// requests with their refusals; a background process that changes the terminal or writes
// with TOSTOP meets SIGTTOU unless it blocks it, and one that reads meets SIGTTIN; giving
// the terminal up; vhangup cutting off the session's files (reads 0, writes EIO) with
// SIGHUP and SIGCONT to the leader; and a leader's exit that only tells the foreground
// group and leaves a pseudo-terminal usable. Each scenario runs in a child of its own (a
// new session) and reports the first step that went wrong as its exit status. One line per
// case and the closing count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/dev/ioctls.h>
#include <uapi/dev/major.h>
#include <uapi/prctl.h>
#include <uapi/signal.h>
#include <uapi/fs/stat.h>
#include <uapi/dev/termbits.h>
#include <uapi/time.h>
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

constexpr u32 PTMX_DEV = (TTYAUX_MAJOR << 8) | PTMX_MINOR;
const char dir[] = "/tmp-jc";
const char ptmx[] = "/tmp-jc/ptmx";
const char pts[] = "/tmp-jc/pts";
const char proc[] = "/tmp-jc/proc";

int master = -1;
char slave_name[32];

bool
fixture_ready()
{
	(void)sys_mkdir(dir, 0755);
	(void)sys_mkdir(pts, 0755);
	(void)sys_mknod(ptmx, S_IFCHR | 0666, PTMX_DEV);
	if (sys_mount("devpts", pts, "devpts", 0, "mode=600") != 0)
		return false;
	master = int(sys_open(ptmx, O_RDWR | O_NOCTTY, 0));
	int index = -1, unlock = 0;
	if (master < 0 || sys_ioctl(master, TIOCGPTN, &index) ||
	    sys_ioctl(master, TIOCSPTLCK, &unlock))
		return false;
	slave_path(slave_name, pts, index);
	(void)sys_mkdir(proc, 0755);
	return sys_mount("proc", proc, "proc", 0, nullptr) == 0;
}

// Fields 7 and 8 of the caller's /proc stat line: the controlling terminal's number and its
// foreground group; false when the line cannot be read.
bool
stat_terminal(long *tty_nr, long *tpgid)
{
	static char line[512];
	char path[32] = {};
	text_append(text_append(path, proc), "/self/stat");
	if (read_file(path, line, sizeof line) <= 0)
		return false;
	const char *at = text_find(line, ") ");
	if (at)
		at++;
	// From the space before the state: state, ppid, pgrp, session, then the two wanted.
	for (int field = 3; at && field < 7; field++)
		at = text_find(at + 1, " ");
	if (!at)
		return false;
	*tty_nr = text_decimal(at + 1);
	at = text_find(at + 1, " ");
	if (!at)
		return false;
	*tpgid = at[1] == '-' ? -text_decimal(at + 2) : text_decimal(at + 1);
	return true;
}

// The slave's number as stat64 gives it, the form /proc shows too.
long
slave_number()
{
	user_stat64 st;
	return sys_stat64(slave_name, &st) == 0 ? long(st.rdev) : -1;
}

volatile int hup_seen, cont_seen, ttou_seen, ttin_seen;
void on_hup(int) { hup_seen = hup_seen + 1; }
void on_cont(int) { cont_seen = cont_seen + 1; }
void on_ttou(int) { ttou_seen = ttou_seen + 1; }
void on_ttin(int) { ttin_seen = ttin_seen + 1; }

long
set_handler(int sig, u32 handler)
{
	user_sigaction act = {};
	act.handler = handler;
	return sys_rt_sigaction(sig, &act, 0, SIGSET_BYTES);
}

long
catch_signal(int sig, void (*fn)(int))
{
	return set_handler(sig, u32(reinterpret_cast<uintptr_t>(fn)));
}

void
block_signal(int sig)
{
	user_sigset set = {};
	set.sig[(sig - 1) / 32] = 1u << ((sig - 1) % 32);
	(void)sys_rt_sigprocmask(SIG_BLOCK, &set, 0, SIGSET_BYTES);
}

int
ioctl_int(int fd, unsigned cmd, int *value)
{
	return int(sys_ioctl(fd, cmd, value));
}

// A new session whose controlling terminal is the slave; the slave's descriptor.
int
lead_a_session_on_the_slave()
{
	if (sys_setsid() < 0)
		return -1;
	return int(sys_open(slave_name, O_RDWR, 0));
}

// A background process of the session: SIGTTOU stops its changes unless blocked, a write
// with TOSTOP meets it too, and a read meets SIGTTIN.
int
background_member(int s)
{
	if (sys_setpgid(0, 0) != 0)
		return 20;
	const int self = int(sys_getpid());
	catch_signal(SIGTTOU, on_ttou);
	int pgrp = self;
	if (ioctl_int(s, TIOCSPGRP, &pgrp) != -EINTR || ttou_seen != 1)
		return 21;
	if (sys_write(s, "b", 1) != -EINTR || ttou_seen != 2)
		return 22;
	block_signal(SIGTTOU);
	if (sys_write(s, "b", 1) != 1)
		return 23;
	catch_signal(SIGTTIN, on_ttin);
	char c;
	if (sys_read(s, &c, 1) != -EINTR || ttin_seen != 1)
		return 24;
	if (ioctl_int(s, TIOCSPGRP, &pgrp) != 0)
		return 25;
	return 0;
}

// The session leader's side of the controlling-terminal rules.
int
controlling_terminal_rules()
{
	const int s = lead_a_session_on_the_slave();
	if (s < 0)
		return 1;
	const int self = int(sys_getpid());
	int value = 0;
	if (ioctl_int(s, TIOCGSID, &value) != 0 || value != self)
		return 2;
	if (ioctl_int(s, TIOCGPGRP, &value) != 0 || value != self)
		return 3;
	int missing = 30000;
	if (ioctl_int(s, TIOCSPGRP, &missing) != -ESRCH)
		return 4;
	int negative = -1;
	if (ioctl_int(s, TIOCSPGRP, &negative) != -EINVAL)
		return 5;
	if (sys_ioctl(s, TIOCSCTTY, 0) != 0)
		return 6;
	long tty_nr = 0, tpgid = 0;
	if (!stat_terminal(&tty_nr, &tpgid) || tty_nr != slave_number() || tpgid != self)
		return 15;

	// Another session may not take the terminal, and cannot ask about it.
	long other = fork_child();
	if (other == 0) {
		if (sys_setsid() < 0)
			sys_exit(1);
		if (sys_ioctl(s, TIOCSCTTY, 0) != -EPERM)
			sys_exit(2);
		int v = 0;
		if (ioctl_int(s, TIOCGPGRP, &v) != -ENOTTY)
			sys_exit(3);
		sys_exit(0);
	}
	if (wait_status(other) != 0)
		return 7;

	// TOSTOP makes background writes a change of the terminal.
	termios t;
	if (sys_ioctl(s, TCGETS, &t) != 0)
		return 8;
	t.c_lflag |= TOSTOP;
	if (sys_ioctl(s, TCSETS, &t) != 0)
		return 9;
	long member = fork_child();
	if (member == 0)
		sys_exit(background_member(s));
	const long member_status = wait_status(member);
	if (member_status != 0)
		return int(member_status);
	if (ioctl_int(s, TIOCGPGRP, &value) != 0 || value == self)
		return 10;

	// Now in the background itself: the leader takes the foreground back with SIGTTOU
	// blocked, then gives the terminal up (its group gets SIGHUP, ignored here).
	block_signal(SIGTTOU);
	value = self;
	if (ioctl_int(s, TIOCSPGRP, &value) != 0)
		return 11;
	set_handler(SIGHUP, SIG_IGN);
	if (sys_ioctl(s, TIOCNOTTY, 0) != 0)
		return 12;
	if (ioctl_int(s, TIOCGPGRP, &value) != -ENOTTY)
		return 13;
	if (sys_ioctl(s, TIOCNOTTY, 0) != -ENOTTY)
		return 14;
	if (!stat_terminal(&tty_nr, &tpgid) || tty_nr != 0 || tpgid != -1)
		return 16;
	return 0;
}

int
vhangup_cuts_off_the_session()
{
	const int s = lead_a_session_on_the_slave();
	if (s < 0)
		return 1;
	catch_signal(SIGHUP, on_hup);
	catch_signal(SIGCONT, on_cont);
	if (sys_vhangup() != 0)
		return 2;
	if (hup_seen != 1 || cont_seen != 1)
		return 3;
	char c;
	if (sys_read(s, &c, 1) != 0)
		return 4;
	if (sys_write(s, "x", 1) != -EIO)
		return 5;
	int value = 0;
	if (ioctl_int(master, TIOCGPGRP, &value) != 0 || value != 0)
		return 6;	// the terminal has no foreground group any more
	return 0;
}

// The leader of a session on a pseudo-terminal exits: the foreground group gets SIGHUP,
// the terminal stays up. The member reports to the test program, which adopts it.
int
leader_exit_member(int s, int ready)
{
	catch_signal(SIGHUP, on_hup);
	(void)sys_write(ready, "r", 1);
	for (int i = 0; i < 200 && !hup_seen; i++) {
		const timespec ts = {0, 10 * 1000 * 1000};
		(void)sys_nanosleep(&ts, 0);
	}
	if (hup_seen != 1)
		return 1;
	if (sys_write(s, "z", 1) != 1)
		return 2;
	return 0;
}

int
leader_exit_on_a_pty()
{
	int ready[2];
	if (sys_pipe2(ready, 0) != 0)
		return 1;
	const int s = lead_a_session_on_the_slave();
	if (s < 0)
		return 2;
	long member = fork_child();
	if (member == 0)
		sys_exit(leader_exit_member(s, ready[1]));
	char c;
	if (sys_read(ready[0], &c, 1) != 1)
		return 3;
	return 0;
}

void
run_in_child(const char *name, int (*scenario)())
{
	long child = fork_child();
	if (child == 0)
		sys_exit(scenario());
	check_eq(name, wait_status(child), 0);
}

} // namespace

int
main()
{
	if (!fixture_ready()) {
		check("job_control_fixture_is_ready", false, "no devpts or pseudo-terminal");
		return check_summary();
	}
	run_in_child("a_session_leader_controls_its_terminal_by_the_rules",
		     controlling_terminal_rules);
	run_in_child("vhangup_cuts_off_the_session_with_sighup_and_sigcont",
		     vhangup_cuts_off_the_session);

	// The member outlives its leader; the test program adopts and reaps it.
	(void)sys_prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
	run_in_child("a_pty_leader_exit_signals_the_foreground_group_only", leader_exit_on_a_pty);
	int status = 0;
	long orphan = sys_wait4(-1, &status, 0, 0);
	check_eq("the_foreground_member_saw_sighup_and_a_live_terminal",
		 orphan > 0 && !(status & 0x7f) ? (status >> 8) & 0xff : -1, 0);

	(void)sys_close(master);
	(void)sys_umount2(pts, 0);
	(void)sys_umount2(proc, 0);
	return check_summary();
}
