// What the files of TCP over IPv6 share: the sock layout, the connection tables keyed by
// IPv6 addresses, the two family tables, the request operations, the sockless replies and
// the SYN-cookie routines.
#pragma once

#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/printk/bug.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/types.h>
#include <uapi/net/ipv6.h>

// The kernel's warning report with this folder and the line, for a broken invariant; the
// caller goes on.
#define TCP6_WARN_ON(cond)                                                                 \
	((cond) ? (::kernel::warn_slowpath_null("net/ipv6/tcp", __LINE__), true) : false)

namespace kernel {

struct dst;
struct flow_key;
struct inet_csk_family_ops;
struct inet_timewait_death_row;
struct inet_timewait_sock;
struct inet_hashinfo;
struct net_namespace;
struct request_sock;
struct request_sock_ops;
struct sk_buff;
struct sockaddr;
struct tcp_bind_bucket;

struct tcp6_sock {
	tcp_connection tcp;
	ipv6_sock_state v6;
};

// An IPv6 request keeps its SYN when the listener wants to be told of it.
struct tcp6_request_sock {
	tcp_request_sock tcp;
	sk_buff *pktopts;
};

inline tcp6_request_sock *
tcp6_rsk(const request_sock *req)
{
	return reinterpret_cast<tcp6_request_sock *>(const_cast<request_sock *>(req));
}

inline const in6_addr *
sk_v6_daddr(const sock_common *c)
{
	return reinterpret_cast<const in6_addr *>(c->v6_daddr);
}

inline const in6_addr *
sk_v6_rcv_saddr(const sock_common *c)
{
	return reinterpret_cast<const in6_addr *>(c->v6_rcv_saddr);
}

// The IPv4 view of an IPv6-only address: matches no IPv4 lookup.
inline constexpr u32 loopback4_ipv6 = 0x0600007f;	// 127.0.0.6, network order

extern proto tcpv6_prot;
extern const inet_csk_family_ops tcp6_family_ops;
extern const inet_csk_family_ops tcp6_mapped_family_ops;
extern request_sock_ops tcp6_request_sock_ops;

// ---- Connection tables (inet6_hashtables.cpp) ----

[[nodiscard]] u32 inet6_conn_hash(const in6_addr *laddr, u16 lport, const in6_addr *faddr,
				  u16 fport_net);
// Ports: sport network order, hnum host order.
[[nodiscard]] sock *__inet6_lookup_established(net_namespace *net, inet_hashinfo *table,
					       const in6_addr *saddr, u16 sport,
					       const in6_addr *daddr, u16 hnum, int dif);
[[nodiscard]] sock *inet6_lookup_listener(net_namespace *net, inet_hashinfo *table,
					  const in6_addr *saddr, u16 sport, const in6_addr *daddr,
					  u16 hnum, int dif);
// dport in network order.
[[nodiscard]] sock *inet6_lookup(net_namespace *net, inet_hashinfo *table, const in6_addr *saddr,
				 u16 sport, const in6_addr *daddr, u16 dport, int dif);
int __inet6_hash(sock *sk, inet_timewait_sock *tw);
[[nodiscard]] int inet6_hash_connect(inet_timewait_death_row *row, sock *sk);
[[nodiscard]] bool inet6_csk_bind_conflict(const sock *sk, const tcp_bind_bucket *bucket,
					   bool relax);

// ---- Connection socks (inet6_connection_sock.cpp) ----

[[nodiscard]] request_sock *inet6_csk_search_req(sock *sk, request_sock ***prevp, u16 rport,
						 const in6_addr *raddr, const in6_addr *laddr,
						 int iif);
void inet6_csk_reqsk_queue_hash_add(sock *sk, request_sock *req, unsigned long timeout);
void inet6_csk_addr2sockaddr(sock *sk, sockaddr *addr);
int inet6_csk_xmit(sock *sk, sk_buff *skb, flow_key *fl) REQUIRES(sk->lock);
[[nodiscard]] dst *inet6_csk_update_pmtu(sock *sk, u32 mtu);
[[nodiscard]] dst *inet6_request_route_lookup(sock *sk, flow_key *fl, const request_sock *req);
int inet6_sk_rebuild_header(sock *sk) REQUIRES(sk->lock);

// ---- Receive (tcp6_receive.cpp) ----

int tcp6_receive(sk_buff *skb);
void tcp6_early_lookup(sk_buff *skb);
int tcp6_sock_receive(sock *sk, sk_buff *skb) REQUIRES(sk->lock, bh_off);
void tcp6_cache_rx_route(sock *sk, const sk_buff *skb);
[[nodiscard]] bool tcp6_checksum_ok(sk_buff *skb);
void tcp6_fill_checksum(sk_buff *skb, const in6_addr *saddr, const in6_addr *daddr);
void tcp6_send_check(sock *sk, sk_buff *skb);

// ---- Replies without a sock (tcp6_reply.cpp) ----

void tcp6_reply_reset(sock *sk, sk_buff *skb);
void tcp6_reply_ack(sk_buff *skb, u32 seq, u32 ack, u32 win, u32 tsval, u32 tsecr, int oif,
		    u8 tclass, u32 label);
void tcp6_request_ack(sock *sk, sk_buff *skb, request_sock *req);

// ---- Active open, requests and children ----

int tcp6_active_open(sock *sk, void *addr, int addr_len) REQUIRES(sk->lock);
int tcp6_syn_request(sock *sk, sk_buff *skb) REQUIRES(sk->lock);
sock *tcp6_create_child(sock *sk, sk_buff *skb, request_sock *req, dst *route) REQUIRES(sk->lock);
// The sock's IPv6 part inside its own object (a clone still points at its parent's).
void tcp6_own_ipv6_part(sock *sk);

// ---- Saved packets (tcp6_pktoptions.cpp) ----

// A copy of skb for the packet options when the sock asks for any receive option, or null.
[[nodiscard]] sk_buff *tcp6_pktoptions_copy(sock *sk, sk_buff *skb);
// After the segment was processed: what its copy tells the sock; the copy becomes the
// saved packet when it carries what the sock asked for, else it is freed.
void tcp6_pktoptions_keep(sock *sk, sk_buff *copy);
// The request holds its SYN when the listener wants its options, information, hop limit
// or flow label; drop gives it back (the request's end).
void tcp6_request_keep_syn(request_sock *req, sock *sk, sk_buff *skb);
void tcp6_request_drop_syn(request_sock *req);
// The flow label the SYN-ACK reflects (network order), or 0.
[[nodiscard]] u32 tcp6_request_flow_label(const sock *listener, const request_sock *req);
// The child's saved packet is the request's SYN; a reflecting child takes the flow label
// of skb, the segment that completed the handshake.
void tcp6_child_take_syn(sock *child, request_sock *req, const sk_buff *skb);

// ---- ICMPv6 errors (tcp6_error.cpp) ----

void tcp6_icmp_error(sk_buff *skb, void *opt, u8 type, u8 code, int offset, u32 info)
	REQUIRES(bh_off);
void tcp6_path_mtu_reduced(sock *sk) REQUIRES(sk->lock);

// ---- SYN cookies (syncookie6.cpp) ----

inline constexpr u16 syncookie6_mss_table[] = {1220, 1420, 1440, 8940};
[[nodiscard]] u32 __cookie_v6_init_sequence(const ipv6hdr *iph, const tcphdr *th, u16 *mss);
[[nodiscard]] u16 __cookie_v6_check(const ipv6hdr *iph, const tcphdr *th, u32 cookie);
u32 tcp6_cookie_sequence(sock *sk, const sk_buff *skb, u16 *mss);
sock *tcp6_cookie_accept(sock *sk, sk_buff *skb) REQUIRES(sk->lock);
void tcp6_request_init(request_sock *req, sock *sk, sk_buff *skb);

// ---- /proc/net/tcp6 (tcp6_proc.cpp) ----

[[nodiscard]] int tcp6_proc_init();

} // namespace kernel
