// IPv4's record for the netfilter core (checksum checks, route lookup, the routing key of
// queued packets) and the re-routing of a locally made packet that a filter changed.
#include <kernel/errno.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <kernel/init/initcall.h>
#include <kernel/checksum.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_fib.h>
#include <kernel/net/ipv4/ip_tunnels.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/netfilter.h>
#include <uapi/netlink/rtnetlink.h>

#include "../../netfilter/nf_queue.h"

namespace kernel {

namespace {

// The routing key of a packet queued at local output.
struct ip_route_key {
	u32 daddr;
	u32 saddr;
	u8 tos;
	// Fills the gap before mark, so the key has no hidden padding: 4 + 4 + 1 + 3 + 4 = 16 bytes.
	u8 reserved[3];
	u32 mark;
};
static_assert(sizeof(ip_route_key) == 16);

u32
pseudo_sum(const iphdr *iph, unsigned len, u8 protocol)
{
	// Lays the pseudo-header out as three network-order words. The last holds protocol and length:
	// TCP with 40 bytes gives 0x00060028.
	const u32 words[3] = {iph->saddr, iph->daddr,
			      cpu_to_be32((u32(protocol) << 16) | (len & 0xffff))};
	return csum_partial(words, sizeof words, 0);
}

int
route_lookup(net_namespace *net, dst **route, flow_key *fl, bool)
{
	ipv4_route *rt = ip_route_output_key(net, fl);
	// On failure *route is left as it was and the error pointer becomes a negative code.
	if (IS_ERR(rt))
		return int(PTR_ERR(rt));
	*route = &rt->entry;
	return 0;
}

void
save_route_key(const sk_buff *skb, nf_queue_entry *entry)
{
	// For other hooks the key area stays unwritten; reroute_check makes the same test before it
	// reads the area.
	if (entry->hook != NF_INET_LOCAL_OUT)
		return;
	const iphdr *iph = ip_hdr(skb);
	ip_route_key key = {iph->daddr, iph->saddr, iph->tos, {}, skb->mark};
	memcpy(entry->route_key, &key, sizeof key);
}

int
reroute_check(sk_buff *skb, const nf_queue_entry *entry)
{
	if (entry->hook != NF_INET_LOCAL_OUT)
		return 0;
	ip_route_key key;
	memcpy(&key, entry->route_key, sizeof key);
	const iphdr *iph = ip_hdr(skb);
	// These four values feed the route lookup, so a packet that still has them all keeps its
	// route.
	if (iph->tos == key.tos && iph->daddr == key.daddr && iph->saddr == key.saddr &&
	    skb->mark == key.mark)
		return 0;
	return ip_route_me_harder(skb, RTN_UNSPEC);
}

const nf_afinfo ipv4_nf_afinfo = {
	.family = NFPROTO_IPV4,
	.checksum = nf_ip_checksum,
	.checksum_partial = nf_ipv4_checksum_range,
	.route = route_lookup,
	.saveroute = save_route_key,
	.reroute = reroute_check,
	.route_key_size = sizeof(ip_route_key),
};

} // namespace

// Looks up a route for the header as it now stands and attaches it to the packet. Returns 0 or a
// negative error; when the lookup itself fails, the packet keeps its old route.
int
ip_route_me_harder(sk_buff *skb, unsigned addr_type)
{
	// The namespace comes from the old route's device, so it must be read before that route is
	// dropped.
	net_namespace *net = skb_dst(skb) && skb_dst(skb)->dev ? dev_net(skb_dst(skb)->dev)
							     : &init_net;
	const iphdr *iph = ip_hdr(skb);
	sock *sk = skb->sock;
	u8 flags = 0;
	// Such sockets may send from an address that is not this host's.
	if (sk && (inet_sk(sk)->transparent_proxy || inet_sk(sk)->header_included))
		flags |= FLOWI_FLAG_ANYSRC;
	if (addr_type == RTN_UNSPEC)
		addr_type = inet_addr_type(net, iph->saddr);
	flow_key fl;
	flow_key_ipv4_clear(&fl);
	// A source of another type, such as broadcast, is not given to the lookup; the key's source
	// stays cleared.
	if (addr_type == RTN_LOCAL || addr_type == RTN_UNICAST) {
		fl.u.ip4.saddr = iph->saddr;
		flags |= FLOWI_FLAG_ANYSRC;
	}
	fl.u.ip4.daddr = iph->daddr;
	// Keeps bits 1 to 4, so a change to the other TOS bits alone does not affect the lookup.
	fl.common.tos = static_cast<u8>(iph->tos & 0x1e);
	fl.common.oif = sk ? sk->common.bound_dev_if : 0;
	fl.common.mark = skb->mark;
	fl.common.flags = flags;
	ipv4_route *rt = ip_route_output_flow(net, &fl, nullptr);
	if (IS_ERR(rt))
		return int(PTR_ERR(rt));
	skb_dst_drop(skb);
	skb->dst_ref = reinterpret_cast<uintptr_t>(&rt->entry);
	// The new route is already attached here, even when its own error is returned.
	if (rt->entry.error)
		return rt->entry.error;
	// No IPsec transforms are built, so the route found is the one to use.
	net_device *dev = rt->entry.dev;
	const unsigned need = dev->hard_header_len;
	if (skb_headroom(skb) < need) {
		// Rounds the shortfall up to a multiple of 16: 14 bytes missing gives 16, 17 gives 32.
		// Expanding may move the buffer, so iph must not be used afterwards.
		const unsigned more = (need - skb_headroom(skb) + 15) & ~15u;
		if (pskb_expand_head(skb, int(more), 0, GFP_ATOMIC))
			return -ENOMEM;
	}
	return 0;
}

u16
nf_ip_checksum(sk_buff *skb, unsigned hook, unsigned dataoff, u8 protocol)
{
	const iphdr *iph = ip_hdr(skb);
	if (skb->ip_summed == CSUM_COMPLETE) {
		// At other hooks a complete sum is not examined and the packet passes.
		if (hook != NF_INET_PRE_ROUTING && hook != NF_INET_LOCAL_IN)
			return 0;
		// Protocol 0 means there is no pseudo-header to add. A good packet's sum folds to zero.
		const u32 sum = protocol ? csum_block_add(skb->csum,
							  pseudo_sum(iph, skb->len - dataoff, protocol), 0)
					 : skb->csum;
		if (!csum_fold(sum)) {
			skb->ip_summed = CSUM_UNNECESSARY;
			return 0;
		}
	} else if (skb->ip_summed != CSUM_NONE) {
		return 0;
	}
	// A complete sum that did not fold to zero also gets here and is checked again in software,
	// starting from the pseudo-header.
	skb->csum = protocol ? pseudo_sum(iph, skb->len - dataoff, protocol) : 0;
	return __skb_checksum_complete(skb);
}

u16
nf_ipv4_checksum_range(sk_buff *skb, unsigned hook, unsigned dataoff, unsigned len,
		       u8 protocol)
{
	// When the range reaches the packet's end, the full check can use the device's sum.
	if (skb->ip_summed == CSUM_COMPLETE && len == skb->len - dataoff)
		return nf_ip_checksum(skb, hook, dataoff, protocol);
	if (skb->ip_summed != CSUM_COMPLETE && skb->ip_summed != CSUM_NONE)
		return 0;
	skb->csum = pseudo_sum(ip_hdr(skb), len, protocol);
	// A complete sum covers more than this range, so it is discarded and the bytes up to dataoff +
	// len are summed in software.
	skb->ip_summed = CSUM_NONE;
	return __skb_checksum_complete_head(skb, int(dataoff + len));
}

__init int
ipv4_nf_afinfo_register()
{
	return nf_register_afinfo(&ipv4_nf_afinfo);
}

device_initcall(ipv4_nf_afinfo_register);

} // namespace kernel
