// What the files of TCP over IPv4 share among themselves: the pseudo-header sum, the PAWS
// limits and the segment checks the receive paths repeat.
#pragma once

#include <kernel/net/tcp.h>
#include <kernel/types.h>

namespace kernel {

struct net_namespace;
struct sock;
struct request_sock;

// The sum of the IPv4 pseudo-header for a TCP segment of len bytes, added to sum.
[[nodiscard]] u32 tcp_v4_pseudo_sum(u32 saddr, u32 daddr, unsigned len, u32 sum);
// Whether the whole segment (header and payload) sums correctly, verifying it now unless
// the device or an earlier check already did.
[[nodiscard]] bool tcp_v4_checksum_ok(sk_buff *skb);
// Whether a segment of these parsed options fails the PAWS test against the kept echo and
// its time (seconds); rst is the segment's RST flag.
[[nodiscard]] bool tcp_paws_reject(const tcp_peer_opts *opts, u32 stored_echo, long stored_at,
				   bool rst);
// Whether [seq, end_seq) meets the window [start, start + wnd).
[[nodiscard]] inline bool
tcp_in_window(u32 seq, u32 end_seq, u32 start, u32 wnd)
{
	if (seq == start)
		return true;
	if (after(end_seq, start) && before(seq, start + wnd))
		return true;
	return seq == start + wnd && seq == end_seq;
}

// The TCP reply of a listener's request (an ACK for a duplicate or out-of-window segment).
void tcp_v4_req_ack_reply(sock *sk, sk_buff *skb, request_sock *req);

} // namespace kernel
