// SYN cookies over IPv6: the cookie's keyed hash over both IPv6 addresses and the ports,
// the MSS table that suits IPv6 links, and the family operations with which TCP rebuilds
// a connection from a cookie ACK. The cookie's arithmetic, secrets and checks are TCP's.
//
// Softirq context (or the listener's backlog) under the listener.
#include <kernel/net/core/flow.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/net/tcp/tcp_ipv4.h>
#include <kernel/time/jiffies.h>
#include <lib/byteorder.h>
#include <lib/string.h>

#include "tcp6_internal.h"

namespace kernel {

namespace {

constexpr unsigned mss_count = sizeof(syncookie6_mss_table) / sizeof(u16);
static_assert(mss_count == 4, "the index travels in the cookie's low bits");

// The hashed words of a connection: the peer's address, ours, both ports.
struct conn6_words {
	u32 w[9];
};

conn6_words
conn_of(const ipv6hdr *iph, const tcphdr *th)
{
	conn6_words c;
	memcpy(c.w, &iph->saddr, 16);
	memcpy(c.w + 4, &iph->daddr, 16);
	c.w[8] = (u32(th->source) << 16) + th->dest;
	return c;
}

u32
v6_hash(const void *conn, u32 count, unsigned c)
{
	return syncookie_hash_words(static_cast<const conn6_words *>(conn)->w, 9, count, c);
}

// The highest index whose MSS the peer can take; 0 below the second.
unsigned
mss_index(u16 mss)
{
	unsigned index = mss_count - 1;
	while (index && mss < syncookie6_mss_table[index])
		index--;
	return index;
}

u16
v6_cookie_mss(const sk_buff *skb, u32 cookie)
{
	return __cookie_v6_check(ipv6_hdr(skb), tcp_hdr(skb), cookie);
}

dst *
v6_cookie_route(sock *sk, flow_key *fl, request_sock *req)
{
	return inet6_request_route_lookup(sk, fl, req);
}

constinit const syncookie_family_ops syncookie_ipv6_ops = {
	.cookie_mss = v6_cookie_mss,
	.rsk_ops = &tcp6_request_sock_ops,
	.init_req = tcp6_request_init,
	.route_req = v6_cookie_route,
};

} // namespace

u32
__cookie_v6_init_sequence(const ipv6hdr *iph, const tcphdr *th, u16 *mss)
{
	const unsigned index = mss_index(*mss);
	*mss = syncookie6_mss_table[index];
	const conn6_words conn = conn_of(iph, th);
	return syncookie_value_of(v6_hash, &conn, be32_to_cpu(th->seq), syncookie_minute(), index);
}

u16
__cookie_v6_check(const ipv6hdr *iph, const tcphdr *th, u32 cookie)
{
	const conn6_words conn = conn_of(iph, th);
	const int index = syncookie_index_of(v6_hash, &conn, cookie, be32_to_cpu(th->seq) - 1,
					     syncookie_minute());
	return index >= 0 && unsigned(index) < mss_count ? syncookie6_mss_table[index] : 0;
}

u32
tcp6_cookie_sequence(sock *sk, const sk_buff *skb, u16 *mss)
{
	// On a listener the field holds the jiffies of its last SYN-table overflow.
	tcp_sk(sk)->peer_opts.ts_seen_at = long(jiffies);
	net_ext_stats_inc(&init_net, NET_EXT_TCP_SYNCOOKIES_SENT);
	return __cookie_v6_init_sequence(ipv6_hdr(skb), tcp_hdr(skb), mss);
}

sock *
tcp6_cookie_accept(sock *sk, sk_buff *skb) REQUIRES(sk->lock)
{
	return syncookie_check_common(&syncookie_ipv6_ops, sk, skb);
}

} // namespace kernel
