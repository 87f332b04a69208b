// The IPv6 part of a PF_INET6 socket: placed at the end of the socket object, reached
// through inet_sock::ipv6_info (null on sockets of other families).
#pragma once

#include <kernel/net/inet/inet_sock.h>
#include <kernel/types.h>
#include <uapi/net/ipv6.h>

namespace kernel {

struct ipv6_option_set;
struct net_namespace;
struct proto_family;
struct sk_buff;
struct sockaddr;
struct socket;
struct socket_ops;

// Aligned so that a protocol's object can end with it exactly.
struct alignas(8) ipv6_sock_state {
	in6_addr saddr;			// bound source (not for multicast binds)
	in6_addr sticky_pktinfo_addr;
	s32 sticky_pktinfo_ifindex;
	const in6_addr *daddr_cache;	// what the cached route was validated against
	const in6_addr *saddr_cache;
	u32 flow_label;			// network order
	u32 frag_size;			// 0, or at least 1280
	s16 hop_limit : 9;		// -1: the route's or device's
	u16 mc_loop : 1;
	u16 : 6;
	s16 mcast_hops : 9;
	u16 : 7;
	s32 ucast_oif;
	s32 mcast_oif;
	u16 rxopt;			// the ancillary data asked for
	u16 recverr : 1;
	u16 sndflow : 1;
	u16 repflow : 1;
	u16 pmtudisc : 3;
	u16 srcprefs : 3;
	u16 dontfrag : 1;
	u16 autoflowlabel : 1;
	u16 ipv6only : 1;		// no IPv4 traffic (v4-mapped addresses)
	u16 : 4;
	u8 min_hopcount;
	u8 tclass;
	u32 rcv_flowinfo;		// network order
	u32 dst_cookie;
	u32 rx_dst_cookie;
	void *ipv6_mc_list;
	void *ipv6_ac_list;
	void *ipv6_fl_list;
	ipv6_option_set *opt;		// sticky options
	sk_buff *pktoptions;
	sk_buff *rxpmtu;
	ipv6_option_set *cork_opt;
	u8 cork_hop_limit;
	u8 cork_tclass;
};

// The socket's IPv6 part, or null (no socket, or one of another family).
inline ipv6_sock_state *
inet6_sk(const sock *sk)
{
	return sk ? static_cast<ipv6_sock_state *>(inet_sk(sk)->ipv6_info) : nullptr;
}

// rxopt bits, each set by its socket option.
constexpr u16 IPV6_RXOPT_SRCRT = 1 << 0;
constexpr u16 IPV6_RXOPT_OSRCRT = 1 << 1;
constexpr u16 IPV6_RXOPT_RXINFO = 1 << 2;
constexpr u16 IPV6_RXOPT_RXOINFO = 1 << 3;
constexpr u16 IPV6_RXOPT_RXHLIM = 1 << 4;
constexpr u16 IPV6_RXOPT_RXOHLIM = 1 << 5;
constexpr u16 IPV6_RXOPT_HOPOPTS = 1 << 6;
constexpr u16 IPV6_RXOPT_OHOPOPTS = 1 << 7;
constexpr u16 IPV6_RXOPT_DSTOPTS = 1 << 8;
constexpr u16 IPV6_RXOPT_ODSTOPTS = 1 << 9;
constexpr u16 IPV6_RXOPT_RXFLOW = 1 << 10;
constexpr u16 IPV6_RXOPT_RXTCLASS = 1 << 11;
constexpr u16 IPV6_RXOPT_RXPMTU = 1 << 12;
constexpr u16 IPV6_RXOPT_RXORIGDSTADDR = 1 << 13;

struct ipv6_packet_state;

// The packet carries something the socket asked to receive (headers it wants, or flow
// information).
[[nodiscard]] bool ipv6_opt_accepted(const sock *sk, const sk_buff *skb,
				     const ipv6_packet_state *opt);

// ---- The family ----

// One list per socket type 0 to 10; permanent entries first.
constexpr unsigned INET6_SWITCH_LISTS = 11;
extern list_link inet6_switch_lists[INET6_SWITCH_LISTS];
void inet6_switch_lists_init();
// 0; -EINVAL for a bad type, -EPERM against a permanent entry of the same protocol.
[[nodiscard]] int inet6_register_protosw(inet_switch_entry *entry);
// Refuses a permanent entry; otherwise unlinks it and waits for readers. Sleeps.
void inet6_unregister_protosw(inet_switch_entry *entry);

extern const proto_family inet6_family_entry;
// The socket operations of INET6 datagram sockets (UDP, UDP-Lite, ping).
extern const socket_ops inet6_dgram_ops;

[[nodiscard]] int inet6_socket_create(net_namespace *net, socket *sock, int protocol, int kern);
int inet6_bind(socket *sock, sockaddr *addr, int addr_len);
int inet6_getname(socket *sock, sockaddr *addr, int *addr_len, int peer);
int inet6_release(socket *sock);
// Frees the IPv6 resources of a sock; transports call it from their destroy.
void inet6_destroy_sock(sock *sk);

} // namespace kernel
