// What the files of ICMP share: the rate check, the message push and the namespace's
// control socket.
#pragma once

#include <kernel/net/ipv4/ip.h>
#include <kernel/types.h>
#include <uapi/net/icmp.h>

namespace kernel {

struct flow_key;
struct ipv4_route;
struct net_namespace;
struct sk_buff;
struct sock;

// One outgoing message: the quoted packet and the bytes of it to send behind the header.
struct icmp_message {
	sk_buff *quoted;
	int offset;		// of the quoted data in quoted, from its data pointer
	int data_len;
	int header_len;		// 8, or 20 for a timestamp reply
	bool checksum_final;	// header.checksum covers the message already
	icmphdr header;
	u32 times[3];		// a timestamp reply's originate, receive and transmit stamps
	struct {
		ip_options_holder holder;
		u8 room[MAX_IPOPTLEN];
	} options;
};

static_assert(sizeof(ip_options_holder) == __builtin_offsetof(ip_options_holder, opt) +
					   sizeof(ip_option_info),
	      "the option bytes follow the holder's record");

// The echoed options as the option code fills them: the holder's record and its room.
inline ip_options_data *
icmp_message_options(icmp_message *msg)
{
	return reinterpret_cast<ip_options_data *>(&msg->options.holder.opt);
}

// Whether a message of type and code on route may go now (the global limiter and the
// per-peer bucket, for the types icmp_ratemask names).
[[nodiscard]] bool icmp_rate_allow(net_namespace *net, const ipv4_route *route,
				   const flow_key *fl, u8 type, u8 code);
// Builds the message behind an IPv4 header from saddr to daddr (the final destination; a
// source route's first hop comes from the options) and sends it on route, whose reference
// the caller keeps.
void icmp_push_message(icmp_message *msg, sock *sk, u32 saddr, u32 daddr, ipv4_route *route);
// Answers the request skb with msg (Echo and Timestamp replies).
void icmp_send_reply(icmp_message *msg, sk_buff *skb);
// The namespace's control socket.
[[nodiscard]] sock *icmp_control_sock(const net_namespace *net);

} // namespace kernel
