// ICMPv6: the error sender the packet paths call (installed
// by ICMPv6's start; until then errors are not sent), the receive handler of next header 58,
// and what neighbour discovery, MLD and ping sockets share of its sending.
#pragma once

#include <kernel/irq/bottom_half.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/types.h>
#include <uapi/net/icmpv6.h>

namespace kernel {

struct flow_key;
struct inet6_protocol;
struct sk_buff;
struct sock;

// Sends an error about skb (which stays the caller's); info is the pointer or MTU.
using icmpv6_error_sender = void (*)(sk_buff *skb, u8 type, u8 code, u32 info);

// 0, or -EBUSY when a sender is installed already.
[[nodiscard]] int inet6_register_icmp_sender(icmpv6_error_sender fn);
// 0, or -EINVAL when fn is not the one installed; waits for readers either way.
int inet6_unregister_icmp_sender(icmpv6_error_sender fn);

void icmpv6_send(sk_buff *skb, u8 type, u8 code, u32 info);
// A Parameter Problem pointing at pos (from the IPv6 header); frees skb.
void icmpv6_param_prob(sk_buff *skb, u8 code, int pos);

// The sender ICMPv6 installs: the error rules, the rate limit, a quote of at most 1232
// bytes. Softirq context or bottom halves off; never fails visibly.
void icmp6_error_xmit(sk_buff *skb, u8 type, u8 code, u32 info);

// The socket error an error message means (a positive number, always written) and whether
// it is fatal.
bool icmpv6_err_convert(u8 type, u8 code, int *err);

// A kernel raw ICMPv6 socket of net (neighbour discovery and MLD own one each): 0 or a
// negative error.
[[nodiscard]] int icmp6_control_sock_create(struct net_namespace *net, sock **out);
// A cleared flow of protocol 58 carrying type, from saddr (may be null: none) to daddr.
void icmp6_flow_setup(sock *sk, flow_key *fl, u8 type, const in6_addr *saddr,
		      const in6_addr *daddr, int oif);
// Completes the checksum of the datagram of len bytes corked on sk with header in front,
// then sends it: ip6_push_pending_frames's result (0 when nothing is queued).
int icmp6_push_pending(sock *sk, const flow_key *fl, const icmp6hdr *header, int len);
// A received error whose data starts at the packet it quotes: handed to the handler of the
// quoted upper layer. info is the header's last word as received (network order).
void icmp6_deliver_error(sk_buff *skb, u8 type, u8 code, u32 info);

// The handler of next header 58 (data at the ICMPv6 header): consumes skb, always 0.
int icmp6_receive(sk_buff *skb) REQUIRES(bh_off);
extern const inet6_protocol icmp6_protocol;

// The start-up step: control sockets, the handler, the sender. 0 or a negative error.
[[nodiscard]] int icmpv6_start();
void icmpv6_stop();

} // namespace kernel
