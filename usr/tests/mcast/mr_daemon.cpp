// A minimal multicast routing daemon of the project's own, on a raw IGMP socket (without
// arguments, as the test init runs it: the routing-socket cases that need no device):
//   mr_daemon table ADDR0 ADDR1     the MRT_* refusals and limits, vif removal, thresholds
//                                   and the counter ioctls, with vifs on the interfaces of
//                                   ADDR0 and ADDR1; one line per case and the closing count
//   mr_daemon route ADDR0 ADDR1 S G1 G2 G3 [TABLE]
//                                   in table TABLE when given (MRT_TABLE, its result
//                                   printed as "table R"), else 253:
//                                   vif 0 on ADDR0's interface, vif 1 on ADDR1's; entries
//                                   (S,G1) and (S,G2) from vif 0 with thresholds 1 and 64 on
//                                   vif 1; prints "ready", then every upcall as "upcall
//                                   HEX"; /tmp/resolve adds (S,G3) like (S,G1), /tmp/assert
//                                   turns MRT_ASSERT on, /tmp/stop prints the counters of
//                                   (S,G1) and the vifs and ends; /tmp/query asks the
//                                   routing socket for the route of (S,G) arriving on eth0
//                                   (vif 0's; G the address written in it), each
//                                   answer printed as "rtnl route TYPE IIF OIF" or "rtnl
//                                   error ERR"; "queried SENT MS" and "answered MS" carry the
//                                   board's monotonic clock in milliseconds
#include <uapi/errno.h>
#include <uapi/net/in.h>
#include <uapi/net/mroute.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>
#include <uapi/net/sockios.h>
#include <uapi/netlink/rtnetlink.h>
#include <usr/check.h>
#include <usr/interface.h>
#include <usr/netlink.h>
#include <usr/inet_address.h>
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

long
igmp_socket()
{
	return sys_socket(AF_INET, SOCK_RAW, IPPROTO_IGMP);
}

long
set_int(long fd, int option, int value, int len = 4)
{
	return sys_setsockopt(fd, SOL_IP, option, &value, len);
}

long
add_vif(long fd, u16 index, u32 local, u8 flags = 0, int option = MRT_ADD_VIF)
{
	vifctl vc = {index, flags, 1, 0, local, 0};
	return sys_setsockopt(fd, SOL_IP, option, &vc, sizeof vc);
}

mfcctl
entry(u32 origin, u32 group, u16 parent)
{
	mfcctl mc = {};
	mc.mfcc_origin = origin;
	mc.mfcc_mcastgrp = group;
	mc.mfcc_parent = parent;
	return mc;
}

long
mfc(long fd, int option, const mfcctl &mc, int len = sizeof(mfcctl))
{
	return sys_setsockopt(fd, SOL_IP, option, &mc, len);
}

const daemon_family ipv4 = {
	.option = "MRT",
	.domain = AF_INET,
	.level = SOL_IP,
	.protocol = IPPROTO_IGMP,
	.other_protocol = IPPROTO_ICMP,
	.other_name = "_INIT on raw ICMP",
	.all_forwarding = "/proc/sys/net/ipv4/conf/all/mc_forwarding",
};

// IPv4's tables: the routing socket keeps its own, and table ids stop below 10^9.
void
table_cases(long fd, long other)
{
	check_eq("MRT_TABLE on the routing socket", set_int(fd, MRT_TABLE, 7), -EBUSY);
	check_eq("MRT_TABLE 1000000000", set_int(other, MRT_TABLE, 1000000000), -EINVAL);
}

void
init_cases()
{
	daemon_socket_cases(ipv4, table_cases);
}

void
vif_cases(u32 addr0, u32 addr1)
{
	const long fd = igmp_socket();
	(void)set_int(fd, MRT_INIT, 1);
	check_eq("vif 32", add_vif(fd, 32, addr0), -ENFILE);
	check_eq("a vif with flag 4", add_vif(fd, 1, addr0, 4), -EINVAL);
	check_eq("a tunnel vif without tunl0", add_vif(fd, 1, addr0, 1), -ENOBUFS);
	check_eq("a vif on a missing device", add_vif(fd, 1, 999, 8), -EADDRNOTAVAIL);
	check_eq("a vif on an address nobody has", add_vif(fd, 1, inet_address_of("10.9.9.9")),
		 -EADDRNOTAVAIL);
	check_eq("a 15-byte vif control", sys_setsockopt(fd, SOL_IP, MRT_ADD_VIF,
							 "0123456789abcde", 15), -EINVAL);
	check_eq("vif 0", add_vif(fd, 0, addr0), 0);
	check_eq("vif 0 again", add_vif(fd, 0, addr0), -EADDRINUSE);
	check_eq("vif 5", add_vif(fd, 5, addr1), 0);
	check_eq("vif 5 removed", add_vif(fd, 5, addr1, 0, MRT_DEL_VIF), 0);
	check_eq("vif 3 past the new end", add_vif(fd, 3, addr1, 0, MRT_DEL_VIF), -EADDRNOTAVAIL);
	check("ip_mr_vif lists vif 0 only", file_has("/proc/net/ip_mr_vif", " 0 eth0") &&
						   !file_has("/proc/net/ip_mr_vif", " 5 "));
	check_eq("vif 1", add_vif(fd, 1, addr1), 0);
	check_eq("vif 2 on lo", add_vif(fd, 2, inet_address_of("127.0.0.1")), 0);
	check_eq("vif 3 on the first device again", add_vif(fd, 3, addr0), 0);

	mfcctl mc = entry(inet_address_of("192.0.2.50"), inet_address_of("239.5.0.1"), 0);
	mc.mfcc_ttls[0] = 1;
	mc.mfcc_ttls[1] = 255;
	mc.mfcc_ttls[2] = 0;
	mc.mfcc_ttls[3] = 64;
	check_eq("an entry with a 59-byte control", mfc(fd, MRT_ADD_MFC, mc, 59), -EINVAL);
	check_eq("an entry with parent 32",
		 mfc(fd, MRT_ADD_MFC, entry(0, inet_address_of("239.5.0.1"), 32)),
		 -ENFILE);
	check_eq("an entry for a unicast group",
		 mfc(fd, MRT_ADD_MFC, entry(0, inet_address_of("192.0.2.9"), 0)), -EINVAL);
	check_eq("an entry", mfc(fd, MRT_ADD_MFC, mc), 0);
	check("its thresholds on vifs 0 and 3 only",
	      file_has("/proc/net/ip_mr_cache",
		       "010005EF 320200C0 0          0        0        0  0:1    3:64 \n"));
	sioc_sg_req sg = {mc.mfcc_origin, mc.mfcc_mcastgrp, 9, 9, 9};
	check_eq("SIOCGETSGCNT", sys_ioctl(fd, SIOCGETSGCNT, &sg), 0);
	check("its counts", sg.pktcnt == 0 && sg.bytecnt == 0 && sg.wrong_if == 0);
	sg.grp = inet_address_of("239.5.0.9");
	check_eq("SIOCGETSGCNT of no entry", sys_ioctl(fd, SIOCGETSGCNT, &sg), -EADDRNOTAVAIL);
	sioc_vif_req vr = {};
	vr.vifi = 7;
	check_eq("SIOCGETVIFCNT past the end", sys_ioctl(fd, SIOCGETVIFCNT, &vr), -EINVAL);
	vr.vifi = 0;
	check_eq("SIOCGETVIFCNT", sys_ioctl(fd, SIOCGETVIFCNT, &vr), 0);
	check_eq("MRT_DEL_MFC_PROXY with another parent",
		 mfc(fd, MRT_DEL_MFC_PROXY, entry(mc.mfcc_origin, mc.mfcc_mcastgrp, 1)), -ENOENT);
	check_eq("MRT_DEL_MFC", mfc(fd, MRT_DEL_MFC, mc), 0);
	check_eq("MRT_DEL_MFC again", mfc(fd, MRT_DEL_MFC, mc), -ENOENT);
	check_eq("MRT_ASSERT with 2 bytes", set_int(fd, MRT_ASSERT, 1, 2), -EINVAL);
	sys_close(fd);
	check("the close took the vifs", !file_has("/proc/net/ip_mr_vif", "eth0"));
}

int
table(u32 addr0, u32 addr1)
{
	init_cases();
	vif_cases(addr0, addr1);
	return check_summary();
}

// IGMP messages the socket also gets are not upcalls: byte 9 (protocol) is 2.
bool
is_upcall(const u8 *msg, long len)
{
	return len >= 20 && msg[9] == 0;
}

// RTM_GETROUTE of the multicast flow (source, group) arriving on ifindex.
long
query_route(long nl, u32 source, u32 group, u32 ifindex)
{
	netlink_request<rtmsg> q(RTM_GETROUTE, 0);
	q.r.header.rtm_family = AF_INET;
	q.r.header.rtm_dst_len = 32;
	q.r.header.rtm_src_len = 32;
	q.u32_attr(RTA_DST, group).u32_attr(RTA_SRC, source).u32_attr(RTA_IIF, ifindex);
	return netlink_send(nl, q);
}

// The group written in /tmp/query when it changed since the last call, else 0.
u32
next_query(char *last, size_t size)
{
	char text[32] = {};
	if (read_file("/tmp/query", text, sizeof text - 1) <= 0)
		return 0;
	for (char &c : text)
		if (c == '\n')
			c = 0;
	if (text_equal(text, last))
		return 0;
	__builtin_memcpy(last, text, size < sizeof text ? size : sizeof text);
	return inet_address_of(text);
}

int
route(u32 addr0, u32 addr1, u32 source, u32 g1, u32 g2, u32 g3, int table_id)
{
	const long nl = rtnl_socket();
	// The test puts vif 0 on eth0.
	const u32 vif0_ifindex = u32(interface_index("eth0"));
	char queried[32] = {};
	const long fd = igmp_socket();
	mfcctl one = entry(source, g1, 0);
	one.mfcc_ttls[1] = 1;
	mfcctl two = entry(source, g2, 0);
	two.mfcc_ttls[1] = 64;
	mfcctl three = entry(source, g3, 0);
	three.mfcc_ttls[1] = 1;
	if (table_id)
		print("table %ld\n", set_int(fd, MRT_TABLE, table_id));
	print("ready %ld %ld %ld %ld %ld\n", set_int(fd, MRT_INIT, 1), add_vif(fd, 0, addr0),
	      add_vif(fd, 1, addr1), mfc(fd, MRT_ADD_MFC, one), mfc(fd, MRT_ADD_MFC, two));
	print_flush();
	bool resolved = false, asserting = false;
	while (!path_exists("/tmp/stop")) {
		print_upcalls(fd, is_upcall, "igmp");
		if (!resolved && path_exists("/tmp/resolve")) {
			resolved = true;
			print("resolved %ld\n", mfc(fd, MRT_ADD_MFC, three));
		}
		if (!asserting && path_exists("/tmp/assert")) {
			asserting = true;
			print("assert %ld\n", set_int(fd, MRT_ASSERT, 1));
		}
		if (print_route_answers(nl))
			print("answered %ld\n", monotonic_ms());
		if (const u32 group = next_query(queried, sizeof queried))
			print("queried %ld %ld\n", query_route(nl, source, group, vif0_ifindex),
			      monotonic_ms());
		print_flush();
		sleep_ms(20);
	}
	print_upcalls(fd, is_upcall, "igmp");
	sioc_sg_req sg = {source, g1, 0, 0, 0};
	const long err = sys_ioctl(fd, SIOCGETSGCNT, &sg);
	print("sg %ld %u %u %u\n", err, sg.pktcnt, sg.bytecnt, sg.wrong_if);
	for (u16 v = 0; v < 2; v++) {
		sioc_vif_req vr = {};
		vr.vifi = v;
		const long e = sys_ioctl(fd, SIOCGETVIFCNT, &vr);
		print("vif %u %ld %u %u %u %u\n", v, e, vr.icount, vr.ocount, vr.ibytes, vr.obytes);
	}
	print("done\n");
	print_flush();
	sys_close(nl);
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
	if (argc >= 4 && text_equal(argv[1], "table"))
		return table(inet_address_of(argv[2]), inet_address_of(argv[3]));
	if (argc >= 8 && text_equal(argv[1], "route"))
		return route(inet_address_of(argv[2]), inet_address_of(argv[3]),
			     inet_address_of(argv[4]), inet_address_of(argv[5]),
			     inet_address_of(argv[6]), inet_address_of(argv[7]),
			     argc >= 9 ? int(text_decimal(argv[8])) : 0);
	print("usage: mr_daemon table ADDR0 ADDR1 | route ADDR0 ADDR1 S G1 G2 G3 [TABLE]\n");
	return 2;
}
