// SYN cookies: the initial sequence of a SYN-ACK that answers a SYN without keeping a
// request. Bits 24-31 hold the minute the cookie was made; the rest is a keyed hash of the
// connection and its peer's sequence plus the index of the MSS the peer asked for, so the
// final ACK (acknowledging cookie + 1) proves the peer saw our SYN-ACK and tells its MSS.
// A cookie lives for two minutes.
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/ipv4/netns_ipv4.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/net/tcp/tcp_ipv4.h>
#include <kernel/time/jiffies.h>
#include <lib/byteorder.h>
#include <lib/div64.h>
#include <uapi/net/ip.h>

#include "syncookies_internal.h"

namespace kernel {

namespace {

constexpr unsigned cookie_bits = 24;
constexpr u32 cookie_mask = (1u << cookie_bits) - 1;
constexpr u32 max_age_minutes = 2;
constexpr u32 jiffies_per_minute = 60 * 100;

syncookie_tuple
tuple_of(const iphdr *iph, const tcphdr *th)
{
	return {iph->saddr, iph->daddr, th->source, th->dest};
}

// The highest index whose MSS the peer can take; 0 for anything below the second.
unsigned
mss_index(u16 mss)
{
	unsigned index = syncookie_mss_count - 1;
	while (index && mss < syncookie_mss_table[index])
		index--;
	return index;
}

} // namespace

u32
syncookie_minute()
{
	return u32(div_u64(get_jiffies_64(), jiffies_per_minute));
}

u32
syncookie_value_of(syncookie_hash_fn hash, const void *conn, u32 sseq, u32 count,
		   unsigned index)
{
	return hash(conn, 0, 0) + sseq + (count << cookie_bits) +
	       ((hash(conn, count, 1) + index) & cookie_mask);
}

int
syncookie_index_of(syncookie_hash_fn hash, const void *conn, u32 cookie, u32 sseq, u32 count)
{
	cookie -= hash(conn, 0, 0) + sseq;
	const u32 age = (count - (cookie >> cookie_bits)) & (0xffffffffu >> cookie_bits);
	if (age >= max_age_minutes)
		return -1;
	return int((cookie - hash(conn, count - age, 1)) & cookie_mask);
}

namespace {

u32
v4_hash(const void *conn, u32 count, unsigned c)
{
	return syncookie_hash(*static_cast<const syncookie_tuple *>(conn), count, c);
}

} // namespace

u32
syncookie_value(const syncookie_tuple &t, u32 sseq, u32 count, unsigned index)
{
	return syncookie_value_of(v4_hash, &t, sseq, count, index);
}

u16
syncookie_value_mss(const syncookie_tuple &t, u32 cookie, u32 sseq, u32 count)
{
	const int index = syncookie_index_of(v4_hash, &t, cookie, sseq, count);
	return index >= 0 && unsigned(index) < syncookie_mss_count ? syncookie_mss_table[index] : 0;
}

u32
__cookie_v4_init_sequence(const iphdr *iph, const tcphdr *th, u16 *mss)
{
	const unsigned index = mss_index(*mss);
	*mss = syncookie_mss_table[index];
	return syncookie_value(tuple_of(iph, th), be32_to_cpu(th->seq), syncookie_minute(), index);
}

u16
__cookie_v4_check(const iphdr *iph, const tcphdr *th, u32 cookie)
{
	return syncookie_value_mss(tuple_of(iph, th), cookie, be32_to_cpu(th->seq) - 1,
				   syncookie_minute());
}

bool
tcp_syn_cookies_on(const net_namespace *net)
{
	return net->ipv4.sysctl_tcp_syncookies != 0;
}

u32
syncookie_v4_make(sock *sk, const sk_buff *skb, u16 *mss)
{
	// On a listener the field holds the jiffies of its last SYN-table overflow: answers
	// to cookies are looked for only shortly after one.
	tcp_sk(sk)->peer_opts.ts_seen_at = long(jiffies);
	net_ext_stats_inc(&init_net, NET_EXT_TCP_SYNCOOKIES_SENT);
	return __cookie_v4_init_sequence(ip_hdr(skb), tcp_hdr(skb), mss);
}

} // namespace kernel
