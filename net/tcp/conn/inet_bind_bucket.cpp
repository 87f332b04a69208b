// Bind buckets: one per local port in use, listing the socks (and TIME-WAIT minisockets)
// bound to it; releasing a sock's port and handing a listener's port to an accepted child.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/tcp/inet_hashtables.h>
#include <kernel/printk/bug.h>

#include "conn_internal.h"

namespace kernel {

tcp_bind_bucket *
inet_bind_bucket_find(inet_hashinfo *table, unsigned port)
{
	tcp_bind_bucket *bucket;
	hlist_for_each_entry(bucket, inet_bind_chain(table, port), chain_link)
		if (bucket->port_num == port)
			return bucket;
	return nullptr;
}

tcp_bind_bucket *
bind_bucket_create(kmem_cache *cache, net_namespace *, hlist_head *chain, u16 port)
{
	auto *bucket = static_cast<tcp_bind_bucket *>(kmem_cache_alloc(cache, GFP_ATOMIC));
	if (!bucket)
		return nullptr;
	bucket->port_num = port;
	bucket->share_addr = 0;
	bucket->share_port = 0;
	bucket->share_uid = 0;
	bucket->owner_count = 0;
	bucket->bound_socks.first = nullptr;
	hlist_add_head(&bucket->chain_link, chain);
	return bucket;
}

void
bind_bucket_destroy(kmem_cache *cache, tcp_bind_bucket *bucket)
{
	if (bucket->bound_socks.first)
		return;
	__hlist_del(&bucket->chain_link);
	kmem_cache_free(cache, bucket);
}

void
bind_bucket_attach(sock *sk, tcp_bind_bucket *bucket, u16 port)
{
	atomic_inc(&conn_table(sk)->bound_count);
	sk->common.num = port;
	hlist_add_head(&sk->common.bind_node, &bucket->bound_socks);
	bucket->owner_count++;
	inet_csk(sk)->port_bucket = bucket;
}

void
inet_put_port(sock *sk)
{
	inet_hashinfo *table = conn_table(sk);
	local_bh_disable();
	tcp_bind_bucket *bucket = inet_csk(sk)->port_bucket;
	if (bucket) {
		(void)atomic_sub_return(1, &table->bound_count);
		__hlist_del(&sk->common.bind_node);
		hlist_node_init(&sk->common.bind_node);
		bucket->owner_count--;
		inet_csk(sk)->port_bucket = nullptr;
		sk->common.num = 0;
		bind_bucket_destroy(table->bucket_cache, bucket);
	}
	local_bh_enable();
}

int
__inet_inherit_port(sock *listener, sock *child)
{
	inet_hashinfo *table = conn_table(listener);
	const u16 port = child->common.num;
	local_bh_disable();
	tcp_bind_bucket *bucket = inet_csk(listener)->port_bucket;
	if (!bucket || bucket->port_num != port) {
		// A child redirected to another local port than its listener's.
		bucket = inet_bind_bucket_find(table, port);
		if (!bucket)
			bucket = bind_bucket_create(table->bucket_cache, conn_net(child),
						    inet_bind_chain(table, port), port);
		if (!bucket) {
			local_bh_enable();
			return -ENOMEM;
		}
	}
	bind_bucket_attach(child, bucket, port);
	local_bh_enable();
	return 0;
}

} // namespace kernel
