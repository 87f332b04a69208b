// What the UDP-over-IPv6 files share: the counters, the secondary hash and the lookup.
#pragma once

#include <kernel/net/ipv6/ipv6_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/ipv6/netns_ipv6.h>
#include <kernel/net/udp/udp.h>
#include <uapi/net/ipv6.h>

namespace kernel {

inline void
udp6_stats_inc(net_namespace *net, udp6_stat field, bool lite)
{
	ipv6_mib *mib = net->ipv6.mib;
	if (mib)
		++(lite ? mib->udplite6 : mib->udp6)[field];
}

// The secondary hash of a bound address and port (host order).
[[nodiscard]] u32 udp6_addr_port_hash(const in6_addr *addr, unsigned port);

// The best sock for the datagram (addresses as in the packet, ports network order),
// referenced, or null.
[[nodiscard]] sock *__udp6_lib_lookup(net_namespace *net, const in6_addr *saddr, u16 sport,
				      const in6_addr *daddr, u16 dport, int dif,
				      udp_hash_table *table);

// Whether sk takes a multicast datagram of the flow.
[[nodiscard]] bool udp6_multicast_match(const sock *sk, const in6_addr *saddr, u16 sport,
					const in6_addr *daddr, u16 dport, int dif, bool zero_csum);

// 0 queued, -1 dropped (and counted).
int udp6_deliver_to_sock(sock *sk, sk_buff *skb) REQUIRES(bh_off);
int udp6_queue_datagram(sock *sk, sk_buff *skb);

// The handlers of next headers 17 and 136: 0, or a protocol to deliver again as.
int udp6_receive_entry(sk_buff *skb) REQUIRES(bh_off);
int udplite6_receive_entry(sk_buff *skb) REQUIRES(bh_off);

// An ICMPv6 error quoting a datagram of table; offset: the quoted UDP header in skb's data.
void udp6_icmp_error_common(sk_buff *skb, u8 type, u8 code, int offset, u32 info,
			    udp_hash_table *table);

int udp6_send_message(kiocb *iocb, sock *sk, msghdr *msg, size_t len);
int udp6_receive_message(kiocb *iocb, sock *sk, msghdr *msg, size_t len, int noblock,
			 int flags, int *addr_len);

// The corked IPv6 datagram: thrown away, or sent now (0 when none waits). Socket locked.
void udp6_flush_pending(sock *sk);
int udp6_push_pending(sock *sk);

} // namespace kernel
