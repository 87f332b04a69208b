// TCP options of a received segment: the parser reads a header whose length the receive
// path has checked against the bytes present, into a peer record in any state.
// Input: four control bytes (estab, SYN, timestamps and SACK already on, the sysctls, a
// fast-open cookie wanted, MSS clamp), then the TCP header with its options.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <kernel/net/core/net_namespace.h>
#include <kernel/net/ipv4/netns_ipv4.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/net/tcp/tcp_ipv4.h>
#include <kernel/mm/slab/slab.h>

#include "fuzz.h"
#include "host_doubles.h"

using namespace kernel;

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::input in{data, size};
	const uint8_t state = in.byte(), knobs = in.byte();
	const uint16_t mss_clamp = in.be16();
	if (in.size < sizeof(tcphdr))
		return 0;
	const unsigned hdr_len = (in.data[12] >> 4) * 4u;
	if (hdr_len < sizeof(tcphdr) || hdr_len > in.size)
		return -1;
	init_net.ipv4.sysctl_tcp_window_scaling = knobs & 1;
	init_net.ipv4.sysctl_tcp_sack = (knobs >> 1) & 1;
	init_net.ipv4.sysctl_tcp_timestamps = (knobs >> 2) & 1;
	const int allocations = host_double::live_allocations;

	sk_buff *skb = fuzz::skb_from(in.data, hdr_len);
	skb_reset_transport_header(skb);
	tcp_peer_opts opts = {};
	opts.ts_on = state & 1;
	opts.sack_on = (state >> 1) & 1;
	opts.mss_user_set = mss_clamp;
	tcp_fastopen_cookie foc = {.len = -1, .val = {}};
	const int estab = (state >> 2) & 1;
	tcp_parse_options(skb, &opts, estab, (state >> 3) & 1 ? &foc : nullptr);

	if (opts.snd_scale > 14 || foc.len > int(sizeof(foc.val)))
		std::abort();
	if (opts.mss_cap && opts.mss_user_set && opts.mss_cap > opts.mss_user_set)
		std::abort();
	const u8 sack_at = TCP_SKB_CB(skb)->sack_tags;
	if (sack_at && (sack_at < sizeof(tcphdr) || sack_at + 2u > hdr_len))
		std::abort();
	kfree_skb(skb);
	fuzz::check_no_leaks(allocations);
	return 0;
}
