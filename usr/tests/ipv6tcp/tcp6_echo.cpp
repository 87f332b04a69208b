// The board side of the TCP-over-IPv6 host-peer tests (tests/system/ipv6/tcp6_peer.py):
//
//   tcp6_echo serve PORT V6ONLY COUNT   listens on [::]:PORT with IPV6_V6ONLY = V6ONLY and
//                                       accepts COUNT connections in turn; for each prints
//                                       "peer HEX PORT family F mss M" (getpeername, 32 hex
//                                       digits; TCP_MAXSEG) and echoes what it reads until
//                                       the peer's FIN
//   tcp6_echo connect HEX PORT SCOPE TEXT   connects to the address spelt as 32 hex digits
//                                       (SCOPE: the scope id, 0 for none), sends TEXT, shuts
//                                       its send side and prints "echo " and what came back
//
// Errors print as "error CALL -ERRNO".
#include <uapi/in.h>
#include <uapi/ipv6.h>
#include <uapi/sockaddr.h>
#include <uapi/socket.h>
#include <uapi/tcp.h>
#include <usr/inet_address.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/startup.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

char buffer[4096];

u16
net_port(long port)
{
	return u16(((port & 0xff) << 8) | ((port >> 8) & 0xff));
}

int
fail(const char *call, long err)
{
	print("error %s %ld\n", call, err);
	return 1;
}

void
print_peer(long fd)
{
	sockaddr_in6 peer = {};
	int len = sizeof(peer);
	const long err = sys_getpeername(fd, &peer, &len);
	if (err < 0) {
		(void)fail("getpeername", err);
		return;
	}
	print("peer ");
	for (u8 b : peer.sin6_addr)
		print("%02x", unsigned(b));
	int mss = 0;
	int mss_len = sizeof(mss);
	(void)sys_getsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &mss, &mss_len);
	print(" %u family %u mss %d\n", unsigned(net_port(peer.sin6_port)),
	      unsigned(peer.sin6_family), mss);
}

void
echo(long fd)
{
	for (;;) {
		const long n = sys_read(fd, buffer, sizeof buffer);
		if (n <= 0)
			break;
		for (long done = 0; done < n;) {
			const long w = sys_write(fd, buffer + done, n - done);
			if (w <= 0)
				return;
			done += w;
		}
	}
}

int
serve(long port, long v6only, long count)
{
	const long fd = sys_socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
	if (fd < 0)
		return fail("socket", fd);
	const int one = 1, only = int(v6only);
	(void)sys_setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
	long err = sys_setsockopt(fd, SOL_IPV6, IPV6_V6ONLY, &only, sizeof only);
	if (err < 0)
		return fail("setsockopt", err);
	sockaddr_in6 any = {};
	any.sin6_family = AF_INET6;
	any.sin6_port = net_port(port);
	if ((err = sys_bind(fd, &any, sizeof any)) < 0)
		return fail("bind", err);
	if ((err = sys_listen(fd, 8)) < 0)
		return fail("listen", err);
	print("listening\n");
	print_flush();
	for (long i = 0; i < count; i++) {
		const long c = sys_accept(fd, nullptr, nullptr);
		if (c < 0)
			return fail("accept", c);
		print_peer(c);
		print_flush();
		echo(c);
		(void)sys_close(c);
	}
	(void)sys_close(fd);
	return 0;
}

int
connect(const u8 *addr, long port, long scope, const char *text)
{
	const long fd = sys_socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
	if (fd < 0)
		return fail("socket", fd);
	sockaddr_in6 to = {};
	to.sin6_family = AF_INET6;
	to.sin6_port = net_port(port);
	to.sin6_scope_id = u32(scope);
	for (int i = 0; i < 16; i++)
		to.sin6_addr[i] = addr[i];
	long err = sys_connect(fd, &to, sizeof to);
	if (err < 0)
		return fail("connect", err);
	const long len = long(text_length(text));
	if ((err = sys_write(fd, text, len)) != len)
		return fail("write", err);
	(void)sys_shutdown(fd, SHUT_WR);
	long got = 0;
	for (long n; got < long(sizeof buffer) - 1 &&
		     (n = sys_read(fd, buffer + got, long(sizeof buffer) - 1 - got)) > 0;)
		got += n;
	buffer[got] = 0;
	print("echo %s\n", buffer);
	(void)sys_close(fd);
	return 0;
}

} // namespace

int
main()
{
	const int argc = startup_argc();
	char **argv = startup_argv();
	u8 addr[16];
	int status = 2;
	if (argc == 5 && text_equal(argv[1], "serve"))
		status = serve(text_decimal(argv[2]), text_decimal(argv[3]), text_decimal(argv[4]));
	else if (argc == 6 && text_equal(argv[1], "connect") && parse_hex_address(argv[2], addr))
		status = connect(addr, text_decimal(argv[3]), text_decimal(argv[4]), argv[5]);
	else
		print("usage: tcp6_echo serve PORT V6ONLY COUNT | connect HEX PORT SCOPE TEXT\n");
	print_flush();
	return status;
}
