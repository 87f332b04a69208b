// Nexthop exceptions: what the network reported about single destinations (a lower path
// MTU, a better first hop), kept per nexthop in a table of exception_hash_size chains and
// bound to the route entries made towards the destination, which take their MTU, expiry and
// gateway from it.
//
// Lock: exception_lock, taken with bottom halves off, serialises creation, update and
// binding; readers walk the chains under RCU. Exceptions live until their route information
// goes; a cached entry they replace is freed after a grace period.
#include <kernel/locking/rcupdate.h>
#include <kernel/locking/spinlock.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/ipv4/ip_fib.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/time/jiffies.h>
#include <lib/hash.h>

#include "input_memo.h"
#include "route_internal.h"

namespace kernel {

struct nexthop_exception_bucket {
	nexthop_exception *chain;
};

namespace {

// A chain longer than this recycles its least recently updated exception.
constexpr unsigned exception_chain_reuse_depth = 5;

spinlock exception_lock;

class exception_guard : public route_bh_lock_guard {
public:
	exception_guard() : route_bh_lock_guard(&exception_lock) {}
};

void
exception_route_fill(const nexthop_exception *fnhe, ipv4_route *route)
{
	route->pmtu = fnhe->pmtu;
	route->entry.expires = fnhe->expires;
	if (fnhe->gateway) {
		route->route_flags |= RTCF_REDIRECTED;
		route->gateway = fnhe->gateway;
		route->uses_gateway = 1;
	}
}

void
exception_route_drop(ipv4_route **slot)
{
	if (ipv4_route *route = *slot) {
		rcu_assign_pointer(*slot, static_cast<ipv4_route *>(nullptr));
		input_memo_forget();
		__dst_free(&route->entry);
	}
}

void
exception_routes_drop(nexthop_exception *fnhe)
{
	exception_route_drop(&fnhe->input_route);
	exception_route_drop(&fnhe->output_route);
}

nexthop_exception *
exception_oldest(nexthop_exception *chain)
{
	nexthop_exception *oldest = chain;
	for (nexthop_exception *fnhe = chain; fnhe; fnhe = fnhe->next) {
		if (time_before(fnhe->stamp, oldest->stamp))
			oldest = fnhe;
	}
	return oldest;
}

// The nexthop's shared cached routes know nothing of the new exception: holders look up
// again and bind to it.
void
nexthop_cached_routes_kill(fib_nexthop *nh)
{
	ipv4_route *slots[] = {rcu_dereference(nh->input_cache), rcu_dereference(nh->output_cache)};
	for (ipv4_route *route : slots) {
		if (route) {
			route->entry.obsolete = DST_OBSOLETE_KILL;
			input_memo_forget();
		}
	}
}

// The table of nh, made at its first exception; null when memory ran out.
nexthop_exception_bucket *
exception_table(fib_nexthop *nh)
{
	if (nh->exceptions)
		return nh->exceptions;
	auto *table = static_cast<nexthop_exception_bucket *>(
		kzalloc(sizeof(nexthop_exception_bucket) * exception_hash_size, GFP_ATOMIC));
	if (table)
		rcu_assign_pointer(nh->exceptions, table);
	return table;
}

} // namespace

// lookup3 of the one word, then the top 11 bits of a multiplicative hash.
unsigned
nexthop_exception_bucket_index(u32 daddr)
{
	static u32 seed;
	net_get_random_once(&seed, sizeof(seed));
	u32 a, b, c;
	a = b = c = 0xdeadbeef + 4 + seed;
	a += daddr;
	lookup3_final(a, b, c);
	return (c * 0x9e370001u) >> (32 - 11);
}
static_assert(exception_hash_size == 1u << 11);

nexthop_exception *
nexthop_exception_find(fib_nexthop *nh, u32 daddr)
{
	nexthop_exception_bucket *table = rcu_dereference(nh->exceptions);
	if (!table)
		return nullptr;
	nexthop_exception_bucket *bucket = &table[nexthop_exception_bucket_index(daddr)];
	for (nexthop_exception *fnhe = rcu_dereference(bucket->chain);
	     fnhe; fnhe = rcu_dereference(fnhe->next)) {
		if (fnhe->daddr == daddr)
			return fnhe;
	}
	return nullptr;
}

void
nexthop_exception_update(fib_nexthop *nh, u32 daddr, u32 gateway, u32 pmtu,
			 unsigned long expires)
{
	exception_guard guard;
	nexthop_exception_bucket *table = exception_table(nh);
	if (!table)
		return;
	nexthop_exception_bucket *bucket = &table[nexthop_exception_bucket_index(daddr)];
	unsigned depth = 0;
	nexthop_exception *fnhe = bucket->chain;
	for (; fnhe && fnhe->daddr != daddr; fnhe = fnhe->next)
		depth++;

	if (fnhe) {
		if (gateway)
			fnhe->gateway = gateway;
		if (pmtu) {
			fnhe->pmtu = pmtu;
			fnhe->expires = expires ? expires : 1;
		}
		if (fnhe->input_route)
			exception_route_fill(fnhe, fnhe->input_route);
		if (fnhe->output_route)
			exception_route_fill(fnhe, fnhe->output_route);
	} else {
		const bool reuse = depth > exception_chain_reuse_depth;
		if (reuse) {
			fnhe = exception_oldest(bucket->chain);
			exception_routes_drop(fnhe);
		} else {
			fnhe = static_cast<nexthop_exception *>(kzalloc(sizeof(*fnhe), GFP_ATOMIC));
			if (!fnhe)
				return;
		}
		fnhe->generation = fnhe_genid(nh->parent->net);
		fnhe->daddr = daddr;
		fnhe->gateway = gateway;
		fnhe->pmtu = pmtu;
		fnhe->expires = expires;
		if (!reuse) {
			fnhe->next = bucket->chain;
			rcu_assign_pointer(bucket->chain, fnhe);
		}
		nexthop_cached_routes_kill(nh);
	}
	fnhe->stamp = jiffies;
}

bool
nexthop_exception_bind(nexthop_exception *fnhe, ipv4_route *route, u32 daddr)
{
	exception_guard guard;
	if (fnhe->daddr != daddr)
		return false;
	const int generation = fnhe_genid(dev_net(route->entry.dev));
	if (fnhe->generation != generation) {
		fnhe->generation = generation;
		fnhe->gateway = 0;
		fnhe->pmtu = 0;
		fnhe->expires = 0;
		exception_routes_drop(fnhe);
	}
	exception_route_fill(fnhe, route);
	if (!route->gateway)
		route->gateway = daddr;
	bool bound = false;
	if (!(route->entry.flags & DST_NOCACHE)) {
		ipv4_route **slot = route->is_input ? &fnhe->input_route : &fnhe->output_route;
		ipv4_route *old = *slot;
		rcu_assign_pointer(*slot, route);
		if (old) {
			input_memo_forget();
			__dst_free(&old->entry);
		}
		bound = true;
	}
	fnhe->stamp = jiffies;
	return bound;
}

void
nexthop_exceptions_free(fib_nexthop *nh)
{
	nexthop_exception_bucket *table = nh->exceptions;
	if (!table)
		return;
	nh->exceptions = nullptr;
	for (unsigned i = 0; i < exception_hash_size; i++) {
		nexthop_exception *fnhe = table[i].chain;
		while (fnhe) {
			nexthop_exception *next = fnhe->next;
			exception_routes_drop(fnhe);
			kfree(fnhe);
			fnhe = next;
		}
	}
	kfree(table);
}

} // namespace kernel
