// What the files of TCP over IPv4 share among themselves: the pseudo-header sum and the
// ACK a listener's request answers with.
#pragma once

#include <kernel/net/tcp/tcp.h>
#include <kernel/types.h>
#include <lib/byteorder.h>
#include <uapi/net/in.h>

namespace kernel {

struct net_namespace;
struct sock;
struct request_sock;

// The sum of the IPv4 pseudo-header for a TCP segment of len bytes, added to sum. Three
// words added in registers, in line: csum_partial over them on the stack costs several
// times as much, and this runs for every segment in and every ACK out.
[[nodiscard]] inline u32
tcp_v4_pseudo_sum(u32 saddr, u32 daddr, unsigned len, u32 sum)
{
	u64 total = u64(sum) + saddr + daddr + cpu_to_be32((u32(IPPROTO_TCP) << 16) | (len & 0xffff));
	total = (total & 0xffffffffu) + (total >> 32);
	return u32(total + (total >> 32));
}
// The TCP reply of a listener's request (an ACK for a duplicate or out-of-window segment).
void tcp_v4_req_ack_reply(sock *sk, sk_buff *skb, request_sock *req);

} // namespace kernel
