// Job control on the console line itself (ttyS0, not /dev/console, which never becomes a
// controlling terminal): a new session that opens ttyS0 gets it as its controlling terminal,
// and the characters its line discipline receives signal the foreground group: Ctrl-C kills
// a sleeper with SIGINT, Ctrl-Z stops one with SIGTSTP, and a background reader is stopped
// by SIGTTIN. The characters enter through TIOCSTI, the receive path of typed input. The
// session gives the terminal up before it ends, so the console is never hung up.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/dev/ioctls.h>
#include <uapi/dev/major.h>
#include <uapi/signal.h>
#include <uapi/fs/stat.h>
#include <uapi/time.h>
#include <uapi/wait.h>
#include <usr/check.h>
#include <usr/program.h>
#include <usr/syscalls.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr u32 TTYS0_DEV = (SERIAL_AMBA_MAJOR << 8) | SERIAL_AMBA_MINOR;
const char dir[] = "/tmp-console_job_control";
const char node[] = "/tmp-console_job_control/ttyS0";

void
ignore(int sig)
{
	user_sigaction act = {};
	act.handler = SIG_IGN;
	(void)sys_rt_sigaction(sig, &act, 0, SIGSET_BYTES);
}

[[noreturn]] void
sleep_for_ever()
{
	for (;;) {
		timespec t = {1, 0};
		(void)sys_nanosleep(&t, 0);
	}
}

void
short_pause()
{
	timespec t = {0, 20000000};
	(void)sys_nanosleep(&t, 0);
}

// A child in a process group of its own running body; its pid.
long
member(void (*body)(long fd), long fd)
{
	const long child = sys_fork();
	if (child == 0) {
		(void)sys_setpgid(0, 0);
		body(fd);
		sys_exit(0);
	}
	(void)sys_setpgid(child, child);
	return child;
}

void
sleeper(long)
{
	sleep_for_ever();
}

void
reader(long fd)
{
	char c;
	(void)sys_read(fd, &c, 1);
	sys_exit(1);
}

// How child ended or stopped after typed (0 types nothing) with child in the foreground
// when foreground: the status of wait4 with WUNTRACED; the child is gone afterwards.
int
typed_to(long fd, long child, char typed, bool foreground)
{
	if (foreground)
		(void)sys_ioctl(fd, TIOCSPGRP, &child);
	short_pause();
	if (typed)
		(void)sys_ioctl(fd, TIOCSTI, &typed);
	int status = 0;
	(void)sys_wait4(child, &status, WUNTRACED, 0);
	const long self = sys_getpgid(0);
	(void)sys_ioctl(fd, TIOCSPGRP, &self);
	(void)sys_kill(child, SIGKILL);
	int gone;
	(void)sys_wait4(child, &gone, 0, 0);
	return status;
}

bool
killed_by(int status, int sig)
{
	return (status & 0x7f) == sig;
}

bool
stopped_by(int status, int sig)
{
	return (status & 0xff) == 0x7f && ((status >> 8) & 0xff) == sig;
}

// The session's scenario; the first step that went wrong, or 0.
int
session()
{
	// Changing the foreground group from the background, and giving the terminal up as
	// the leader, signal this process itself.
	ignore(SIGTTOU);
	ignore(SIGHUP);
	if (sys_setsid() < 0)
		return 1;
	if (sys_mkdir(dir, 0700) != 0 || sys_mount("none", dir, "tmpfs", 0, 0) != 0 ||
	    sys_mknod(node, S_IFCHR | 0600, TTYS0_DEV) != 0)
		return 2;
	const long fd = sys_open(node, O_RDWR, 0);
	if (fd < 0)
		return 3;
	long sid = 0;
	if (sys_ioctl(fd, TIOCGSID, &sid) != 0 || sid != sys_getpid())
		return 4;
	if (!killed_by(typed_to(fd, member(sleeper, fd), 0x03, true), SIGINT))
		return 5;
	if (!stopped_by(typed_to(fd, member(sleeper, fd), 0x1a, true), SIGTSTP))
		return 6;
	if (!stopped_by(typed_to(fd, member(reader, fd), 0, false), SIGTTIN))
		return 7;
	if (sys_ioctl(fd, TIOCNOTTY, 0) != 0)
		return 8;
	sys_close(fd);
	(void)sys_umount2(dir, 0);
	return 0;
}

} // namespace

int
main()
{
	const long child = sys_fork();
	if (child == 0)
		sys_exit(session());
	int status = -1;
	(void)sys_wait4(child, &status, 0, 0);
	check_eq("console_session_steps", (status >> 8) & 0xff, 0);
	return check_summary();
}
