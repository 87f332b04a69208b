// The segments of TCP's sockless replies, built the same way for either family: the reset
// answering a segment and the ACK with its optional time-stamp block. Each family adds
// its network header, the checksum and the route back.
#pragma once

#include <kernel/net/tcp/tcp.h>

namespace kernel {

struct request_sock;
struct sk_buff;
struct sock;

// An ACK's header with the time-stamp option block (NOP, NOP, kind 8, length 10).
struct tcp_reply_segment {
	tcphdr th;
	u32 opt[3];
};
static_assert(sizeof(tcp_reply_segment) == 32);

// The reset answering the segment at skb, which is no reset itself.
void tcp_reply_build_reset(const sk_buff *skb, tcphdr *rep);
// The ACK answering the segment at skb (with the time stamps when tsecr is set): its length.
[[nodiscard]] unsigned tcp_reply_build_ack(const sk_buff *skb, tcp_reply_segment *rep, u32 seq,
					   u32 ack, u32 win, u32 tsval, u32 tsecr);
// The sequence number and scaled window a listener's pending request acknowledges with.
void tcp_reply_request_ack_fields(const sock *sk, const request_sock *req, u32 *seq, u32 *win);

} // namespace kernel
