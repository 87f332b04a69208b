// Walks over the tree: the resumable walker (source subtree, left, right, the node's routes,
// up), whole-table cleaning with a route callback (deletion, renumbering, clone pruning,
// garbage collection) and the netlink dump, which suspends when its buffer is full and
// restarts from the root, skipping what it already sent, once the tree changed meanwhile.
//
// Locks: the table's lock around each walk step; the walker list's lock (bottom halves off)
// while walkers register and while deletions correct them.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <lib/err.h>
#include <uapi/netlink/rtnetlink.h>

#include "route_internal.h"
#include "route_drop_count.h"

namespace kernel {

// Steps through the tree without recursion: a walker keeps its node, state and next route, so it
// can stop between two routes and go on after the table's lock was dropped. While it is on
// fib6_walkers, deletions can find and correct it. Cleaning keeps its walker on the stack and its
// step never suspends; the dump keeps one on the heap across netlink calls. fib6_walk_start
// unregisters a walk that ends at once, but whoever calls fib6_walk_resume must unregister when it
// returns zero or less.
list_link fib6_walkers = {&fib6_walkers, &fib6_walkers};
spinlock fib6_walker_lock;

void
fib6_walker_register(fib6_tree_walker *w)
{
	spin_bh_guard guard(&fib6_walker_lock);
	list_add(&w->link, &fib6_walkers);
}

void
fib6_walker_unregister(fib6_tree_walker *w)
{
	spin_bh_guard guard(&fib6_walker_lock);
	list_del_init(&w->link);
}

namespace {

// One step up from fn to its parent; false when fn is none of the parent's children.
bool
walk_up(fib6_tree_walker *w, fib6_tree_node *fn)
{
	fib6_tree_node *pn = fn->parent;
	// The new state is where the parent carries on: its left side after the subtree, its right
	// after the left, its own routes after the right. Only the last needs leaf loaded.
	w->node = pn;
	if (pn->subtree == fn) {
		FIB6_WARN_ON(!(fn->flags & RTN_ROOT));
		w->state = FWS_L;
		return true;
	}
	if (pn->left == fn) {
		w->state = FWS_R;
		return true;
	}
	if (pn->right == fn) {
		w->state = FWS_C;
		w->leaf = pn->leaf;
		return true;
	}
	FIB6_WARN_ON(true);
	return false;
}

} // namespace

int
fib6_walk_resume(fib6_tree_walker *w)
{
	for (;;) {
		fib6_tree_node *fn = w->node;
		if (!fn)
			return 0;
		// A pruned walk looks at the routes of the first route-bearing node on each branch and
		// does not go below it. The root is exempt, or a root with routes would end the walk at
		// once.
		if (w->prune && fn != w->root && (fn->flags & RTN_RTINFO) && w->state < FWS_C) {
			w->state = FWS_C;
			w->leaf = fn->leaf;
		}
		switch (w->state) {
		case FWS_S:
			if (fn->subtree) {
				w->node = fn->subtree;
				continue;
			}
			w->state = FWS_L;
			[[fallthrough]];
		case FWS_L:
			if (fn->left) {
				w->node = fn->left;
				w->state = FWS_S;
				continue;
			}
			w->state = FWS_R;
			[[fallthrough]];
		case FWS_R:
			if (fn->right) {
				w->node = fn->right;
				w->state = FWS_S;
				continue;
			}
			w->state = FWS_C;
			w->leaf = fn->leaf;
			[[fallthrough]];
		case FWS_C:
			if (w->leaf && (fn->flags & RTN_RTINFO)) {
				if (w->skip) {
					w->skip--;
					w->state = FWS_U;
					continue;
				}
				const int res = w->step(w);
				if (res)
					return res;
				// Only a step that did not suspend is counted. The state stays FWS_C, so routes
				// left in leaf bring another call and a null leaf sends the walk up.
				w->count++;
				continue;
			}
			w->state = FWS_U;
			[[fallthrough]];
		case FWS_U:
			if (fn == w->root)
				return 0;
			(void)walk_up(w, fn);
			continue;
		}
	}
}

int
fib6_walk_start(fib6_tree_walker *w)
{
	w->state = FWS_S;
	w->node = w->root;
	fib6_walker_register(w);
	const int res = fib6_walk_resume(w);
	if (res <= 0)
		fib6_walker_unregister(w);
	return res;
}

namespace {

int
clean_leaf_step(fib6_tree_walker *w)
{
	auto *c = container_of(w, fib6_clean_walk, w);
	if (c->serial && w->node->serial != c->serial)
		w->node->serial = c->serial;
	if (!c->func) {
		static bool warned;
		if (!c->serial && !warned) {
			warned = true;
			FIB6_WARN_ON(true);
		}
		w->leaf = nullptr;
		return 0;
	}
	for (ipv6_route *rt = w->leaf; rt; rt = ipv6_route_next(rt)) {
		const int res = c->func(rt, c->arg);
		if (res == -1) {
			// The walker must stand on rt before the removal, since correcting walkers is how it
			// gets past the deleted route. Returning 0 with leaf still set makes fib6_walk_resume
			// call this step again for the rest.
			w->leaf = rt;
			const fib6_notify_info info = {nullptr, c->net, 0};
			if (fib6_remove_route(rt, &info) == 0)
				return 0;	// the deletion moved the walker on
			continue;
		}
		FIB6_WARN_ON(res != 0);
	}
	w->leaf = nullptr;
	return 0;
}

// The caller holds the table's lock, as clean_all does, so func must not sleep. c lives on this
// stack frame; that works because clean_leaf_step never returns a positive value, and
// fib6_walk_start therefore takes the walker off the shared list before returning.
void
clean_tree(net_namespace *net, fib6_tree_node *root, int (*func)(ipv6_route *, void *),
	   bool prune, s32 serial, void *arg)
{
	fib6_clean_walk c = {};
	c.w.root = root;
	c.w.step = clean_leaf_step;
	c.w.prune = prune;
	c.func = func;
	c.serial = serial;
	c.arg = arg;
	c.net = net;
	list_init(&c.w.link);
	(void)fib6_walk_start(&c.w);
}

void
clean_all(net_namespace *net, int (*func)(ipv6_route *, void *), s32 serial, void *arg)
{
	fib6_netns *fib = fib6_state(net);
	for (unsigned h = 0; h < FIB6_TABLE_HASHSZ; h++) {
		hlist_node *pos;
		hlist_for_each(pos, &fib->table_hash[h]) {
			auto *t = container_of(pos, fib6_route_table, hash_link);
			spin_bh_guard guard(&t->lock);
			clean_tree(net, &t->root, func, false, serial, arg);
		}
	}
}

int
is_clone(ipv6_route *rt, void *)
{
	return (rt->flags & RTF_CACHE) ? -1 : 0;
}

struct gc_args {
	unsigned long timeout;
	int more;
};

// Whether the clone's gateway is still a known router.
bool
gateway_is_router(ipv6_route *rt)
{
	neighbour *n = rt->base.ops->neigh_lookup(&rt->base, nullptr, &rt->gateway);
	if (!n || IS_ERR(n))
		return false;
	const bool router = n->flags & 0x80;
	neigh_put(n);
	return router;
}

int
age_route(ipv6_route *rt, void *arg)
{
	auto *gc = static_cast<gc_args *>(arg);
	const unsigned long now = jiffies;
	// An expiry time decides alone: a clone with one is not tested for idleness or gateway. A
	// route is kept in the very tick it expires, and more counts it so the timer is armed again.
	if ((rt->flags & RTF_EXPIRES) && rt->base.expires) {
		if (time_after(now, rt->base.expires))
			return -1;
		gc->more++;
		return 0;
	}
	if (!(rt->flags & RTF_CACHE))
		return 0;
	// The unsigned difference stays right when jiffies wraps. With timeout 500 and last_use 1000,
	// an unreferenced clone goes from tick 1500 on. The gateway test below also removes clones
	// still in use.
	if (atomic_read(&rt->base.refs) == 0 && now - rt->base.last_use >= gc->timeout)
		return -1;
	if ((rt->flags & RTF_GATEWAY) && !gateway_is_router(rt))
		return -1;
	gc->more++;
	return 0;
}

} // namespace

void
fib6_clean_all_tables(net_namespace *net, int (*func)(ipv6_route *rt, void *arg), void *arg)
{
	clean_all(net, func, 0, arg);
}

void
fib6_renumber_all_nodes(net_namespace *net)
{
	fib6_lookup_changed(fib6_state(net));
	clean_all(net, nullptr, fib6_next_serial(net), nullptr);
}

// Unlike clean_all this takes no lock, so the caller must already hold that of node's table.
void
fib6_prune_clone_routes(net_namespace *net, fib6_tree_node *node)
{
	clean_tree(net, node, is_clone, true, 0, nullptr);
}

void
fib6_collect_garbage(unsigned long timeout, net_namespace *net, bool)
{
	fib6_netns *fib = fib6_state(net);
	ipv6_route_netns *state = ipv6_route_state(net);
	spin_bh_guard guard(&fib->gc_lock);
	// A timeout of 0, as the timer passes, means the configured interval. more starts from the
	// result for the icmp6 host routes, so they alone can keep the timer armed.
	gc_args gc = {timeout ? timeout : static_cast<unsigned long>(state->sysctl.gc_interval),
		      icmp6_host_route_gc()};
	clean_all(net, age_route, 0, &gc);
	fib->last_gc = jiffies;
	if (gc.more)
		mod_timer(&fib->gc_timer,
			  __round_jiffies(jiffies + static_cast<unsigned long>(state->sysctl.gc_interval), 0));
	else
		del_timer(&fib->gc_timer);
}

void
fib6_gc_timer_fire(unsigned long data)
{
	fib6_collect_garbage(0, reinterpret_cast<net_namespace *>(data), true);
}

void
fib6_gc_timer_kick(net_namespace *net)
{
	fib6_netns *fib = fib6_state(net);
	if (!timer_pending(&fib->gc_timer))
		mod_timer(&fib->gc_timer,
			  jiffies + static_cast<unsigned long>(ipv6_route_state(net)->sysctl.gc_interval));
}

// ---- The netlink dump ----

namespace {

// cb->args: [0] chain, [1] table within it, [2] the walker, [3] the saved done callback,
// [4] a walk in progress, [5] the root serial at suspension.
struct dump_arg {
	sk_buff *skb;
	netlink_dump_state *cb;
	net_namespace *net;
};

int
dump_leaf_step(fib6_tree_walker *w)
{
	auto *arg = static_cast<dump_arg *>(w->arg);
	for (ipv6_route *rt = w->leaf; rt; rt = ipv6_route_next(rt)) {
		const int res = ipv6_route_dump_one(rt, arg->skb, arg->cb);
		if (res < 0) {
			// This route did not fit and stays in leaf, to be the first one tried in the next
			// buffer.
			w->leaf = rt;
			return 1;
		}
		FIB6_WARN_ON(res == 0);
	}
	w->leaf = nullptr;
	return 0;
}

fib6_tree_walker *
dump_walker(netlink_dump_state *cb)
{
	return reinterpret_cast<fib6_tree_walker *>(cb->args[2]);
}

void
dump_finish(netlink_dump_state *cb)
{
	fib6_tree_walker *w = dump_walker(cb);
	if (w) {
		if (cb->args[4]) {
			cb->args[4] = 0;
			fib6_walker_unregister(w);
		}
		cb->args[2] = 0;
		kfree(w);
	}
	cb->done = reinterpret_cast<int (*)(netlink_dump_state *)>(cb->args[3]);
	cb->args[1] = 3;
}

int
dump_done(netlink_dump_state *cb)
{
	dump_finish(cb);
	return cb->done ? cb->done(cb) : 0;
}

// One table's share of the dump: positive when the buffer filled up.
int
dump_table(fib6_route_table *t, netlink_dump_state *cb, fib6_tree_walker *w)
{
	w->root = &t->root;
	spin_bh_guard guard(&t->lock);
	int res;
	if (!cb->args[4]) {
		w->count = 0;
		w->skip = 0;
		res = fib6_walk_start(w);
		if (res > 0) {
			cb->args[4] = 1;
			cb->args[5] = w->root->serial;
		}
		return res;
	}
	if (cb->args[5] != w->root->serial) {
		// The tree changed since: start over and skip what was sent.
		cb->args[5] = w->root->serial;
		w->state = FWS_S;
		w->node = w->root;
		// skip counts nodes, as count does. If 5 nodes were finished and the sixth filled the
		// buffer, the new walk passes 5 and sends the sixth from its first route, so routes of it
		// already sent can appear twice.
		w->skip = w->count;
	} else {
		w->skip = 0;
	}
	res = fib6_walk_resume(w);
	if (res <= 0) {
		fib6_walker_unregister(w);
		cb->args[4] = 0;
	}
	return res;
}

} // namespace

int
fib6_netlink_dump(sk_buff *skb, netlink_dump_state *cb)
{
	net_namespace *net = &init_net;
	fib6_netns *fib = fib6_state(net);
	fib6_tree_walker *w = dump_walker(cb);
	if (!w) {
		// Saved before the allocation: if that fails, dump_done still finds the old callback in
		// args[3] and a null walker in args[2].
		cb->args[3] = reinterpret_cast<long>(cb->done);
		cb->done = dump_done;
		w = static_cast<fib6_tree_walker *>(kzalloc(sizeof(*w), GFP_ATOMIC));
		if (!w)
			return -ENOMEM;
		list_init(&w->link);
		w->step = dump_leaf_step;
		cb->args[2] = reinterpret_cast<long>(w);
	}
	dump_arg arg = {skb, cb, net};
	w->arg = &arg;
	long h = cb->args[0];
	const long s_e = cb->args[1];
	long e = 0;
	int res = 0;
	for (; h < long(FIB6_TABLE_HASHSZ); h++, e = 0) {
		hlist_node *pos;
		hlist_for_each(pos, &fib->table_hash[h]) {
			if (h == cb->args[0] && e < s_e) {
				e++;
				continue;
			}
			res = dump_table(container_of(pos, fib6_route_table, hash_link), cb, w);
			if (res)
				goto out;
			e++;
		}
	}
out:
	// After a suspension e still names the unfinished table, as it is raised only when a table is
	// done; the next call passes over the tables before it.
	cb->args[1] = e;
	cb->args[0] = h;
	// A positive length asks netlink for another call. After the last table h is
	// FIB6_TABLE_HASHSZ, so that call adds nothing, gets length 0 and frees the walker.
	res = res < 0 ? res : int(skb->len);
	if (res <= 0)
		dump_finish(cb);
	return res;
}

} // namespace kernel
