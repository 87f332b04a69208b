// The options of a cookie connection ride in the low 6 bits of the time stamp our SYN-ACK
// sends, since no request remembers them: bits 0-3 the peer's window scale (15 when it
// does not scale), bit 4 SACK permitted, bit 5 ECN. The peer echoes the stamp in its
// final ACK, and the check below reads them back.
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/ipv4/netns_ipv4.h>
#include <kernel/net/tcp/request_sock.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/net/tcp/tcp_ipv4.h>

#include "syncookies_internal.h"

namespace kernel {

namespace {

constexpr u32 ts_option_mask = 0x3f;
constexpr u32 ts_no_wscale = 0xf;
constexpr u32 ts_sack_bit = 1u << 4;
constexpr u32 ts_ecn_bit = 1u << 5;

} // namespace

u32
syncookie_ts_at(u32 now, u32 o)
{
	u32 ts = (now & ~ts_option_mask) | o;
	// Peers reject stamps from the future, so step back a whole 64-tick block.
	if (ts > now)
		ts = (((ts >> 6) - 1) << 6) | o;
	return ts;
}

u32
syncookie_ts_encode(const request_sock *req)
{
	const u16 bits = inet_rsk(req)->opt_bits;
	u32 o = (bits & IREQ_WSCALE_OK) ? (bits & IREQ_SND_WSCALE) : ts_no_wscale;
	if (bits & IREQ_SACK_OK)
		o |= ts_sack_bit;
	if (bits & IREQ_ECN_OK)
		o |= ts_ecn_bit;
	return syncookie_ts_at(tcp_time_stamp(), o);
}

bool
cookie_check_timestamp(tcp_peer_opts *opts, const net_namespace *net, bool *ecn_ok)
{
	*ecn_ok = false;
	if (!opts->ts_seen) {
		opts->ts_on = 0;
		opts->sack_on = 0;
		opts->wscale_on = 0;
		opts->snd_scale = 0;
		return true;
	}
	if (!net->ipv4.sysctl_tcp_timestamps)
		return false;
	const u32 o = opts->ts_ecr_in & ts_option_mask;
	opts->sack_on = (o & ts_sack_bit) ? TCP_SACK_SEEN : 0;
	*ecn_ok = o & ts_ecn_bit;
	if (*ecn_ok && !net->ipv4.sysctl_tcp_ecn)
		return false;
	if (opts->sack_on && !net->ipv4.sysctl_tcp_sack)
		return false;
	if ((o & ts_no_wscale) == ts_no_wscale)
		return true;
	opts->wscale_on = 1;
	opts->snd_scale = o & ts_no_wscale;
	return net->ipv4.sysctl_tcp_window_scaling != 0;
}

} // namespace kernel
