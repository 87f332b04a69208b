// Datagram building: the cork a socket's pending datagram is built under, the per-send
// parameters a send's control messages set, and the calls that append data to a queue of
// buffers already cut at fragment boundaries, turn that queue into one packet and send it.
//
// Appends run in process context under the socket lock, or in softirq context for the
// control sockets of ICMP and TCP replies. Output counters change with bottom halves off.
#pragma once

#include <kernel/net/core/sock.h>
#include <kernel/types.h>

namespace kernel {

struct dst;
struct flow_key;
struct ip_option_info;
struct ip_options_holder;
struct ipv4_route;
struct net_namespace;
struct page;
struct sk_buff;
struct skb_queue;
struct sock;

// ipv4_cork::flags
constexpr u32 IPCORK_OPT = 1;		// the cork holds options
// A cork's options copy: the 16-byte head and up to 40 option bytes.
constexpr unsigned IPCORK_OPT_BYTES = 56;

// The state of one datagram being built: a socket's own for corked sends (in its
// inet_sock, beside the flow key), or one on the stack for a one-shot datagram.
struct ipv4_cork {
	u32 flags;
	u32 addr;		// destination written into options (a source route's last hop)
	ip_option_info *opt;	// IPCORK_OPT_BYTES, owned; kept until the cork is released
	unsigned fragsize;	// the MTU fragments are cut for
	int length;		// bytes appended so far, transport header included
	dst *route;		// the cork's reference
	u8 tx_flags;		// time-stamp request, given to the first buffer only
	u8 ttl;			// 0: the socket's TTL rule
	s16 tos;		// -1: the socket's
	s8 priority;
};

// What one send asks beyond the socket's settings, filled by its caller (from the control
// messages, or from the socket's defaults).
struct ipv4_send_params {
	u32 addr;			// destination for options, network order
	int oif;			// output device index, 0: any
	ip_options_holder *opt;		// RCU-freed, or null
	u8 tx_flags;
	u8 ttl;				// 0: none
	s16 tos;			// -1: none
	s8 priority;
};

// Copies len bytes from offset of the source cookie to `to` inside skb, whose byte position
// there is odd (for the running checksum): 0 or a negative error.
using ip_getfrag_fn = int (*)(void *from, char *to, int offset, int len, int odd,
			      sk_buff *skb);

// Copies from an iovec (from) and sums into skb->csum unless the checksum is left to the
// device. 0 or -EFAULT.
int ip_generic_getfrag(void *from, char *to, int offset, int len, int odd, sk_buff *skb);
// The same from kernel memory at from; never fails.
int ipv4_reply_copy_bits(void *from, char *to, int offset, int len, int odd, sk_buff *skb);

// Appends length bytes (transhdrlen of them the transport header, which only the first
// append of a datagram carries) to the socket's pending datagram, setting the cork up when
// nothing is pending; *rtp's reference then moves to the cork. MSG_PROBE appends nothing.
// 0 or a negative error (already queued buffers stay; the caller flushes).
[[nodiscard]] int ipv4_append_data(sock *sk, flow_key *fl, ip_getfrag_fn getfrag, void *from,
				   int length, int transhdrlen, ipv4_send_params *params,
				   ipv4_route **rtp, unsigned flags);
// Sets a cork up for a datagram on *rtp (its reference moves to the cork): 0, -EFAULT
// without a route, or -ENOBUFS when the options copy cannot be had.
[[nodiscard]] int ipv4_cork_setup(sock *sk, ipv4_cork *cork, ipv4_send_params *params,
				  ipv4_route **rtp);
// Appends size bytes of a page to a corked datagram (sendpage): 0 or a negative error.
[[nodiscard]] int ipv4_append_page(sock *sk, flow_key *fl, page *pg, int offset, int size,
				   unsigned flags);
// Turns queue into one packet with its header and releases the cork: the packet, or null
// when the queue is empty.
[[nodiscard]] sk_buff *ipv4_build_datagram(sock *sk, flow_key *fl, skb_queue *queue,
					   ipv4_cork *cork);
// Sends a built packet: 0 (a congestion-notified queue counts as sent) or a negative error.
int ipv4_send_datagram(net_namespace *net, sk_buff *skb);
// Builds and sends the socket's pending datagram: 0 when nothing was pending.
int ipv4_push_pending(sock *sk, flow_key *fl);
// Frees the socket's pending buffers and releases its cork.
void ipv4_flush_pending(sock *sk);
void ipv4_flush_queue(sock *sk, skb_queue *queue, ipv4_cork *cork);
// A whole datagram in one call on a private queue and cork: the packet, null for
// MSG_PROBE, or an error pointer.
[[nodiscard]] sk_buff *ipv4_make_datagram(sock *sk, flow_key *fl, ip_getfrag_fn getfrag,
					  void *from, int length, int transhdrlen,
					  ipv4_send_params *params, ipv4_route **rtp,
					  unsigned flags);

// Copies what every fragment inherits of the packet it was cut from.
void ipv4_copy_metadata(sk_buff *to, const sk_buff *from);

} // namespace kernel
