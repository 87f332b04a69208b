// IPv6 multicast membership as a program sees it, on the interface of index IF (addresses
// are spelt as 32 hex digits; without arguments, as the test init runs it: the table on lo):
//   mc6_member table IF             the group options' refusals and limits and the filter
//                                   read-back; one line per case and the closing count
//                                   (the exit status is the failures)
//   mc6_member hold IF G [S...]     joins G (with sources: MCAST_JOIN_SOURCE_GROUP for
//                                   each), prints "joined", and leaves once /tmp/leave
//                                   exists ("left")
//   mc6_member many IF N            joins N groups ff0e::3:0 upwards, prints "joined", and
//                                   closes the socket once /tmp/leave exists ("left")
#include <uapi/errno.h>
#include <uapi/net/in.h>
#include <uapi/net/ipv6.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>
#include <usr/inet_address.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/startup.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

// This size, 128 bytes, sets the offsets below: after the 4-byte index the group fills bytes 4 to
// 131, and what follows it starts at 132.
constexpr unsigned SS = sizeof(sockaddr_storage);

struct addr6 {
	u8 b[16];
};

// ff0e::<hi>:<lo>, or 2001:db8::<lo> for a source.
addr6
group_of(u16 hi, u16 lo)
{
	// The bytes are in network order, high byte first: group_of(3, 0x0102) is ff0e::3:102.
	addr6 a = {};
	a.b[0] = 0xff;
	a.b[1] = 0x0e;
	a.b[12] = u8(hi >> 8);
	a.b[13] = u8(hi);
	a.b[14] = u8(lo >> 8);
	a.b[15] = u8(lo);
	return a;
}

addr6
source_of(u16 lo)
{
	// 2001:db8::/32 is the prefix reserved for documentation. These are unicast addresses, so
	// join_cases also uses one as an invalid group.
	addr6 a = {};
	a.b[0] = 0x20;
	a.b[1] = 0x01;
	a.b[2] = 0x0d;
	a.b[3] = 0xb8;
	a.b[14] = u8(lo >> 8);
	a.b[15] = u8(lo);
	return a;
}

long
udp6()
{
	return sys_socket(AF_INET6, SOCK_DGRAM, 0);
}

// Serves joining and leaving, chosen by name. len can be given apart from the struct's 20 bytes,
// so that a request one byte short can be sent.
long
mreq(long fd, int name, const addr6 &g, int ifindex, int len = sizeof(ipv6_mreq))
{
	ipv6_mreq m = {};
	__builtin_memcpy(m.ipv6mr_multiaddr, g.b, 16);
	m.ipv6mr_interface = u32(ifindex);
	return sys_setsockopt(fd, SOL_IPV6, name, &m, len);
}

// Writes a socket address by offsets: the family at 0, the IPv6 address at 8. Port, flow label,
// scope and the tail stay zero from the loop, so no stack bytes reach the kernel.
void
put_ss(u8 *field, const addr6 &a, u16 family = AF_INET6)
{
	for (unsigned i = 0; i < SS; i++)
		field[i] = 0;
	__builtin_memcpy(field, &family, 2);
	__builtin_memcpy(field + 8, a.b, 16);
}

long
group_req_option(long fd, int name, int ifindex, const addr6 &g, u16 family = AF_INET6)
{
	alignas(4) u8 req[132];
	__builtin_memcpy(req, &ifindex, 4);
	put_ss(req + 4, g, family);
	return sys_setsockopt(fd, SOL_IPV6, name, req, sizeof req);
}

// The index, the group at 4 and the source at 132 make 260 bytes. A smaller len cuts the request
// short without changing its contents.
long
source_req(long fd, int name, int ifindex, const addr6 &g, const addr6 &s, int len = 260)
{
	alignas(4) u8 req[260];
	__builtin_memcpy(req, &ifindex, 4);
	put_ss(req + 4, g);
	put_ss(req + 132, s);
	return sys_setsockopt(fd, SOL_IPV6, name, req, len);
}

// Holds 70 sources, more than the 64 a filter may have, so that a request over the limit can be
// sent at its full length.
alignas(4) u8 filter_buf[GROUP_FILTER_HEAD + 70 * SS];

// n goes into the header as given and len is passed separately, so a caller can make the two
// disagree. The sources are 2001:db8::1 upwards; n = 5 ends at ::5.
long
set_filter(long fd, int ifindex, const addr6 &g, u32 mode, u32 n, int len)
{
	__builtin_memcpy(filter_buf, &ifindex, 4);
	put_ss(filter_buf + 4, g);
	__builtin_memcpy(filter_buf + 132, &mode, 4);
	__builtin_memcpy(filter_buf + 136, &n, 4);
	for (u32 i = 0; i < n && i < 70; i++)
		put_ss(filter_buf + GROUP_FILTER_HEAD + SS * i, source_of(u16(i + 1)));
	return sys_setsockopt(fd, SOL_IPV6, MCAST_MSFILTER, filter_buf, len);
}

void
join_cases(int ifindex)
{
	const long fd = udp6();
	const addr6 g = group_of(1, 1);
	// The refused requests leave no membership behind, so the first valid join below still finds
	// the group free.
	check_eq("a unicast group", mreq(fd, IPV6_JOIN_GROUP, source_of(1), ifindex), -EINVAL);
	check_eq("a 19-byte request", mreq(fd, IPV6_JOIN_GROUP, g, ifindex, 19), -EINVAL);
	check_eq("IPV6_JOIN_GROUP", mreq(fd, IPV6_JOIN_GROUP, g, ifindex), 0);
	check_eq("the same group again", mreq(fd, IPV6_JOIN_GROUP, g, ifindex), -EADDRINUSE);
	check_eq("IPV6_LEAVE_GROUP", mreq(fd, IPV6_LEAVE_GROUP, g, ifindex), 0);
	check_eq("leaving it again", mreq(fd, IPV6_LEAVE_GROUP, g, ifindex), -EADDRNOTAVAIL);
	check_eq("an interface nobody has", mreq(fd, IPV6_JOIN_GROUP, g, 999), -ENODEV);
	check_eq("MCAST_JOIN_GROUP of family 2",
		 group_req_option(fd, MCAST_JOIN_GROUP, ifindex, g, AF_INET), -EADDRNOTAVAIL);
	check_eq("a 259-byte source request",
		 source_req(fd, MCAST_JOIN_SOURCE_GROUP, ifindex, g, source_of(1), 259), -EINVAL);
	// Without a TCP socket this one case is left out and the others still count.
	const long tcp = sys_socket(AF_INET6, SOCK_STREAM, 0);
	if (tcp >= 0) {
		check_eq("IPV6_JOIN_GROUP on TCP", mreq(tcp, IPV6_JOIN_GROUP, g, ifindex), -EPROTO);
		sys_close(tcp);
	}
	sys_close(fd);
}

void
source_cases(int ifindex)
{
	const addr6 g = group_of(1, 2);
	const long fd = udp6();
	check_eq("MCAST_JOIN_SOURCE_GROUP S1",
		 source_req(fd, MCAST_JOIN_SOURCE_GROUP, ifindex, g, source_of(1)), 0);
	check_eq("and S2", source_req(fd, MCAST_JOIN_SOURCE_GROUP, ifindex, g, source_of(2)), 0);
	check_eq("S2 twice", source_req(fd, MCAST_JOIN_SOURCE_GROUP, ifindex, g, source_of(2)),
		 -EADDRNOTAVAIL);
	// Joining by source made an include membership; blocking applies only to one that accepts
	// every source except those listed.
	check_eq("blocking on an include membership",
		 source_req(fd, MCAST_BLOCK_SOURCE, ifindex, g, source_of(3)), -EINVAL);
	check_eq("leaving S1", source_req(fd, MCAST_LEAVE_SOURCE_GROUP, ifindex, g, source_of(1)),
		 0);
	check_eq("leaving S2, the last",
		 source_req(fd, MCAST_LEAVE_SOURCE_GROUP, ifindex, g, source_of(2)), 0);
	// Removing the last source ended the membership itself, so there is nothing left to leave.
	check_eq("left the group with it", group_req_option(fd, MCAST_LEAVE_GROUP, ifindex, g),
		 -EADDRNOTAVAIL);
	check_eq("MCAST_JOIN_GROUP", group_req_option(fd, MCAST_JOIN_GROUP, ifindex, g), 0);
	// Keeps the first error and stops there, so one check covers 64 calls. The 65th source then
	// meets a full list.
	long last = 0;
	for (u16 i = 1; i <= 64 && !last; i++)
		last = source_req(fd, MCAST_BLOCK_SOURCE, ifindex, g, source_of(i));
	check_eq("64 blocked sources", last, 0);
	check_eq("the 65th", source_req(fd, MCAST_BLOCK_SOURCE, ifindex, g, source_of(65)),
		 -ENOBUFS);
	check_eq("unblocking one", source_req(fd, MCAST_UNBLOCK_SOURCE, ifindex, g, source_of(64)),
		 0);
	check_eq("unblocking it again",
		 source_req(fd, MCAST_UNBLOCK_SOURCE, ifindex, g, source_of(64)), -EADDRNOTAVAIL);
	sys_close(fd);
}

void
filter_cases(int ifindex)
{
	const addr6 g = group_of(1, 3);
	const long fd = udp6();
	check_eq("MCAST_MSFILTER before a join",
		 set_filter(fd, ifindex, g, 1, 2, int(GROUP_FILTER_HEAD + 2 * SS)), -EINVAL);
	check_eq("join", group_req_option(fd, MCAST_JOIN_GROUP, ifindex, g), 0);
	check_eq("139 bytes", set_filter(fd, ifindex, g, 1, 0, 139), -EINVAL);
	// The length covers 70 sources, so the refusal is due to the count of 65 and not to a short
	// buffer.
	check_eq("65 sources", set_filter(fd, ifindex, g, 1, 65, int(sizeof filter_buf)), -ENOBUFS);
	// The header claims 3 sources while the length has room for 2.
	check_eq("more sources than its length",
		 set_filter(fd, ifindex, g, 1, 3, int(GROUP_FILTER_HEAD + 2 * SS)), -EINVAL);
	check_eq("mode 2", set_filter(fd, ifindex, g, 2, 1, int(GROUP_FILTER_HEAD + SS)), -EINVAL);
	check_eq("include 5 sources",
		 set_filter(fd, ifindex, g, 1, 5, int(GROUP_FILTER_HEAD + 5 * SS)), 0);

	alignas(4) u8 gf[GROUP_FILTER_HEAD + 2 * SS] = {};
	__builtin_memcpy(gf, &ifindex, 4);
	put_ss(gf + 4, g);
	// On input the count field says how many sources fit. On return it holds the filter's full
	// count, 5 here, though only two were copied.
	const u32 room = 2;
	__builtin_memcpy(gf + 136, &room, 4);
	int len = sizeof gf;
	check_eq("read with room for 2",
		 sys_getsockopt(fd, SOL_IPV6, MCAST_MSFILTER, gf, &len), 0);
	check_eq("its length", len, int(GROUP_FILTER_HEAD + 2 * SS));
	u32 mode, count;
	__builtin_memcpy(&mode, gf + 132, 4);
	__builtin_memcpy(&count, gf + 136, 4);
	check_eq("its mode", long(mode), 1);
	check_eq("its source count", long(count), 5);
	// The second entry starts one storage size after the first, with its address 8 bytes in; it
	// must be 2001:db8::2.
	const addr6 s2 = source_of(2);
	u16 family;
	__builtin_memcpy(&family, gf + GROUP_FILTER_HEAD + SS, 2);
	bool same = family == AF_INET6;
	for (unsigned i = 0; i < 16; i++)
		same &= gf[GROUP_FILTER_HEAD + SS + 8 + i] == s2.b[i];
	check("its second source", same);
	// Set again before each read, as the call writes the returned length into it.
	len = 139;
	check_eq("a read in 139 bytes",
		 sys_getsockopt(fd, SOL_IPV6, MCAST_MSFILTER, gf, &len), -EINVAL);
	// An include filter with no sources accepts nothing, which amounts to leaving; the next read
	// therefore finds no membership.
	check_eq("include {} leaves", set_filter(fd, ifindex, g, 1, 0, int(GROUP_FILTER_HEAD)), 0);
	len = sizeof gf;
	check_eq("a read after it", sys_getsockopt(fd, SOL_IPV6, MCAST_MSFILTER, gf, &len),
		 -EADDRNOTAVAIL);
	sys_close(fd);
}

int
table(int ifindex)
{
	join_cases(ifindex);
	source_cases(ifindex);
	filter_cases(ifindex);
	return check_summary();
}

// Flushes first, so that whoever waits for "joined" sees it before this process starts polling.
void
wait_leave()
{
	print_flush();
	while (!path_exists("/tmp/leave"))
		sleep_ms(50);
}

int
hold(int ifindex, const addr6 &g, const addr6 *sources, int n)
{
	const long fd = udp6();
	long err = 0;
	if (!n)
		err = mreq(fd, IPV6_JOIN_GROUP, g, ifindex);
	// Stops at the first refusal, and the line printed next shows its errno; 0 means that every
	// join succeeded.
	for (int i = 0; i < n && !err; i++)
		err = source_req(fd, MCAST_JOIN_SOURCE_GROUP, ifindex, g, sources[i]);
	print("joined %ld\n", err);
	wait_leave();
	if (!n)
		err = mreq(fd, IPV6_LEAVE_GROUP, g, ifindex);
	// Tries every source even after a failure, so "left" shows the result of the last one only.
	for (int i = 0; i < n; i++)
		err = source_req(fd, MCAST_LEAVE_SOURCE_GROUP, ifindex, g, sources[i]);
	print("left %ld\n", err);
	print_flush();
	return 0;
}

int
many(int ifindex, long n)
{
	const long fd = udp6();
	long err = 0;
	// The low 16 bits of i number the groups, so up to 65536 of them are distinct; one more would
	// repeat ff0e::3:0.
	for (long i = 0; i < n && !err; i++)
		err = mreq(fd, IPV6_JOIN_GROUP, group_of(3, u16(i)), ifindex);
	print("joined %ld\n", err);
	wait_leave();
	// The groups are not left one by one: closing the socket drops all its memberships, and the
	// result of the close is printed.
	print("left %ld\n", sys_close(fd));
	print_flush();
	return 0;
}

} // namespace

int
main()
{
	const int argc = startup_argc();
	char **argv = startup_argv();
	// Interface 1 is the loopback.
	if (argc < 2)
		return table(1);
	if (argc == 3 && text_equal(argv[1], "table"))
		return table(int(text_decimal(argv[2])));
	if (argc == 4 && text_equal(argv[1], "many"))
		return many(int(text_decimal(argv[2])), text_decimal(argv[3]));
	addr6 g, sources[4];
	// At most 8 arguments keeps the sources within their array: 8 - 4 = 4. The index i - 4 below
	// relies on this.
	if (argc >= 4 && argc <= 8 && text_equal(argv[1], "hold") &&
	    parse_hex_address(argv[3], g.b)) {
		bool ok = true;
		for (int i = 4; i < argc; i++)
			ok &= parse_hex_address(argv[i], sources[i - 4].b);
		// A source that does not parse falls through to the usage text, before any socket is
		// opened.
		if (ok)
			return hold(int(text_decimal(argv[2])), g, sources, argc - 4);
	}
	print("usage: mc6_member table IF | hold IF G [S...] | many IF N\n");
	return 2;
}
