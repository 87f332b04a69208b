// epoll as a program sees it: the argument checks of the three calls, level- and
// edge-triggered readiness on a pipe, EPOLLONESHOT and its re-arm, hang-up reported unasked,
// time-outs, a sleeper woken by another process, an inotify instance, a UNIX socket pair,
// an eventfd and a signalfd in a set, 1000 descriptors with one ready, a closed descriptor
// leaving the set, instances inside instances with loops and long chains refused, the
// per-user registration limit, whose count a closed instance gives back, and the fdinfo
// lines. One line per case and the closing count.
#include <uapi/errno.h>
#include <uapi/fs/eventfd.h>
#include <uapi/fs/eventpoll.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/inotify.h>
#include <uapi/signal.h>
#include <uapi/fs/signalfd.h>
#include <uapi/net/socket.h>
#include <uapi/time.h>
#include <uapi/net/un.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

const char proc_dir[] = "/proc-epoll";
const char plain[] = "/epoll-plain";

struct pipe_fds {
	int fd[2] = {-1, -1};
	pipe_fds() { (void)sys_pipe2(fd, O_NONBLOCK); }
	~pipe_fds()
	{
		for (int f : fd)
			if (f >= 0)
				sys_close(f);
	}
};

long
ctl(int epfd, int op, int fd, u32 events, u64 data = 0)
{
	epoll_event ev = {events, 0, data};
	return sys_epoll_ctl(epfd, op, fd, &ev);
}

long
wait_now(int epfd, epoll_event *out, int max)
{
	return sys_epoll_wait(epfd, out, max, 0);
}

// An inotify instance in an epoll set: a queued event makes it ready, reading it empties it.
void
inotify_in_a_set()
{
	const char watched[] = "/epoll-watched";
	(void)sys_mkdir(watched, 0700);
	const int in = int(sys_inotify_init1(IN_NONBLOCK));
	(void)sys_inotify_add_watch(in, watched, IN_CREATE);
	const int ep = int(sys_epoll_create1(0));
	(void)ctl(ep, EPOLL_CTL_ADD, in, EPOLLIN | EPOLLET, 9);
	epoll_event out[2];
	check_eq("an inotify instance without events is quiet", wait_now(ep, out, 2), 0);
	char name[64];
	text_append(text_append(name, watched), "/new");
	const int f = int(sys_open(name, O_CREAT | O_WRONLY, 0600));
	sys_close(f);
	check_eq("a queued inotify event makes it ready", wait_now(ep, out, 2), 1);
	check("as EPOLLIN with its data", out[0].events == EPOLLIN && out[0].data == 9);
	char buf[64];
	(void)sys_read(in, buf, sizeof buf);
	check_eq("once read, it is quiet again", wait_now(ep, out, 2), 0);
	sys_close(ep);
	sys_close(in);
	(void)sys_unlink(name);
	(void)sys_rmdir(watched);
}

// A UNIX stream socket pair: level- and edge-triggered readiness of one end, EPOLLOUT of
// an end with room, and hang-up when the peer closes.
void
unix_socket_in_a_set()
{
	int sv[2];
	if (sys_socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv) != 0) {
		check("a UNIX socket pair is made", false);
		return;
	}
	const int ep = int(sys_epoll_create1(0));
	(void)ctl(ep, EPOLL_CTL_ADD, sv[0], EPOLLIN | EPOLLET, 10);
	(void)ctl(ep, EPOLL_CTL_ADD, sv[1], EPOLLOUT, 11);
	epoll_event out[4] = {};
	check_eq("a socket with room is writable, one with no data quiet", wait_now(ep, out, 4),
		 1);
	check("the writable one is the level-triggered EPOLLOUT", out[0].data == 11 &&
								      out[0].events == EPOLLOUT);
	(void)ctl(ep, EPOLL_CTL_DEL, sv[1], 0);
	(void)sys_write(sv[1], "abc", 3);
	check_eq("data from the peer is an edge", wait_now(ep, out, 4), 1);
	check("as EPOLLIN on the reading end", out[0].data == 10 && out[0].events == EPOLLIN);
	check_eq("reported once while it stays unread", wait_now(ep, out, 4), 0);
	(void)sys_write(sv[1], "d", 1);
	check_eq("more data is a new edge", wait_now(ep, out, 4), 1);
	(void)ctl(ep, EPOLL_CTL_MOD, sv[0], EPOLLIN, 12);
	check_eq("made level-triggered, the unread data is reported", wait_now(ep, out, 4), 1);
	check_eq("and again", wait_now(ep, out, 4), 1);
	char buf[8];
	(void)sys_read(sv[0], buf, sizeof buf);
	check_eq("until it is read", wait_now(ep, out, 4), 0);
	sys_close(sv[1]);
	check_eq("the peer's close is reported", wait_now(ep, out, 4), 1);
	check("with EPOLLHUP and EPOLLIN (end of file)",
	      (out[0].events & (EPOLLHUP | EPOLLIN)) == (EPOLLHUP | EPOLLIN));
	sys_close(sv[0]);
	sys_close(ep);
}

// An eventfd in a set: writable at once, readable after a write; its wake-ups carry
// their events, so a read (a POLLOUT wake-up) is no new edge for a reader's registration.
// A signalfd registered by a child that exits: the child's signal queue announces its end
// to the registration, which must not be touched again when the set closes.
void
event_files_in_a_set()
{
	const int efd = int(sys_eventfd2(0, EFD_NONBLOCK));
	const int ep = int(sys_epoll_create1(0));
	(void)ctl(ep, EPOLL_CTL_ADD, efd, EPOLLIN | EPOLLOUT, 20);
	epoll_event out[2] = {};
	check_eq("a fresh eventfd is writable", wait_now(ep, out, 2), 1);
	check("and not readable", out[0].events == EPOLLOUT);
	const u64 one = 1;
	(void)sys_write(efd, &one, sizeof one);
	check_eq("a written eventfd is ready", wait_now(ep, out, 2), 1);
	check("readable and writable", out[0].events == (EPOLLIN | EPOLLOUT));
	(void)ctl(ep, EPOLL_CTL_MOD, efd, EPOLLIN | EPOLLET, 21);
	check_eq("made edge-triggered, the pending count is one edge", wait_now(ep, out, 2), 1);
	check_eq("and only one", wait_now(ep, out, 2), 0);
	u64 count = 0;
	(void)sys_read(efd, &count, sizeof count);
	check_eq("a read's wake-up is no edge for a reader", wait_now(ep, out, 2), 0);
	(void)sys_write(efd, &one, sizeof one);
	check_eq("the next write is", wait_now(ep, out, 2), 1);
	sys_close(efd);

	user_sigset usr1 = {{1u << (SIGUSR1 - 1), 0, 0, 0}};
	const int sfd = int(sys_signalfd4(-1, &usr1, SIGSET_BYTES, SFD_NONBLOCK));
	const long child = sys_fork();
	if (child == 0)
		sys_exit_group(ctl(ep, EPOLL_CTL_ADD, sfd, EPOLLIN, 22) == 0 ? 0 : 1);
	check_eq("a child registers a signalfd", wait_status(child), 0);
	check_eq("whose signal queue went with it: nothing to report", wait_now(ep, out, 2), 0);
	check_eq("and the registration still goes by DEL", ctl(ep, EPOLL_CTL_DEL, sfd, 0), 0);
	sys_close(sfd);
	sys_close(ep);
}

long
now_ms()
{
	timespec ts = {};
	(void)sys_clock_gettime(CLOCK_MONOTONIC, &ts);
	return long(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void
argument_checks()
{
	check_eq("epoll_create of size 0 is EINVAL", sys_epoll_create(0), -EINVAL);
	check_eq("epoll_create1 with unknown flags is EINVAL", sys_epoll_create1(1), -EINVAL);
	const int ep = int(sys_epoll_create1(EPOLL_CLOEXEC));
	check("epoll_create1 gives a descriptor", ep >= 0);
	pipe_fds p;
	check_eq("an instance cannot watch itself", ctl(ep, EPOLL_CTL_ADD, ep, EPOLLIN), -EINVAL);
	check_eq("a pipe is not an instance", ctl(p.fd[0], EPOLL_CTL_ADD, p.fd[1], EPOLLIN),
		 -EINVAL);
	check_eq("a closed target is EBADF", ctl(ep, EPOLL_CTL_ADD, 900, EPOLLIN), -EBADF);
	check_eq("a closed instance is EBADF", ctl(900, EPOLL_CTL_ADD, p.fd[0], EPOLLIN), -EBADF);
	check_eq("a bad event pointer is EFAULT",
		 sys_epoll_ctl(ep, EPOLL_CTL_ADD, p.fd[0], 0x80000000u), -EFAULT);
	const int f = int(sys_open(plain, O_CREAT | O_RDWR, 0600));
	check_eq("a file without poll is EPERM", ctl(ep, EPOLL_CTL_ADD, f, EPOLLIN), -EPERM);
	sys_close(f);
	(void)sys_unlink(plain);
	check_eq("MOD of an unregistered descriptor is ENOENT",
		 ctl(ep, EPOLL_CTL_MOD, p.fd[0], EPOLLIN), -ENOENT);
	check_eq("DEL of an unregistered descriptor is ENOENT",
		 ctl(ep, EPOLL_CTL_DEL, p.fd[0], 0), -ENOENT);
	check_eq("ADD registers", ctl(ep, EPOLL_CTL_ADD, p.fd[0], EPOLLIN), 0);
	check_eq("ADD twice is EEXIST", ctl(ep, EPOLL_CTL_ADD, p.fd[0], EPOLLIN), -EEXIST);
	check_eq("op 0 is EINVAL", ctl(ep, 0, p.fd[0], EPOLLIN), -EINVAL);
	check_eq("op 4 is EINVAL", ctl(ep, 4, p.fd[0], EPOLLIN), -EINVAL);
	epoll_event out[2];
	const struct {
		const char *name;
		long maxevents;
	} counts[] = {
		{"maxevents 0 is EINVAL", 0},
		{"a negative maxevents is EINVAL", -1},
		{"maxevents past INT_MAX / 16 is EINVAL", 134217728},
	};
	for (const auto &c : counts)
		check_eq(c.name, sys_epoll_wait(ep, out, c.maxevents, 0), -EINVAL);
	// The largest count passes, and the area it names must then lie in user space.
	check_eq("the largest maxevents meets the area check", sys_epoll_wait(ep, out, 134217727, 0),
		 -EFAULT);
	check_eq("a kernel address for the events is EFAULT",
		 sys_epoll_wait(ep, 0x80000000u, 2, 0), -EFAULT);
	check_eq("a pipe is not waited on", sys_epoll_wait(p.fd[0], out, 2, 0), -EINVAL);
	check_eq("epoll_pwait wants a 16-byte mask", sys_epoll_pwait(ep, out, 2, 0, out, 8),
		 -EINVAL);
	(void)sys_write(p.fd[1], "x", 1);
	check_eq("a fault on the first record is EFAULT", sys_epoll_wait(ep, 0x7ffffff8u, 2, 0),
		 -EFAULT);
	check_eq("DEL removes", ctl(ep, EPOLL_CTL_DEL, p.fd[0], 0), 0);
	check_eq("and nothing is reported after", wait_now(ep, out, 2), 0);
	sys_close(ep);
}

void
triggering()
{
	const int ep = int(sys_epoll_create1(0));
	pipe_fds level, edge, once;
	(void)ctl(ep, EPOLL_CTL_ADD, level.fd[0], EPOLLIN, 1);
	(void)ctl(ep, EPOLL_CTL_ADD, edge.fd[0], EPOLLIN | EPOLLET, 2);
	(void)ctl(ep, EPOLL_CTL_ADD, once.fd[0], EPOLLIN | EPOLLONESHOT, 3);
	epoll_event out[4] = {};
	check_eq("nothing ready, a zero time-out returns at once", wait_now(ep, out, 4), 0);
	pipe_fds *all[] = {&level, &edge, &once};
	for (pipe_fds *p : all)
		(void)sys_write(p->fd[1], "ab", 2);
	check_eq("three pipes with data are three events", wait_now(ep, out, 4), 3);
	bool datas = true;
	for (int i = 0; i < 3; i++)
		datas = datas && out[i].events == EPOLLIN && out[i].data >= 1 && out[i].data <= 3;
	check("each with its data word and EPOLLIN", datas);
	check_eq("then only the level-triggered one stays", wait_now(ep, out, 4), 1);
	check("which is the level one", out[0].data == 1);
	check_eq("and stays on every wait", wait_now(ep, out, 4), 1);
	char buf[4];
	(void)sys_read(level.fd[0], buf, sizeof buf);
	check_eq("until its data is read", wait_now(ep, out, 4), 0);
	(void)sys_write(edge.fd[1], "c", 1);
	(void)sys_write(once.fd[1], "c", 1);
	check_eq("new data is a new edge; the one-shot stays quiet", wait_now(ep, out, 4), 1);
	check("and the edge is the edge-triggered pipe", out[0].data == 2);
	check_eq("EPOLL_CTL_MOD re-arms the one-shot",
		 ctl(ep, EPOLL_CTL_MOD, once.fd[0], EPOLLIN | EPOLLONESHOT, 4), 0);
	check_eq("which reports once more", wait_now(ep, out, 4), 1);
	check("with the new data word", out[0].data == 4);
	check_eq("and is quiet again", wait_now(ep, out, 4), 0);

	// Hang-up is reported even when only EPOLLOUT was asked for.
	pipe_fds hang;
	(void)ctl(ep, EPOLL_CTL_ADD, hang.fd[0], EPOLLOUT, 5);
	sys_close(hang.fd[1]);
	hang.fd[1] = -1;
	check_eq("a closed writer is reported", wait_now(ep, out, 4), 1);
	check("as EPOLLHUP, unasked", out[0].events == EPOLLHUP && out[0].data == 5);
	sys_close(ep);
}

void
sleeping()
{
	const int ep = int(sys_epoll_create(1));
	pipe_fds p;
	(void)ctl(ep, EPOLL_CTL_ADD, p.fd[0], EPOLLIN);
	epoll_event out[2];
	long before = now_ms();
	check_eq("a finite time-out with nothing ready is 0", sys_epoll_wait(ep, out, 2, 50), 0);
	check("after the time", now_ms() - before >= 50);
	const long child = sys_fork();
	if (child == 0) {
		sleep_ms(30);
		(void)sys_write(p.fd[1], "w", 1);
		sys_exit_group(0);
	}
	before = now_ms();
	check_eq("a sleeper is woken by another process's write",
		 sys_epoll_wait(ep, out, 2, -1), 1);
	check("after that write", now_ms() - before >= 25);
	(void)wait_status(child);
	user_sigset all = {{0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu}};
	check_eq("epoll_pwait with a mask reports the same", sys_epoll_pwait(ep, out, 2, 0, &all,
									 SIGSET_BYTES), 1);
	sys_close(ep);
}

void
many_descriptors()
{
	constexpr int pipes = 500;
	static int fds[pipes][2];
	const int ep = int(sys_epoll_create1(0));
	int made = 0;
	for (; made < pipes; made++)
		if (sys_pipe2(fds[made], O_NONBLOCK) != 0)
			break;
	check_eq("500 pipes are made", made, pipes);
	long added = 0;
	for (int i = 0; i < made; i++)
		for (int end = 0; end < 2; end++)
			added += ctl(ep, EPOLL_CTL_ADD, fds[i][end], EPOLLIN, u64(i)) == 0;
	check_eq("1000 descriptors are registered", added, 2 * made);
	epoll_event out[8];
	check_eq("none of them is readable", wait_now(ep, out, 8), 0);
	(void)sys_write(fds[321][1], "r", 1);
	check_eq("one ready among 1000 is one event", wait_now(ep, out, 8), 1);
	check("the right one", out[0].data == 321 && out[0].events == EPOLLIN);
	// Closing a watched descriptor takes it out of the set (both ends: a write end without
	// a reader would report EPOLLERR).
	sys_close(fds[321][0]);
	sys_close(fds[321][1]);
	fds[321][0] = fds[321][1] = -1;
	check_eq("a closed descriptor leaves the set", wait_now(ep, out, 8), 0);
	for (auto &pair : fds)
		for (int f : pair)
			if (f >= 0)
				sys_close(f);
	sys_close(ep);
}

void
nesting()
{
	int e[7];
	for (int &fd : e)
		fd = int(sys_epoll_create1(0));
	check_eq("an instance may watch another", ctl(e[1], EPOLL_CTL_ADD, e[0], EPOLLIN), 0);
	check_eq("but not one that watches it (a loop)", ctl(e[0], EPOLL_CTL_ADD, e[1], EPOLLIN),
		 -ELOOP);
	pipe_fds p;
	(void)ctl(e[0], EPOLL_CTL_ADD, p.fd[0], EPOLLIN);
	epoll_event out[2];
	check_eq("the outer instance is quiet while the inner is", wait_now(e[1], out, 2), 0);
	(void)sys_write(p.fd[1], "n", 1);
	check_eq("data in the inner's pipe makes the outer ready", wait_now(e[1], out, 2), 1);
	for (int i = 1; i < 4; i++)
		(void)ctl(e[i + 1], EPOLL_CTL_ADD, e[i], EPOLLIN);
	check_eq("and travels up a chain of five", wait_now(e[4], out, 2), 1);
	check_eq("a sixth instance on top of the chain is ELOOP",
		 ctl(e[5], EPOLL_CTL_ADD, e[4], EPOLLIN), -ELOOP);
	for (int fd : e)
		sys_close(fd);
}

void
watch_limit()
{
	char path[64];
	text_append(text_append(path, proc_dir), "/sys/fs/epoll/max_user_watches");
	char saved[32];
	if (read_file(path, saved, sizeof saved) <= 0) {
		check("max_user_watches is readable", false);
		return;
	}
	check("max_user_watches has a default", text_decimal(saved) > 1000);
	(void)write_file(path, "2");
	const int ep = int(sys_epoll_create1(0));
	pipe_fds a, b;
	const long first = ctl(ep, EPOLL_CTL_ADD, a.fd[0], EPOLLIN);
	const long second = ctl(ep, EPOLL_CTL_ADD, a.fd[1], EPOLLOUT);
	check_eq("registrations up to the limit are taken", first + second, 0);
	check_eq("one beyond max_user_watches is ENOSPC", ctl(ep, EPOLL_CTL_ADD, b.fd[0], EPOLLIN),
		 -ENOSPC);
	(void)ctl(ep, EPOLL_CTL_DEL, a.fd[0], 0);
	check_eq("a removed one makes room", ctl(ep, EPOLL_CTL_ADD, b.fd[0], EPOLLIN), 0);
	// Closing the instance gives its registrations back to the user.
	sys_close(ep);
	const int again = int(sys_epoll_create1(0));
	const long both = ctl(again, EPOLL_CTL_ADD, a.fd[0], EPOLLIN) +
			  ctl(again, EPOLL_CTL_ADD, b.fd[0], EPOLLIN);
	check_eq("a closed instance's registrations no longer count", both, 0);
	sys_close(again);
	(void)write_file(path, saved);
}

// /proc/self/fdinfo of an instance lists each registration: descriptor, events, data.
void
fdinfo_lists_the_registrations()
{
	const int ep = int(sys_epoll_create1(0));
	pipe_fds p;
	(void)ctl(ep, EPOLL_CTL_ADD, p.fd[0], EPOLLIN | EPOLLET, 0xabcdef0123ull);
	char path[64], text[512], want[80];
	*text_append_number(text_append(text_append(path, proc_dir), "/self/fdinfo/"), ep) = 0;
	(void)read_file(path, text, sizeof text);
	// EPOLLERR and EPOLLHUP are always part of a registration.
	char *at = text_append(want, "tfd: ");
	for (long width = p.fd[0] < 10 ? 7 : 6; width > 0; width--)
		at = text_append(at, " ");
	at = text_append_number(at, p.fd[0]);
	text_append(at, " events: 80000019 data:       abcdef0123\n");
	check("an instance's fdinfo lists the registration", text_find(text, want) != nullptr,
	      text);
	sys_close(ep);
}

// A server as busy programs write one: a listening UNIX socket and each accepted
// connection in an edge-triggered set, read until the peer's end, then closed, while a
// second process connects, writes and closes again and again. A closed connection's
// registration must go with its file, so a new connection on the same descriptor number
// is registered afresh, never refused as already present.
void
descriptors_reused_while_a_client_writes()
{
	constexpr int connections = 300;
	sockaddr_un name = {};
	name.sun_family = AF_UNIX;
	const char tag[] = "epoll-reuse";
	for (unsigned i = 0; i < sizeof tag - 1; i++)
		name.sun_path[i + 1] = tag[i];
	const int len = int(2 + sizeof tag);
	const int listener = int(sys_socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
	if (listener < 0 || sys_bind(listener, &name, len) != 0 || sys_listen(listener, 64) != 0) {
		check("a listening UNIX socket for the reuse case", false);
		return;
	}
	const long child = fork_child();
	if (child == 0) {
		for (int i = 0; i < connections; i++) {
			const int c = int(sys_socket(AF_UNIX, SOCK_STREAM, 0));
			while (sys_connect(c, &name, len) == -EAGAIN)
				sleep_ms(1);
			(void)sys_write(c, "0123456789abcdef", 16);
			sys_close(c);
		}
		(void)sys_exit(0);
	}
	const int ep = int(sys_epoll_create1(0));
	(void)ctl(ep, EPOLL_CTL_ADD, listener, EPOLLIN | EPOLLET, u64(listener));
	int accepted = 0, closed = 0, refused = 0, first_error = 0;
	char buf[64];
	for (int rounds = 0; closed < connections && rounds < 100000; rounds++) {
		epoll_event out[16];
		const long n = sys_epoll_wait(ep, out, 16, 2000);
		if (n <= 0)
			break;
		for (long i = 0; i < n; i++) {
			const int fd = int(out[i].data);
			if (fd == listener) {
				for (;;) {
					const int c = int(sys_accept4(listener, nullptr, nullptr,
								      SOCK_NONBLOCK));
					if (c < 0)
						break;
					accepted++;
					const long err = ctl(ep, EPOLL_CTL_ADD, c, EPOLLIN | EPOLLET,
							     u64(c));
					if (err < 0) {
						refused++;
						first_error = first_error ? first_error : int(-err);
						sys_close(c);
						closed++;
					}
				}
				continue;
			}
			long got;
			while ((got = sys_read(fd, buf, sizeof buf)) > 0)
				;
			if (got == 0 || got != -EAGAIN) {
				sys_close(fd);
				closed++;
			}
		}
	}
	check_eq("every connection of the client is accepted", accepted, connections);
	check("no new connection is refused as already registered", refused == 0,
	      first_error == EEXIST ? "EEXIST" : "another error");
	check_eq("the client ends", wait_status(child), 0);
	sys_close(ep);
	sys_close(listener);
}

} // namespace

int
main()
{
	low_descriptors_fill();
	argument_checks();
	triggering();
	sleeping();
	inotify_in_a_set();
	unix_socket_in_a_set();
	descriptors_reused_while_a_client_writes();
	event_files_in_a_set();
	nesting();
	(void)sys_mkdir(proc_dir, 0755);
	if (sys_mount("proc", proc_dir, "proc", 0, nullptr) == 0) {
		many_descriptors();
		watch_limit();
		fdinfo_lists_the_registrations();
		(void)sys_umount2(proc_dir, 0);
	} else {
		check("proc mounts for the limit cases", false);
	}
	(void)sys_rmdir(proc_dir);
	return check_summary();
}
