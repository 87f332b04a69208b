// ICMP for IPv4: errors about received packets (icmp_send) under the global and per-peer
// rate limits, the receive side of protocol 1 with one handler per type, Echo and Timestamp
// answers, received errors handed to raw sockets and to the transport they quote, and the
// per-namespace control socket every ICMP message of the kernel leaves through.
//
// Everything here runs in softirq context or with bottom halves disabled.
#pragma once

#include <kernel/net/core/skbuff.h>
#include <kernel/types.h>
#include <uapi/net/icmp.h>

namespace kernel {

struct inet_protocol;
struct net_namespace;

// Sends an error of type and code about the received skb; info (network order) is the
// header's last word. Every refusal is silent. Never sleeps.
void icmp_send(sk_buff *skb, int type, int code, u32 info);
// IP protocol 1 receive: consumes skb, always 0.
int icmp_receive(sk_buff *skb);
// A received error that quotes an ICMP message (info as icmp_deliver_error got it).
void icmp_error_handler(sk_buff *skb, u32 info);
// Whether the global limiter grants one more limited message.
[[nodiscard]] bool icmp_global_allow();
// Counts one sent message of type (the output message counter and OutMsgs).
void icmp_count_output(net_namespace *net, u8 type);

// Destination Unreachable codes 0..15 as socket errors: the positive error number and
// whether it is fatal (a hard error).
struct icmp_err {
	int error;
	bool fatal;
};
extern const icmp_err icmp_err_convert[NR_ICMP_UNREACH + 1];

// The ICMP header of skb (at its transport header).
inline icmphdr *
icmp_hdr(const sk_buff *skb)
{
	return reinterpret_cast<icmphdr *>(skb->head + skb->l4_off);
}

// The protocol-table entry of IP protocol 1 (inet_init installs it).
extern const inet_protocol icmp_protocol;

// Start-up, called from inet_init: the per-namespace control socket and settings; failure
// stops the system.
void icmp_start();

} // namespace kernel
