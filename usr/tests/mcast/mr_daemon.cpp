// A minimal multicast routing daemon of the project's own, on a raw IGMP socket (without
// arguments, as the test init runs it: the routing-socket cases that need no device):
//   mr_daemon table ADDR0 ADDR1     the MRT_* refusals and limits, vif removal, thresholds
//                                   and the counter ioctls, with vifs on the interfaces of
//                                   ADDR0 and ADDR1; one line per case and the closing count
//   mr_daemon route ADDR0 ADDR1 S G1 G2 G3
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

using namespace kernel;
using namespace usr;

namespace {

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

bool
file_has(const char *path, const char *text)
{
	char buf[2048];
	const long n = read_file(path, buf, sizeof buf);
	return n > 0 && text_find(buf, text) != nullptr;
}

// Without /proc/sys (the test init's view) the mc_forwarding values go unchecked.
void
init_cases()
{
	const char *all = "/proc/sys/net/ipv4/conf/all/mc_forwarding";
	const bool sysctl = path_exists(all);
	const long udp = sys_socket(AF_INET, SOCK_DGRAM, 0);
	check_eq("MRT_INIT on UDP", set_int(udp, MRT_INIT, 1), -EOPNOTSUPP);
	sys_close(udp);
	const long icmp = sys_socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
	check_eq("MRT_INIT on raw ICMP", set_int(icmp, MRT_INIT, 1), -EOPNOTSUPP);
	sys_close(icmp);
	const long fd = igmp_socket(), other = igmp_socket();
	check_eq("MRT_INIT with 2 bytes", set_int(fd, MRT_INIT, 1, 2), -EINVAL);
	check_eq("MRT_INIT", set_int(fd, MRT_INIT, 1), 0);
	check_eq("a second MRT_INIT", set_int(other, MRT_INIT, 1), -EADDRINUSE);
	check_eq("MRT_DONE by another socket", set_int(other, MRT_DONE, 0), -EACCES);
	check_eq("MRT_TABLE on the routing socket", set_int(fd, MRT_TABLE, 7), -EBUSY);
	check_eq("MRT_TABLE 1000000000", set_int(other, MRT_TABLE, 1000000000), -EINVAL);
	check_eq("MRT_PIM", set_int(fd, MRT_PIM, 1), -ENOPROTOOPT);
	if (sysctl)
		check("mc_forwarding on", file_has(all, "1"));
	char version[4] = {};
	int len = 2;
	check_eq("MRT_VERSION in 2 bytes", sys_getsockopt(fd, SOL_IP, MRT_VERSION, version, &len),
		 0);
	check("its bytes", len == 2 && version[0] == 5 && version[1] == 3);
	len = -1;
	check_eq("a negative length", sys_getsockopt(fd, SOL_IP, MRT_VERSION, version, &len),
		 -EINVAL);
	check_eq("MRT_DONE", set_int(fd, MRT_DONE, 0), 0);
	check_eq("MRT_INIT after it", set_int(other, MRT_INIT, 1), 0);
	sys_close(other);
	if (sysctl)
		check("mc_forwarding off after the close", file_has(all, "0"));
	sys_close(fd);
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

void
print_upcalls(long fd)
{
	for (;;) {
		u8 buf[256];
		const long n = sys_recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, nullptr, nullptr);
		if (n < 0)
			return;
		char hex[2 * sizeof buf + 1];
		for (long i = 0; i < n; i++) {
			hex[2 * i] = "0123456789abcdef"[buf[i] >> 4];
			hex[2 * i + 1] = "0123456789abcdef"[buf[i] & 15];
		}
		hex[2 * n] = 0;
		// IGMP messages the socket also gets are not upcalls: byte 9 (protocol) is 2.
		print("%s %s\n", n >= 20 && buf[9] == 0 ? "upcall" : "igmp", hex);
	}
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

void
print_route_answer(const nlmsghdr *h)
{
	if (h->nlmsg_type == NLMSG_ERROR) {
		print("rtnl error %d\n", reinterpret_cast<const nlmsgerr *>(h + 1)->error);
		return;
	}
	const auto *rtm = reinterpret_cast<const rtmsg *>(h + 1);
	u32 iif = 0, oif = 0;
	const u8 *at = reinterpret_cast<const u8 *>(rtm + 1);
	const u8 *end = reinterpret_cast<const u8 *>(h) + h->nlmsg_len;
	while (at + 4 <= end) {
		const u16 len = u16(at[0] | at[1] << 8), type = u16(at[2] | at[3] << 8);
		if (len < 4 || at + len > end)
			break;
		if (type == RTA_IIF && len >= 8)
			__builtin_memcpy(&iif, at + 4, 4);
		if (type == RTA_MULTIPATH && len >= 4 + sizeof(rtnexthop)) {
			rtnexthop hop;
			__builtin_memcpy(&hop, at + 4, sizeof hop);
			oif = u32(hop.rtnh_ifindex);
		}
		at += NLMSG_ALIGN(len);
	}
	print("rtnl route %u %u %u\n", unsigned(rtm->rtm_type), iif, oif);
}

void
print_route_answers(long nl)
{
	alignas(4) static u8 buf[2048];
	bool answered = false;
	for (long n; (n = sys_recvfrom(nl, buf, sizeof buf, MSG_DONTWAIT, nullptr, nullptr)) > 0;) {
		for_each_message(buf, n, print_route_answer);
		answered = true;
	}
	if (answered)
		print("answered %ld\n", monotonic_ms());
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
route(u32 addr0, u32 addr1, u32 source, u32 g1, u32 g2, u32 g3)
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
	print("ready %ld %ld %ld %ld %ld\n", set_int(fd, MRT_INIT, 1), add_vif(fd, 0, addr0),
	      add_vif(fd, 1, addr1), mfc(fd, MRT_ADD_MFC, one), mfc(fd, MRT_ADD_MFC, two));
	print_flush();
	bool resolved = false, asserting = false;
	while (!path_exists("/tmp/stop")) {
		print_upcalls(fd);
		if (!resolved && path_exists("/tmp/resolve")) {
			resolved = true;
			print("resolved %ld\n", mfc(fd, MRT_ADD_MFC, three));
		}
		if (!asserting && path_exists("/tmp/assert")) {
			asserting = true;
			print("assert %ld\n", set_int(fd, MRT_ASSERT, 1));
		}
		print_route_answers(nl);
		if (const u32 group = next_query(queried, sizeof queried))
			print("queried %ld %ld\n", query_route(nl, source, group, vif0_ifindex),
			      monotonic_ms());
		print_flush();
		sleep_ms(20);
	}
	print_upcalls(fd);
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
			     inet_address_of(argv[6]), inet_address_of(argv[7]));
	print("usage: mr_daemon table ADDR0 ADDR1 | route ADDR0 ADDR1 S G1 G2 G3\n");
	return 2;
}
