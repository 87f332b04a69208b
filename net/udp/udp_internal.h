// What the UDP files share: the end-marked chains of the tables, the socks' two links, the
// pseudo-header sum and the checks of a datagram's checksum.
#pragma once

#include <kernel/checksum.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/udp/udp.h>
#include <lib/list.h>
#include <lib/list/hlist_nulls.h>

namespace kernel {

// ---- End-marked chains ----

inline void
udp_chain_add_head(hlist_node *node, udp_hash_slot *slot)
{
	nulls_add_head(node, &slot->head);
	slot->count++;
}

// Unlinks node, keeping its next pointer for readers that stand on it.
inline void
udp_chain_del(hlist_node *node, udp_hash_slot *slot)
{
	if (nulls_unlink(node))
		slot->count--;
}

// The primary chain runs through common.node, the secondary one through common.bind_node;
// the sock's clear keeps both next pointers.
inline sock *
udp_sock_of_primary(hlist_node *node)
{
	return container_of(node, sock, common.node);
}

inline sock *
udp_sock_of_secondary(hlist_node *node)
{
	return container_of(node, sock, common.bind_node);
}

inline udp_hash_slot *
udp_primary_slot(const udp_hash_table *table, unsigned port)
{
	return &table->hash[port & table->mask];
}

inline udp_hash_slot *
udp_secondary_slot(const udp_hash_table *table, unsigned hash)
{
	return &table->hash2[hash & table->mask];
}

// Sets the port summary's byte for port's low byte from whether any primary slot of that
// byte holds a sock (the table has at least 256 slots, so a slot's index has the low byte
// of its ports). Bottom halves off.
void udp_port_summary_update(udp_hash_table *table, unsigned port);

inline bool
udp_sk_hashed(const sock *sk)
{
	return !hlist_unhashed(&sk->common.node);
}

inline udp_hash_table *
udp_table_of(const sock *sk)
{
	return static_cast<udp_hash_table *>(sk->common.prot->h);
}

// ---- Checksums ----

// The pseudo-header's partial sum (addresses in network order, length in host order) added
// to sum: four words with end-around carry, in line, where a checksum call over the
// 12-byte header would cost several times that for every datagram.
[[nodiscard, gnu::always_inline]] inline u32
udp_pseudo_sum(u32 saddr, u32 daddr, unsigned len, u8 protocol, u32 sum)
{
	const u32 words[4] = {saddr, daddr, cpu_to_be32((u32(protocol) << 16) | (len & 0xffff)),
			      sum};
	return ip_header_words_sum(words, 4);
}

// Whether nothing more needs verifying: the device vouched for it, software checked it, or
// it was built here and looped back with its sum still left to a device.
inline bool
udp_csum_known_good(const sk_buff *skb)
{
	return skb->ip_summed == CSUM_UNNECESSARY || skb->ip_summed == CSUM_PARTIAL ||
	       skb->csum_verified;
}

// Verifies a datagram in full (over its coverage): whether it is good.
[[nodiscard]] bool udp_csum_verify(sk_buff *skb);

// ---- Counting a drop ----

// Input error (and checksum error when csum) of skb's sock, its drop counter, then free.
void udp_drop(sock *sk, sk_buff *skb, bool csum);

inline net_namespace *
udp_sock_net(const sock *)
{
	return &init_net;
}

// The owning user of a sock (its socket inode's), 0 for a sock without socket.
[[nodiscard]] u32 udp_sock_uid(const sock *sk);

// Whether the rate-limited debug messages may print.
[[nodiscard]] bool udp_may_log();

// The sock's local port matches port (host order) and it is not an IPv6-only sock.
constexpr int UDP_NO_MATCH = -1;

// The listing start-up of UDP-Lite (udp_proc.cpp): 0 or an error.
[[nodiscard]] int udplite4_listing_init();

// The boot-time table set-up (udp_table.cpp).
void udp_table_setup(udp_hash_table *table, const char *name);

// ---- The protocol records of both families (udp_socket.cpp) ----

// The close, the end of the sock's encapsulation (both families' destroy), and UDP-Lite's
// sock set-up.
void udp_lib_close(sock *sk, long timeout);
void udp_encap_sock_gone(sock *sk);
int udplite_sock_init(sock *sk);

// What every UDP and UDP-Lite record of either family holds: closing, disconnecting, the
// queue ioctls, leaving the tables, the clear that keeps the chain links, RCU-freed slabs
// of obj_size, the table and the name. The family fills in the rest.
constexpr proto
udp_proto_record(const char *name, unsigned name_len, udp_hash_table *table, unsigned obj_size)
{
	proto p = {};
	p.close = udp_lib_close;
	p.disconnect = udp_disconnect;
	p.ioctl = udp_ioctl;
	p.unhash = udp_lib_unhash;
	p.clear_sk = sk_prot_clear_portaddr_nulls;
	p.obj_size = obj_size;
	p.slab_flags = int(CACHE_FLAG_RCU_PAGES);
	p.h = table;
	for (unsigned i = 0; i < name_len; i++)
		p.name[i] = name[i];
	return p;
}

// UDP's (not UDP-Lite's) memory accounting, against the namespace's udp_mem limits, which
// both families share.
constexpr void
udp_proto_memory(proto *p)
{
	p->memory_allocated = &udp_memory_allocated;
	p->sysctl_mem = init_net.ipv4.sysctl_udp_mem;
	p->sysctl_wmem = &init_net.ipv4.sysctl_udp_wmem_min;
	p->sysctl_rmem = &init_net.ipv4.sysctl_udp_rmem_min;
}

} // namespace kernel
