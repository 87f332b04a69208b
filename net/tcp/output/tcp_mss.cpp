// Conversions between path MTU and MSS, the MSS the sender uses now, the path-MTU search's
// start, and how many MSS-sized segments a queued buffer stands for.
#include <kernel/net/core/dst.h>
#include <kernel/net/core/net_namespace.h>
#include "tcp_output_local.h"
#include <kernel/printk/bug.h>

namespace kernel {

namespace {

unsigned
net_header_len(const sock *sk)
{
	return inet_csk(sk)->family_ops->net_header_len;
}

} // namespace

int
tcp_mss_from_mtu(sock *sk, int pmtu)
{
	const tcp_connection *tp = tcp_sk(sk);
	int mss = pmtu - static_cast<int>(net_header_len(sk)) - static_cast<int>(sizeof(tcphdr));
	if (tp->peer_opts.mss_cap && mss > tp->peer_opts.mss_cap)
		mss = tp->peer_opts.mss_cap;
	mss -= inet_csk(sk)->opt_hdr_len;
	if (mss < 48)
		mss = 48;
	return mss - (tp->header_len - static_cast<int>(sizeof(tcphdr)));
}

int
tcp_mtu_from_mss(sock *sk, int mss)
{
	return mss + tcp_sk(sk)->header_len + inet_csk(sk)->opt_hdr_len +
	       static_cast<int>(net_header_len(sk));
}

unsigned
tcp_sync_mss(sock *sk, u32 pmtu)
{
	tcp_connection *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);

	if (icsk->mtu_search.range_high > static_cast<int>(pmtu))
		icsk->mtu_search.range_high = static_cast<int>(pmtu);
	int mss = tcp_mss_from_mtu(sk, static_cast<int>(pmtu));
	// Never send segments larger than half the largest window the peer offered.
	const int cutoff = tp->peer_max_wnd >= 512 ? static_cast<int>(tp->peer_max_wnd / 2)
						   : static_cast<int>(tp->peer_max_wnd);
	if (cutoff && mss > cutoff)
		mss = max_of(cutoff, 68 - static_cast<int>(tp->header_len));
	icsk->path_mtu_seen = pmtu;
	if (icsk->mtu_search.search_on)
		mss = min_of(mss, tcp_mss_from_mtu(sk, icsk->mtu_search.range_low));
	tp->cur_mss = static_cast<u32>(mss);
	return static_cast<unsigned>(mss);
}

unsigned
tcp_effective_mss(sock *sk)
{
	tcp_connection *tp = tcp_sk(sk);
	unsigned mss = tp->cur_mss;
	if (const dst *route = sk->dst_cache) {
		const u32 mtu = route->ops->mtu(route);
		if (mtu != inet_csk(sk)->path_mtu_seen)
			mss = tcp_sync_mss(sk, mtu);
	}
	tcp_out_opts opts = {};
	const unsigned header = sizeof(tcphdr) + tcp_established_options(sk, nullptr, &opts);
	// SACK blocks due take room from the payload.
	if (header != tp->header_len)
		mss -= header - tp->header_len;
	return mss;
}

void
tcp_mtup_init(sock *sk)
{
	inet_connection_sock *icsk = inet_csk(sk);
	const netns_ipv4 &ipv4 = init_net.ipv4;
	icsk->mtu_search.search_on = ipv4.sysctl_tcp_mtu_probing > 1;
	icsk->mtu_search.range_high = tcp_sk(sk)->peer_opts.mss_cap + static_cast<int>(sizeof(tcphdr)) +
				      static_cast<int>(net_header_len(sk));
	icsk->mtu_search.range_low = tcp_mtu_from_mss(sk, ipv4.sysctl_tcp_base_mss);
	icsk->mtu_search.probe_len = 0;
}

void
tcp_seg_set_tso_count(const sock *sk, sk_buff *skb, unsigned mss)
{
	skb_shared_block *shared = skb_shinfo(skb);
	static bool warned;
	if (skb_cloned(skb) && !warned) {
		// The count is written into the shared block, which a clone still reads.
		warned = true;
		warn_slowpath_null("net/ipv4/tcp_output", __LINE__);
	}
	if (skb->len <= mss || skb->ip_summed == CSUM_NONE) {
		TCP_SKB_CB(skb)->tso_segs = 1;
		shared->gso_segment_count = 0;
		shared->gso_size = 0;
		shared->gso_type = 0;
		return;
	}
	TCP_SKB_CB(skb)->tso_segs = (skb->len + mss - 1) / mss;
	shared->gso_size = static_cast<u16>(mss);
	shared->gso_type = static_cast<u16>(sk->gso_type);
}

unsigned
tcp_seg_tso_count(const sock *sk, sk_buff *skb, unsigned mss)
{
	const unsigned segs = TCP_SKB_CB(skb)->tso_segs;
	if (!segs || (segs > 1 && skb_shinfo(skb)->gso_size != mss))
		tcp_seg_set_tso_count(sk, skb, mss);
	return TCP_SKB_CB(skb)->tso_segs;
}

} // namespace kernel
