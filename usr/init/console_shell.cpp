// console-shell PROGRAM [ARGUMENT...]: runs the program in a session of its own whose
// controlling terminal is the console's line, as a router's init starts its shell, so that
// Ctrl-C, Ctrl-Z and Ctrl-\ typed on the console reach the foreground job.
//
// /dev/console never becomes a controlling terminal, so the line is found by name: the
// last one /sys/class/tty/console/active lists is the console /dev/console writes to, and
// /dev/<line> is opened by the new session's leader, which makes it the session's terminal.
// The leader stays behind while the program runs in a child, in the foreground process
// group of its own: when the leader ends, the terminal is hung up and what it still had to
// send is dropped, so the leader waits for the program and then for the line to send
// everything before it ends too. The leader ignores the terminal's signals meanwhile; the
// program starts with their defaults, but for Ctrl-Z's SIGTSTP, which it starts ignoring:
// a shell without job control (klibc's) would be stopped with its job and nothing could
// continue them, while a shell with job control gives its jobs the default again. Without a
// line the program still runs, on the descriptors it was given, after one line saying why.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/dev/ioctls.h>
#include <uapi/signal.h>
#include <uapi/wait.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/startup.h>
#include <usr/syscalls.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr char active_path[] = "/sys/class/tty/console/active";
constexpr unsigned line_max = 32;

// The last name of the active list into line: 0, or a negative error number.
long
console_line(char (&line)[line_max])
{
	const long fd = sys_open(active_path, O_RDONLY, 0);
	if (fd < 0)
		return fd;
	char text[256];
	const long n = sys_read(fd, text, sizeof text - 1);
	(void)sys_close(fd);
	if (n < 0)
		return n;
	long end = n;
	while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == ' '))
		end--;
	long start = end;
	while (start > 0 && text[start - 1] != ' ')
		start--;
	if (start == end || end - start >= long(line_max))
		return -ENODEV;
	for (long i = start; i < end; i++)
		line[i - start] = text[i];
	line[end - start] = '\0';
	return 0;
}

// A new session with /dev/<line> as its terminal on descriptors 0-2: 0, or a negative
// error number (-EPERM for a process-group leader, which cannot start a session).
long
session_on(const char *line)
{
	char path[8 + line_max] = "/dev/";
	for (unsigned i = 0; line[i]; i++)
		path[5 + i] = line[i];
	long err = sys_setsid();
	if (err < 0)
		return err;
	const long fd = sys_open(path, O_RDWR, 0);
	if (fd < 0)
		return fd;
	// The open made the line the session's terminal; asking again only confirms it.
	err = sys_ioctl(fd, TIOCSCTTY, 0);
	for (long to = 0; !err && to < 3; to++) {
		const long moved = fd == to ? to : sys_dup2(fd, to);
		if (moved < 0)
			err = moved;
	}
	if (fd > 2)
		(void)sys_close(fd);
	return err;
}

// What the terminal sends the foreground group, and what stops a background writer that
// waits for the line to drain.
constexpr int terminal_signals[] = {SIGINT, SIGQUIT, SIGTSTP, SIGTTOU};

void
signal_set(int sig, u32 handler)
{
	user_sigaction act = {};
	act.handler = handler;
	(void)sys_rt_sigaction(sig, &act, 0, SIGSET_BYTES);
}

void
terminal_signals_set(u32 handler)
{
	for (int sig : terminal_signals)
		signal_set(sig, handler);
}

// Executes PROGRAM under its last name, as a shell started by name would be ("sh").
[[noreturn]] void
run(char **argv)
{
	const char *path = argv[1];
	for (const char *p = path; *p; p++)
		if (*p == '/' && p[1])
			argv[1] = const_cast<char *>(p + 1);
	const long err = sys_execve(path, argv + 1, startup_envp());
	print("console-shell: cannot execute %s: error %d\n", path, int(-err));
	print_flush();
	sys_exit_group(127);
	for (;;)
		;
}

} // namespace

int
main()
{
	char **argv = startup_argv();
	if (startup_argc() < 2) {
		print("usage: console-shell PROGRAM [ARGUMENT...]\n");
		return 2;
	}
	char line[line_max];
	long err = console_line(line);
	if (err == 0)
		err = session_on(line);
	if (err < 0) {
		print("console-shell: no controlling terminal for %s (error %d on the console's "
		      "line); Ctrl-C will not reach its jobs\n",
		      argv[1], int(-err));
		print_flush();
		run(argv);
	}
	terminal_signals_set(SIG_IGN);
	const long child = sys_fork();
	if (child == 0) {
		// The child takes the foreground itself (SIGTTOU is still ignored): started in
		// a background group, the program would be stopped by its first read.
		(void)sys_setpgid(0, 0);
		int self = int(sys_getpid());
		(void)sys_ioctl(0, TIOCSPGRP, &self);
		terminal_signals_set(SIG_DFL);
		signal_set(SIGTSTP, SIG_IGN);
		run(argv);
	}
	if (child < 0) {
		print("console-shell: cannot start %s: error %d\n", argv[1], int(-child));
		print_flush();
		return 127;
	}
	// Both sides set the group and the foreground, so that both are the child's whichever
	// runs first.
	(void)sys_setpgid(child, child);
	int group = int(child);
	(void)sys_ioctl(0, TIOCSPGRP, &group);
	int status = 0;
	while (sys_wait4(child, &status, 0, 0) == -EINTR)
		;
	// The leader's end hangs the line up: everything written must be sent first
	// (TCSBRK with a non-zero argument only drains).
	(void)sys_ioctl(1, TCSBRK, 1);
	// The program's status as a shell reports it: its exit code, or 128 + its signal.
	const int signal = status & 0x7f;
	return signal ? 128 + signal : (status >> 8) & 0xff;
}
