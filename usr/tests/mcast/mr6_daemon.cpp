// A minimal IPv6 multicast routing daemon of the project's own, on a raw ICMPv6 socket
// (addresses are spelt as 32 hex digits, interfaces by index; without arguments, as the
// test init runs it: the routing-socket cases that need no device):
//   mr6_daemon table IF0 IF1        the MRT6_* refusals and limits, each leaving nothing
//                                   half-built, mif removal, thresholds, the counter ioctls,
//                                   a static entry that outlives MRT6_DONE and the mifs
//                                   that do not; one line per case and the closing count
//   mr6_daemon route IF0 IF1 S G1   mif 0 on IF0, mif 1 on IF1, entry (S,G1) from mif 0
//                                   out of mif 1; prints "ready", then every upcall as
//                                   "upcall HEX"; /tmp/resolve adds (S,G) for the group
//                                   written in it, /tmp/stop prints the counters of
//                                   (S,G1) and of the mifs, then MRT6_DONE's result;
//                                   /tmp/query asks the routing socket for the route of
//                                   (S,G) arriving on IF0, G the group written in it, and
//                                   each answer prints as "rtnl route TYPE IIF OIF" or
//                                   "rtnl error ERR"
#include <uapi/errno.h>
#include <uapi/net/in.h>
#include <uapi/net/mroute6.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>
#include <uapi/netlink/rtnetlink.h>
#include <usr/check.h>
#include <usr/netlink.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/startup.h>
#include <usr/syscalls.h>
#include <usr/text.h>

#include "mroute_helpers.h"

using namespace kernel;
using namespace usr;

namespace {

using namespace mroute_test;

int
hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	return -1;
}

in6_addr
addr_of(const char *text)
{
	in6_addr a = {};
	for (int i = 0; i < 16 && text[2 * i] && text[2 * i + 1]; i++)
		a.s6_addr[i] = u8(hex_digit(text[2 * i]) << 4 | hex_digit(text[2 * i + 1]));
	return a;
}

sockaddr_in6
sa_of(const in6_addr &a)
{
	sockaddr_in6 sa = {};
	sa.sin6_family = AF_INET6;
	__builtin_memcpy(sa.sin6_addr, &a, 16);
	return sa;
}

long
icmp6_socket()
{
	return sys_socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6);
}

long
set_int(long fd, int option, int value, int len = 4)
{
	return sys_setsockopt(fd, SOL_IPV6, option, &value, len);
}

long
add_mif(long fd, u16 index, u16 ifindex, u8 flags = 0)
{
	mif6ctl mc = {index, flags, 1, ifindex, {}, 0};
	return sys_setsockopt(fd, SOL_IPV6, MRT6_ADD_MIF, &mc, sizeof mc);
}

long
del_mif(long fd, u16 index, int len = 2)
{
	return sys_setsockopt(fd, SOL_IPV6, MRT6_DEL_MIF, &index, len);
}

mf6cctl
entry(const in6_addr &origin, const in6_addr &group, u16 parent, u32 oifs)
{
	mf6cctl mc = {};
	mc.mf6cc_origin = sa_of(origin);
	mc.mf6cc_mcastgrp = sa_of(group);
	mc.mf6cc_parent = parent;
	mc.mf6cc_ifset.ifs_bits[0] = oifs;
	return mc;
}

long
mfc(long fd, int option, const mf6cctl &mc, int len = sizeof(mf6cctl))
{
	return sys_setsockopt(fd, SOL_IPV6, option, &mc, len);
}

// The listings hold their headers only.
bool
table_empty()
{
	char buf[4096];
	const long vifs = read_file("/proc/net/ip6_mr_vif", buf, sizeof buf);
	const bool no_mif = vifs > 0 && vifs == long(text_length(
		"Interface      BytesIn  PktsIn  BytesOut PktsOut Flags\n"));
	const long cache = read_file("/proc/net/ip6_mr_cache", buf, sizeof buf);
	return no_mif && cache == long(text_length("Group                            Origin   "
		"                        Iif      Pkts  Bytes     Wrong  Oifs\n"));
}

const daemon_family ipv6 = {
	.option = "MRT6",
	.domain = AF_INET6,
	.level = SOL_IPV6,
	.protocol = IPPROTO_ICMPV6,
	.other_protocol = IPPROTO_UDP,
	.other_name = "_INIT on raw UDP",
	.all_forwarding = "/proc/sys/net/ipv6/conf/all/mc_forwarding",
};

// IPv6 has one table: there is no table to choose.
void
table_cases(long fd, long)
{
	check_eq("MRT6_TABLE", set_int(fd, MRT6_TABLE, 1), -ENOPROTOOPT);
}

void
init_cases()
{
	daemon_socket_cases(ipv6, table_cases);
}

void
mif_cases(u16 if0, u16 if1)
{
	const long fd = icmp6_socket();
	(void)set_int(fd, MRT6_INIT, 1);
	const in6_addr source = addr_of("20010db8000a00000000000000000050");
	const in6_addr group = addr_of("ff0e0000000000000000000000050001");
	check_eq("mif 32", add_mif(fd, 32, if0), -ENFILE);
	check_eq("a register mif", add_mif(fd, 1, if0, MIFF_REGISTER), -EINVAL);
	check_eq("a mif on a missing device", add_mif(fd, 1, 999), -EADDRNOTAVAIL);
	check_eq("an 11-byte mif control",
		 sys_setsockopt(fd, SOL_IPV6, MRT6_ADD_MIF, "0123456789a", 11), -EINVAL);
	check_eq("a 1-byte mif index", del_mif(fd, 0, 1), -EINVAL);
	check_eq("a 91-byte entry", mfc(fd, MRT6_ADD_MFC, entry(source, group, 0, 2), 91), -EINVAL);
	check_eq("an entry with parent 32", mfc(fd, MRT6_ADD_MFC, entry(source, group, 32, 2)),
		 -ENFILE);
	check_eq("an entry for a unicast group",
		 mfc(fd, MRT6_ADD_MFC, entry(source, source, 0, 2)), -EINVAL);
	check_eq("MRT6_ASSERT with 2 bytes", set_int(fd, MRT6_ASSERT, 1, 2), -EINVAL);
	check("the refusals left nothing", table_empty());
	check_eq("mif 0", add_mif(fd, 0, if0), 0);
	check_eq("mif 0 again", add_mif(fd, 0, if1), -EADDRINUSE);
	check_eq("mif 5", add_mif(fd, 5, if1), 0);
	check_eq("mif 5 removed", del_mif(fd, 5), 0);
	check_eq("mif 3 past the new end", del_mif(fd, 3), -EADDRNOTAVAIL);
	check("ip6_mr_vif lists mif 0 only", file_has("/proc/net/ip6_mr_vif", " 0 eth0") &&
						    !file_has("/proc/net/ip6_mr_vif", " 5 "));
	check_eq("mif 1", add_mif(fd, 1, if1), 0);
	check_eq("an entry out of mifs 1 and 4", mfc(fd, MRT6_ADD_MFC, entry(source, group, 0, 0x12)),
		 0);
	check("its threshold on mif 1 only",
	      file_has("/proc/net/ip6_mr_cache", "ff0e:0000:0000:0000:0000:0000:0005:0001 "
		       "2001:0db8:000a:0000:0000:0000:0000:0050 0          0        0        0  1:1  \n"));
	sioc_sg_req6 sg = {sa_of(source), sa_of(group), 9, 9, 9};
	check_eq("SIOCGETSGCNT_IN6", sys_ioctl(fd, SIOCGETSGCNT_IN6, &sg), 0);
	check("its counts", sg.pktcnt == 0 && sg.bytecnt == 0 && sg.wrong_if == 0);
	sg.grp = sa_of(addr_of("ff0e0000000000000000000000050009"));
	check_eq("SIOCGETSGCNT_IN6 of no entry", sys_ioctl(fd, SIOCGETSGCNT_IN6, &sg),
		 -EADDRNOTAVAIL);
	sioc_mif_req6 vr = {};
	vr.mifi = 2;
	check_eq("SIOCGETMIFCNT_IN6 past the end", sys_ioctl(fd, SIOCGETMIFCNT_IN6, &vr), -EINVAL);
	vr.mifi = 0;
	check_eq("SIOCGETMIFCNT_IN6", sys_ioctl(fd, SIOCGETMIFCNT_IN6, &vr), 0);
	check_eq("MRT6_DEL_MFC_PROXY with another parent",
		 mfc(fd, MRT6_DEL_MFC_PROXY, entry(source, group, 1, 0)), -ENOENT);
	check_eq("MRT6_DEL_MFC", mfc(fd, MRT6_DEL_MFC, entry(source, group, 0, 0)), 0);
	check_eq("MRT6_DEL_MFC again", mfc(fd, MRT6_DEL_MFC, entry(source, group, 0, 0)), -ENOENT);

	// Another (privileged) socket's entry is static: the daemon's going leaves it.
	const long admin = icmp6_socket();
	check_eq("a static entry", mfc(admin, MRT6_ADD_MFC, entry(source, group, 0, 2)), 0);
	check_eq("MRT6_DONE", set_int(fd, MRT6_DONE, 0), 0);
	check("MRT6_DONE took the mifs", !file_has("/proc/net/ip6_mr_vif", "eth"));
	check("the static entry stayed", file_has("/proc/net/ip6_mr_cache", "ff0e:0000"));
	check_eq("the static entry removed", mfc(admin, MRT6_DEL_MFC, entry(source, group, 0, 0)),
		 0);
	sys_close(admin);
	sys_close(fd);
	check("nothing is left", table_empty());
}

// ICMPv6 messages the socket also gets are not upcalls: their first byte is a type.
bool
is_upcall(const u8 *msg, long len)
{
	return len == 40 && msg[0] == 0;
}

// RTM_GETROUTE of the multicast flow (source, group) arriving on ifindex.
long
query_route(long nl, const in6_addr &source, const in6_addr &group, u16 ifindex)
{
	netlink_request<rtmsg> q(RTM_GETROUTE, 0);
	q.r.header.rtm_family = AF_INET6;
	q.r.header.rtm_dst_len = 128;
	q.r.header.rtm_src_len = 128;
	q.attr(RTA_DST, &group, 16).attr(RTA_SRC, &source, 16).u32_attr(RTA_IIF, ifindex);
	return netlink_send(nl, q);
}

int
route(u16 if0, u16 if1, const in6_addr &source, const in6_addr &g1)
{
	const long nl = rtnl_socket();
	char resolved_text[40] = {}, queried_text[40] = {};
	const long fd = icmp6_socket();
	print("ready %ld %ld %ld %ld\n", set_int(fd, MRT6_INIT, 1), add_mif(fd, 0, if0),
	      add_mif(fd, 1, if1), mfc(fd, MRT6_ADD_MFC, entry(source, g1, 0, 2)));
	print_flush();
	while (!path_exists("/tmp/stop")) {
		print_upcalls(fd, is_upcall, "icmp6");
		(void)print_route_answers(nl);
		char text[40] = {};
		if (read_file("/tmp/resolve", text, sizeof text - 1) >= 32 &&
		    !text_equal(text, resolved_text)) {
			__builtin_memcpy(resolved_text, text, sizeof text);
			print("resolved %ld\n",
			      mfc(fd, MRT6_ADD_MFC, entry(source, addr_of(text), 0, 2)));
		}
		char asked[40] = {};
		if (read_file("/tmp/query", asked, sizeof asked - 1) >= 32 &&
		    !text_equal(asked, queried_text)) {
			__builtin_memcpy(queried_text, asked, sizeof asked);
			print("queried %ld\n", query_route(nl, source, addr_of(asked), if0));
		}
		print_flush();
		sleep_ms(20);
	}
	sys_close(nl);
	print_upcalls(fd, is_upcall, "icmp6");
	sioc_sg_req6 sg = {sa_of(source), sa_of(g1), 0, 0, 0};
	const long err = sys_ioctl(fd, SIOCGETSGCNT_IN6, &sg);
	print("sg %ld %u %u %u\n", err, sg.pktcnt, sg.bytecnt, sg.wrong_if);
	for (u16 v = 0; v < 2; v++) {
		sioc_mif_req6 vr = {};
		vr.mifi = v;
		const long e = sys_ioctl(fd, SIOCGETMIFCNT_IN6, &vr);
		print("mif %u %ld %u %u %u %u\n", v, e, vr.icount, vr.ocount, vr.ibytes, vr.obytes);
	}
	print("done %ld\n", set_int(fd, MRT6_DONE, 0));
	print_flush();
	sys_close(fd);
	return 0;
}

} // namespace

int
main()
{
	const int argc = startup_argc();
	char **argv = startup_argv();
	if (argc < 2) {
		init_cases();
		return check_summary();
	}
	if (argc >= 4 && text_equal(argv[1], "table")) {
		init_cases();
		mif_cases(u16(text_decimal(argv[2])), u16(text_decimal(argv[3])));
		return check_summary();
	}
	if (argc >= 6 && text_equal(argv[1], "route"))
		return route(u16(text_decimal(argv[2])), u16(text_decimal(argv[3])),
			     addr_of(argv[4]), addr_of(argv[5]));
	print("usage: mr6_daemon table IF0 IF1 | route IF0 IF1 S G1\n");
	return 2;
}
