// Frames and counters for the IPv6 in-kernel cases: a test link with IPv6 state and a
// local route of its own, received IPv6 buffers built from a description, an ICMPv6 error
// recorder, and the IPv6 counters compared field by field (namespace and device alike).
#pragma once

#include <kernel/irq/bottom_half.h>
#include <kernel/ktest.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ipv6_icmp.h>
#include <kernel/net/ipv6/ipv6_mib.h>
#include <kernel/net/ipv6/ipv6_protocol.h>
#include <kernel/net/ipv6/ndisc.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/printk/printk.h>
#include <ktest/net_test_device.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/if_packet.h>
#include <uapi/net/netfilter.h>

namespace kernel::ipv6_test {

constexpr in6_addr
addr6(u16 w0, u16 w1, u16 w2, u16 w3, u16 w4, u16 w5, u16 w6, u16 w7)
{
	const u16 w[8] = {w0, w1, w2, w3, w4, w5, w6, w7};
	in6_addr a{};
	for (int i = 0; i < 8; i++) {
		a.s6_addr[2 * i] = static_cast<u8>(w[i] >> 8);
		a.s6_addr[2 * i + 1] = static_cast<u8>(w[i]);
	}
	return a;
}

inline constexpr in6_addr peer_addr = addr6(0x2001, 0xdb8, 0, 0, 0, 0, 0, 1);
inline constexpr in6_addr own_addr = addr6(0x2001, 0xdb8, 0, 0, 0, 0, 0, 2);

// A driver that counts the frames it is given and frees them as sent.
inline int frames_sent;

inline int
counting_test_xmit(sk_buff *skb, net_device *)
{
	frames_sent++;
	consume_skb(skb);
	return NETDEV_TX_OK;
}

inline const netdev_operations counting_test_ops = {.start_xmit = counting_test_xmit};

// A driver that keeps the last frame it is given (its length and first bytes) and frees it
// as sent.
struct sent_frame_copy {
	int count;
	unsigned len;	// 0 when the bytes could not be copied
	u8 bytes[256];
};
inline sent_frame_copy sent_frame;

inline int
frame_copying_xmit(sk_buff *skb, net_device *)
{
	sent_frame.count++;
	sent_frame.len = skb->len;
	const unsigned n = skb->len < sizeof(sent_frame.bytes) ? skb->len : sizeof(sent_frame.bytes);
	if (skb_copy_bits(skb, 0, sent_frame.bytes, int(n)) != 0)
		sent_frame.len = 0;
	consume_skb(skb);
	return NETDEV_TX_OK;
}

inline const netdev_operations frame_copying_ops = {.start_xmit = frame_copying_xmit};

// A local-output hook that answers verdict and records what it saw.
struct local_out_state {
	u32 verdict;
	int count;
	u16 payload_len;
};
inline local_out_state local_out_seen;

inline u32
judge_local_out(const nf_hook *, sk_buff *skb, net_device *, net_device *, nf_okfn)
{
	local_out_seen.count++;
	local_out_seen.payload_len = get_be16(reinterpret_cast<const u8 *>(ipv6_hdr(skb)) + 4);
	return local_out_seen.verdict;
}

inline nf_hook local_out_judge = {
	.hook = judge_local_out,
	.pf = NFPROTO_IPV6,
	.hooknum = NF_INET_LOCAL_OUT,
	.priority = NF_IP_PRI_FIRST,
};

// A device with IPv6 state and a route whose input is local delivery, attached borrowed
// to every frame.
struct test_link {
	net_device *dev;
	inet6_device idev;
	// The output path reads a route's IPv6 fields (flags, gateway, the remembered
	// neighbour) behind its destination entry: the entry is a whole IPv6 route's.
	union {
		dst route;
		ipv6_route whole_route;
	};
};
static_assert(offsetof(ipv6_route, base) == 0);

inline bool
test_link_open(test_link *link)
{
	memset(link, 0, sizeof(*link));
	link->dev = alloc_netdev(0, "kip6", NET_NAME_UNKNOWN, ether_sink_test_setup);
	if (!link->dev)
		return false;
	link->idev.dev = link->dev;
	link->idev.cnf = ipv6_devconf_defaults;
	atomic_set(&link->idev.refcnt, 1);
	list_init(&link->idev.addr_list);
	list_init(&link->idev.tempaddr_list);
	link->dev->ip6_ptr = &link->idev;
	link->route.dev = link->dev;
	link->route.input = ip6_deliver_local;
	atomic_set(&link->route.refs, 1);
	return true;
}

inline void
test_link_close(test_link *link)
{
	// Next hops the link's packets resolved or waited for.
	(void)neigh_ifdown(&ndisc_table, link->dev);
	link->dev->ip6_ptr = nullptr;
	free_netdev(link->dev);
}

struct frame_shape {
	u8 nexthdr = 253;
	const u8 *ext = nullptr;	// extension headers behind the fixed header
	unsigned ext_len = 0;
	unsigned payload = 8;		// bytes behind them
	int payload_len = -1;		// the header field; -1: what follows the header
	u8 version = 6;
	u8 tclass = 0;
	const in6_addr *saddr = &peer_addr;
	const in6_addr *daddr = &own_addr;
	u32 packet_type = PACKET_HOST;
	bool shared = false;		// another holder keeps a reference meanwhile
};

// A received buffer whose data is the IPv6 header of shape, as the Ethernet layer leaves it.
inline sk_buff *
received(test_link *link, const frame_shape &shape)
{
	const unsigned len = sizeof(ipv6hdr) + shape.ext_len + shape.payload;
	sk_buff *skb = alloc_skb(len + 128, GFP_KERNEL);
	if (!skb)
		return nullptr;
	skb_reserve(skb, NET_SKB_PAD);
	u8 *p = skb_put(skb, len);
	memset(p, 0, len);
	p[0] = static_cast<u8>(shape.version << 4 | shape.tclass >> 4);
	p[1] = static_cast<u8>(shape.tclass << 4);
	const unsigned plen = shape.payload_len < 0 ? len - sizeof(ipv6hdr)
						   : static_cast<unsigned>(shape.payload_len);
	put_be16(static_cast<u16>(plen), p + 4);
	p[6] = shape.nexthdr;
	p[7] = 64;
	memcpy(p + 8, shape.saddr, 16);
	memcpy(p + 24, shape.daddr, 16);
	if (shape.ext)
		memcpy(p + sizeof(ipv6hdr), shape.ext, shape.ext_len);
	skb->dev = link->dev;
	skb->protocol = cpu_to_be16(0x86dd);
	skb->packet_type = shape.packet_type & 7;
	skb_reset_network_header(skb);
	skb->dst_ref = reinterpret_cast<uintptr_t>(&link->route) | 1;
	return skb;
}

inline int
receive_now(sk_buff *skb, net_device *dev)
{
	local_bh_disable();
	const int ret = ipv6_receive(skb, dev, &ipv6_ethertype_handler, dev);
	local_bh_enable();
	return ret;
}

// ---- The counters ----

struct counter_delta {
	ipv6_stat field;
	u64 delta;
};

struct counters {
	u64 net[IPSTATS6_MAX];
	u64 dev[IPSTATS6_MAX];
};

inline counters
snapshot(const test_link *link)
{
	counters c;
	memcpy(c.net, init_net.ipv6.mib->ipv6, sizeof(c.net));
	memcpy(c.dev, link->idev.stats.ipv6, sizeof(c.dev));
	return c;
}

// The counters that moved other than as want says (rest zero), in either block.
inline int
unexpected_deltas(const test_link *link, const counters &before, const counter_delta *want,
		  unsigned nwant)
{
	const counters after = snapshot(link);
	int wrong = 0;
	for (unsigned f = 1; f < IPSTATS6_MAX; f++) {
		u64 expected = 0;
		for (unsigned i = 0; i < nwant; i++)
			if (want[i].field == f)
				expected = want[i].delta;
		const u64 net = after.net[f] - before.net[f];
		const u64 dev = after.dev[f] - before.dev[f];
		if (net != expected || dev != expected) {
			printk("ipv6 case: counter %s moved by %llu (device %llu), expected %llu\n",
			       ipv6_stat_names[f] ? ipv6_stat_names[f] : "?", net, dev, expected);
			wrong++;
		}
	}
	return wrong;
}

// ---- ICMPv6 errors asked for ----

struct icmp_record {
	int count;
	u8 type;
	u8 code;
	u32 info;
};
inline icmp_record icmp_sent;

inline void
record_icmp(sk_buff *, u8 type, u8 code, u32 info)
{
	icmp_sent.count++;
	icmp_sent.type = type;
	icmp_sent.code = code;
	icmp_sent.info = info;
}

} // namespace kernel::ipv6_test
