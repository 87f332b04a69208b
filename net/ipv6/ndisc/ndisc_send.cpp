// Building and sending neighbour-discovery messages: the packet, the shared last step
// (checksum, IPv6 header, counters, local-out hook), solicitations, advertisements and
// router solicitations.
#include <kernel/checksum.h>
#include <kernel/errno.h>
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ipv6_mib.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/udp/ipv6_udp.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/net/core/skb_hooks.h>
#include <kernel/net/core/sock.h>
#include <kernel/printk/printk.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/net/netfilter.h>

#include "../ip6_header.h"
#include "ndisc_internal.h"

namespace kernel {

namespace {

// Builds neighbour-discovery messages and sends them through one common path. The senders for
// solicitations, advertisements and router solicitations work out source, flags and length, get a
// zeroed message from message_start, fill it in and hand it to ndisc_packet_send. That step finds
// a route if the packet has none, writes the checksum, puts the IPv6 header in front and passes
// the packet to the local-out hook, which ends in route_output_skb. Sending reports no result:
// when memory, a source or a route is lacking, the message is dropped.
int
route_output_skb(sk_buff *skb)
{
	return skb_dst(skb)->output(skb->sock, skb);
}

// The message of len bytes with type, at the transport header of a new packet; null when
// there is no memory.
u8 *
message_start(sk_buff **out, net_device *dev, unsigned len, u8 type)
{
	sk_buff *skb = ndisc_alloc_skb(dev, len);
	if (!skb)
		return nullptr;
	u8 *msg = skb_put(skb, len);
	memset(msg, 0, len);
	msg[0] = type;
	*out = skb;
	return msg;
}

} // namespace

// Returns an empty packet whose data starts at the transport header, with room in front for the
// IPv6 and link-layer headers; the caller adds len bytes with skb_put.
sk_buff *
ndisc_alloc_skb(net_device *dev, unsigned len)
{
	// Rounds down to 16 and adds 16, so there is more room than the device asks for: 14 bytes give
	// 0 + 16, 16 bytes give 16 + 16, each plus 40 for the IPv6 header.
	const unsigned headroom = ((dev->hard_header_len + dev->needed_headroom) & ~15u) + 16 +
				  sizeof(ipv6hdr);
	sk_buff *skb = alloc_skb(headroom + len + dev->needed_tailroom, GFP_ATOMIC);
	if (!skb) {
		if (net_ratelimit())
			printk(KERN_ERR "ICMPv6: %s failed to allocate an skb\n", "ndisc_alloc_skb");
		return nullptr;
	}
	skb->protocol = cpu_to_be16(0x86dd);
	skb->dev = dev;
	skb_reserve(skb, headroom);
	skb_reset_transport_header(skb);
	// Charged to the control socket, which has no send-buffer limit of its own here.
	skb_set_owner_w(skb, ndisc_control_sock(dev_net(dev)));
	return skb;
}

// Takes over skb, which must hold just the ICMPv6 message, with its checksum field zero.
void
ndisc_packet_send(sk_buff *skb, const in6_addr *daddr, const in6_addr *saddr)
{
	net_device *dev = skb->dev;
	net_namespace *net = dev_net(dev);
	sock *sk = ndisc_control_sock(net);
	u8 *msg = skb->data;
	const u8 type = msg[0];
	const unsigned len = skb->len;
	// A caller may attach a route beforehand, as ndisc_redirect_send does; its reference then
	// belongs to the packet.
	if (!skb_dst(skb)) {
		flow_key fl;
		icmp6_flow_setup(sk, &fl, type, saddr, daddr, dev->ifindex);
		dst *route = icmp6_host_route_alloc(dev, &fl);
		if (IS_ERR(route)) {
			kfree_skb(skb);
			return;
		}
		skb->dst_ref = reinterpret_cast<uintptr_t>(route);
	}
	// Must come before skb_push: msg and len cover the message alone, and the addresses enter
	// through the pseudo-header. The field at offset 2 is still zero from the builder's memset, as
	// the sum requires.
	const u16 sum = csum_ipv6_magic(saddr, daddr, len, NEXTHDR_ICMP, csum_partial(msg, len, 0));
	memcpy(msg + 2, &sum, 2);
	skb_push(skb, sizeof(ipv6hdr));
	skb_reset_network_header(skb);
	ip6_write_header(ipv6_hdr(skb), 0, 0, len, NEXTHDR_ICMP, inet6_sk(sk)->hop_limit, saddr,
			 daddr);
	const dst *route = skb_dst(skb);
	inet6_device *idev = __in6_dev_get(route->dev);
	// skb->len now includes the IPv6 header, so the octet counter covers the whole packet.
	ip6_stats_add_pair(net, idev, IPSTATS6_OUTREQUESTS, 1, IPSTATS6_OUTOCTETS, skb->len);
	// The packet may be gone once the hook has run, so the counting below uses only type and idev,
	// both read earlier.
	if (NF_HOOK(NFPROTO_IPV6, NF_INET_LOCAL_OUT, skb, nullptr, route->dev,
		    route_output_skb) == 0) {
		icmp6_stats_inc_sent(net, idev, ICMP6_MIB_OUTMSGS, type);
	}
}

// A null saddr means a link-local address of the device is picked that is neither tentative nor
// optimistic; if there is none, nothing is sent.
void
ndisc_ns_send(net_device *dev, neighbour *, const in6_addr *target, const in6_addr *daddr,
	      const in6_addr *saddr)
{
	in6_addr picked;
	if (!saddr) {
		inet6_device *idev = in6_dev_get(dev);
		const int err = idev ? inet6_linklocal_pick(idev, &picked,
							    IFA_F_TENTATIVE | IFA_F_OPTIMISTIC)
				     : -ENODEV;
		if (idev)
			in6_dev_put(idev);
		if (err)
			return;
		saddr = &picked;
	}
	// A solicitation from the unspecified address, as in duplicate address detection, must not
	// carry a source link-layer option: there is no address to tie it to.
	const bool lladdr = dev->addr_len && !ipv6_addr_any(saddr);
	const unsigned len = sizeof(nd_msg) + (lladdr ? ndisc_lladdr_option_space(dev) : 0);
	sk_buff *skb;
	u8 *msg = message_start(&skb, dev, len, ICMPV6_NEIGH_SOLICIT);
	if (!msg)
		return;
	memcpy(msg + 8, target, sizeof(*target));
	if (lladdr)
		(void)ndisc_lladdr_fill(msg + sizeof(nd_msg), ND_OPT_SOURCE_LL_ADDR, dev->dev_addr,
					dev);
	ndisc_packet_send(skb, daddr, saddr);
}

void
ndisc_na_send(net_device *dev, neighbour *, const in6_addr *daddr, const in6_addr *target,
	      bool router, bool solicited, bool override, bool include_lladdr)
{
	net_namespace *net = dev_net(dev);
	in6_addr saddr;
	// If target is an address of this device, it is also the source. Otherwise, as when answering
	// for a proxied address, a source is chosen for daddr, and without one nothing is sent.
	if (inet6_address *ifp = inet6_address_lookup(net, target, dev, 1)) {
		saddr = ifp->addr;
		// An optimistic address is not yet proven unique, so it must not replace what others have
		// cached for it.
		if (ifp->flags & IFA_F_OPTIMISTIC)
			override = false;
		include_lladdr = include_lladdr || ifp->idev->cnf.force_tllao;
		inet6_address_put(ifp);
	} else if (ipv6_dev_get_saddr(net, dev, daddr, inet6_sk(ndisc_control_sock(net))->srcprefs,
				      &saddr)) {
		return;
	}
	if (!dev->addr_len)
		include_lladdr = false;
	const unsigned len = sizeof(nd_msg) + (include_lladdr ? ndisc_lladdr_option_space(dev) : 0);
	sk_buff *skb;
	u8 *msg = message_start(&skb, dev, len, ICMPV6_NEIGH_ADVERT);
	if (!msg)
		return;
	msg[4] = u8((router ? NA_FLAG_ROUTER : 0) | (solicited ? NA_FLAG_SOLICITED : 0) |
		    (override ? NA_FLAG_OVERRIDE : 0));
	memcpy(msg + 8, target, sizeof(*target));
	if (include_lladdr)
		(void)ndisc_lladdr_fill(msg + sizeof(nd_msg), ND_OPT_TARGET_LL_ADDR, dev->dev_addr,
					dev);
	ndisc_packet_send(skb, daddr, &saddr);
}

void
ndisc_rs_send(net_device *dev, const in6_addr *saddr, const in6_addr *daddr)
{
	const bool lladdr = dev->addr_len != 0;
	const unsigned len = sizeof(rs_msg) + (lladdr ? ndisc_lladdr_option_space(dev) : 0);
	sk_buff *skb;
	u8 *msg = message_start(&skb, dev, len, ICMPV6_ROUTER_SOLICIT);
	if (!msg)
		return;
	if (lladdr)
		(void)ndisc_lladdr_fill(msg + sizeof(rs_msg), ND_OPT_SOURCE_LL_ADDR, dev->dev_addr,
					dev);
	ndisc_packet_send(skb, daddr, saddr);
}

// Announces the device's addresses to all nodes, one message per address, with override set and
// solicited clear, so that neighbours replace a cached link-layer address. The table's device
// events call it after an address change or on a request to notify peers.
void
ndisc_unsolicited_na(net_device *dev)
{
	inet6_device *idev = in6_dev_get(dev);
	if (!idev)
		return;
	in6_addr all_nodes;
	ipv6_addr_set(&all_nodes, cpu_to_be32(0xff020000), 0, 0, cpu_to_be32(1));
	const bool router = idev->cnf.forwarding != 0;
	// Sending never takes the device's lock, and the list cannot change while it is held.
	spin_bh_guard guard(&idev->lock);
	list_link *pos;
	list_for_each(pos, &idev->addr_list) {
		const in6_addr addr = list_entry(pos, inet6_address, if_list)->addr;
		ndisc_na_send(dev, nullptr, &all_nodes, &addr, router, false, true, true);
	}
	in6_dev_put(idev);
}

} // namespace kernel
