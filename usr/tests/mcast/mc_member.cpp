// Multicast membership as a program sees it, on the interface with address ADDR (without
// arguments, as the test init runs it: the table on lo, 127.0.0.1):
//   mc_member table ADDR            the membership options' refusals and limits, the filter
//                                   read-back and the leave that dropping the last
//                                   included source makes; one line per case and the
//                                   closing count (the exit status is the failures)
//   mc_member hold ADDR G           joins G, prints "joined", and leaves once /tmp/leave
//                                   exists ("left")
//   mc_member filters ADDR G PORT S1 S2 S3
//                                   socket 1 includes only S1, socket 2 excludes S2 (both
//                                   on G:PORT), socket 3 (IP_MULTICAST_ALL off, same port)
//                                   includes S1 and S3 on the next group G+1; prints the
//                                   five results after "ready", then every datagram as
//                                   "sN from SOURCE PAYLOAD" until /tmp/stop exists
#include <uapi/errno.h>
#include <uapi/net/in.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>
#include <uapi/time.h>
#include <usr/check.h>
#include <usr/inet_address.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/startup.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

// Exercises multicast membership through raw socket option calls and reports what the kernel
// answers. Small wrappers lay out one request each and hand back the call's result, zero or a
// negative errno value, which the case functions compare with the expected one. The table path
// first looks up the interface index, because the MCAST_* requests name the device by index while
// the IP_* ones name it by address. Each group of cases opens its own sockets, but within a socket
// the cases build on the state left by earlier ones, so their order matters. The hold and filters
// modes instead print results for an outside observer and poll for marker files.
u32
host_ipv4(u32 a, u32 b, u32 c, u32 d)
{
	return a | b << 8 | c << 16 | d << 24;
}

long
udp_socket()
{
	return sys_socket(AF_INET, SOCK_DGRAM, 0);
}

// The default length of 8 sends only the group and the interface address and cuts off the trailing
// index, so the address picks the device. Callers pass another length to test the size check.
long
membership(long fd, int name, u32 group, u32 address, int len = 8)
{
	ip_mreqn m = {group, address, 0};
	return sys_setsockopt(fd, SOL_IP, name, &m, len);
}

long
source_option(long fd, int name, u32 group, u32 address, u32 source)
{
	const u32 req[3] = {group, address, source};
	return sys_setsockopt(fd, SOL_IP, name, req, sizeof req);
}

// The field must have room for a whole sockaddr_storage, since all of it is cleared before the
// shorter IPv4 address goes in. The family is set separately so that a case can send an IPv4
// address labelled as something else.
void
put_sockaddr(u8 *field, u16 family, u32 address)
{
	for (unsigned i = 0; i < sizeof(sockaddr_storage); i++)
		field[i] = 0;
	sockaddr_in sin = inet_address(address, 0);
	sin.sin_family = family;
	__builtin_memcpy(field, &sin, sizeof sin);
}

long
group_option(long fd, int name, int ifindex, u32 group, u16 family = AF_INET)
{
	// 132 bytes are the 4-byte interface index followed directly by a 128-byte address field,
	// without padding between them.
	alignas(4) u8 req[132];
	__builtin_memcpy(req, &ifindex, 4);
	put_sockaddr(req + 4, family, group);
	return sys_setsockopt(fd, SOL_IP, name, req, sizeof req);
}

long
group_source_option(long fd, int name, int ifindex, u32 group, u32 source,
		    u16 source_family = AF_INET)
{
	// Here two address fields follow the index: the group at byte 4 and the source at byte 132,
	// which makes 4 + 128 + 128 = 260.
	alignas(4) u8 req[260];
	__builtin_memcpy(req, &ifindex, 4);
	put_sockaddr(req + 4, AF_INET, group);
	put_sockaddr(req + 132, source_family, source);
	return sys_setsockopt(fd, SOL_IP, name, req, sizeof req);
}

// Count and length are independent so that a request can claim more sources than it carries: the
// head takes 16 bytes, so a length of 24 holds two sources whatever count says. The buffer ends
// after 16 sources, so len must stay within 80 bytes.
long
set_msfilter(long fd, u32 group, u32 address, u32 mode, u32 count, const u32 *sources, int len)
{
	u32 buf[4 + 16] = {group, address, mode, count};
	for (u32 i = 0; i < count && i < 16; i++)
		buf[4 + i] = sources[i];
	return sys_setsockopt(fd, SOL_IP, IP_MSFILTER, buf, len);
}

// The interface index of the device with that address, through its membership: 0 on failure.
int
index_of(u32 address, u32 group)
{
	const long fd = udp_socket();
	if (membership(fd, IP_ADD_MEMBERSHIP, group, address) < 0)
		return 0;
	alignas(4) u8 req[GROUP_FILTER_HEAD] = {};
	int index = 0;
	// Reading the filter back succeeds only for the interface that holds the membership, so the
	// first index that answers is the device's. Indexes 1 to 15 are tried; a device with a higher
	// one yields 0.
	for (int candidate = 1; candidate < 16 && !index; candidate++) {
		__builtin_memcpy(req, &candidate, 4);
		put_sockaddr(req + 4, AF_INET, group);
		// The call writes the answer's length back here, so it is set afresh for each candidate.
		int len = sizeof req;
		if (sys_getsockopt(fd, SOL_IP, MCAST_MSFILTER, req, &len) == 0)
			index = candidate;
	}
	sys_close(fd);
	return index;
}

void
limit_cases(u32 address)
{
	const long fd = udp_socket();
	check_eq("a unicast group", membership(fd, IP_ADD_MEMBERSHIP, host_ipv4(192, 0, 2, 9),
					       address), -EINVAL);
	check_eq("a 7-byte request", membership(fd, IP_ADD_MEMBERSHIP, host_ipv4(239, 9, 0, 1),
						address, 7), -EINVAL);
	// The loop ends at the first failure, so the check sees that error and not the result of a
	// later join.
	long last = 0;
	for (u32 i = 1; i <= 20 && !last; i++)
		last = membership(fd, IP_ADD_MEMBERSHIP, host_ipv4(239, 9, 0, i), address);
	check_eq("20 memberships", last, 0);
	// The socket is already at its limit here, so this also shows that a duplicate is recognised
	// before the limit is applied.
	check_eq("the same group again", membership(fd, IP_ADD_MEMBERSHIP,
						    host_ipv4(239, 9, 0, 1), address), -EADDRINUSE);
	check_eq("the 21st", membership(fd, IP_ADD_MEMBERSHIP, host_ipv4(239, 9, 0, 21), address),
		 -ENOBUFS);
	check_eq("a leave", membership(fd, IP_DROP_MEMBERSHIP, host_ipv4(239, 9, 0, 20), address),
		 0);
	check_eq("the 21st after it", membership(fd, IP_ADD_MEMBERSHIP, host_ipv4(239, 9, 0, 21),
						 address), 0);
	check_eq("leaving a group not joined", membership(fd, IP_DROP_MEMBERSHIP,
							  host_ipv4(239, 9, 0, 20), address),
		 -EADDRNOTAVAIL);
	sys_close(fd);

	// This request goes out at full size with a zero address, so the index 999 is what selects the
	// interface.
	ip_mreqn nowhere = {host_ipv4(239, 9, 1, 1), 0, 999};
	const long fd2 = udp_socket();
	check_eq("an interface index nobody has",
		 sys_setsockopt(fd2, SOL_IP, IP_ADD_MEMBERSHIP, &nowhere, sizeof nowhere), -ENODEV);
	const long tcp = sys_socket(AF_INET, SOCK_STREAM, 0);
	check_eq("IP_ADD_MEMBERSHIP on TCP", membership(tcp, IP_ADD_MEMBERSHIP,
							host_ipv4(239, 9, 1, 1), address), -EPROTO);
	sys_close(tcp);
	sys_close(fd2);
}

void
source_cases(u32 address, int ifindex)
{
	const u32 group = host_ipv4(239, 9, 2, 1);
	const long fd = udp_socket();
	long last = 0;
	for (u32 i = 1; i <= 10 && !last; i++)
		last = source_option(fd, IP_ADD_SOURCE_MEMBERSHIP, group, address,
				     host_ipv4(10, 0, 0, i));
	check_eq("10 sources", last, 0);
	check_eq("the 11th", source_option(fd, IP_ADD_SOURCE_MEMBERSHIP, group, address,
					  host_ipv4(10, 0, 0, 11)), -ENOBUFS);
	// Joining through a source made this an include membership, while blocking belongs to exclude
	// ones, hence the refusal.
	check_eq("blocking on an include membership", source_option(fd, IP_BLOCK_SOURCE, group,
								  address, host_ipv4(10, 0, 1, 1)),
		 -EINVAL);
	check_eq("dropping a source not listed",
		 source_option(fd, IP_DROP_SOURCE_MEMBERSHIP, group, address,
			       host_ipv4(10, 0, 1, 1)), -EADDRNOTAVAIL);
	check_eq("a 13-byte source request", sys_setsockopt(fd, SOL_IP, IP_BLOCK_SOURCE,
							    "0123456789abc", 13), -EINVAL);
	sys_close(fd);

	const long once = udp_socket();
	const u32 g2 = host_ipv4(239, 9, 2, 2);
	check_eq("one included source", source_option(once, IP_ADD_SOURCE_MEMBERSHIP, g2, address,
						      host_ipv4(10, 0, 0, 1)), 0);
	check_eq("a source twice", source_option(once, IP_ADD_SOURCE_MEMBERSHIP, g2, address,
						 host_ipv4(10, 0, 0, 1)), 0 - EADDRNOTAVAIL);
	check_eq("dropping it", source_option(once, IP_DROP_SOURCE_MEMBERSHIP, g2, address,
					      host_ipv4(10, 0, 0, 1)), 0);
	// An include list that becomes empty ends the membership, so an explicit leave finds nothing
	// to drop.
	check_eq("left the group with it", membership(once, IP_DROP_MEMBERSHIP, g2, address),
		 -EADDRNOTAVAIL);
	check_eq("a block before any join", source_option(once, IP_BLOCK_SOURCE, g2, address,
							  host_ipv4(10, 0, 0, 1)), -EINVAL);
	check_eq("join, then block", membership(once, IP_ADD_MEMBERSHIP, g2, address) |
		 source_option(once, IP_BLOCK_SOURCE, g2, address, host_ipv4(10, 0, 0, 1)), 0);
	check_eq("unblocking the only source", source_option(once, IP_UNBLOCK_SOURCE, g2, address,
							     host_ipv4(10, 0, 0, 1)), 0);
	// In contrast to the include case, an empty exclude list means every source is accepted, so
	// the membership is still there to be dropped.
	check_eq("the exclude membership stays", membership(once, IP_DROP_MEMBERSHIP, g2, address),
		 0);
	sys_close(once);

	const long gs = udp_socket();
	// Only the family differs from a valid request. A wrong family in the group and one in the
	// source give different errors, as the next case shows.
	check_eq("MCAST_JOIN_GROUP with an IPv6 group",
		 group_option(gs, MCAST_JOIN_GROUP, ifindex, g2, 10), -EINVAL);
	check_eq("MCAST_JOIN_SOURCE_GROUP with an IPv6 source",
		 group_source_option(gs, MCAST_JOIN_SOURCE_GROUP, ifindex, g2,
				     host_ipv4(10, 0, 0, 1), 10), -EADDRNOTAVAIL);
	check_eq("MCAST_JOIN_SOURCE_GROUP",
		 group_source_option(gs, MCAST_JOIN_SOURCE_GROUP, ifindex, g2,
				     host_ipv4(10, 0, 0, 1)), 0);
	check_eq("and a second source joins nothing again",
		 group_source_option(gs, MCAST_JOIN_SOURCE_GROUP, ifindex, g2,
				     host_ipv4(10, 0, 0, 2)), 0);
	const long tcp = sys_socket(AF_INET, SOCK_STREAM, 0);
	// The same join on a stream socket succeeds through this option, although limit_cases expects
	// IP_ADD_MEMBERSHIP to refuse it with -EPROTO.
	check_eq("MCAST_JOIN_GROUP on TCP", group_option(tcp, MCAST_JOIN_GROUP, ifindex, g2), 0);
	sys_close(tcp);
	sys_close(gs);
}

// Mode 1 is include and mode 0 is exclude. The refused requests come before the first successful
// filter, and each later read depends on the filter set last.
void
filter_cases(u32 address, int ifindex)
{
	const u32 group = host_ipv4(239, 9, 3, 1);
	const u32 sources[] = {host_ipv4(10, 0, 0, 1), host_ipv4(10, 0, 0, 2),
			       host_ipv4(10, 0, 0, 3)};
	const long fd = udp_socket();
	check_eq("IP_MSFILTER before a join",
		 set_msfilter(fd, group, address, 1, 2, sources, 24), -EINVAL);
	check_eq("join", membership(fd, IP_ADD_MEMBERSHIP, group, address), 0);
	check_eq("IP_MSFILTER with more sources than its length",
		 set_msfilter(fd, group, address, 1, 3, sources, 24), -EINVAL);
	u32 many[16] = {};
	// The length, 16 + 11 * 4 = 60, matches the count, so the limit on sources is the only ground
	// for refusal.
	check_eq("IP_MSFILTER with 11 sources",
		 set_msfilter(fd, group, address, 1, 11, many, 16 + 44), -ENOBUFS);
	check_eq("IP_MSFILTER with mode 2", set_msfilter(fd, group, address, 2, 1, sources, 20),
		 -EINVAL);
	check_eq("IP_MSFILTER include {S1, S2}",
		 set_msfilter(fd, group, address, 1, 2, sources, 24), 0);

	// The buffer could hold four sources but asks for one. The answer is therefore 16 + 4 = 20
	// bytes long, while the count still reports the two sources in the filter. The 7 is a
	// placeholder mode, so reading 1 proves that the field was written.
	u32 answer[4 + 4] = {group, address, 7, 1};
	int len = sizeof answer;
	check_eq("IP_MSFILTER read asking for 1", sys_getsockopt(fd, SOL_IP, IP_MSFILTER, answer,
								  &len), 0);
	check_eq("its length", len, 20);
	check_eq("its mode", answer[2], 1);
	check_eq("its source count", answer[3], 2);
	check("its first source", answer[4] == sources[0]);
	// One byte less than the fixed 16-byte head.
	int short_len = 15;
	check_eq("IP_MSFILTER read in 15 bytes",
		 sys_getsockopt(fd, SOL_IP, IP_MSFILTER, answer, &short_len), -EINVAL);

	alignas(4) u8 gf[GROUP_FILTER_HEAD + 2 * sizeof(sockaddr_storage)] = {};
	__builtin_memcpy(gf, &ifindex, 4);
	put_sockaddr(gf + 4, AF_INET, group);
	// The count at byte 136 tells the call how many addresses the buffer can take; the mode sits
	// just before it at byte 132.
	const u32 want = 2;
	__builtin_memcpy(gf + 136, &want, 4);
	len = sizeof gf;
	check_eq("MCAST_MSFILTER read", sys_getsockopt(fd, SOL_IP, MCAST_MSFILTER, gf, &len), 0);
	check_eq("its length", len, GROUP_FILTER_HEAD + 2 * 128);
	sockaddr_in second;
	__builtin_memcpy(&second, gf + GROUP_FILTER_HEAD + 128, sizeof second);
	u32 second_address;
	__builtin_memcpy(&second_address, second.sin_addr, 4);
	check("its second source", second.sin_family == AF_INET && second_address == sources[1]);

	alignas(4) u8 set[GROUP_FILTER_HEAD + sizeof(sockaddr_storage)] = {};
	__builtin_memcpy(set, &ifindex, 4);
	put_sockaddr(set + 4, AF_INET, group);
	// The buffer has room for one address, so a count of two must be refused. Changing only the
	// count to one below makes the same bytes acceptable.
	const u32 exclude = 0, two = 2;
	__builtin_memcpy(set + 132, &exclude, 4);
	__builtin_memcpy(set + 136, &two, 4);
	put_sockaddr(set + GROUP_FILTER_HEAD, AF_INET, sources[2]);
	check_eq("MCAST_MSFILTER with more sources than its length",
		 sys_setsockopt(fd, SOL_IP, MCAST_MSFILTER, set, sizeof set), -EINVAL);
	const u32 one = 1;
	__builtin_memcpy(set + 136, &one, 4);
	check_eq("MCAST_MSFILTER exclude {S3}",
		 sys_setsockopt(fd, SOL_IP, MCAST_MSFILTER, set, sizeof set), 0);
	// Reads through IP_MSFILTER what MCAST_MSFILTER has set, which shows that both options work on
	// the same filter and that the new one replaced include {S1, S2}.
	u32 after[4 + 2] = {group, address, 7, 2};
	len = sizeof after;
	check_eq("read back", sys_getsockopt(fd, SOL_IP, IP_MSFILTER, after, &len), 0);
	check("exclude {S3}", after[2] == 0 && after[3] == 1 && after[4] == sources[2]);
	// Including no source at all amounts to leaving the group, which the drop after it confirms.
	check_eq("IP_MSFILTER include {} leaves",
		 set_msfilter(fd, group, address, 1, 0, sources, 16), 0);
	check_eq("left", membership(fd, IP_DROP_MEMBERSHIP, group, address), -EADDRNOTAVAIL);
	sys_close(fd);
}

int
table(u32 address)
{
	// The lookup uses a group that no other case joins. If it fails, the check records that and
	// the remaining cases still run with index 0.
	const int ifindex = index_of(address, host_ipv4(239, 9, 9, 9));
	check("the interface of the address", ifindex > 0);
	limit_cases(address);
	source_cases(address, ifindex);
	filter_cases(address, ifindex);
	return check_summary();
}

int
hold(u32 address, u32 group)
{
	const long fd = udp_socket();
	const long err = membership(fd, IP_ADD_MEMBERSHIP, group, address);
	// Flushed before the wait so that an observer can see the join take effect. A failed join is
	// printed too and does not end the run; the exit status is 0 either way.
	print("joined %ld\n", err);
	print_flush();
	while (!path_exists("/tmp/leave"))
		sleep_ms(50);
	print("left %ld\n", membership(fd, IP_DROP_MEMBERSHIP, group, address));
	print_flush();
	return 0;
}

// Address reuse lets several sockets bind the same port, and binding to address 0 lets each
// receive datagrams for different groups. Gives -1 when the bind fails.
long
bound_socket(u16 port)
{
	const long fd = udp_socket();
	const int on = 1;
	(void)sys_setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
	sockaddr_in any = inet_address(0, port);
	return sys_bind(fd, &any, sizeof any) < 0 ? -1 : fd;
}

void
drain(long fd, int n)
{
	for (;;) {
		char buf[64];
		sockaddr_in from;
		int from_len = sizeof from;
		// One byte is kept back for the terminator, so payloads longer than 63 bytes are printed
		// cut short. Without MSG_DONTWAIT an idle socket would block the loop and starve the other
		// two.
		const long got = sys_recvfrom(fd, buf, sizeof buf - 1, MSG_DONTWAIT, &from, &from_len);
		if (got < 0)
			return;
		buf[got] = 0;
		print("s%d from %u.%u.%u.%u %s\n", n, from.sin_addr[0], from.sin_addr[1],
		      from.sin_addr[2], from.sin_addr[3], buf);
	}
}

int
filters(u32 address, u32 group, u16 port, u32 s1, u32 s2, u32 s3)
{
	const long one = bound_socket(port), two = bound_socket(port), three = bound_socket(port);
	if (one < 0 || two < 0 || three < 0)
		return 1;
	const u32 next_group = group + (1u << 24);
	// With this off, socket 3 gets only groups it joined itself. Otherwise its wildcard bind on
	// the shared port would also deliver datagrams for the group that the other two joined.
	const int off = 0;
	(void)sys_setsockopt(three, SOL_IP, IP_MULTICAST_ALL, &off, sizeof off);
	// Separate statements fix the order: socket 2 has to join before it can block s2, and
	// arguments of a single call could be evaluated in any order.
	const long a = source_option(one, IP_ADD_SOURCE_MEMBERSHIP, group, address, s1);
	const long b = membership(two, IP_ADD_MEMBERSHIP, group, address);
	const long c = source_option(two, IP_BLOCK_SOURCE, group, address, s2);
	const long d = source_option(three, IP_ADD_SOURCE_MEMBERSHIP, next_group, address, s1);
	const long e = source_option(three, IP_ADD_SOURCE_MEMBERSHIP, next_group, address, s3);
	print("ready %ld %ld %ld %ld %ld\n", a, b, c, d, e);
	print_flush();
	const long sockets[] = {one, two, three};
	while (!path_exists("/tmp/stop")) {
		for (int n = 0; n < 3; n++)
			drain(sockets[n], n + 1);
		print_flush();
		sleep_ms(50);
	}
	// Picks up datagrams that arrived after the last pass, before the stop file was noticed.
	for (int n = 0; n < 3; n++)
		drain(sockets[n], n + 1);
	print("done\n");
	print_flush();
	return 0;
}

} // namespace

int
main()
{
	const int argc = startup_argc();
	char **argv = startup_argv();
	// The count includes the program name, so each mode needs its word plus its arguments: hold
	// needs 4. A known word with too few arguments falls through to the usage line, and extra
	// arguments are ignored.
	if (argc < 2)
		return table(inet_address_of("127.0.0.1"));
	if (argc >= 3 && text_equal(argv[1], "table"))
		return table(inet_address_of(argv[2]));
	if (argc >= 4 && text_equal(argv[1], "hold"))
		return hold(inet_address_of(argv[2]), inet_address_of(argv[3]));
	if (argc >= 8 && text_equal(argv[1], "filters"))
		return filters(inet_address_of(argv[2]), inet_address_of(argv[3]), u16(text_decimal(argv[4])),
			       inet_address_of(argv[5]), inet_address_of(argv[6]), inet_address_of(argv[7]));
	print("usage: mc_member table ADDR | hold ADDR G | filters ADDR G PORT S1 S2 S3\n");
	return 2;
}
