// The routing tables of a namespace and the lookups every route decision starts with:
// tables by id, the lookup through the local, main and default tables (or the rules once
// custom ones exist), address classification, and the per-namespace and boot set-up.
//
// Locks: tables are made and linked under RTNL and found under RCU.
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/err.h>

#include "fib_internal.h"
#include "fib_trie.h"

namespace kernel {

namespace {

// Keeps each namespace's tables in a hash by id, with direct pointers to local, main and default,
// and answers route, address type and source address queries from them. fib_route_lookup searches
// those three tables directly until has_custom_rules is set, then goes through __fib_lookup. A
// generation counter lets nexthops cache their source address and notice when addresses change.
// Namespace set-up allocates this state before the rules and netlink parts that use it, and
// teardown runs the other way.
u32
fib_table_id(u32 id)
{
	return id ? id : RT_TABLE_MAIN;
}

} // namespace

fib_table *
fib_table_new(u32 id)
{
	auto *table = static_cast<fib_table *>(kzalloc(sizeof(fib_table), GFP_KERNEL));
	if (!table)
		return nullptr;
	table->id = id;
	table->default_choice = -1;
	// Forwarded packets look their destination and source up here first, and miss.
	table->filter.probed = table->filter.usable = id == RT_TABLE_LOCAL;
	return table;
}

void
fib_table_release(fib_table *table)
{
	kfree(table);
}

// Id 0 stands for main. Ids that differ by a multiple of 256, such as 1 and 257, share a chain, so
// the full id is compared. The caller holds RTNL or is in an RCU read section.
fib_table *
fib_table_find(net_namespace *net, u32 id)
{
	id = fib_table_id(id);
	fib_netns *fn = fib_net(net);
	fib_table *table;
	hlist_for_each_entry(table, &fn->table_hash[id & 255], hash_link) {
		if (table->id == id)
			return table;
	}
	return nullptr;
}

// Returns the existing table if there is one, so callers can use it as find-or-make. Null means
// the allocation failed.
fib_table *
fib_table_create(net_namespace *net, u32 id)
{
	id = fib_table_id(id);
	if (fib_table *table = fib_table_find(net, id))
		return table;
	fib_table *table = fib_table_new(id);
	if (!table)
		return nullptr;
	fib_netns *fn = fib_net(net);
	// Shortcuts for fib_route_lookup and inet_classify, which then need no hash search; each is
	// null until its table is made.
	if (id == RT_TABLE_LOCAL)
		fn->local = table;
	else if (id == RT_TABLE_MAIN)
		fn->main = table;
	else if (id == RT_TABLE_DEFAULT)
		fn->fallback = table;
	trie_hlist_add_head(&table->hash_link, &fn->table_hash[id & 255]);
	return table;
}

int
fib_route_lookup(net_namespace *net, flow_key *fl, fib_lookup_result *result)
{
	fib_netns *fn = fib_net(net);
	if (fn->has_custom_rules)
		return __fib_lookup(net, fl, result);
	// The default rules' walk in one search: local, main, then default, the first table
	// with an answer (a route-type error included) giving it.
	result->class_tag = 0;
	const int err = fib_default_tables_lookup(fn->local, fn->main, fn->fallback, fl, result);
	return err == -EAGAIN ? -ENETUNREACH : err;
}

namespace {

// Classifies a network-order address, first by its leading byte and then by the local table. An
// address without a local route is RTN_UNICAST, and so is one whose route belongs to a device
// other than dev.
unsigned
inet_classify(net_namespace *net, const net_device *dev, u32 address)
{
	const u8 *b = reinterpret_cast<const u8 *>(&address);
	if (b[0] == 0 || address == 0xffffffff)
		return RTN_BROADCAST;
	if (b[0] >= 224 && b[0] <= 239)
		return RTN_MULTICAST;
	fib_table *local = fib_net(net)->local;
	if (!local)
		return RTN_BROADCAST;
	flow_key fl;
	flow_key_ipv4_clear(&fl);
	fl.u.ip4.daddr = address;
	fib_lookup_result res = {};
	unsigned type = RTN_UNICAST;
	// The lookup takes no reference, so res.fi may be followed only until rcu_read_unlock.
	rcu_read_lock();
	if (fib_table_lookup(local, &fl, &res, FIB_LOOKUP_NO_REFERENCE) == 0) {
		type = res.type;
		if (dev && res.fi->nexthops[0].dev != dev)
			type = RTN_UNICAST;
	}
	rcu_read_unlock();
	return type;
}

} // namespace

unsigned
inet_addr_type(net_namespace *net, u32 address)
{
	return inet_classify(net, nullptr, address);
}

unsigned
inet_dev_addr_type(net_namespace *net, const net_device *dev, u32 address)
{
	return inet_classify(net, dev, address);
}

int
fib_address_generation(const net_namespace *net)
{
	return atomic_read(&fib_net(net)->address_generation);
}

// Outdates the cached source of every nexthop in the namespace at once, without visiting them;
// each is recomputed when next used.
void
fib_address_generation_bump(net_namespace *net)
{
	atomic_inc(&fib_net(net)->address_generation);
}

u32
fib_nexthop_update_source(net_namespace *net, fib_nexthop *nh)
{
	// A nexthop without a device has no address to choose from and gets source 0.
	const u32 source = nh->dev ? inet_select_addr(nh->dev, nh->gateway, nh->parent->scope) : 0;
	nh->source = source;
	nh->source_generation = fib_address_generation(net);
	return source;
}

// A source configured on the route wins; otherwise the nexthop's cached one is used while its
// generation is current. If it was cached at generation 4 and an address change made it 5, it is
// selected again.
u32
fib_result_prefsrc(net_namespace *net, fib_lookup_result *result)
{
	fib_info *fi = result->fi;
	if (fi->prefsrc)
		return fi->prefsrc;
	fib_nexthop *nh = &fi->nexthops[result->nexthop_index];
	if (nh->source_generation == fib_address_generation(net))
		return nh->source;
	return fib_nexthop_update_source(net, nh);
}

// Removes routes already marked dead, so the marking has to come first. The route cache is flushed
// only if something was removed; callers that need it flushed regardless do so themselves.
void
fib_flush_dead(net_namespace *net)
{
	fib_netns *fn = fib_net(net);
	int removed = 0;
	for (hlist_head &chain : fn->table_hash) {
		fib_table *table;
		hlist_for_each_entry(table, &chain, hash_link)
			removed += fib_table_purge_dead(table);
	}
	if (removed)
		ipv4_route_cache_flush(net);
}

namespace {

void
fib_net_tables_free(net_namespace *net) REQUIRES(rtnl_mutex)
{
	fib_netns *fn = fib_net(net);
	for (hlist_head &chain : fn->table_hash) {
		fib_table *table;
		hlist_node *tmp;
		// The safe iterator is needed because each table is freed inside the loop.
		hlist_for_each_entry_safe(table, tmp, &chain, hash_link) {
			hlist_del(&table->hash_link);
			fib_table_flush_all(table);
			fib_table_release(table);
		}
	}
}

int
fib_net_init_all(net_namespace *net)
{
	auto *fn = static_cast<fib_netns *>(kzalloc(sizeof(fib_netns), GFP_KERNEL));
	if (!fn)
		return -ENOMEM;
	// Set before the steps below, which reach this state through net.
	net->fib = fn;
	int err = fib4_rules_net_init(net);
	if (err)
		goto free_state;
	err = fib_lookup_nl_init(net);
	if (err)
		goto free_rules;
	err = fib_route_proc_init(net);
	if (err)
		goto free_socket;
	return 0;

// The labels undo the completed steps in reverse, each falling through to the next. RTNL is taken
// here because freeing the tables requires it, while fib4_rules_net_init took and released it on
// its own.
free_socket:
	fib_lookup_nl_exit(net);
free_rules:
	rtnl_lock();
	fib4_rules_net_exit(net);
	fib_net_tables_free(net);
	rtnl_unlock();
free_state:
	net->fib = nullptr;
	kfree(fn);
	return err;
}

void
fib_net_exit_all(net_namespace *net)
{
	// The users of the tables go first, then the rules, the tables and finally the state holding
	// them.
	fib_route_proc_exit(net);
	fib_lookup_nl_exit(net);
	rtnl_lock();
	fib4_rules_net_exit(net);
	fib_net_tables_free(net);
	rtnl_unlock();
	kfree(net->fib);
	net->fib = nullptr;
}

pernet_ops fib_net_ops = {
	.init = fib_net_init_all,
	.exit = fib_net_exit_all,
};

} // namespace

// The order matters: the trie must be ready before any table is filled, and the namespaces need
// their fib state before the notifiers start adding routes to it.
__init int
fib_boot_init()
{
	if (int err = fib_trie_init())
		return err;
	fib_netlink_register();
	if (int err = register_pernet_subsys(&fib_net_ops))
		return err;
	return fib_notifiers_register();
}

} // namespace kernel
