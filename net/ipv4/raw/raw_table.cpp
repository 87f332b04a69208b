// The tables of raw socks (IPv4's here, each family's proto naming its own): 256 chains by
// protocol number, each chain holding a reference on its socks, and the IPv4 match that
// delivery and ICMP errors walk it with.
//
// Lock: raw_v4_hashinfo.lock with bottom halves off, for writers and readers alike.
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/ipv4/raw.h>
#include <kernel/net/core/sock.h>

namespace kernel {

constinit raw_hash_table raw_v4_hashinfo = {};

namespace {

hlist_head *
raw_chain_of(raw_hash_table *table, unsigned protocol)
{
	return &table->chains[protocol & (RAW_HTABLE_SIZE - 1)];
}

// A family's raw proto names its table; IPv4's is the default.
raw_hash_table *
raw_table_of(const sock *sk)
{
	auto *table = static_cast<raw_hash_table *>(sk->common.prot->h);
	return table ? table : &raw_v4_hashinfo;
}

} // namespace

void
raw_hash_sk(sock *sk)
{
	raw_hash_table *table = raw_table_of(sk);
	spin_bh_guard guard(&table->lock);
	sock_hold(sk);
	hlist_add_head(&sk->common.node, raw_chain_of(table, sk->common.num));
	sock_prot_inuse_add(&init_net, sk->common.prot, 1);
}

void
raw_unhash_sk(sock *sk)
{
	bool was_hashed = false;
	{
		raw_hash_table *table = raw_table_of(sk);
		spin_bh_guard guard(&table->lock);
		if (!hlist_unhashed(&sk->common.node)) {
			hlist_del_init(&sk->common.node);
			sock_prot_inuse_add(&init_net, sk->common.prot, -1);
			was_hashed = true;
		}
	}
	// The chain's reference goes after the lock: it may be the last one.
	if (was_hashed)
		sock_put(sk);
}

sock *
raw4_find_socket(sock *sk, unsigned short protocol, u32 raddr, u32 laddr, int dif)
{
	for (; sk; sk = sk->common.node.next ? hlist_entry(sk->common.node.next, sock, common.node)
					      : nullptr) {
		const sock_common *c = &sk->common;
		if (c->num == protocol && !(c->daddr && c->daddr != raddr) &&
		    !(c->rcv_saddr && c->rcv_saddr != laddr) &&
		    !(c->bound_dev_if && c->bound_dev_if != dif))
			return sk;
	}
	return nullptr;
}

} // namespace kernel
