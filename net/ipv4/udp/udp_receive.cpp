// A received datagram from local delivery to a sock's receive queue: the header, length and
// checksum checks (UDP-Lite's coverage among them), the lookup, delivery of broadcast and
// multicast datagrams to every sock that matches, per-sock queueing with the receive-buffer
// limit and the backlog of an owned sock, and the port-unreachable answer.
//
// Runs in softirq context. Checksums of datagrams above 76 bytes are left for the copy to
// user space, where the bytes are read anyway.
#include <kernel/errno.h>
#include <kernel/net/ipv4/igmp.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/ipv4/icmp.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_sockopt.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/udp/udp.h>
#include <kernel/net/xfrm/xfrm4.h>
#include <kernel/printk/printk.h>

#include "../../udp/udp_internal.h"

namespace kernel {

namespace {

constexpr unsigned UDP_CSUM_NOW_MAX = 76;
constexpr unsigned UDP_MC_BATCH = 64;

bool udp_encap_on;

// Trims to len, dropping a device's complete checksum that covered the trimmed bytes.
int
udp_trim(sk_buff *skb, unsigned len)
{
	if (len >= skb->len)
		return 0;
	if (skb->ip_summed == CSUM_COMPLETE)
		skb->ip_summed = CSUM_NONE;
	return pskb_trim(skb, len);
}

enum class udp_check : u8 { ok, short_packet, bad_csum };

// UDP-Lite's coverage from the length field (RFC 3828): 0 for all of it.
udp_check
udplite_coverage(sk_buff *skb, const udphdr *uh)
{
	udp_skb_cb *cb = UDP_SKB_CB(skb);
	if (!uh->check) {
		if (udp_may_log())
			printk(KERN_DEBUG "UDPLite: zeroed checksum field\n");
		return udp_check::bad_csum;
	}
	const unsigned cscov = be16_to_cpu(uh->len);
	if (!cscov)
		return udp_check::ok;
	if (cscov < sizeof(udphdr) || cscov > skb->len) {
		if (udp_may_log())
			printk(KERN_DEBUG "UDPLite: bad csum coverage %d/%d\n", int(cscov),
			       int(skb->len));
		return udp_check::bad_csum;
	}
	if (cscov < skb->len) {
		cb->partial_cov = 1;
		cb->cscov = u16(cscov);
		if (skb->ip_summed == CSUM_COMPLETE)
			skb->ip_summed = CSUM_NONE;
	}
	return udp_check::ok;
}

// The verification of a short datagram on arrival, whose sum nothing has taken yet
// (no device sum, the pseudo-header's in csum). The usual one, linear and covered whole,
// is summed in line from the pseudo-header's sum and keeps only the verdict: nothing
// reads its sum once it is known good, and a bad one is dropped at once. Partial
// coverage and paged data take the general verification.
[[gnu::always_inline]] inline bool
udp_csum_verify_on_arrival(sk_buff *skb)
{
	if (skb->data_len || UDP_SKB_CB(skb)->partial_cov)
		return udp_csum_verify(skb);
	const bool good = !csum_fold(csum_partial(skb->data, skb->len, skb->csum));
	if (!skb_shared(skb))
		skb->csum_verified = good;
	return good;
}

udp_check
udp_checksum_init(sk_buff *skb, const udphdr *uh, bool lite)
{
	udp_skb_cb *cb = UDP_SKB_CB(skb);
	cb->partial_cov = 0;
	cb->cscov = u16(skb->len);
	if (lite && udplite_coverage(skb, uh) != udp_check::ok)
		return udp_check::bad_csum;
	const iphdr *iph = ip_hdr(skb);
	const u32 pseudo = udp_pseudo_sum(iph->saddr, iph->daddr, skb->len,
					  lite ? IPPROTO_UDPLITE : IPPROTO_UDP, 0);
	if (udp_csum_known_good(skb))
		return udp_check::ok;
	if (!lite && !uh->check) {
		skb->ip_summed = CSUM_UNNECESSARY;
		return udp_check::ok;
	}
	if (skb->ip_summed == CSUM_COMPLETE && !csum_fold(csum_block_add(skb->csum, pseudo, 0))) {
		skb->ip_summed = CSUM_UNNECESSARY;
		return udp_check::ok;
	}
	if (skb->csum_failed)
		return udp_check::bad_csum;
	skb->ip_summed = CSUM_NONE;
	skb->csum = pseudo;
	skb->csum_verified = 0;
	if (skb->len <= UDP_CSUM_NOW_MAX && !udp_csum_verify_on_arrival(skb))
		return udp_check::bad_csum;
	return udp_check::ok;
}

void
udp_log_short(const sk_buff *skb, const udphdr *uh, bool lite)
{
	if (!udp_may_log())
		return;
	const iphdr *iph = ip_hdr(skb);
	printk(KERN_DEBUG "UDP%s: short packet: From %pI4:%u %d/%d to %pI4:%u\n", lite ? "Lite" : "",
	       &iph->saddr, unsigned(be16_to_cpu(uh->source)), int(be16_to_cpu(uh->len)),
	       int(skb->len), &iph->daddr, unsigned(be16_to_cpu(uh->dest)));
}

void
udp_log_bad_csum(const sk_buff *skb, const udphdr *uh, bool lite)
{
	if (!udp_may_log())
		return;
	const iphdr *iph = ip_hdr(skb);
	printk(KERN_DEBUG "UDP%s: bad checksum. From %pI4:%u to %pI4:%u ulen %d\n",
	       lite ? "Lite" : "", &iph->saddr, unsigned(be16_to_cpu(uh->source)), &iph->daddr,
	       unsigned(be16_to_cpu(uh->dest)), int(be16_to_cpu(uh->len)));
}

// ---- Multicast and broadcast ----

bool
udp_mc_match(const sock *sk, unsigned hnum, u32 saddr, u16 sport, u32 daddr, int dif)
{
	if (sk->common.family == AF_INET6 && inet6_sk(sk)->ipv6only)
		return false;
	return udp_sk(sk)->port_hash == hnum &&
	       (!sk->common.daddr || sk->common.daddr == saddr) &&
	       (!sk->common.dport || sk->common.dport == sport) &&
	       (!sk->common.rcv_saddr || sk->common.rcv_saddr == daddr) &&
	       (!sk->common.bound_dev_if || sk->common.bound_dev_if == dif) &&
	       sock_mc_filter_allows(sk, daddr, saddr, dif);
}

// Every sock of the list but the last takes a copy; the last one the buffer. A copy an
// encapsulation declined goes to the next sock.
void
udp_deliver_to_list(sk_buff *skb, sock **list, unsigned count, bool lite, bool last_batch)
	REQUIRES(bh_off)
{
	net_namespace *net = dev_net(skb->dev);
	sk_buff *spare = nullptr;
	for (unsigned i = 0; i < count; i++) {
		sock *sk = list[i];
		sk_buff *copy = spare;
		spare = nullptr;
		if (!copy)
			copy = i + 1 == count && last_batch ? skb : skb_clone(skb, GFP_ATOMIC);
		if (!copy) {
			atomic_inc(&sk->drops);
			udp_stats_inc(net, UDP_MIB_RCVBUFERRORS, lite);
			udp_stats_inc(net, UDP_MIB_INERRORS, lite);
		} else if (udp_queue_datagram(sk, copy) > 0) {
			spare = copy;
		}
		sock_put(sk);
	}
	if (spare && spare != skb)
		kfree_skb(spare);
	else if (spare)
		kfree_skb(skb);
}

void
udp_mc_scan(udp_hash_slot *slot, bool secondary, sk_buff *skb, unsigned hnum, int dif,
	    sock **list, unsigned *count, bool lite) REQUIRES(bh_off)
{
	const iphdr *iph = ip_hdr(skb);
	const udphdr *uh = udp_hdr(skb);
	for (hlist_node *n = slot->head.first; !is_nulls_marker(n); n = n->next) {
		sock *sk = secondary ? udp_sock_of_secondary(n) : udp_sock_of_primary(n);
		if (!udp_mc_match(sk, hnum, iph->saddr, uh->source, iph->daddr, dif))
			continue;
		if (*count == UDP_MC_BATCH) {
			udp_deliver_to_list(skb, list, *count, lite, false);
			*count = 0;
		}
		sock_hold(sk);
		list[(*count)++] = sk;
	}
}

// Softirq context (bottom halves are off while the chains are read). Out of line: its list
// of socks would make every unicast datagram's frame.
[[gnu::noinline]] void
udp4_multicast_deliver(sk_buff *skb, udp_hash_table *table, int dif, bool lite) REQUIRES(bh_off)
{
	const unsigned hnum = be16_to_cpu(udp_hdr(skb)->dest);
	sock *list[UDP_MC_BATCH];
	unsigned count = 0;
	udp_hash_slot *primary = udp_primary_slot(table, hnum);
	if (primary->count > UDP_CROWDED_SLOT) {
		udp_hash_slot *own = udp_secondary_slot(table,
							udp4_addr_port_hash(ip_hdr(skb)->daddr, hnum));
		udp_hash_slot *any = udp_secondary_slot(table, udp4_addr_port_hash(0, hnum));
		udp_mc_scan(own, true, skb, hnum, dif, list, &count, lite);
		if (any != own)
			udp_mc_scan(any, true, skb, hnum, dif, list, &count, lite);
	} else {
		udp_mc_scan(primary, false, skb, hnum, dif, list, &count, lite);
	}
	if (count)
		udp_deliver_to_list(skb, list, count, lite, true);
	else
		consume_skb(skb);
}

// The early-demultiplexed sock learns the route its datagrams come in by.
void
udp_sk_rx_route_set(sock *sk, sk_buff *skb)
{
	dst *route = skb_dst(skb);
	if (!route || sk->rx_dst == route)
		return;
	dst_hold(route);
	if (dst *old = static_cast<dst *>(xchg(&sk->rx_dst, static_cast<void *>(route))))
		dst_release(old);
}

int
udp_queue_result(int ret)
{
	return ret > 0 ? -ret : 0;
}

int
udp_input_device(const sk_buff *skb)
{
	const ipv4_route *rt = skb_route(skb);
	return rt && rt->iif ? rt->iif : skb->arrival_ifindex;
}

int
udp4_receive_common(sk_buff *skb, udp_hash_table *table, bool lite) REQUIRES(bh_off)
{
	net_namespace *net = dev_net(skb->dev);
	if (!pskb_may_pull(skb, sizeof(udphdr))) {
		udp_stats_inc(net, UDP_MIB_INERRORS, lite);
		kfree_skb(skb);
		return 0;
	}
	udphdr *uh = udp_hdr(skb);
	const unsigned ulen = be16_to_cpu(uh->len);
	udp_check verdict = udp_check::ok;
	if (ulen > skb->len)
		verdict = udp_check::short_packet;
	else if (!lite && (ulen < sizeof(udphdr) || udp_trim(skb, ulen)))
		verdict = udp_check::short_packet;
	else
		verdict = udp_checksum_init(skb, udp_hdr(skb), lite);
	uh = udp_hdr(skb);
	if (verdict == udp_check::short_packet) {
		udp_log_short(skb, uh, lite);
		udp_stats_inc(net, UDP_MIB_INERRORS, lite);
		kfree_skb(skb);
		return 0;
	}
	if (verdict == udp_check::ok) {
		if (sock *sk = skb->sock) {
			skb->sock = nullptr;
			skb->owner_release = nullptr;
			udp_sk_rx_route_set(sk, skb);
			const int ret = udp_queue_datagram(sk, skb);
			sock_put(sk);
			return udp_queue_result(ret);
		}
		const ipv4_route *rt = skb_route(skb);
		const int dif = udp_input_device(skb);
		if (rt && (rt->route_flags & (RTCF_BROADCAST | RTCF_MULTICAST))) {
			udp4_multicast_deliver(skb, table, dif, lite);
			return 0;
		}
		const iphdr *iph = ip_hdr(skb);
		if (sock *sk = __udp4_lib_lookup(net, iph->saddr, uh->source, iph->daddr, uh->dest,
						 dif, table)) {
			const int ret = udp_queue_datagram(sk, skb);
			sock_put(sk);
			return udp_queue_result(ret);
		}
		if (!xfrm4_policy_check(nullptr, XFRM_POLICY_IN, skb)) {
			kfree_skb(skb);
			return 0;
		}
		if (udp_csum_verify(skb)) {
			udp_stats_inc(net, UDP_MIB_NOPORTS, lite);
			icmp_send(skb, ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, 0);
			kfree_skb(skb);
			return 0;
		}
	}
	udp_log_bad_csum(skb, uh, lite);
	udp_stats_inc(net, UDP_MIB_CSUMERRORS, lite);
	udp_stats_inc(net, UDP_MIB_INERRORS, lite);
	kfree_skb(skb);
	return 0;
}

// Whether a UDP-Lite sock that asked for a minimum coverage takes the datagram.
bool
udplite_coverage_accepted(const sock *sk, sk_buff *skb)
{
	const udp_state *up = udp_sk(sk);
	const udp_skb_cb *cb = UDP_SKB_CB(skb);
	if (!(up->lite_flags & UDPLITE_RECV_CC) || !cb->partial_cov)
		return true;
	if (!up->recv_cscov) {
		if (udp_may_log())
			printk(KERN_WARNING "UDPLite: partial coverage %d while full coverage %d requested\n",
			       int(cb->cscov), int(skb->len));
		return false;
	}
	if (cb->cscov < up->recv_cscov) {
		if (udp_may_log())
			printk(KERN_WARNING "UDPLite: coverage %d too small, need min %d\n",
			       int(cb->cscov), int(up->recv_cscov));
		return false;
	}
	return true;
}

} // namespace

void
udp_encap_enable()
{
	udp_encap_on = true;
}

int
udp_queue_datagram(sock *sk, sk_buff *skb) REQUIRES(bh_off)
{
	udp_state *up = udp_sk(sk);
	if (!xfrm4_policy_check(sk, XFRM_POLICY_IN, skb)) {
		udp_drop(sk, skb, false);
		return -1;
	}
	if (udp_encap_on && up->encap_type && skb->len > sizeof(udphdr) && up->encap_rcv) {
		if (!udp_csum_verify(skb)) {
			udp_drop(sk, skb, true);
			return -1;
		}
		const int ret = up->encap_rcv(sk, skb);
		if (ret <= 0) {
			udp_stats_inc(udp_sock_net(sk), UDP_MIB_INDATAGRAMS, udp_is_lite(sk));
			return -ret;
		}
	}
	if (!udplite_coverage_accepted(sk, skb)) {
		udp_drop(sk, skb, false);
		return -1;
	}
	if (sk->filter && !udp_csum_verify(skb)) {
		udp_drop(sk, skb, true);
		return -1;
	}
	if (sk_rcvqueues_full(sk, unsigned(sk_rcvbuf_unlocked(sk)))) {
		udp_stats_inc(udp_sock_net(sk), UDP_MIB_RCVBUFERRORS, udp_is_lite(sk));
		udp_drop(sk, skb, false);
		return -1;
	}
	ip_rx_pktinfo_save(sk, skb);
	if (sock_claim_bh(sk)) {
		const int ret = udp_enqueue_datagram(sk, skb);
		sock_unclaim_bh(sk);
		return ret;
	}
	skb_dst_force(skb);
	if (sk_add_backlog(sk, skb, unsigned(sk_rcvbuf_unlocked(sk)))) {
		udp_drop(sk, skb, false);
		return -1;
	}
	return 0;
}

int
udp_enqueue_datagram(sock *sk, sk_buff *skb)
{
	if (sk->common.daddr)
		sk->napi_id = skb->rx_napi_id;
	const int rc = sock_queue_rcv_skb(sk, skb);
	if (rc >= 0)
		return 0;
	net_namespace *net = udp_sock_net(sk);
	const bool lite = udp_is_lite(sk);
	if (rc == -ENOMEM || rc == -ENOBUFS)
		udp_stats_inc(net, UDP_MIB_RCVBUFERRORS, lite);
	udp_stats_inc(net, UDP_MIB_INERRORS, lite);
	kfree_skb(skb);
	return -1;
}

int
udp4_receive(sk_buff *skb) REQUIRES(bh_off)
{
	return udp4_receive_common(skb, &udp_table, false);
}

int
udplite4_receive(sk_buff *skb) REQUIRES(bh_off)
{
	return udp4_receive_common(skb, &udplite_table, true);
}

namespace {

// The first sock of the datagram's secondary slot when it is fully connected to it,
// referenced and attached with its receive route. Out of line: most datagrams need none of
// it, and its frame would be theirs.
[[gnu::noinline]] void
udp4_early_demux_connected(sk_buff *skb, unsigned hnum)
{
	const iphdr *iph = ip_hdr(skb);
	const udphdr *uh = udp_hdr(skb);
	const int dif = skb->arrival_ifindex;
	udp_hash_slot *slot = udp_secondary_slot(&udp_table, udp4_addr_port_hash(iph->daddr, hnum));
	hlist_node *first = rcu_dereference(slot->head.first);
	if (is_nulls_marker(first))
		return;
	sock *sk = udp_sock_of_secondary(first);
	auto connected = [&] {
		return udp_sk(sk)->port_hash == hnum && sk->common.rcv_saddr == iph->daddr &&
		       sk->common.daddr == iph->saddr && sk->common.dport == uh->source &&
		       (!sk->common.bound_dev_if || sk->common.bound_dev_if == dif);
	};
	if (!connected() || !atomic_add_unless(&sk->common.refcnt, 1, 0))
		return;
	if (!connected()) {
		sock_put(sk);
		return;
	}
	skb->sock = sk;
	skb->owner_release = sock_efree;
	dst *route = static_cast<dst *>(rcu_dereference(sk->rx_dst));
	if (route && (!route->obsolete || route->ops->check(route, 0)))
		__skb_dst_set_noref(skb, route, false);
}

} // namespace

// Only a sock fully connected to this unicast datagram, first in its secondary slot, is
// attached early; everything else waits for the full lookup.
void
udp4_early_demux(sk_buff *skb)
{
	if (!pskb_may_pull(skb, ip_hdrlen(skb) + sizeof(udphdr)))
		return;
	if (skb->packet_type != PACKET_HOST)
		return;
	const unsigned hnum = be16_to_cpu(udp_hdr(skb)->dest);
	rcu_read_lock();
	// Every sock of the port is in its primary slot too: an empty one (the usual answer for
	// a datagram that is passing through) spares the address hash.
	if (!is_nulls_marker(rcu_dereference(udp_primary_slot(&udp_table, hnum)->head.first)))
		udp4_early_demux_connected(skb, hnum);
	rcu_read_unlock();
}

const inet_protocol udp_protocol = {
	.early_demux = udp4_early_demux,
	.handler = udp4_receive,
	.err_handler = udp4_error,
	.flags = INET_PROTO_NOPOLICY | INET_PROTO_NETNS_OK,
	.early_demux_ports = &udp_table.ports,
};

const inet_protocol udplite_protocol = {
	.early_demux = nullptr,
	.handler = udplite4_receive,
	.err_handler = udplite4_error,
	.flags = INET_PROTO_NOPOLICY | INET_PROTO_NETNS_OK,
};

} // namespace kernel
