// The services IPv6 datagram sockets share: connecting, the sender's address of a received
// packet, and the scope rule for addresses that name a device.
#pragma once

#include <kernel/net/ipv6.h>
#include <kernel/types.h>

namespace kernel {

struct msghdr;
struct seq_file;
struct sk_buff;
struct sock;
struct sockaddr;

// Link-local unicast and multicast of interface- or link-local scope name a device.
inline bool
ipv6_addr_needs_scope(const in6_addr *addr)
{
	const unsigned type = ipv6_addr_type(addr);
	if (type & IPV6_ADDR_LINKLOCAL && type & IPV6_ADDR_UNICAST)
		return true;
	return (type & IPV6_ADDR_MULTICAST) && ipv6_addr_mc_scope(addr) <= IPV6_ADDR_SCOPE_LINKLOCAL;
}

// Connects a datagram socket (IPv4 peers through v4-mapped addresses): 0 or an error.
[[nodiscard]] int ip6_datagram_connect(sock *sk, void *addr, int addr_len);

// Fills msg's name with the sender of skb (IPv6, or an IPv4 packet as v4-mapped) and port.
void ip6_recv_source_name(msghdr *msg, sk_buff *skb, u16 port, int *addr_len);

// One /proc line of a datagram sock: slot, addresses and ports, state, queues, owner,
// inode, references, the sock's address and its drops.
void ip6_datagram_proc_line(seq_file *m, sock *sk, u16 srcp, u16 destp, int bucket);

} // namespace kernel
