// The IP level of IPv4 sockets: the SOL_IP options, the control messages a send may carry
// (parsed into the per-send parameters of ip_cork.h) and those a receive returns, the
// router-alert chain of raw sockets, the socket error queue's IPv4 records, and the connect
// and route refresh every IPv4 datagram protocol shares.
//
// Options and connect run in process context under the socket lock (taken here); receive
// helpers run in the receive softirq or under the reader's socket lock; the router-alert
// chain is changed under its own lock with bottom halves off and read under RCU.
#pragma once

#include <kernel/net/ipv4/ip_cork.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>

namespace kernel {

struct msghdr;
struct net_namespace;
struct sk_buff;
struct sock;

// ---- Options (ip_setsockopt.cpp, ip_getsockopt.cpp) ----

// SOL_IP options of any IPv4 socket; the transports' setsockopt and getsockopt hand every
// level but their own here. 0 or a negative error: -ENOPROTOOPT for another level or an
// unknown name, -EINVAL for a bad length or value, -EFAULT. Sleeps.
[[nodiscard]] int ip_setsockopt(sock *sk, int level, int optname, user_ptr<const void> optval,
				unsigned optlen) EXCLUDES(sk->lock);
[[nodiscard]] int ip_getsockopt(sock *sk, int level, int optname, user_ptr<void> optval,
				user_ptr<int> optlen);

// ---- Control messages (ip_cmsg_send.cpp, ip_cmsg_recv.cpp) ----

// Applies the send's SOL_IP control messages (and, when allow_ipv6, an IPv4-mapped
// IPV6_PKTINFO) to params: 0, -EINVAL for a malformed or unknown message, or the options
// builder's error. params->opt starts null (or the caller's own holder, which IP_RETOPTS
// replaces and frees); a holder built here is the caller's to free.
[[nodiscard]] int ip_cmsg_parse_send(net_namespace *net, msghdr *msg, ipv4_send_params *params,
				     bool allow_ipv6);
// Records what IP_PKTINFO will report of a received buffer (its interface and the local
// address a reply would use) and lets the buffer's route go; before the buffer is queued.
void ip_rx_pktinfo_save(const sock *sk, sk_buff *skb);
// Appends the control messages that skb's socket asked for to a receive.
void ip_cmsg_recv(msghdr *msg, sk_buff *skb);
// Fills a receive's sockaddr_in, when it asked for one, with skb's IPv4 source and port
// (network order; 0 where the protocol has none).
void ip_recv_source_name(msghdr *msg, const sk_buff *skb, u16 port, int *addr_len);

// ---- The router-alert chain (ip_router_alert.cpp) ----

// Puts a raw socket on the chain (on) or takes it off; destructor, when given, runs when it
// leaves. 0, -EINVAL (not raw, or protocol 255), -EADDRINUSE (already on), -ENOBUFS (not on,
// or no memory).
[[nodiscard]] int ip_router_alert_control(sock *sk, bool on, void (*destructor)(sock *sk));
// Offers a packet with the Router Alert option to the chain's sockets of its protocol: 1
// when one took it (or reassembly kept it), 0 when none matched (the caller keeps skb).
// Receive softirq.
[[nodiscard]] int ipv4_router_alert_deliver(sk_buff *skb);

// ---- The error queue (ip_error_queue.cpp) ----

// Queues a copy of an ICMP error about one of the socket's packets: skb is the received
// ICMP message (its network and transport headers set), payload points into it at what the
// record hands back (the quoted datagram's payload). port: the quoted destination port
// (network order). Never sleeps; a copy that cannot be made or charged is dropped.
void ip_queue_icmp_error(sock *sk, sk_buff *skb, int err, u16 port, u32 info, u8 *payload);
// Queues a locally detected error about a send to daddr:port (network order), when the
// socket asked for errors (IP_RECVERR). Never sleeps; dropped without memory.
void ip_queue_local_error(sock *sk, int err, u32 daddr, u16 port, u32 info);
// Takes the oldest record (MSG_ERRQUEUE): bytes copied, -EAGAIN when there is none, -EFAULT.
// Writes the offender's address into msg_name (*addr_len its length) and IP_RECVERR.
[[nodiscard]] int ip_read_error_queue(sock *sk, msghdr *msg, int len, int *addr_len);

// ---- Datagram connect (ip4_datagram.cpp) ----

// The connect of UDP, UDP-Lite, raw and ping socks: fixes the peer, the local address and
// the cached route. 0 or -EINVAL, -EAFNOSUPPORT, -EACCES (broadcast without SO_BROADCAST), the
// routing error. __ip4_datagram_connect expects the socket lock held.
[[nodiscard]] int ip4_datagram_connect(sock *sk, void *addr, int addr_len) EXCLUDES(sk->lock);
[[nodiscard]] int __ip4_datagram_connect(sock *sk, void *addr, int addr_len);
// The release callback of those protocols: re-routes a connected sock whose cached route
// went stale while its user held the lock.
void ip4_datagram_release_cb(sock *sk);

} // namespace kernel
