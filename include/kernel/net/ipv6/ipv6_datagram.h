// The services IPv6 datagram sockets share: connecting, the sender's address of a received
// packet, and the scope rule for addresses that name a device.
#pragma once

#include <kernel/net/ipv6/ipv6.h>
#include <kernel/types.h>

namespace kernel {

struct flow_key;
struct ipv6_option_set;
struct msghdr;
struct net_namespace;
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

// What the control messages of one send set. The caller zeroes opt and sets the three
// integers to -1 (unset); fl holds the socket's interface and source.
struct ipv6_send_ctl {
	flow_key *fl;
	ipv6_option_set *opt;	// its headers point into the control buffer
	int hlimit;
	int tclass;
	int dontfrag;
};

// Parses msg's level-41 control messages into *out: 0, -EINVAL (malformed, a bad value, a
// routing header, an unknown type), -EPERM (headers without the raw-network right),
// -ENODEV (packet information naming no device).
[[nodiscard]] int ip6_datagram_send_ctl(net_namespace *net, sock *sk, msghdr *msg,
					ipv6_send_ctl *out);

// The receive control messages the socket asked for about skb: the packet information
// (common to the IPv4 and IPv6 packets of a dual-stack socket), then the rest.
void ip6_recv_ctl_common(sock *sk, msghdr *msg, sk_buff *skb);
void ip6_recv_ctl_specific(sock *sk, msghdr *msg, sk_buff *skb);
void ip6_datagram_recv_ctl(sock *sk, msghdr *msg, sk_buff *skb);

// Error-queue records, only while the socket asked for errors: an ICMPv6 error about
// one of its packets (skb the ICMPv6 message, payload where the copy starts), and an error
// its own send found.
void ipv6_icmp_error_queue(sock *sk, sk_buff *skb, int err, u16 port, u32 info, u8 *payload);
void ipv6_local_error_queue(sock *sk, int err, const flow_key *fl, u32 info);
// Keeps a path-MTU notice for the flow when the socket asked for them (IPV6_RECVPATHMTU);
// a newer one replaces the one not yet read.
void ipv6_local_rxpmtu_queue(sock *sk, const flow_key *fl, u32 mtu);
// Reads the pending notice: the bytes copied, or -EAGAIN.
[[nodiscard]] int ipv6_rxpmtu_read(sock *sk, msghdr *msg, int len, int *addr_len);
// Reads one record (MSG_ERRQUEUE): the bytes copied, or -EAGAIN when none waits.
[[nodiscard]] int ipv6_recv_error(sock *sk, msghdr *msg, int len, int *addr_len);

// Fills msg's name with the sender of skb (IPv6, or an IPv4 packet as v4-mapped) and port.
void ip6_recv_source_name(msghdr *msg, sk_buff *skb, u16 port, int *addr_len);

// One /proc line of a datagram sock: slot, addresses and ports, state, queues, owner,
// inode, references, the sock's address and its drops.
void ip6_datagram_proc_line(seq_file *m, sock *sk, u16 srcp, u16 destp, int bucket);

} // namespace kernel
