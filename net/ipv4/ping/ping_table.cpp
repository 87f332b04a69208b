// The table of ping socks: 64 chains by identifier, each chain holding a reference on its
// socks, the rover that automatic binding continues from, and the lookup that replies and
// errors find their sock with.
//
// Lock: ping_table.lock with bottom halves off, for writers and readers alike.
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/ping.h>
#include <kernel/net/core/sock.h>
#include <kernel/printk/panic.h>
#include <lib/byteorder.h>
#include <lib/compiler.h>
#include <lib/string.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/ipv6.h>
#include <uapi/net/sockaddr.h>

#include "ping_internal.h"

namespace kernel {

constinit ping_hash_table ping_table = {};

namespace {

hlist_head *
ping_chain_of(u16 identifier)
{
	return &ping_table.chains[identifier & (PING_HTABLE_SIZE - 1)];
}

// Whether a sock other than sk holds identifier and may not share it with sk (reuse:
// whether sharing needs SO_REUSEADDR on both, as a given identifier does).
bool
ping_identifier_taken(const sock *sk, u16 identifier, bool reuse)
{
	const sock *other;
	hlist_for_each_entry(other, ping_chain_of(identifier), common.node) {
		if (other == sk || other->common.num != identifier)
			continue;
		if (!reuse || !(other->common.reuse & 0xf) || !(sk->common.reuse & 0xf))
			return true;
	}
	return false;
}

// The next free identifier after the rover, skipping 0; 0 when all are taken.
u16
ping_free_identifier(const sock *sk)
{
	u16 candidate = u16(ping_table.rover + 1);
	for (unsigned tries = 0; tries < 65536; tries++, candidate++) {
		if (!candidate)
			candidate = 1;
		if (!ping_identifier_taken(sk, candidate, false))
			return candidate;
	}
	return 0;
}

} // namespace

__init void
ping_hash_init()
{
	for (hlist_head &chain : ping_table.chains)
		hlist_head_init(&chain);
	ping_table.rover = 0;
}

int
ping_get_port(sock *sk, unsigned short identifier)
{
	spin_bh_guard guard(&ping_table.lock);
	if (!identifier) {
		identifier = ping_free_identifier(sk);
		if (!identifier)
			return 1;
		ping_table.rover = identifier;
	} else if (ping_identifier_taken(sk, identifier, true)) {
		return 1;
	}
	if (!hlist_unhashed(&sk->common.node))
		hlist_del_init(&sk->common.node);
	else {
		sock_hold(sk);
		sock_prot_inuse_add(&init_net, sk->common.prot, 1);
	}
	sk->common.num = identifier;
	hlist_add_head(&sk->common.node, ping_chain_of(identifier));
	return 0;
}

void
ping_hash(sock *)
{
	// Binding is the only way into the table.
	panic("ping: a ping sock reached the hash operation\n");
}

void
ping_unhash(sock *sk)
{
	{
		spin_bh_guard guard(&ping_table.lock);
		if (hlist_unhashed(&sk->common.node))
			return;
		hlist_del_init(&sk->common.node);
		sk->common.num = 0;
		inet_sk(sk)->source_port = 0;
		sock_prot_inuse_add(&init_net, sk->common.prot, -1);
	}
	sock_put(sk);
}

namespace {

// The sock's bound address admits the packet's destination.
bool
ping_address_matches(const sock_common *c, const sk_buff *skb, bool ipv6)
{
	if (!ipv6)
		return !c->rcv_saddr || c->rcv_saddr == ip_hdr(skb)->daddr;
	static constexpr u8 any[16] = {};
	const u8 *bound = c->v6_rcv_saddr;
	return !memcmp(bound, any, 16) ||
	       !memcmp(bound, skb->head + skb->l3_off + __builtin_offsetof(ipv6hdr, daddr), 16);
}

} // namespace

sock *
ping_find_socket(const sk_buff *skb, u16 identifier)
{
	const bool ipv6 = skb->protocol == cpu_to_be16(ETH_P_IPV6);
	const int dif = skb->dev ? skb->dev->ifindex : 0;
	spin_bh_guard guard(&ping_table.lock);
	sock *sk;
	hlist_for_each_entry(sk, ping_chain_of(identifier), common.node) {
		const sock_common *c = &sk->common;
		if (c->num != identifier || c->family != (ipv6 ? AF_INET6 : AF_INET))
			continue;
		if (!ping_address_matches(c, skb, ipv6))
			continue;
		if (c->bound_dev_if && c->bound_dev_if != dif)
			continue;
		sock_hold(sk);
		return sk;
	}
	return nullptr;
}

} // namespace kernel
