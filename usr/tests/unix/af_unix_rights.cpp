// Descriptors passed over UNIX sockets: 253 in one message and not 254, closed and
// duplicate descriptors, a control buffer too small for them (MSG_CTRUNC, the rest closed,
// counted in /proc/self/fd), peeking, the nesting limit, the per-user limit at the
// open-file limit, and the collector: sockets only their own queued messages keep alive
// leave /proc/net/unix after the next UNIX socket release, while one open member keeps
// the whole cycle.
#include <uapi/resource.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/user.h>

#include "unix_helpers.h"

using namespace usr;
using namespace unix_test;

namespace {

char buffer[64];
int many[256];

// Any UNIX socket release runs the collector while descriptors are in flight.
void
release_one_socket()
{
	sys_close(unix_socket(SOCK_DGRAM));
}

void
count_checks()
{
	socket_pair p(SOCK_DGRAM);
	const long before = open_descriptors();
	for (int &fd : many)
		fd = 0;
	check_eq("253 descriptors in one message", send_with_fds(p.fd[0], "m", 1, many, 253), 1);
	check_eq("254 are refused", send_with_fds(p.fd[0], "m", 1, many, 254), -EINVAL);
	received r = receive(p.fd[1], buffer, sizeof buffer, cmsg_space(253 * 4));
	check("all 253 arrive as new descriptors", r.result == 1 && r.fd_count == 253);
	check_eq("and are open", open_descriptors(), before + 253);
	close_all(r);

	const int closed[] = {0, 250};
	check_eq("a closed descriptor", send_with_fds(p.fd[0], "m", 1, closed, 2), -EBADF);
	check_eq("refuses the whole message", sys_recv(p.fd[1], buffer, 1, MSG_DONTWAIT), -EAGAIN);

	check_eq("ten descriptors", send_with_fds(p.fd[0], "m", 1, many, 10), 1);
	r = receive(p.fd[1], buffer, sizeof buffer, cmsg_space(3 * 4));
	check("into room for three: MSG_CTRUNC", r.result == 1 && (r.flags & MSG_CTRUNC));
	check_eq("three installed", r.fd_count, 3);
	check_eq("the other seven closed", open_descriptors(), before + 3);
	close_all(r);

	(void)send_with_fds(p.fd[0], "m", 1, many, 4);
	r = receive(p.fd[1], buffer, sizeof buffer, 0);
	check("no control buffer: MSG_CTRUNC", r.result == 1 && (r.flags & MSG_CTRUNC));
	check_eq("and none installed", open_descriptors(), before);

	(void)send_with_fds(p.fd[0], "m", 1, many, 2);
	r = receive(p.fd[1], buffer, sizeof buffer, cmsg_space(8), MSG_PEEK);
	check("a peek gets descriptors of its own", r.result == 1 && r.fd_count == 2);
	close_all(r);
	r = receive(p.fd[1], buffer, sizeof buffer, cmsg_space(8));
	check("and the receive gets them again", r.result == 1 && r.fd_count == 2);
	close_all(r);
	check_eq("nothing leaked", open_descriptors(), before);
}

void
collector_checks()
{
	const address self = abstract_address("rights-self");
	long a = unix_socket(SOCK_DGRAM);
	(void)bind_to(a, self);
	const int own[] = {int(a)};
	(void)sys_connect(a, &self.sun, self.len);
	check_eq("a socket sends itself to itself", send_with_fds(a, "s", 1, own, 1), 1);
	sys_close(a);
	check("closed, it is kept by its own message", listed("@rights-self"));
	release_one_socket();
	check("the next release collects it", !listed("@rights-self"));

	static const bool keep_cases[] = {true, false};
	for (const bool keep_one : keep_cases) {
		a = unix_socket(SOCK_DGRAM);
		long b = unix_socket(SOCK_DGRAM);
		(void)bind_to(a, abstract_address("rights-a"));
		(void)bind_to(b, abstract_address("rights-b"));
		(void)connect_to(a, abstract_address("rights-b"));
		(void)connect_to(b, abstract_address("rights-a"));
		const int fa[] = {int(a)}, fb[] = {int(b)};
		(void)send_with_fds(a, "a", 1, fa, 1);	// a's file waits in b's queue
		(void)send_with_fds(b, "b", 1, fb, 1);	// and b's in a's
		const long kept = keep_one ? sys_dup(a) : -1;
		sys_close(a), sys_close(b);
		release_one_socket();
		if (keep_one) {
			check("an open member keeps the cycle",
			      listed("@rights-a") && listed("@rights-b"));
			sys_close(kept);
			release_one_socket();
			check("until it is closed too", !listed("@rights-a") && !listed("@rights-b"));
		} else {
			check("a cycle of two is collected", !listed("@rights-a") && !listed("@rights-b"));
		}
	}

	// A listener passed back over its own pending connection.
	const address name = abstract_address("rights-listener");
	const long l = unix_socket(SOCK_STREAM);
	(void)bind_to(l, name);
	(void)sys_listen(l, 4);
	const long c = unix_socket(SOCK_STREAM);
	(void)connect_to(c, name);
	const int fl[] = {int(l)};
	check_eq("a listener sent over its pending connection", send_with_fds(c, "l", 1, fl, 1), 1);
	sys_close(l);
	sys_close(c);
	release_one_socket();
	check("is found through the connection and collected", !listed("@rights-listener"));
}

// Above 16000 references in flight a send collects before it goes, with no release.
void
forced_collection_checks()
{
	const address self = abstract_address("rights-forced");
	const long a = unix_socket(SOCK_DGRAM);
	(void)bind_to(a, self);
	(void)connect_to(a, self);
	const int own[] = {int(a)};
	(void)send_with_fds(a, "s", 1, own, 1);
	sys_close(a);
	socket_pair p(SOCK_DGRAM);
	// The sending end receives nothing, so its depth stays 0 however often it is passed.
	for (int &fd : many)
		fd = p.fd[0];
	int sent = 0;
	while (sent < 64 && send_with_fds(p.fd[0], "f", 1, many, 253) == 1)
		sent++;
	check_eq("64 messages of 253 references", sent, 64);
	check("the garbage waits while 16000 or fewer were in flight at each send",
	      listed("@rights-forced"));
	check_eq("one more send", sys_send(p.fd[0], "x", 1, 0), 1);
	check("collects it first", !listed("@rights-forced"));
}

void
depth_checks()
{
	int pairs[6][2];
	for (auto &p : pairs)
		(void)sys_socketpair(AF_UNIX, SOCK_DGRAM, 0, p);
	// Pair k carries the receiving end of pair k - 1, one level deeper each time.
	long result[6] = {};
	for (int k = 1; k < 6; k++) {
		const int fd[] = {pairs[k - 1][1]};
		result[k] = send_with_fds(pairs[k][0], "d", 1, fd, 1);
	}
	check("depths 1 to 4 pass", result[1] == 1 && result[2] == 1 && result[3] == 1 &&
				    result[4] == 1);
	check_eq("a socket of depth 4 passes (its receiver is at 5)", result[5], 1);
	socket_pair last(SOCK_DGRAM);
	const int deepest[] = {pairs[5][1]};
	check_eq("a socket of depth 5 does not", send_with_fds(last.fd[0], "d", 1, deepest, 1),
		 -ETOOMANYREFS);
	for (auto &p : pairs)
		sys_close(p[0]), sys_close(p[1]);
	release_one_socket();
}

int
user_limit_body()
{
	const rlimit eight = {8, 8};
	if (sys_setrlimit(RLIMIT_NOFILE, &eight))
		return 2;
	int fd[2];
	if (sys_socketpair(AF_UNIX, SOCK_DGRAM, 0, fd))
		return 3;
	const int f = int(sys_open("/", O_RDONLY, 0));
	const int eight_files[] = {f, f, f, f, f, f, f, f};
	if (send_with_fds(fd[0], "u", 1, eight_files, 8) != 1)
		return 4;
	// Eight in flight is not more than the limit: one more message still goes.
	if (send_with_fds(fd[0], "u", 1, eight_files, 1) != 1)
		return 5;
	if (send_with_fds(fd[0], "u", 1, eight_files, 1) != -ETOOMANYREFS)
		return 6;
	char byte;
	(void)sys_recv(fd[1], &byte, 1, 0);
	if (send_with_fds(fd[0], "u", 1, eight_files, 1) != 1)
		return 7;
	return 0;
}

void
user_limit_checks()
{
	check_eq("an ordinary user passes up to the open-file limit in flight",
		 as_ordinary_user(user_limit_body), 0);
	release_one_socket();
}

} // namespace

int
main()
{
	low_descriptors_fill();
	if (!mount_proc("/proc-af_unix_rights")) {
		check("mount proc", false);
		return check_summary();
	}
	count_checks();
	collector_checks();
	forced_collection_checks();
	depth_checks();
	user_limit_checks();
	unmount_proc();
	return check_summary();
}
