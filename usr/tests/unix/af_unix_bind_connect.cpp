// UNIX socket names and connections as a program sees them: the address lengths bind
// takes, file-system, abstract and automatic names, what connect says for every kind of
// wrong destination, the listener's backlog (one past its limit, then EAGAIN or a sleep
// that accept ends), the names getsockname and getpeername report, what clients of a
// closed listener see, and /proc/net/unix. The name sorts first among the programs so that
// its automatic name is the system's first.
#include <uapi/net/sockaddr.h>
#include <uapi/net/sockios.h>
#include <uapi/fs/stat.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>

#include "unix_helpers.h"

using namespace usr;
using namespace unix_test;

namespace {

void
automatic_name_checks()
{
	const long s = unix_socket(SOCK_DGRAM);
	sockaddr_un family_only = {};
	family_only.sun_family = AF_UNIX;
	check_eq("bind with only the family", sys_bind(s, &family_only, 2), 0);
	sockaddr_un got = {};
	int len = sizeof got;
	check_eq("getsockname", sys_getsockname(s, &got, &len), 0);
	check_eq("an automatic name is 8 bytes", len, 8);
	check("the first automatic name is NUL 00001",
	      got.sun_path[0] == 0 && bytes_equal(got.sun_path + 1, "00001", 5));
	check("and /proc/net/unix shows it as @00001", listed("@00001"));
	check_eq("a bound socket does not bind again", sys_bind(s, &family_only, 2), 0);
	sys_close(s);
	check("a closed socket leaves /proc/net/unix", !listed("@00001"));
}

void
bind_length_checks()
{
	address longest;
	longest.sun.sun_family = AF_UNIX;
	for (unsigned i = 0; i < UNIX_PATH_MAX; i++)
		longest.sun.sun_path[i] = 'p';
	longest.len = 110;
	const long s = unix_socket(SOCK_STREAM);
	check_eq("110 bytes: a 108-byte path without NUL", bind_to(s, longest), 0);
	sockaddr_un got[2] = {};
	int len = sizeof got;
	check_eq("getsockname of it", sys_getsockname(s, got, &len), 0);
	check_eq("its stored length has the NUL", len, 111);
	sys_close(s);
	static const struct {
		const char *name;
		int len;
	} refused[] = {{"111 bytes", 111}, {"1 byte", 1}, {"0 bytes", 0}, {"-1 bytes", -1}};
	for (const auto &c : refused) {
		const long t = unix_socket(SOCK_STREAM);
		check_eq(c.name, sys_bind(t, &longest.sun, c.len), -EINVAL);
		sys_close(t);
	}
	address wrong_family = path_address("x");
	wrong_family.sun.sun_family = AF_INET;
	const long t = unix_socket(SOCK_STREAM);
	check_eq("another family", bind_to(t, wrong_family), -EINVAL);
	sys_close(t);
}

void
name_space_checks()
{
	const address name = abstract_address("names-shared");
	const long a = unix_socket(SOCK_STREAM), b = unix_socket(SOCK_STREAM);
	const long d = unix_socket(SOCK_DGRAM);
	check_eq("an abstract name", bind_to(a, name), 0);
	check_eq("the same name, same type", bind_to(b, name), -EADDRINUSE);
	check_eq("the same name for a datagram socket", bind_to(d, name), 0);
	check_eq("a bound socket cannot bind again", bind_to(a, abstract_address("other")),
		 -EINVAL);
	check("/proc/net/unix shows abstract names with @", listed("@names-shared"));
	sys_close(a), sys_close(b), sys_close(d);

	sys_close(sys_open("plain", O_CREAT | O_WRONLY, 0644));
	const long e = unix_socket(SOCK_STREAM);
	check_eq("binding over an existing file", bind_to(e, path_address("plain")), -EADDRINUSE);
	check_eq("then a fresh path", bind_to(e, path_address("sock-e")), 0);
	check_eq("the already bound check comes first", bind_to(e, path_address("plain")), -EINVAL);
	user_stat64 st = {};
	check("bind made a socket node", sys_stat64("sock-e", &st) == 0 && (st.mode & 0xf000) == 0xc000);
	sys_close(e);
	check("the node outlives its socket", path_exists("sock-e"));
	const long f = unix_socket(SOCK_STREAM);
	check_eq("and a stale node still blocks the name", bind_to(f, path_address("sock-e")),
		 -EADDRINUSE);
	sys_close(f);
}

void
connect_refusal_checks()
{
	const long dgram = unix_socket(SOCK_DGRAM), quiet = unix_socket(SOCK_STREAM);
	(void)bind_to(dgram, path_address("dgram-node"));
	(void)bind_to(quiet, path_address("quiet-node"));
	static const struct {
		const char *name;
		const char *path;
		long want;
	} cases[] = {
		{"connect to a missing path", "missing", -ENOENT},
		{"connect to a regular file", "plain", -ECONNREFUSED},
		{"connect to a stale node", "sock-e", -ECONNREFUSED},
		{"connect to a bound socket that does not listen", "quiet-node", -ECONNREFUSED},
		{"connect to a datagram socket's name", "dgram-node", -EPROTOTYPE},
	};
	for (const auto &c : cases) {
		const long s = unix_socket(SOCK_STREAM);
		check_eq(c.name, connect_to(s, path_address(c.path)), c.want);
		sys_close(s);
	}
	const long s = unix_socket(SOCK_STREAM);
	check_eq("connect to an abstract name nobody holds",
		 connect_to(s, abstract_address("nobody")), -ECONNREFUSED);
	check_eq("listen on an unbound socket", sys_listen(s, 1), -EINVAL);
	check_eq("listen on a datagram socket", sys_listen(dgram, 1), -EOPNOTSUPP);
	check_eq("accept on a socket that does not listen", sys_accept(quiet, 0, 0), -EINVAL);
	sys_close(s), sys_close(dgram), sys_close(quiet);
}

void
backlog_checks()
{
	const address name = path_address("listener");
	const long l = unix_socket(SOCK_STREAM);
	(void)bind_to(l, name);
	check_eq("listen with backlog 0", sys_listen(l, 0), 0);
	check("/proc/net/unix flags a listener", text_find(proc_net_unix(), "00010000 0002 01 ") != nullptr);
	int inq = 0;
	check_eq("SIOCINQ on a listener", sys_ioctl(l, SIOCINQ, &inq), -EINVAL);
	const long c1 = unix_socket(SOCK_STREAM);
	check_eq("the first connection fits a backlog of 0", connect_to(c1, name), 0);
	const long c2 = unix_socket(SOCK_STREAM | SOCK_NONBLOCK);
	check_eq("the second waits: EAGAIN without blocking", connect_to(c2, name), -EAGAIN);
	sys_close(c2);

	const long child = fork_child();
	if (child == 0) {
		const long c3 = unix_socket(SOCK_STREAM);
		const long r = connect_to(c3, name);
		const char byte = 'c';
		sys_exit_group(r == 0 && sys_write(c3, &byte, 1) == 1 ? 0 : 1);
	}
	sleep_ms(20);
	const long a1 = sys_accept(l, 0, 0);
	check("accept takes the first", a1 >= 0);
	const long a2 = sys_accept(l, 0, 0);
	check("the blocked connector got in once accept made room", a2 >= 0);
	char byte = 0;
	check("and its byte arrived", sys_read(a2, &byte, 1) == 1 && byte == 'c');
	check_eq("the connector exited cleanly", wait_status(child), 0);
	sockaddr_un peer = {};
	int len = sizeof peer;
	check_eq("getpeername of an accepted socket", sys_getpeername(a1, &peer, &len), 0);
	check_eq("an unbound client has a 2-byte name", len, 2);
	len = sizeof peer;
	check_eq("getsockname of it", sys_getsockname(a1, &peer, &len), 0);
	check("is the listener's name", len == name.len && bytes_equal(peer.sun_path, "listener", 9));
	len = sizeof peer;
	check_eq("getpeername of an unconnected socket", sys_getpeername(l, &peer, &len), -ENOTCONN);
	check_eq("connecting a connected socket again", connect_to(c1, name), -EISCONN);
	sys_close(a1), sys_close(a2), sys_close(c1), sys_close(l);
}

void
closed_listener_checks()
{
	const address name = abstract_address("names-closing");
	const long l = unix_socket(SOCK_STREAM);
	(void)bind_to(l, name);
	(void)sys_listen(l, 5);
	const long c = unix_socket(SOCK_STREAM);
	check_eq("connect to a listener", connect_to(c, name), 0);
	sys_close(l);
	char byte;
	check_eq("a pending client of a closed listener is reset", sys_read(c, &byte, 1),
		 -ECONNRESET);
	check_eq("then reads end of file", sys_read(c, &byte, 1), 0);
	sys_close(c);
}

} // namespace

int
main()
{
	low_descriptors_fill();
	if (!mount_proc("/proc-af_unix_bind_connect")) {
		check("mount proc", false);
		return check_summary();
	}
	automatic_name_checks();
	if (!enter_fixture_dir("/unix-names-")) {
		check("fixture directory", false);
		return check_summary();
	}
	bind_length_checks();
	name_space_checks();
	connect_refusal_checks();
	backlog_checks();
	closed_listener_checks();
	unmount_proc();
	return check_summary();
}
