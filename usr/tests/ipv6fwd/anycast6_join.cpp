// The board side of the anycast checks (tests/system/ipv6/fwd6_peer.py):
//
//   anycast6_join errors ONLINK OFFLINK LOCAL   one line "row NAME RESULT" per refusal of
//                                               IPV6_JOIN_ANYCAST and IPV6_LEAVE_ANYCAST
//   anycast6_join hold HEX IFINDEX MS           joins HEX on IFINDEX, prints "joined R",
//                                               keeps the join for MS ms, leaves, prints
//                                               "left R"
//
// Addresses are spelt as 32 hex digits. Results are 0 or the negative error number.
#include <uapi/net/in.h>
#include <uapi/net/ipv6.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>
#include <usr/inet_address.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/startup.h>
#include <usr/syscalls.h>
#include <usr/text.h>
#include <usr/user.h>

using namespace kernel;
using namespace usr;

namespace {

long
anycast(long fd, int option, const in6_addr &addr, int ifindex)
{
	ipv6_mreq mreq = {};
	__builtin_memcpy(mreq.ipv6mr_multiaddr, &addr, 16);
	mreq.ipv6mr_interface = u32(ifindex);
	return sys_setsockopt(fd, SOL_IPV6, option, &mreq, sizeof(mreq));
}

in6_addr onlink;

// As an ordinary user, without the administration capability: the join's result, negated
// into the exit status.
int
unprivileged_join()
{
	const long fd = sys_socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
	const long got = anycast(fd, IPV6_JOIN_ANYCAST, onlink, 0);
	return int(-got);
}

int
errors(const in6_addr &offlink, const in6_addr &local)
{
	const long fd = sys_socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
	if (fd < 0) {
		print("error socket %ld\n", fd);
		return 1;
	}
	in6_addr group = {};
	group.s6_addr[0] = 0xff;
	group.s6_addr[1] = 0x02;
	group.s6_addr[15] = 1;
	print("row unprivileged %ld\n", -as_ordinary_user(unprivileged_join));
	print("row multicast %ld\n", anycast(fd, IPV6_JOIN_ANYCAST, group, 0));
	print("row local %ld\n", anycast(fd, IPV6_JOIN_ANYCAST, local, 0));
	print("row offlink %ld\n", anycast(fd, IPV6_JOIN_ANYCAST, offlink, 0));
	print("row nodevice %ld\n", anycast(fd, IPV6_JOIN_ANYCAST, onlink, 9999));
	print("row short %ld\n", sys_setsockopt(fd, SOL_IPV6, IPV6_JOIN_ANYCAST, &onlink, 16));
	print("row notjoined %ld\n", anycast(fd, IPV6_LEAVE_ANYCAST, onlink, 0));
	print("row join %ld\n", anycast(fd, IPV6_JOIN_ANYCAST, onlink, 0));
	print("row leave %ld\n", anycast(fd, IPV6_LEAVE_ANYCAST, onlink, 0));
	print("row again %ld\n", anycast(fd, IPV6_LEAVE_ANYCAST, onlink, 0));
	(void)sys_close(fd);
	return 0;
}

int
hold(const in6_addr &addr, int ifindex, long ms)
{
	const long fd = sys_socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
	print("joined %ld\n", anycast(fd, IPV6_JOIN_ANYCAST, addr, ifindex));
	print_flush();
	sleep_ms(ms);
	print("left %ld\n", anycast(fd, IPV6_LEAVE_ANYCAST, addr, ifindex));
	(void)sys_close(fd);
	return 0;
}

} // namespace

int
main()
{
	const int argc = startup_argc();
	char **argv = startup_argv();
	in6_addr a, b;
	int status = 2;
	if (argc == 5 && text_equal(argv[1], "errors") &&
	    parse_hex_address(argv[2], onlink.s6_addr) && parse_hex_address(argv[3], a.s6_addr) &&
	    parse_hex_address(argv[4], b.s6_addr))
		status = errors(a, b);
	else if (argc == 5 && text_equal(argv[1], "hold") && parse_hex_address(argv[2], a.s6_addr))
		status = hold(a, int(text_decimal(argv[3])), text_decimal(argv[4]));
	else
		print("usage: anycast6_join errors ONLINK OFFLINK LOCAL | hold HEX IFINDEX MS\n");
	print_flush();
	return status;
}
