// MLD as a listener meets it: queries (MLDv1 and MLDv2, general, group- and
// source-specific) and other listeners' reports reach a device that listens to a few groups
// in both filter modes, between changes of its memberships, and the timers they start fire
// and send what they built. Every report that leaves is caught where it would be routed: an
// MLD packet with its router alert, hop limit 1 and a right checksum, MLDv1 messages of
// their one size, MLDv2 records that end where the packet ends and name only groups the
// device listens to or has just left. Once the device leaves everything, no timer, group
// or buffer may be left.
// Input: a control byte (bits 0-1: the MLD version forced, none, 1, 2 or none; bit 2: the
// link is down), then events: a byte (bits 0-1: a query, an MLDv1 report, an MLDv2 report,
// or a membership change; bit 2: the timers fire after it; bit 3: the packet came without
// the router alert; bits 4-7: which group a change concerns), a length byte and that many
// bytes of the message (a change takes its first byte as what to do).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <kernel/checksum.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ipv6_icmp.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/ipv6/ndisc.h>
#include <kernel/net/udp/ipv6_udp.h>
#include <lib/err.h>
#include <uapi/net/if.h>
#include <uapi/net/if_packet.h>

#include "fuzz.h"
#include "host_doubles.h"
#include "mld_internal.h"

using namespace kernel;

namespace {

using fuzz::fail;

constexpr unsigned header = sizeof(ipv6hdr);

in6_addr
address(u32 a, u32 b, u32 c, u32 d)
{
	in6_addr x;
	ipv6_addr_set(&x, cpu_to_be32(a), cpu_to_be32(b), cpu_to_be32(c), cpu_to_be32(d));
	return x;
}

// The groups a change may concern; the first is never reported, the last is below link
// scope.
const in6_addr groups[8] = {
	address(0xff020000, 0, 0, 1), address(0xff050000, 0, 0, 0x10003),
	address(0xff0e0000, 0, 0, 0x10), address(0xff020000, 0, 0, 0xfb),
	address(0xff120000, 0, 0, 0x2), address(0xff3e0040, 0x20010db8, 0, 0x8000),
	address(0xff020000, 0, 1, 0xff000001), address(0xff010000, 0, 0, 0x7),
};
const in6_addr sources[3] = {
	address(0x20010db8, 0, 0, 1), address(0x20010db8, 0, 0, 2), address(0x20010db8, 0, 0, 3),
};
const in6_addr querier = address(0xfe800000, 0, 0, 1);

inet6_device idev;
inet6_device_config all_conf;
u8 dev_addr[6] = {2, 0, 0x5e, 0, 0, 1};
int filter_entries;
bool left[8];			// a group left since it was last joined

// A group the device may name: one it listens to, or one it left and says so.
bool
known_group(const in6_addr *group)
{
	for (unsigned i = 0; i < 8; i++)
		if (ipv6_addr_equal(group, &groups[i]))
			return left[i] || mc6_find_group(&idev, group);
	return false;
}

// An MLDv2 report of len bytes: records that end where it ends.
void
check_v2_report(const u8 *msg, unsigned len)
{
	if (len < 8)
		fail("an MLDv2 report shorter than its header");
	unsigned records = unsigned(msg[6]) << 8 | msg[7], at = 8;
	for (; records; records--) {
		if (at + 20 > len)
			fail("an MLDv2 record runs past its report");
		const u8 type = msg[at];
		const unsigned n = unsigned(msg[at + 2]) << 8 | msg[at + 3];
		if (type < MLD2_MODE_IS_INCLUDE || type > 6 || msg[at + 1])
			fail("an MLDv2 record of an unknown type or with auxiliary data");
		in6_addr group;
		std::memcpy(&group, msg + at + 4, 16);
		if (!known_group(&group))
			fail("an MLDv2 record names a group the device never listened to");
		at += 20 + 16 * n;
		if (at > len)
			fail("an MLDv2 record's sources run past its report");
	}
	if (at != len)
		fail("an MLDv2 report holds bytes behind its records");
}

// The route the reports leave by: each one is checked and dropped.
int
report_output(sock *, sk_buff *skb)
{
	const u8 *ip = skb->head + skb->l3_off;
	const unsigned total = unsigned(skb->tail - ip);
	if (skb->data_len || total < header + 8 + 4 || ip[6] != NEXTHDR_HOP || ip[7] != 1 ||
	    std::memcmp(ip + header, MLD_HOPOPTS, 8))
		fail("a report without its hop-by-hop router alert or hop limit 1");
	if ((unsigned(ip[4]) << 8 | ip[5]) != total - header)
		fail("a report's payload length is not its size");
	const u8 *msg = ip + header + 8;
	const unsigned len = total - header - 8;
	const in6_addr *saddr = reinterpret_cast<const in6_addr *>(ip + 8);
	const in6_addr *daddr = reinterpret_cast<const in6_addr *>(ip + 24);
	if (csum_ipv6_magic(saddr, daddr, len, NEXTHDR_ICMP, csum_partial(msg, len, 0)))
		fail("a report's checksum is wrong");
	switch (msg[0]) {
	case ICMPV6_MGM_REPORT:
	case ICMPV6_MGM_REDUCTION:
		if (len != 24 || !known_group(reinterpret_cast<const in6_addr *>(msg + 8)))
			fail("an MLDv1 message of the wrong size or for a foreign group");
		break;
	case ICMPV6_MLD2_REPORT:
		check_v2_report(msg, len);
		break;
	default:
		fail("a report of an unknown type");
	}
	kfree_skb(skb);
	return 0;
}

dst report_route = [] {
	dst d{};
	d.output = report_output;
	return d;
}();

} // namespace

// What the groups and reports call on below them.
namespace kernel {

int sysctl_mld_qrv = 2;

int
dev_mc_add(net_device *, const u8 *)
{
	filter_entries++;
	return 0;
}

int
dev_mc_del(net_device *, const u8 *)
{
	if (--filter_entries < 0)
		fail("a filter entry removed that was never added");
	return 0;
}

int
ndisc_mc_map(const in6_addr *addr, u8 *buf, const net_device *, int)
{
	buf[0] = buf[1] = 0x33;
	std::memcpy(buf + 2, addr->s6_addr + 12, 4);
	return 0;
}

int
inet6_linklocal_pick(inet6_device *, in6_addr *out, u32)
{
	*out = address(0xfe800000, 0, 0x0000005e, 0xfe000001);
	return 0;
}

void
icmp6_flow_setup(sock *, flow_key *fl, u8, const in6_addr *, const in6_addr *, int)
{
	*fl = {};
}

dst *
icmp6_host_route_alloc(net_device *dev, const flow_key *)
{
	report_route.dev = dev;
	atomic_set(&report_route.refs, 2);
	return &report_route;
}

} // namespace kernel

namespace {

void
set_up(uint8_t control)
{
	fuzz::skb_caches_ensure();
	net_device *dev = fuzz::device();
	dev->addr_len = 6;
	dev->dev_addr = dev_addr;
	dev->mtu = 1500;
	dev->flags = control & 4 ? 0 : IFF_UP;
	dev->ip6_ptr = &idev;
	std::memset(&idev, 0, sizeof idev);
	idev.dev = dev;
	atomic_set(&idev.refcnt, 1);
	static const int versions[4] = {0, 1, 2, 0};
	idev.cnf.force_mld_version = versions[control & 3];
	idev.cnf.mtu6 = 1500;
	all_conf = idev.cnf;
	init_net.ipv6.devconf_all = &all_conf;
	// MLD's packets come from the namespace's control socket, whose hop limit is 1.
	static ipv6_sock_state control_ipv6;
	static inet_sock control_sock;
	control_ipv6.hop_limit = 1;
	control_sock.ipv6_info = &control_ipv6;
	init_net.ipv6.igmp_sk = &control_sock.sk;
	mc6_dev_init(&idev);
	if (control & 4)
		mc6_dev_down(&idev);
	else
		mc6_dev_up(&idev);
	filter_entries = 0;
	std::memset(left, 0, sizeof left);
	// ff02::1 and ff05::1:3 in exclude mode; ff0e::10 from two sources.
	for (unsigned i : {0u, 1u, 2u})
		if (mc6_dev_join(dev, &groups[i]))
			fail("a join of the set-up was refused");
	spin_bh_guard guard(&idev.mld.lock);
	(void)mc6_group_add_sources(&idev, &groups[2], MC6_INCLUDE, 2, sources, false);
	(void)mc6_group_del_sources(&idev, &groups[2], MC6_EXCLUDE, 0, nullptr, false);
}

void
change(unsigned which, uint8_t what)
{
	const in6_addr *group = &groups[which & 7];
	switch (what & 3) {
	case 0:
		if (mc6_dev_join(fuzz::device(), group) == 0)
			left[which & 7] = false;
		break;
	case 1: {
		// The goodbye goes out while the group is being left.
		const bool was_left = left[which & 7];
		left[which & 7] = true;
		if (__mc6_dev_leave(&idev, group) || mc6_find_group(&idev, group))
			left[which & 7] = was_left;
		break;
	}
	default: {
		// A socket's source filter: add or drop sources in one of the modes.
		const u32 mode = what & 4 ? MC6_INCLUDE : MC6_EXCLUDE;
		const unsigned n = (what >> 3) % 4;
		spin_bh_guard guard(&idev.mld.lock);
		if ((what & 3) == 2)
			(void)mc6_group_add_sources(&idev, group, mode, n, sources, what & 0x20);
		else
			(void)mc6_group_del_sources(&idev, group, mode, n, sources, what & 0x20);
		mld_change_event(&idev);
		break;
	}
	}
}

// A message from another node on the link, as ICMPv6 hands it over (data past its
// header).
void
deliver(uint8_t event, const uint8_t *msg, unsigned len)
{
	uint8_t packet[header + 256];
	fuzz::ipv6_header_write(packet, len, NEXTHDR_ICMP, 1, &querier, &groups[0]);
	std::memcpy(packet + header, msg, len);
	sk_buff *skb = fuzz::skb_from(packet, header + len);
	skb_reset_network_header(skb);
	skb->l4_off = static_cast<u16>(skb->l3_off + header);
	skb->dev = fuzz::device();
	skb->packet_type = PACKET_MULTICAST;
	std::memset(skb->control_block, 0, sizeof skb->control_block);
	if (!(event & 8))
		IP6CB(skb)->flags |= IP6SKB_ROUTERALERT;
	if (!pskb_may_pull(skb, header + 8)) {
		kfree_skb(skb);
		return;
	}
	skb_pull(skb, header + 8);
	if ((event & 3) == 0)
		(void)mld_query_receive(skb);
	else
		(void)mld_report_receive(skb);
	kfree_skb(skb);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::input in{data, size};
	const uint8_t control = in.byte();
	const int allocations = host_double::live_allocations;
	set_up(control);
	while (in.size >= 2) {
		const uint8_t event = in.byte();
		unsigned len;
		const uint8_t *msg = in.counted(&len);
		if ((event & 3) == 3)
			change(event >> 4, len ? msg[0] : 0);
		else
			deliver(event, msg, len);
		if (event & 4)
			(void)fuzz::run_timers();
	}
	(void)fuzz::run_timers();
	for (bool &gone : left)
		gone = true;
	mc6_dev_destroy(&idev);
	(void)fuzz::run_timers();
	host_double::rcu_barrier();
	if (fuzz::timers_pending())
		fail("a timer outlived the groups");
	if (filter_entries)
		fail("the device's filter keeps entries of groups it left");
	if (atomic_read(&idev.refcnt) != 1)
		fail("a device reference was not given back");
	fuzz::check_no_leaks(allocations);
	return 0;
}
