// select, pselect6, poll and ppoll as a program sees them: the argument checks, zero and
// finite time-outs with the time left written back, pipes' readiness and hang-up, files
// without a poll operation, a sleeper woken by another process's write, EINTR after a
// handled signal, and the resumption with the time left after a stop and continue. One line
// per case and the closing count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/poll.h>
#include <uapi/signal.h>
#include <uapi/time.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/syscalls.h>

using namespace kernel;
using namespace usr;

namespace {

const char dir[] = "/tmp-poll";
const char plain[] = "/tmp-poll/plain";

volatile int handled;

void
on_signal(int, siginfo *, void *)
{
	handled = handled + 1;
}

long
now_ms()
{
	timespec ts = {};
	(void)sys_clock_gettime(CLOCK_MONOTONIC, &ts);
	return long(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

struct pipe_fds {
	int fd[2] = {-1, -1};
	pipe_fds() { (void)sys_pipe2(fd, 0); }
	~pipe_fds()
	{
		for (int f : fd)
			if (f >= 0)
				sys_close(f);
	}
};

// A child that waits ms and then runs what, then exits.
template <typename Fn>
long
child_after(long ms, Fn what)
{
	const long pid = sys_fork();
	if (pid == 0) {
		sleep_ms(ms);
		what();
		sys_exit_group(0);
	}
	return pid;
}

void
reap(long pid)
{
	int status;
	(void)sys_wait4(pid, &status, 0, 0);
}

void
select_checks()
{
	u32 set[1] = {1u << 20};
	check_eq("select with a negative count", sys__newselect(-1, 0, 0, 0, 0), -EINVAL);
	check_eq("select on a closed descriptor", sys__newselect(21, set, 0, 0, 0), -EBADF);

	pipe_fds p;
	timeval zero = {0, 0};
	u32 rd[1] = {1u << p.fd[0]};
	check_eq("a zero time-out returns at once", sys__newselect(p.fd[0] + 1, rd, 0, 0, &zero),
		 0);
	check("and leaves the time alone", zero.tv_sec == 0 && zero.tv_usec == 0);
	check_eq("nothing readable", rd[0], 0);

	(void)sys_write(p.fd[1], "x", 1);
	rd[0] = 1u << p.fd[0];
	u32 wr[1] = {1u << p.fd[1]};
	const int n = (p.fd[0] > p.fd[1] ? p.fd[0] : p.fd[1]) + 1;
	check_eq("a pipe with data and room", sys__newselect(n, rd, wr, 0, 0), 2);
	check("reports both ends", rd[0] == (1u << p.fd[0]) && wr[0] == (1u << p.fd[1]));
	// Microseconds beyond a second carry into the seconds, past what a timeval can hold.
	timeval longest = {0x7fffffff, 0x7fffffff};
	rd[0] = 1u << p.fd[0];
	check_eq("a ready pipe with the longest time-out", sys__newselect(n, rd, 0, 0, &longest),
		 1);
	check("writes back no negative time", longest.tv_sec == 0x7fffffff &&
		  longest.tv_usec >= 0 && longest.tv_usec < 1000000);

	timeval tv = {0, 30000};
	const long before = now_ms();
	u32 none[1] = {0};
	check_eq("select as a sleep", sys__newselect(0, none, 0, 0, &tv), 0);
	check("sleeps the time", now_ms() - before >= 30);
	check("and writes back what is left", tv.tv_sec == 0 && tv.tv_usec == 0);

	const long fd = sys_open(plain, O_RDWR | O_CREAT, 0600);
	if (fd >= 0) {
		u32 frd[1] = {1u << fd}, fwr[1] = {1u << fd};
		check_eq("a regular file is ready both ways", sys__newselect(fd + 1, frd, fwr, 0, 0),
			 2);
		sys_close(fd);
	} else {
		check("a regular file to select on", false, "open failed");
	}

	timespec bad = {0, 1000000000};
	check_eq("pselect6 with a malformed time", sys_pselect6(0, 0, 0, 0, &bad, 0), -EINVAL);
	user_sigset mask = {};
	u32 sig_arg[2] = {u32(reinterpret_cast<uintptr_t>(&mask)), 8};
	timespec ts0 = {0, 0};
	check_eq("pselect6 with a short signal set", sys_pselect6(0, 0, 0, 0, &ts0, sig_arg),
		 -EINVAL);
}

void
poll_checks()
{
	pipe_fds p;
	pollfd fds[3] = {{-1, s16(POLLIN), 7}, {p.fd[0], s16(POLLIN), 0}, {30, s16(POLLIN), 0}};
	check_eq("poll counts the closed descriptor", sys_poll(fds, 3, 0), 1);
	check_eq("no events for descriptor -1", fds[0].revents, 0);
	check_eq("nothing yet on the pipe", fds[1].revents, 0);
	check_eq("POLLNVAL for a closed one", fds[2].revents, long(POLLNVAL));
	check_eq("poll beyond the open-files limit", sys_poll(fds, 100000, 0), -EINVAL);
	check_eq("ppoll with a signal-set size of 8", sys_ppoll(fds, 1, 0, fds, 8), -EINVAL);

	const long before = now_ms();
	check_eq("poll as a sleep", sys_poll(0, 0, 40), 0);
	check("sleeps the time", now_ms() - before >= 40);

	const long child = child_after(20, [&] { (void)sys_write(p.fd[1], "late", 4); });
	pollfd one = {p.fd[0], s16(POLLIN), 0};
	check_eq("a sleeper is woken by another process's write", sys_poll(&one, 1, 5000), 1);
	check_eq("with POLLIN", one.revents, long(POLLIN));
	reap(child);

	sys_close(p.fd[1]);
	p.fd[1] = -1;
	char buf[8];
	(void)sys_read(p.fd[0], buf, sizeof buf);
	one.revents = 0;
	check_eq("writers gone", sys_poll(&one, 1, 0), 1);
	check_eq("hang-up", one.revents, long(POLLHUP));

	pipe_fds q;
	sys_close(q.fd[0]);
	q.fd[0] = -1;
	pollfd w = {q.fd[1], s16(POLLOUT), 0};
	check_eq("readers gone", sys_poll(&w, 1, 0), 1);
	check_eq("error and room", w.revents, long(POLLOUT | POLLERR));
}

// Many descriptors: select beyond the 320 that fit on the kernel stack, and poll with records
// in the stack chunk and two allocated ones.
pollfd many[600];

void
large_set_checks()
{
	pipe_fds p;
	(void)sys_write(p.fd[1], "x", 1);
	int top = p.fd[0];
	int dups = 0;
	while (top < 340) {
		const long fd = sys_dup(p.fd[0]);
		if (fd < 0)
			break;
		top = int(fd);
		dups++;
	}
	check("enough descriptors for a large select", top >= 340);
	static u32 rd[11];
	for (int fd = p.fd[0]; fd <= top; fd++)
		if (fd != p.fd[1])
			rd[fd / 32] |= 1u << (fd % 32);
	timeval zero = {0, 0};
	check_eq("select over 341 descriptors", sys__newselect(top + 1, rd, 0, 0, &zero), dups + 1);
	for (int i = 0; i < 600; i++)
		many[i] = {-1, s16(POLLIN), 0};
	many[0].fd = p.fd[0];
	many[40].fd = p.fd[0];
	many[599].fd = top;
	check_eq("poll of 600 records", sys_poll(many, 600, 0), 3);
	check("each answered in its place", many[0].revents == POLLIN && many[40].revents == POLLIN &&
		  many[599].revents == POLLIN && many[598].revents == 0);
	for (int fd = top; fd > p.fd[0]; fd--)
		if (fd != p.fd[1])
			sys_close(fd);
}

// SIGUSR1 with a handler (no SA_RESTART) interrupts each call with EINTR.
void
signal_checks()
{
	user_sigaction act = {};
	act.handler = u32(reinterpret_cast<uintptr_t>(on_signal));
	act.flags = SA_SIGINFO;
	(void)sys_rt_sigaction(SIGUSR1, &act, 0, SIGSET_BYTES);
	const long self = sys_getpid();

	long child = child_after(20, [&] { (void)sys_kill(self, SIGUSR1); });
	check_eq("poll interrupted by a handled signal", sys_poll(0, 0, 5000), -EINTR);
	reap(child);
	child = child_after(20, [&] { (void)sys_kill(self, SIGUSR1); });
	timespec ts = {5, 0};
	check_eq("ppoll too", sys_ppoll(0, 0, &ts, 0, 0), -EINTR);
	check("and ppoll wrote back the time left", ts.tv_sec < 5);
	reap(child);
	child = child_after(20, [&] { (void)sys_kill(self, SIGUSR1); });
	timeval tv = {5, 0};
	u32 none[1] = {0};
	check_eq("select too", sys__newselect(0, none, 0, 0, &tv), -EINTR);
	reap(child);
	check_eq("the handler ran each time", handled, 3);

	// ppoll with SIGUSR1 blocked for the call sleeps through it; the handler runs after.
	handled = 0;
	child = child_after(20, [&] { (void)sys_kill(self, SIGUSR1); });
	user_sigset usr1 = {{1u << (SIGUSR1 - 1), 0, 0, 0}};
	timespec short_ts = {0, 80000000};
	check_eq("a signal blocked by ppoll's mask does not end it",
		 sys_ppoll(0, 0, &short_ts, &usr1, SIGSET_BYTES), 0);
	check_eq("the handler runs once the mask is back", handled, 1);
	reap(child);

	// Stopped and continued: no handler runs, so poll goes on with the time that was left.
	child = child_after(30, [&] {
		(void)sys_kill(self, SIGSTOP);
		sleep_ms(100);
		(void)sys_kill(self, SIGCONT);
	});
	const long before = now_ms();
	check_eq("poll resumes after a stop and continue", sys_poll(0, 0, 200), 0);
	const long took = now_ms() - before;
	check("with the time that was left, not a new time-out", took >= 200 && took < 280);
	reap(child);
}

} // namespace

int
main()
{
	low_descriptors_fill();
	(void)sys_mkdir(dir, 0700);
	select_checks();
	poll_checks();
	large_set_checks();
	signal_checks();
	(void)sys_unlink(plain);
	(void)sys_rmdir(dir);
	return check_summary();
}
