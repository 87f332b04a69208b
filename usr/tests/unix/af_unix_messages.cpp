// Messages over UNIX sockets as a program sees them: the largest datagram the send buffer
// allows, the receive-queue limit of datagram receivers (max_dgram_qlen) with EAGAIN and
// the poll wake-up a reader gives, truncation both ways, peek offsets across buffers,
// where a stream read stops (another writer under SO_PASSCRED, a message with
// descriptors), sequenced packets, the queue ioctls, and EPIPE with and without SIGPIPE.
#include <uapi/fs/poll.h>
#include <uapi/signal.h>
#include <uapi/net/sockios.h>
#include <uapi/time.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>

#include "unix_helpers.h"

using namespace usr;
using namespace unix_test;

namespace {

// Runs groups of checks in sequence from main, each on sockets that the group makes for itself,
// and returns the summary as the exit status. Most receives land in this one buffer, and its
// leftover content is the payload where only a length matters, so a check on received bytes has to
// come straight after its receive. Where two processes are needed, a forked child does one side
// and hands its result back through its exit status. Proc has to be mounted before the queue limit
// is read from it.
char buffer[70000];

int
option(long fd, int name)
{
	// A failed call gives -1, a value that no check here expects, so the failure shows up as a
	// failed check.
	int value = -1;
	int len = sizeof value;
	return sys_getsockopt(fd, SOL_SOCKET, name, &value, &len) < 0 ? -1 : value;
}

long
set_option(long fd, int name, int value)
{
	return sys_setsockopt(fd, SOL_SOCKET, name, &value, sizeof value);
}

long
poll_one(long fd, short events, long timeout_ms)
{
	// The result is 0 when nothing became ready in time. A timeout of 0 looks at the present state
	// without waiting.
	pollfd p = {s32(fd), events, 0};
	const long n = sys_poll(&p, 1, timeout_ms);
	return n < 0 ? n : p.revents;
}

void
datagram_size_checks()
{
	socket_pair p(SOCK_DGRAM);
	(void)set_option(p.fd[0], SO_SNDBUF, 8192);
	// The kernel may store another size than the one asked for (Linux doubles it), so the limits
	// below come from the value read back. With 16384, for example, 16352 bytes pass and 16353 do
	// not.
	const int sndbuf = option(p.fd[0], SO_SNDBUF);
	// The upper bound matters too: the sends below take up to sndbuf - 31 bytes out of buffer.
	check("the send buffer is set", sndbuf >= 8192 && sndbuf + 0 <= int(sizeof buffer));
	check_eq("a datagram of the send buffer less 32", sys_send(p.fd[0], buffer, sndbuf - 32, 0),
		 sndbuf - 32);
	check_eq("one byte more", sys_send(p.fd[0], buffer, sndbuf - 31, 0), -EMSGSIZE);
	check_eq("the receiver gets it whole", sys_recv(p.fd[1], buffer, sizeof buffer, 0),
		 sndbuf - 32);
	// Sent the other way, from the end whose send buffer was left at its default; the reduced one
	// could be too small for 20000 bytes.
	check_eq("a 20000-byte datagram (pages behind the linear part)",
		 sys_send(p.fd[1], buffer, 20000, 0), 20000);
	check_eq("arrives whole", sys_recv(p.fd[0], buffer, sizeof buffer, MSG_DONTWAIT), 20000);
}

void
queue_limit_checks()
{
	char text[16] = {};
	(void)read_file(proc_path("/sys/net/unix/max_dgram_qlen"), text, sizeof text);
	// The counts 11 and 12 below hold only for this value.
	check("max_dgram_qlen is 10", text_equal(text, "10\n"));
	const address name = abstract_address("messages-queue");
	const long receiver = unix_socket(SOCK_DGRAM);
	(void)bind_to(receiver, name);
	// Non-blocking, because nobody reads yet and the 12th send would otherwise wait forever.
	const long sender = unix_socket(SOCK_DGRAM | SOCK_NONBLOCK);
	int sent = 0;
	// The queue counts as full once its length is above the limit: the sends that find 0 to 10
	// messages pass, and the next finds 11. The bound of 20 ends the loop if no limit is applied.
	while (sent < 20 && sys_sendto(sender, "d", 1, 0, &name.sun, name.len) == 1)
		sent++;
	check_eq("a receiver that does not read takes 11", sent, 11);
	check_eq("the 12th gets EAGAIN", sys_sendto(sender, "d", 1, 0, &name.sun, name.len),
		 -EAGAIN);
	// The connection gives poll a receiver whose queue it can look at; without a peer, the full
	// queue would not make the sender unwritable.
	check_eq("so does a connected sender", connect_to(sender, name), 0);
	check_eq("sending to its peer", sys_send(sender, "d", 1, 0), -EAGAIN);
	check_eq("poll: not writable", poll_one(sender, POLLOUT, 0), 0);
	const long child = fork_child();
	if (child == 0) {
		// The delay lets the parent get into its poll first, so that the read has to wake it and
		// not merely change what it finds.
		sleep_ms(20);
		char byte;
		sys_exit_group(sys_recv(receiver, &byte, 1, 0) == 1 ? 0 : 1);
	}
	// The read brings the queue from 11 to 10, which is no longer above the limit, so there is
	// room for one more send. The 2000 ms keep a missed wake-up from hanging the test.
	check("one read by another process wakes the poller",
	      poll_one(sender, POLLOUT, 2000) & POLLOUT);
	check_eq("the reader exited cleanly", wait_status(child), 0);
	check_eq("and the send goes through", sys_send(sender, "d", 1, 0), 1);
	sys_close(sender), sys_close(receiver);

	// The two ends are each other's peers, and the queue limit does not apply between such
	// sockets. Thirty is well past the 11 seen above, yet small enough for the send memory.
	socket_pair p(SOCK_DGRAM);
	for (sent = 0; sent < 30 && sys_send(p.fd[0], "d", 1, MSG_DONTWAIT) == 1;)
		sent++;
	check_eq("a socket pair is limited by send memory only", sent, 30);
}

void
truncation_and_peek_checks()
{
	socket_pair d(SOCK_DGRAM);
	(void)sys_send(d.fd[0], "0123456789", 10, 0);
	// The 6 bytes that do not fit are discarded with the datagram, so the next send starts on an
	// empty queue.
	received r = receive(d.fd[1], buffer, 4, 0);
	check("a short read of a datagram", r.result == 4 && (r.flags & MSG_TRUNC));
	(void)sys_send(d.fd[0], "0123456789", 10, 0);
	// Only 4 bytes are copied, but the result is the datagram's real length.
	check_eq("MSG_TRUNC asks for the full length", sys_recv(d.fd[1], buffer, 4, MSG_TRUNC), 10);
	(void)sys_send(d.fd[0], "abc", 3, 0);
	(void)sys_send(d.fd[0], "defgh", 5, 0);
	(void)set_option(d.fd[1], SO_PEEK_OFF, 3);
	// The offset of 3 is used up by "abc", so the peek begins at the start of "defgh".
	check("a datagram peek offset passes whole messages",
	      sys_recv(d.fd[1], buffer, 8, MSG_PEEK) == 5 && bytes_equal(buffer, "defgh", 5));
	// A plain read ignores the peek offset and takes the head of the queue.
	check_eq("reading takes the first", sys_recv(d.fd[1], buffer, 8, 0), 3);

	socket_pair s(SOCK_STREAM);
	(void)sys_send(s.fd[0], "abc", 3, 0);
	(void)sys_send(s.fd[0], "defgh", 5, 0);
	check_eq("SO_PEEK_OFF 5", set_option(s.fd[1], SO_PEEK_OFF, 5), 0);
	// Offset 5 passes the 3 bytes of "abc" and 2 of "defgh", which leaves "fgh".
	check("a stream peek at 5 returns the last 3 bytes",
	      sys_recv(s.fd[1], buffer, 100, MSG_PEEK) == 3 && bytes_equal(buffer, "fgh", 3));
	check_eq("and moves the offset to 8", option(s.fd[1], SO_PEEK_OFF), 8);
	int inq = 0;
	check("SIOCINQ counts both buffers", sys_ioctl(s.fd[1], SIOCINQ, &inq) == 0 && inq == 8);
	check_eq("a read of 2", sys_recv(s.fd[1], buffer, 2, 0), 2);
	// Consuming 2 bytes shifts the queue, so the offset drops from 8 to 6 and still marks the same
	// place in the stream.
	check_eq("moves the offset back by 2", option(s.fd[1], SO_PEEK_OFF), 6);
	check("SIOCINQ: the unread rest", sys_ioctl(s.fd[1], SIOCINQ, &inq) == 0 && inq == 6);
	int outq = 0;
	// The amount is buffer memory still held, not payload bytes, so there is no exact number to
	// compare with.
	check("SIOCOUTQ: the writer's unfreed buffers",
	      sys_ioctl(s.fd[0], SIOCOUTQ, &outq) == 0 && outq > 0);
	check_eq("a read of 0 bytes", sys_recv(s.fd[1], buffer, 0, 0), 0);
	check("leaves the queue", sys_recv(s.fd[1], buffer, 100, 0) == 6 && buffer[0] == 'c');
	check_eq("an empty non-blocking stream", sys_recv(s.fd[1], buffer, 1, MSG_DONTWAIT),
		 -EAGAIN);
}

// Kept apart from buffer, which the reads overwrite, and far larger than the send buffer set
// below, so that one send cannot fit at once.
char pattern[70000];

// Reads until count bytes came or the stream ended: whether they match the pattern.
bool
read_pattern(long fd, long count)
{
	long got = 0;
	while (got < count) {
		// One read may return any part of what is queued, so each piece is compared at its own
		// place in the pattern. The writer must send exactly count bytes: extra ones would be
		// taken and compared as well.
		const long n = sys_recv(fd, buffer, sizeof buffer, 0);
		if (n <= 0 || !bytes_equal(buffer, pattern + got, n))
			return false;
		got += n;
	}
	return true;
}

void
stream_flow_checks()
{
	// i * 7 alone repeats every 256 bytes; adding i >> 8 makes neighbouring blocks differ (byte 0
	// is 0, byte 256 is 1), so a lost or swapped block is noticed.
	for (long i = 0; i < long(sizeof pattern); i++)
		pattern[i] = char(i * 7 + (i >> 8));
	socket_pair s(SOCK_STREAM);
	(void)set_option(s.fd[0], SO_SNDBUF, 8192);
	const long first = sys_send(s.fd[0], pattern, sizeof pattern, MSG_DONTWAIT);
	check("a non-blocking send stops at the send buffer",
	      first > 0 && first < long(sizeof pattern));
	check_eq("then has no room", sys_send(s.fd[0], pattern, 1, MSG_DONTWAIT), -EAGAIN);
	check("the reader gets those bytes in order", read_pattern(s.fd[1], first));

	// This send blocks, so it returns only when the whole pattern is queued, which needs the
	// parent to read meanwhile.
	const long child = fork_child();
	if (child == 0)
		sys_exit_group(sys_send(s.fd[0], pattern, sizeof pattern, 0) == long(sizeof pattern)
				       ? 0 : 1);
	check("a blocked writer is woken by the reader until all is sent",
	      read_pattern(s.fd[1], sizeof pattern));
	// The wait must follow the reading: the child cannot exit while its send is blocked on a full
	// buffer.
	check_eq("the writer sent everything", wait_status(child), 0);
}

void
stream_boundary_checks()
{
	socket_pair s(SOCK_STREAM);
	// Set before the first send, so that both messages carry their writer's credentials.
	check_eq("SO_PASSCRED", set_option(s.fd[1], SO_PASSCRED, 1), 0);
	(void)sys_send(s.fd[0], "pp", 2, 0);
	const long child = fork_child();
	if (child == 0)
		sys_exit_group(sys_send(s.fd[0], "cc", 2, 0) == 2 ? 0 : 1);
	// Waiting here puts both messages in the queue before the read. Otherwise a result of 2 could
	// just mean that the second had not come yet.
	check_eq("the second writer wrote", wait_status(child), 0);
	received r = receive(s.fd[1], buffer, 100, 64);
	check("a read stops where the writer changes", r.result == 2 && buffer[0] == 'p');
	check("with the first writer's credentials", r.have_creds && r.creds.pid == sys_getpid());
	r = receive(s.fd[1], buffer, 100, 64);
	// The child has exited and been waited for, but the pid recorded with its bytes is still
	// reported.
	check("the next read has the other writer's bytes",
	      r.result == 2 && buffer[0] == 'c' && r.have_creds && r.creds.pid == child);

	socket_pair t(SOCK_STREAM);
	const int passed[] = {0};
	(void)send_with_fds(t.fd[0], "x", 1, passed, 1);
	(void)sys_send(t.fd[0], "yz", 2, 0);
	// All 3 bytes are queued and 100 are asked for, so a result of 1 shows that the descriptor
	// ended the read.
	r = receive(t.fd[1], buffer, 100, 64);
	check("a message with descriptors ends the read", r.result == 1 && r.fd_count == 1);
	close_all(r);
	check_eq("the rest follows", sys_recv(t.fd[1], buffer, 100, 0), 2);
}

void
credential_checks()
{
	const address name = abstract_address("messages-creds");
	const long r = unix_socket(SOCK_DGRAM), s = unix_socket(SOCK_DGRAM);
	(void)bind_to(r, name);
	(void)set_option(r, SO_PASSCRED, 1);
	(void)set_option(s, SO_PASSCRED, 1);
	check_eq("an unbound sender with SO_PASSCRED", sys_sendto(s, "c", 1, 0, &name.sun, name.len),
		 1);
	sockaddr_un own = {};
	int len = sizeof own;
	// The length 8 is 2 bytes of family, the leading NUL of an abstract name and 5 characters
	// chosen by the kernel.
	check("is bound automatically on its first send",
	      sys_getsockname(s, &own, &len) == 0 && len == 8 && own.sun_path[0] == 0);
	const received got = receive(r, buffer, 8, 64);
	check("the receiver gets the sender's pid and ids",
	      got.result == 1 && got.have_creds && got.creds.pid == sys_getpid() &&
		      got.creds.uid == 0 && got.creds.gid == 0);
	sys_close(r), sys_close(s);
}

void
seqpacket_checks()
{
	socket_pair q(SOCK_SEQPACKET);
	(void)sys_send(q.fd[0], "one", 3, 0);
	(void)sys_send(q.fd[0], "three", 5, 0);
	check_eq("sequenced packets keep boundaries", sys_recv(q.fd[1], buffer, 100, 0), 3);
	received r = receive(q.fd[1], buffer, 2, 0);
	check("and truncate", r.result == 2 && (r.flags & MSG_TRUNC));
	const address nobody = abstract_address("nobody");
	// No socket is bound to this name, so success means that the packet went to the connected
	// peer. The receive that follows empties the queue for the shutdown check.
	check_eq("a name in a sequenced send is ignored",
		 sys_sendto(q.fd[0], "n", 1, 0, &nobody.sun, nobody.len), 1);
	(void)sys_recv(q.fd[1], buffer, 100, 0);
	(void)sys_shutdown(q.fd[0], SHUT_WR);
	check_eq("after the peer's shutdown an empty queue reads 0",
		 sys_recv(q.fd[1], buffer, 100, 0), 0);
	const long lone = unix_socket(SOCK_SEQPACKET);
	check_eq("an unconnected sequenced socket", sys_send(lone, "x", 1, 0), -ENOTCONN);
	sys_close(lone);
}

void
datagram_peer_checks()
{
	const address a_name = abstract_address("messages-a");
	const long a = unix_socket(SOCK_DGRAM), b = unix_socket(SOCK_DGRAM);
	const long c = unix_socket(SOCK_DGRAM);
	(void)bind_to(a, a_name);
	(void)connect_to(a, abstract_address("messages-a"));	// a talks to itself
	// A connected datagram socket accepts messages from its peer alone, and a's peer is a itself.
	check_eq("a destination connected elsewhere", sys_sendto(b, "x", 1, 0, &a_name.sun,
								 a_name.len), -EPERM);
	check_eq("an unconnected send without a name", sys_send(c, "x", 1, 0), -ENOTCONN);
	(void)bind_to(b, abstract_address("messages-b"));
	(void)connect_to(c, abstract_address("messages-b"));
	sys_close(b);
	check_eq("the connected peer is gone", sys_send(c, "x", 1, 0), -ECONNREFUSED);
	// The flag is refused although c has no live peer any more, so this error takes precedence
	// over a missing destination.
	check_eq("stream calls on a datagram socket", sys_send(c, "x", 1, MSG_OOB), -EOPNOTSUPP);
	sys_close(a), sys_close(c);

	// x and y are connected to each other; a message from y waits in x's queue when x
	// connects to z instead.
	const long x = unix_socket(SOCK_DGRAM), y = unix_socket(SOCK_DGRAM);
	const long z = unix_socket(SOCK_DGRAM);
	(void)bind_to(x, abstract_address("messages-x"));
	(void)bind_to(y, abstract_address("messages-y"));
	(void)bind_to(z, abstract_address("messages-z"));
	(void)connect_to(x, abstract_address("messages-y"));
	(void)connect_to(y, abstract_address("messages-x"));
	(void)sys_send(y, "1", 1, 0);
	check_eq("reconnecting elsewhere", connect_to(x, abstract_address("messages-z")), 0);
	check_eq("drops the unread messages", sys_recv(x, buffer, 8, MSG_DONTWAIT), -EAGAIN);
	// SO_ERROR hands over the pending error as a positive number and clears it.
	check_eq("and resets the old peer that was connected back", option(y, SO_ERROR),
		 ECONNRESET);
	const address x_name = abstract_address("messages-x");
	(void)sys_sendto(z, "2", 1, 0, &x_name.sun, x_name.len);
	check_eq("reconnecting again", connect_to(x, abstract_address("messages-y")), 0);
	// z has sent to x but never connected to it, so x's leaving is no reset for z.
	check_eq("leaves an old peer that was not connected back alone", option(z, SO_ERROR), 0);
	sys_close(x), sys_close(y), sys_close(z);
}

void
broken_pipe_checks()
{
	// Signal n is bit n - 1 of the set, so SIGPIPE (13) is bit 12 of the first word.
	const user_sigset pipe_only = {{1u << (SIGPIPE - 1), 0, 0, 0}};
	// While blocked, SIGPIPE stays pending where rt_sigpending can see it, instead of ending the
	// program.
	user_sigset saved = {}, pending = {};
	(void)sys_rt_sigprocmask(SIG_BLOCK, &pipe_only, &saved, SIGSET_BYTES);
	{
		socket_pair s(SOCK_STREAM);
		sys_close(s.fd[1]);
		// The number may be reused after the close, so the pair must not hold on to it.
		s.fd[1] = -1;
		// This has to come before the plain send, whose SIGPIPE stays pending and would spoil the
		// check for none.
		check_eq("MSG_NOSIGNAL after the peer closed", sys_send(s.fd[0], "x", 1, MSG_NOSIGNAL),
			 -EPIPE);
		(void)sys_rt_sigpending(&pending, SIGSET_BYTES);
		check("raises no SIGPIPE", !(pending.sig[0] & (1u << (SIGPIPE - 1))));
		check_eq("a plain send", sys_send(s.fd[0], "x", 1, 0), -EPIPE);
		(void)sys_rt_sigpending(&pending, SIGSET_BYTES);
		check("raises SIGPIPE", pending.sig[0] & (1u << (SIGPIPE - 1)));
		check("poll shows the hang-up", poll_one(s.fd[0], POLLIN, 0) & POLLHUP);
	}
	siginfo info = {};
	// A zero timeout takes the pending SIGPIPE without waiting. It must be gone before the old
	// mask returns, or it would be delivered then and end the program.
	const timespec now = {0, 0};
	(void)sys_rt_sigtimedwait(&pipe_only, &info, &now, SIGSET_BYTES);
	(void)sys_rt_sigprocmask(SIG_SETMASK, &saved, 0, SIGSET_BYTES);
}

} // namespace

int
main()
{
	low_descriptors_fill();
	if (!mount_proc("/proc-af_unix_messages")) {
		check("mount proc", false);
		return check_summary();
	}
	datagram_size_checks();
	queue_limit_checks();
	truncation_and_peek_checks();
	stream_flow_checks();
	stream_boundary_checks();
	credential_checks();
	seqpacket_checks();
	datagram_peer_checks();
	broken_pipe_checks();
	unmount_proc();
	return check_summary();
}
