// Receiving UDP and UDP-Lite over IPv6: the length and checksum checks, the unicast lookup
// with its port-unreachable answer, the multicast fan-out in batches of referenced socks,
// and the queueing step with UDP-Lite's coverage rule and the receive-buffer limit.
#include <kernel/errno.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_icmp.h>
#include <kernel/net/ipv6/ipv6_protocol.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/udp/ipv6_udp.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/printk/printk.h>
#include <lib/byteorder.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/xfrm/xfrm6.h>
#include <uapi/net/in.h>

#include "../../udp/udp_internal.h"
#include "udp6_internal.h"

namespace kernel {

namespace {

// Takes a datagram from the IPv6 layer to the receive queues of the socks it is for. Both entries
// run udp6_receive_common with their own hash table; it checks length and checksum, then fans out
// to multicast listeners or looks up one sock. Either way udp6_deliver_to_sock has the last word:
// it queues the packet, leaves it on the backlog, or drops it. Delivery consumes the packet
// whatever the result, so callers must not touch it afterwards.
constexpr unsigned UDP6_MULTICAST_BATCH = 64;

const char *
lite_name(bool lite)
{
	return lite ? "-Lite" : "";
}

void
udp6_log_short(sk_buff *skb, const udphdr *uh, unsigned ulen, bool lite)
{
	if (!udp_may_log())
		return;
	const ipv6hdr *h = ipv6_hdr(skb);
	printk(KERN_DEBUG "UDP%sv6: short packet: From [%pI6c]:%u %d/%d to [%pI6c]:%u\n",
	       lite_name(lite), &h->saddr, be16_to_cpu(uh->source), int(ulen), int(skb->len),
	       &h->daddr, be16_to_cpu(uh->dest));
}

void
udp6_drop(sock *sk, sk_buff *skb, bool csum)
{
	net_namespace *net = udp_sock_net(sk);
	const bool lite = udp_is_lite(sk);
	if (csum)
		udp6_stats_inc(net, UDP6_MIB_CSUMERRORS, lite);
	udp6_stats_inc(net, UDP6_MIB_INERRORS, lite);
	atomic_inc(&sk->drops);
	kfree_skb(skb);
}

// Socks without UDPLITE_RECV_CC and fully covered packets pass at once. Otherwise a recv_cscov of
// 0 insists on full coverage, and a larger value is the least coverage taken: with 20, a packet
// covering 12 bytes is refused and one covering 20 passes.
bool
udplite6_coverage_accepted(const sock *sk, sk_buff *skb)
{
	const udp_state *up = udp_sk(sk);
	const udp_skb_cb *cb = UDP_SKB_CB(skb);
	if (!(up->lite_flags & UDPLITE_RECV_CC) || !cb->partial_cov)
		return true;
	if (!up->recv_cscov) {
		if (udp_may_log())
			printk(KERN_WARNING
			       "UDPLITE6: partial coverage %d while full coverage %d requested\n",
			       int(cb->cscov), int(skb->len));
		return false;
	}
	if (cb->cscov < up->recv_cscov) {
		if (udp_may_log())
			printk(KERN_WARNING "UDPLITE6: coverage %d too small, need min %d\n",
			       int(cb->cscov), int(up->recv_cscov));
		return false;
	}
	return true;
}

int
udp6_queue_result(int ret)
{
	return ret > 0 ? ret : 0;
}

// Socks found by the chain walk, each with a reference that the collector takes and the flush
// gives back. Slots from count on are uninitialised.
struct mcast_batch {
	sock *socks[UDP6_MULTICAST_BATCH];
	unsigned count;
};

// Each sock of the batch gets a copy, the last one of the final batch the packet itself.
// The packet stays the caller's unless it was handed over (then *skb is null).
void
udp6_multicast_flush_batch(mcast_batch *batch, sk_buff **skb, bool final) REQUIRES(bh_off)
{
	for (unsigned i = 0; i < batch->count; i++) {
		sock *sk = batch->socks[i];
		sk_buff *copy;
		// The last sock may take the packet itself and save a clone, but only in the final flush:
		// after an earlier one more socks follow that still need it to copy from.
		if (final && i + 1 == batch->count) {
			copy = *skb;
			*skb = nullptr;
		} else {
			copy = skb_clone(*skb, GFP_ATOMIC);
		}
		if (!copy) {
			atomic_inc(&sk->drops);
			udp6_stats_inc(udp_sock_net(sk), UDP6_MIB_RCVBUFERRORS, udp_is_lite(sk));
			udp6_stats_inc(udp_sock_net(sk), UDP6_MIB_INERRORS, udp_is_lite(sk));
		} else {
			(void)udp6_deliver_to_sock(sk, copy);
		}
		sock_put(sk);
	}
	batch->count = 0;
}

// Collects from one chain (primary when secondary is false).
void
udp6_multicast_collect(udp_hash_slot *slot, bool secondary, sk_buff **skb, mcast_batch *batch,
		       int dif) REQUIRES(bh_off)
{
	const ipv6hdr *h = ipv6_hdr(*skb);
	const udphdr *uh = udp_hdr(*skb);
	const bool zero = !uh->check;
	hlist_node *node = rcu_dereference(slot->head.first);
	for (; !is_nulls_marker(node); node = rcu_dereference(node->next)) {
		sock *sk = secondary ? udp_sock_of_secondary(node) : udp_sock_of_primary(node);
		if (!udp6_multicast_match(sk, &h->saddr, uh->source, &h->daddr, uh->dest, dif, zero))
			continue;
		// RCU lets the walk see a sock whose count has already reached 0 and which is being freed;
		// taking a reference then would revive it, so it is skipped.
		if (!atomic_add_unless(&sk->common.refcnt, 1, 0))
			continue;
		// Flushing before the store keeps the index below 64: the 65th match empties the batch
		// first and then lands in slot 0.
		if (batch->count == UDP6_MULTICAST_BATCH)
			udp6_multicast_flush_batch(batch, skb, false);
		batch->socks[batch->count++] = sk;
	}
}

void
udp6_multicast_deliver(sk_buff *skb, udp_hash_table *table, int dif) REQUIRES(bh_off)
{
	const unsigned hnum = be16_to_cpu(udp_hdr(skb)->dest);
	udp_hash_slot *primary = udp_primary_slot(table, hnum);
	mcast_batch batch;
	batch.count = 0;
	rcu_read_lock();
	// The primary chain is chosen by port alone, so a short one is simply walked whole. On a
	// crowded port the secondary chains, hashed by address and port, narrow the walk to socks
	// bound to the group and socks bound to the wildcard.
	if (primary->count <= UDP_CROWDED_SLOT) {
		udp6_multicast_collect(primary, false, &skb, &batch, dif);
	} else {
		static const in6_addr any = {};
		udp_hash_slot *own =
			udp_secondary_slot(table, udp6_addr_port_hash(&ipv6_hdr(skb)->daddr, hnum));
		udp_hash_slot *wild = udp_secondary_slot(table, udp6_addr_port_hash(&any, hnum));
		udp6_multicast_collect(own, true, &skb, &batch, dif);
		// Both hashes can fall on one chain, and walking it twice would deliver the datagram twice
		// to each match.
		if (wild != own)
			udp6_multicast_collect(wild, true, &skb, &batch, dif);
	}
	rcu_read_unlock();
	if (batch.count)
		udp6_multicast_flush_batch(&batch, &skb, true);
	if (skb)
		kfree_skb(skb);
}

// Length rules: false when the datagram is a short packet.
bool
udp6_length_ok(sk_buff *skb, bool lite)
{
	const udphdr *uh = udp_hdr(skb);
	unsigned ulen = be16_to_cpu(uh->len);
	if (ulen > skb->len) {
		udp6_log_short(skb, uh, ulen, lite);
		return false;
	}
	if (lite)
		return true;
	if (ulen == 0)
		ulen = skb->len;
	if (ulen < sizeof(udphdr)) {
		udp6_log_short(skb, uh, ulen, lite);
		return false;
	}
	// Bytes past the UDP length are cut off: a length of 20 in a 28-byte buffer leaves 20. A
	// CSUM_COMPLETE sum includes the cut bytes, so it is given up before the trim.
	if (ulen < skb->len) {
		if (skb->ip_summed == CSUM_COMPLETE)
			skb->ip_summed = CSUM_NONE;
		if (pskb_trim(skb, ulen)) {
			udp6_log_short(skb, uh, ulen, lite);
			return false;
		}
	}
	return true;
}

void
udp6_log_zero_csum(sk_buff *skb)
{
	if (!udp_may_log())
		return;
	const ipv6hdr *h = ipv6_hdr(skb);
	const udphdr *uh = udp_hdr(skb);
	printk(KERN_DEBUG "IPv6: udp checksum is 0 for [%pI6c]:%u->[%pI6c]:%u\n", &h->saddr,
	       be16_to_cpu(uh->source), &h->daddr, be16_to_cpu(uh->dest));
}

int
udp6_receive_common(sk_buff *skb, udp_hash_table *table, u8 proto) REQUIRES(bh_off)
{
	const bool lite = proto == IPPROTO_UDPLITE;
	net_namespace *net = dev_net(skb->dev);
	if (!pskb_may_pull(skb, sizeof(udphdr)) || !udp6_length_ok(skb, lite)) {
		udp6_stats_inc(net, UDP6_MIB_INERRORS, lite);
		kfree_skb(skb);
		return 0;
	}
	bool csum_bad = udp6_csum_init(skb, udp_hdr(skb), proto) != 0;
	// Taken only now because the pull and the trim above may move the packet's data.
	const ipv6hdr *h = ipv6_hdr(skb);
	const udphdr *uh = udp_hdr(skb);
	const int dif = IP6CB(skb)->iif;
	if (!csum_bad && h->daddr.s6_addr[0] == 0xff) {
		udp6_multicast_deliver(skb, table, dif);
		return 0;
	}
	if (!csum_bad) {
		sock *sk = __udp6_lib_lookup(net, &h->saddr, uh->source, &h->daddr, uh->dest, dif,
					     table);
		const bool zero = !uh->check;
		// IPv6 requires a UDP checksum, so a zero one is taken only by a sock that has set
		// no_check6_rx.
		if (sk && (!zero || udp_sk(sk)->no_check6_rx)) {
			const int ret = udp6_deliver_to_sock(sk, skb);
			sock_put(sk);
			return udp6_queue_result(ret);
		}
		if (sk)
			sock_put(sk);
		if (zero) {
			udp6_log_zero_csum(skb);
			csum_bad = true;
		} else if (sk) {
			csum_bad = true;
		} else if (!xfrm6_policy_check(nullptr, XFRM_POLICY_IN, skb)) {
			udp6_stats_inc(net, UDP6_MIB_INERRORS, lite);
			kfree_skb(skb);
			return 0;
		} else if (udp_csum_verify(skb)) {
			// No sock has the port. The checksum was verified first, so a damaged packet, whose
			// port may itself be wrong, is counted as bad instead of being answered.
			udp6_stats_inc(net, UDP6_MIB_NOPORTS, lite);
			icmpv6_send(skb, ICMPV6_DEST_UNREACH, ICMPV6_PORT_UNREACH, 0);
			kfree_skb(skb);
			return 0;
		} else {
			csum_bad = true;
		}
	}
	udp6_stats_inc(net, UDP6_MIB_CSUMERRORS, lite);
	udp6_stats_inc(net, UDP6_MIB_INERRORS, lite);
	kfree_skb(skb);
	return 0;
}

} // namespace

int
udp6_receive_entry(sk_buff *skb) REQUIRES(bh_off)
{
	return udp6_receive_common(skb, &udp_table, IPPROTO_UDP);
}

int
udplite6_receive_entry(sk_buff *skb) REQUIRES(bh_off)
{
	return udp6_receive_common(skb, &udplite_table, IPPROTO_UDPLITE);
}

int
udp6_deliver_to_sock(sock *sk, sk_buff *skb) REQUIRES(bh_off)
{
	if (!xfrm6_policy_check(sk, XFRM_POLICY_IN, skb)) {
		udp6_drop(sk, skb, false);
		return -1;
	}
	if (!udplite6_coverage_accepted(sk, skb)) {
		udp6_drop(sk, skb, false);
		return -1;
	}
	// A filter reads the packet's contents, so the checksum must be known before it runs. Without
	// a filter the check can wait until the receive call copies the data.
	if (sk->filter && !udp_csum_verify(skb)) {
		udp6_drop(sk, skb, true);
		return -1;
	}
	if (sk_rcvqueues_full(sk, unsigned(sk_rcvbuf_unlocked(sk)))) {
		udp6_stats_inc(udp_sock_net(sk), UDP6_MIB_RCVBUFERRORS, udp_is_lite(sk));
		udp6_drop(sk, skb, false);
		return -1;
	}
	skb_dst_drop(skb);
	// While a process holds the sock the packet goes to the backlog, and udp6_queue_datagram runs
	// on it later as the backlog handler. A result of 0 therefore means taken, not necessarily
	// queued yet.
	if (sock_claim_bh(sk)) {
		const int ret = udp6_queue_datagram(sk, skb);
		sock_unclaim_bh(sk);
		return ret;
	}
	if (sk_add_backlog(sk, skb, unsigned(sk_rcvbuf_unlocked(sk)))) {
		udp6_drop(sk, skb, false);
		return -1;
	}
	return 0;
}

int
udp6_queue_datagram(sock *sk, sk_buff *skb)
{
	if (!ipv6_addr_any(reinterpret_cast<const in6_addr *>(sk->common.v6_daddr)))
		sk->napi_id = skb->rx_napi_id;
	const int rc = sock_queue_rcv_skb(sk, skb);
	if (rc >= 0)
		return 0;
	net_namespace *net = udp_sock_net(sk);
	const bool lite = udp_is_lite(sk);
	if (rc == -ENOMEM || rc == -ENOBUFS)
		udp6_stats_inc(net, UDP6_MIB_RCVBUFERRORS, lite);
	udp6_stats_inc(net, UDP6_MIB_INERRORS, lite);
	kfree_skb(skb);
	return -1;
}

} // namespace kernel
