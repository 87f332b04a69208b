// UDP and UDP-Lite over IPv4: the two socket tables (a primary array by local port and a
// secondary array by local address and port, both of end-marked chains), the UDP part of a
// sock, the per-datagram control block, the counters, and the calls the INET family, ICMP
// and the other datagram sockets make.
//
// Table writers (bind, rehash, unhash) run with bottom halves off; the receive softirq
// reads the chains without locks and re-checks what it found after taking a reference.
#pragma once

#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/types.h>
#include <lib/list.h>
#include <lib/user_ptr.h>
#include <uapi/net/udp.h>

namespace kernel {

struct file;
struct inet_protocol;
struct msghdr;
struct poll_registration;
struct socket;

// ---- Tables (udp_table.cpp) ----

// A chain ends in an end marker carrying its slot's index (bit 0 set), so that a lockless
// reader led onto another chain by a moved sock notices and restarts.
struct udp_hash_slot {
	hlist_head head;
	int count;
};
static_assert(sizeof(udp_hash_slot) == 8, "16 bytes per primary and secondary slot pair");

struct udp_hash_table {
	udp_hash_slot *hash;	// by local port
	udp_hash_slot *hash2;	// by udp4_addr_port_hash, right behind hash
	unsigned mask;
	unsigned log;
	inet_port_summary ports;	// the primary slots in use, by the port's low byte
};

extern udp_hash_table udp_table;
extern udp_hash_table udplite_table;

// The any-address hash of a port is this XOR the port.
constexpr u32 UDP_ANY_ADDR_HASH = 0x049396b8;
// Above this many socks a primary slot's lookups use the secondary array.
constexpr int UDP_CROWDED_SLOT = 10;

// jhash of the address (network order) XOR the port (host order).
[[nodiscard]] u32 udp4_addr_port_hash(u32 addr, unsigned port);

// ---- The UDP part of a sock ----

// udp_state::lite_flags
constexpr u8 UDPLITE_BIT = 1;
constexpr u8 UDPLITE_SEND_CC = 2;
constexpr u8 UDPLITE_RECV_CC = 4;

struct udp_state {
	u16 port_hash;		// local port, host order; 0 while unbound
	u16 addr_port_hash;	// udp4_addr_port_hash of the receive address and port
	int pending;		// 0, or AF_INET while a corked datagram is built
	int corkflag;
	u16 pending_len;	// corked bytes plus the header
	u8 encap_type;
	u8 no_check6_tx : 1;
	u8 no_check6_rx : 1;
	u8 convert_csum : 1;
	u16 send_cscov;		// UDP-Lite coverages, 0: all
	u16 recv_cscov;
	u8 lite_flags;
	int (*encap_rcv)(sock *sk, sk_buff *skb);
	void (*encap_destroy)(sock *sk);
};

struct udp_sock {
	inet_sock inet;
	udp_state udp;
};

inline udp_state *
udp_sk(const sock *sk)
{
	return &reinterpret_cast<udp_sock *>(const_cast<sock *>(sk))->udp;
}

inline bool
udp_is_lite(const sock *sk)
{
	return udp_sk(sk)->lite_flags & UDPLITE_BIT;
}

// The control block of a received datagram, behind IPv4's or IPv6's.
struct udp_skb_cb {
	union {
		ipv4_skb_cb ip;
		ipv6_packet_state ip6;
	};
	u16 cscov;		// bytes the checksum covers
	u8 partial_cov;		// UDP-Lite with less than the whole datagram covered
};
static_assert(sizeof(udp_skb_cb) <= sizeof(sk_buff::control_block));

inline udp_skb_cb *
UDP_SKB_CB(sk_buff *skb)
{
	return reinterpret_cast<udp_skb_cb *>(skb->control_block);
}

inline udphdr *
udp_hdr(const sk_buff *skb)
{
	return reinterpret_cast<udphdr *>(skb->head + skb->l4_off);
}

// ---- Counters ----

enum udp_stat : unsigned {
	UDP_MIB_NUM = 0,
	UDP_MIB_INDATAGRAMS,
	UDP_MIB_NOPORTS,
	UDP_MIB_INERRORS,
	UDP_MIB_OUTDATAGRAMS,
	UDP_MIB_RCVBUFERRORS,
	UDP_MIB_SNDBUFERRORS,
	UDP_MIB_CSUMERRORS,
};
static_assert(UDP_MIB_CSUMERRORS < UDP_MIB_MAX);

// Counts in the block of lite (UDP-Lite) or UDP.
inline void
udp_stats_inc(const net_namespace *net, udp_stat field, bool lite)
{
	ipv4_mib *mib = net_ipv4_mib(net);
	++(lite ? mib->udplite : mib->udp)[field];
}

// ---- Lookup and receive (udp_lookup.cpp, udp_receive.cpp, udp_recvmsg.cpp) ----

// The best sock for the quadruple and device, referenced, or null. Network order.
[[nodiscard]] sock *__udp4_lib_lookup(net_namespace *net, u32 saddr, u16 sport, u32 daddr,
				      u16 dport, int dif, udp_hash_table *table);
[[nodiscard]] sock *udp4_lib_lookup(net_namespace *net, u32 saddr, u16 sport, u32 daddr,
				    u16 dport, int dif);

// The protocol handlers of 17 and 136: 0, or -protocol to deliver again.
int udp4_receive(sk_buff *skb) REQUIRES(bh_off);
int udplite4_receive(sk_buff *skb) REQUIRES(bh_off);
void udp4_early_demux(sk_buff *skb);
// ICMP error handlers: skb's data at the quoted IPv4 header.
void udp4_error(sk_buff *skb, u32 info);
void udplite4_error(sk_buff *skb, u32 info);

// 0 queued or consumed, -1 dropped, or a protocol number to deliver again as.
int udp_queue_datagram(sock *sk, sk_buff *skb) REQUIRES(bh_off);
// 0 or -1.
int udp_enqueue_datagram(sock *sk, sk_buff *skb);
// The receive call: bytes or a negative error.
int udp_read_datagram(kiocb *iocb, sock *sk, msghdr *msg, size_t len, int noblock, int flags,
		      int *addr_len);
// Turns on the encapsulation step of receive; never turned off.
void udp_encap_enable();
// The length (header included) of the first datagram whose checksum holds, dropping the
// bad ones before it; 0 for an empty queue.
[[nodiscard]] unsigned udp_first_datagram_length(sock *sk);

extern const inet_protocol udp_protocol;
extern const inet_protocol udplite_protocol;

// ---- Send (udp_send.cpp) ----

int udp_sendmsg(kiocb *iocb, sock *sk, msghdr *msg, size_t len);
int udp_send_page(sock *sk, page *pg, int offset, size_t size, int flags);
// Sends the corked datagram; the sock is uncorked afterwards. 0 or an error.
int udp_push_pending_frames(sock *sk);
void udp_flush_pending_frames(sock *sk);

// ---- Sockets and ports (udp_port.cpp, udp_socket.cpp) ----

extern proto udp_prot;
extern proto udplite_prot;

// 0 bound, 1 in use or no free port.
[[nodiscard]] int udp4_get_port(sock *sk, unsigned short port);
[[nodiscard]] int udp_lib_get_port(sock *sk, unsigned short port,
				   bool (*conflict)(const sock *a, const sock *b),
				   unsigned any_addr_hash2);
void udp_lib_rehash(sock *sk, u16 new_hash);
void udp4_rehash_local_addr(sock *sk);
void udp_lib_unhash(sock *sk);
// The UDP-level options (SOL_UDP, SOL_UDPLITE) of either family: 0 or an error.
int udp_lib_setsockopt(sock *sk, int optname, user_ptr<const void> optval, unsigned optlen);
int udp_lib_getsockopt(sock *sk, int optname, user_ptr<void> optval, user_ptr<int> optlen);
// The queue ioctls (SIOCINQ, SIOCOUTQ) of either family.
int udp_ioctl(sock *sk, int cmd, unsigned long arg);
// The bytes of UDP socks of both families, against the udp_mem limits.
extern atomic_t udp_memory_allocated;
// Also the disconnect of raw and ping sockets. 0.
int udp_disconnect(sock *sk, int flags);
// The poll of INET datagram sockets.
unsigned udp_poll(file *f, socket *sock, poll_registration *reg);

// ---- Start-up (udp_boot.cpp, udp_proc.cpp) ----

void udp_boot_init();
void udplite4_register();
// 0 or -ENOMEM.
[[nodiscard]] int udp4_listing_init();
void udp4_listing_exit();
// /proc/net/udp6 and udplite6: 0 or -ENOMEM.
[[nodiscard]] int udp6_listing_init();

} // namespace kernel
