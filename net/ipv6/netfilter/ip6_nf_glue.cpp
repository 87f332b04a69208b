// IPv6's record for the netfilter core (checksum checks, route lookup, the routing key of
// queued packets) and the re-routing of a locally made packet that a filter changed, with
// the IPsec lookup a changed flow may now need.
#include <kernel/errno.h>
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ipv6_mib.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/udp/ipv6_udp.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/net/netfilter/netfilter_ipv6.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/xfrm/xfrm6.h>
#include <kernel/printk/printk.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/net/netfilter.h>
#include <uapi/net/sockaddr.h>

#include "../../netfilter/nf_queue.h"

namespace kernel {

// Gives the netfilter core a table of IPv6 callbacks and makes a locally sent packet's route match
// its header again. For a packet queued at local output, save_route_key stores addresses and mark,
// and reroute_check later compares them and calls ip6_route_me_harder only on a difference. The
// checksum functions share start_value, which lets a sum over the whole packet verify just the
// upper layer. Strict route lookups use one static socket, so registration must fill it before
// publishing the table.
const nf_ipv6_ops_table *nf_ipv6_ops;

namespace {

// The routing key of a packet queued at local output.
struct ip6_nf_route_record {
	in6_addr daddr;
	in6_addr saddr;
	u32 mark;
};
// 16 + 16 + 4 bytes with no padding. This size is also announced as route_key_size, the room
// save_route_key writes into.
static_assert(sizeof(ip6_nf_route_record) == 36);

bool
chk_addr(net_namespace *net, const in6_addr *addr, const net_device *dev, int strict)
{
	return ipv6_chk_addr(net, addr, dev, strict);
}

const nf_ipv6_ops_table ip6_nf_ops_table = {chk_addr};

// A socket bound to device 1 with an all-zero IPv6 state: lookups with it keep to the
// flow's output interface. Filled at registration.
struct strict_sock {
	inet_sock inet;
	ipv6_sock_state np;
} ip6_nf_strict_sock;

void
strict_sock_fill()
{
	// Clearing must come first, since it would wipe the three fields set below.
	memset(static_cast<void *>(&ip6_nf_strict_sock), 0, sizeof(ip6_nf_strict_sock));
	ip6_nf_strict_sock.inet.sk.common.bound_dev_if = 1;
	ip6_nf_strict_sock.inet.sk.common.family = AF_INET6;
	ip6_nf_strict_sock.inet.ipv6_info = &ip6_nf_strict_sock.np;
}

u32
pseudo_sum(const sk_buff *skb, unsigned len, u8 protocol)
{
	const ipv6hdr *h = ipv6_hdr(skb);
	return ipv6_pseudo_sum(&h->saddr, &h->daddr, len, protocol, 0);
}

// The pseudo-header less the bytes in front of the upper layer: what the sum over the
// whole packet needs added to fold to zero.
u32
start_value(sk_buff *skb, unsigned dataoff, unsigned len, u8 protocol)
{
	// Example: with dataoff 40, the sum of bytes 0 to 39 is subtracted here and comes back when
	// the whole packet is summed, so only pseudo-header and upper layer remain.
	return csum_block_sub(pseudo_sum(skb, len, protocol), skb_checksum(skb, 0, int(dataoff), 0),
			      0);
}

int
route_lookup(net_namespace *net, dst **route, flow_key *fl, bool strict)
{
	dst *d = ip6_route_output(net, strict ? &ip6_nf_strict_sock.inet.sk : nullptr, fl);
	// A failed lookup still yields an entry, carrying the error. Its reference is dropped here and
	// *route stays unwritten; on success the caller receives the reference.
	if (const int err = d->error) {
		dst_release(d);
		return err;
	}
	*route = d;
	return 0;
}

void
save_route_key(const sk_buff *skb, nf_queue_entry *entry)
{
	if (entry->hook != NF_INET_LOCAL_OUT)
		return;
	const ipv6hdr *h = ipv6_hdr(skb);
	const ip6_nf_route_record key = {h->daddr, h->saddr, skb->mark};
	memcpy(entry->route_key, &key, sizeof key);
}

int
reroute_check(sk_buff *skb, const nf_queue_entry *entry)
{
	// Must test the same hook as save_route_key: for other hooks no key was stored, so there is
	// nothing to compare.
	if (entry->hook != NF_INET_LOCAL_OUT)
		return 0;
	ip6_nf_route_record key;
	memcpy(&key, entry->route_key, sizeof key);
	const ipv6hdr *h = ipv6_hdr(skb);
	if (ipv6_addr_equal(&h->daddr, &key.daddr) && ipv6_addr_equal(&h->saddr, &key.saddr) &&
	    skb->mark == key.mark)
		return 0;
	return ip6_route_me_harder(skb);
}

const nf_afinfo ip6_nf_afinfo = {
	.family = NFPROTO_IPV6,
	.checksum = nf_ip6_checksum,
	.checksum_partial = nf_ip6_checksum_part,
	.route = route_lookup,
	.saveroute = save_route_key,
	.reroute = reroute_check,
	.route_key_size = sizeof(ip6_nf_route_record),
};

inet6_device *
route_idev(const dst *d)
{
	return d->dev ? __in6_dev_get(d->dev) : nullptr;
}

} // namespace

int
ip6_route_me_harder(sk_buff *skb)
{
	net_namespace *net = &init_net;
	sock *sk = skb->sock;
	const ipv6hdr *h = ipv6_hdr(skb);
	flow_key fl;
	flow_key_clear(&fl);
	fl.common.oif = sk ? sk->common.bound_dev_if : 0;
	fl.common.mark = skb->mark;
	memcpy(fl.u.ip6.daddr, &h->daddr, 16);
	memcpy(fl.u.ip6.saddr, &h->saddr, 16);
	dst *d = ip6_route_output(net, sk, &fl);
	// The packet still has its old route at this point and keeps it on failure. The counter needs
	// d->dev, so it is updated before the release.
	if (const int err = d->error) {
		ip6_stats_inc(net, route_idev(d), IPSTATS6_OUTNOROUTES);
		if (net_msg_warn && net_ratelimit())
			printk(KERN_DEBUG "ip6_route_me_harder: No more route.\n");
		dst_release(d);
		return err;
	}
	skb_dst_drop(skb);
	skb->dst_ref = reinterpret_cast<uintptr_t>(d);
	// Decoding returns 0 on success and refills the key from the packet. A transformed packet, or
	// one that cannot be decoded, keeps the plain route.
	if (!(IP6CB(skb)->flags & IP6SKB_XFRM_TRANSFORMED) &&
	    !__xfrm_decode_session(skb, &fl, AF_INET6, 0)) {
		// Detached before the lookup, which may return another entry or an error; on error the
		// packet is left without a route.
		skb->dst_ref = 0;
		d = xfrm_lookup(xfrm_net_of(net), d, &fl, sk, 0);
		if (IS_ERR(d))
			return int(PTR_ERR(d));
		skb->dst_ref = reinterpret_cast<uintptr_t>(d);
	}
	// Measured on the final route, as the IPsec lookup may have changed the device. Growth is
	// rounded up to 16: need 14 with headroom 4 lacks 10 and adds 16. Expanding can move the
	// header, so h must not be used afterwards.
	const unsigned need = d->dev->hard_header_len;
	if (skb_headroom(skb) < need) {
		const unsigned more = (need - skb_headroom(skb) + 15) & ~15u;
		if (pskb_expand_head(skb, int(more), 0, GFP_ATOMIC))
			return -ENOMEM;
	}
	return 0;
}

u16
nf_ip6_checksum(sk_buff *skb, unsigned hook, unsigned dataoff, u8 protocol)
{
	switch (skb->ip_summed) {
	case CSUM_COMPLETE:
		if (hook != NF_INET_PRE_ROUTING && hook != NF_INET_LOCAL_IN)
			return 0;
		// The stored sum covers the whole packet, so adding the start value folds to zero when the
		// checksum is right. A mismatch is not final: the fallthrough sums the bytes again.
		if (!csum_fold(csum_block_add(skb->csum,
					      start_value(skb, dataoff, skb->len - dataoff, protocol),
					      0))) {
			skb->ip_summed = CSUM_UNNECESSARY;
			return 0;
		}
		[[fallthrough]];
	case CSUM_NONE:
		skb->csum = start_value(skb, dataoff, skb->len - dataoff, protocol);
		return __skb_checksum_complete(skb);
	default:
		return 0;
	}
}

u16
nf_ip6_checksum_part(sk_buff *skb, unsigned hook, unsigned dataoff, unsigned len, u8 protocol)
{
	// A complete sum can only serve when len reaches the packet's end. With 100 bytes and dataoff
	// 40, len 60 takes this path, while len 20 needs a fresh sum over the first 60 bytes.
	if (skb->ip_summed == CSUM_COMPLETE && len == skb->len - dataoff)
		return nf_ip6_checksum(skb, hook, dataoff, protocol);
	if (skb->ip_summed != CSUM_COMPLETE && skb->ip_summed != CSUM_NONE)
		return 0;
	skb->csum = start_value(skb, dataoff, len, protocol);
	// csum now holds a start value and no longer the packet's sum, so the state must stop saying
	// complete.
	skb->ip_summed = CSUM_NONE;
	return __skb_checksum_complete_head(skb, int(dataoff + len));
}

int
ip6_netfilter_register()
{
	// Filled first, because route_lookup can be called as soon as the record is registered. If
	// registration fails, the ops pointer is withdrawn again.
	strict_sock_fill();
	nf_ipv6_ops = &ip6_nf_ops_table;
	const int err = nf_register_afinfo(&ip6_nf_afinfo);
	if (err)
		nf_ipv6_ops = nullptr;
	return err;
}

void
ip6_netfilter_unregister()
{
	nf_ipv6_ops = nullptr;
	nf_unregister_afinfo(&ip6_nf_afinfo);
}

} // namespace kernel
