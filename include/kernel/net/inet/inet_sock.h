// The INET family: inet_sock, the IPv4 socket on top of sock; the protocol switch that maps
// a socket type and protocol number to a transport proto and its socket_ops; the family's
// creation and socket operations; kernel control sockets; and inet_init, which starts IPv4.
//
// Locks: the switch lists are read under RCU and changed under a spin lock with bottom
// halves off. Socket operations that change sock state hold the socket lock.
#pragma once

#include <kernel/net/core/flow.h>
#include <kernel/net/ipv4/ip_cork.h>
#include <kernel/net/core/sock.h>
#include <kernel/types.h>
#include <lib/list.h>
#include <uapi/net/socket.h>

namespace kernel {

struct dst;
struct ip_options_holder;
struct msghdr;
struct net_namespace;
struct proto_family;
struct socket;
struct socket_ops;
struct sockaddr;

// A sock's pending datagram: its cork and the flow key connected sends and pushes use.
struct inet_cork_state {
	ipv4_cork base;
	flow_key fl;
};

// inet_sock::control_flags
constexpr u16 IP_CMSG_PKTINFO = 1;
constexpr u16 IP_CMSG_TTL = 2;
constexpr u16 IP_CMSG_TOS = 4;
constexpr u16 IP_CMSG_RECVOPTS = 8;
constexpr u16 IP_CMSG_RETOPTS = 16;
constexpr u16 IP_CMSG_PASSSEC = 32;
constexpr u16 IP_CMSG_ORIGDSTADDR = 64;

struct inet_sock {
	struct sock sk;
	void *ipv6_info;		// an INET6 socket's IPv6 part, else null
	u32 source_addr;		// network order; 0: the route chooses
	s16 unicast_ttl;		// -1: the route's default
	u16 control_flags;
	u16 source_port;		// network order
	u16 ip_id;
	ip_options_holder *options;	// read under RCU
	int rx_route_ifindex;
	u8 type_of_service;
	u8 ttl_floor;
	u8 multicast_ttl;
	u8 pmtu_mode;			// IP_PMTUDISC_*
	u8 recv_errors : 1;
	u8 is_connection : 1;
	u8 free_bind : 1;
	u8 header_included : 1;
	u8 multicast_loop : 1;
	u8 transparent_proxy : 1;
	u8 multicast_all : 1;
	u8 no_defrag : 1;
	u8 recv_tos;
	int unicast_ifindex;
	int multicast_ifindex;
	u32 multicast_source;
	void *multicast_memberships;
	inet_cork_state cork_state;
};

inline inet_sock *
inet_sk(const struct sock *sk)
{
	return reinterpret_cast<inet_sock *>(const_cast<struct sock *>(sk));
}

// ---- The protocol switch (af_inet_switch.cpp) ----

// inet_switch_entry::flags
constexpr u8 INET_PROTOSW_REUSE = 1;
constexpr u8 INET_PROTOSW_PERMANENT = 2;
constexpr u8 INET_PROTOSW_ICSK = 4;	// connection: sets is_connection

struct inet_switch_entry {
	list_link list;
	u16 type;
	u16 protocol;
	proto *prot;
	const socket_ops *ops;
	u8 flags;
};

// A family's switch: one list per socket type, and the family's name for its messages.
// Both families share one writers' lock.
struct inet_switch {
	list_link *lists;
	unsigned count;
	const char *family;
};
void inet_switch_init(const inet_switch &sw);
// Adds an entry after the permanent ones of its type: 0; -EINVAL for a bad type, -EPERM
// against a permanent entry of the same protocol (each refusal with a message).
[[nodiscard]] int inet_switch_add(const inet_switch &sw, inet_switch_entry *entry);
// Refuses a permanent entry; otherwise unlinks it and waits for a grace period. Sleeps.
void inet_switch_remove(const inet_switch &sw, inet_switch_entry *entry);

// IPv4's switch: one list per socket type 0 to 10; empty until inet_init fills them.
extern list_link inet_switch_lists[SOCK_MAX];
void inet_switch_lists_init();
// inet_switch_add on IPv4's switch; a refusal leaves only its message.
void inet_register_protosw(inet_switch_entry *entry);
// inet_switch_remove on IPv4's switch.
void inet_unregister_protosw(inet_switch_entry *entry);

// ---- The family (af_inet.cpp) ----

extern const proto_family inet_proto_family;
extern const socket_ops inet_stream_ops;
extern const socket_ops inet_dgram_ops;
extern const socket_ops inet_raw_ops;

// The family's create function: 0 or a negative error.
[[nodiscard]] int inet_create_socket(net_namespace *net, socket *sock, int protocol, int kern);
int inet_release(socket *sock);
int inet_bind(socket *sock, sockaddr *addr, int addr_len);
int inet_dgram_connect(socket *sock, sockaddr *addr, int addr_len, int flags);
// Stream connect, listen and accept (af_inet_stream.cpp); __inet_stream_connect is the
// connect for callers that hold the socket lock.
int __inet_stream_connect(socket *sock, sockaddr *addr, int addr_len, int flags);
int inet_stream_connect(socket *sock, sockaddr *addr, int addr_len, int flags);
int inet_listen(socket *sock, int backlog);
int inet_accept(socket *sock, socket *newsock, int flags);
int inet_getname(socket *sock, sockaddr *addr, int *addr_len, int peer);
int inet_ioctl(socket *sock, unsigned cmd, unsigned long arg);
int inet_shutdown(socket *sock, int how);
// The send and receive slots INET sockets of either family share (send binds a port first).
int inet_sendmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t size);
int inet_recvmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t size, int flags);
ssize_t inet_sendpage(socket *sock, page *pg, int offset, size_t size, int flags);
// Binds an unbound sock to an ephemeral port: 0 or -EAGAIN.
[[nodiscard]] int inet_bind_ephemeral(struct sock *sk);
// The output flow of the sock towards daddr (its device, mark, TOS, protocol, addresses and
// ports), the key every route lookup of a connected sock uses.
void inet_sk_flow_fill(flow_key *fl, struct sock *sk, u32 daddr);
// The sock's cached route while it is still valid (cookie 0), else null (a stale one is
// dropped).
[[nodiscard]] dst *inet_sk_route_check(struct sock *sk);
// Caches route (the caller's reference) in the sock with its device's capabilities.
void inet_sk_route_set(struct sock *sk, dst *route);
// Makes sure the sock has a valid cached route: 0 or a negative error.
[[nodiscard]] int inet_sk_rebuild_header(struct sock *sk) REQUIRES(sk->lock);
// The destructor of every IPv4 sock.
void inet_sock_destruct(struct sock *sk);
// A kernel socket that never receives (unhashed), allocating atomically: 0 or an error.
[[nodiscard]] int inet_ctl_sock_create(struct sock **out, unsigned short family,
				       unsigned short type, unsigned char protocol,
				       net_namespace *net);

// Starts IPv4 at the "fs" level, in its fixed order.
int inet_init();

} // namespace kernel
