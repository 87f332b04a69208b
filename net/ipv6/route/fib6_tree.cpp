// The prefix tree: node search and creation for insertion (splitting a node where the new
// prefix branches off), the route list of a node (metric order, duplicates, replacement,
// equal-cost siblings), deletion with the repair that frees nodes left without routes and
// the walker corrections it owes, and the longest-prefix and exact searches.
//
// A node without routes keeps a holder: a route below it (tree reference taken) whose key
// gives the node its prefix. Everything here runs with the table's lock held.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>
#include <lib/err.h>
#include <lib/netlink.h>
#include <lib/string.h>
#include <uapi/netlink/netlink.h>
#include <uapi/netlink/rtnetlink.h>

#include "route_internal.h"

namespace kernel {

namespace {

const ipv6_prefix_key *
node_key(const ipv6_route *leaf, bool src)
{
	return src ? &leaf->src_key : &leaf->dst_key;
}

fib6_netns *
route_fib(const ipv6_route *rt)
{
	return fib6_state(ipv6_route_net(rt));
}

// Whether the request allows a node to be made; the warnings of a request that did not ask.
int
may_create_node(bool allow_create, bool replace_required)
{
	if (allow_create)
		return 0;
	if (replace_required) {
		printk(KERN_WARNING "IPv6: Can't replace route, no match found\n");
		return -ENOENT;
	}
	printk(KERN_WARNING "IPv6: NLM_F_CREATE should be set when creating new route\n");
	return 0;
}

void
replace_child(fib6_tree_node *pn, fib6_tree_node *old, fib6_tree_node *now)
{
	if (pn->right == old)
		pn->right = now;
	else
		pn->left = now;
}

// The node of (addr, plen) below root, made when missing: the node, or an error pointer.
fib6_tree_node *
fib6_insert_node(fib6_tree_node *root, const in6_addr *addr, int plen, bool src,
		 bool allow_create, bool replace_required, s32 serial)
{
	fib6_tree_node *fn = root, *pn = nullptr;
	int dir = 0;
	while (fn) {
		const ipv6_prefix_key *key = node_key(fn->leaf, src);
		if (plen < fn->bit || !ipv6_prefix_equal(&key->addr, addr, fn->bit))
			break;
		fn->serial = serial;
		if (plen == fn->bit) {
			if (!(fn->flags & RTN_RTINFO)) {
				ipv6_route_tree_put(fn->leaf);
				fn->leaf = nullptr;
			}
			return fn;
		}
		pn = fn;
		dir = ipv6_addr_bit(addr, fn->bit);
		fn = dir ? fn->right : fn->left;
	}
	if (int err = may_create_node(allow_create, replace_required))
		return static_cast<fib6_tree_node *>(ERR_PTR(err));
	if (!fn) {
		fib6_tree_node *ln = fib6_node_alloc();
		if (!ln)
			return static_cast<fib6_tree_node *>(ERR_PTR(-ENOMEM));
		ln->bit = u16(plen);
		ln->parent = pn;
		ln->serial = serial;
		if (dir)
			pn->right = ln;
		else
			pn->left = ln;
		return ln;
	}
	// fn's prefix is not a prefix of the new one: split above fn.
	pn = fn->parent;
	const in6_addr *fkey = &node_key(fn->leaf, src)->addr;
	const unsigned d = ipv6_addr_diff(fkey, addr, sizeof(in6_addr));
	if (unsigned(plen) > d) {
		fib6_tree_node *in = fib6_node_alloc();
		fib6_tree_node *ln = fib6_node_alloc();
		if (!in || !ln) {
			fib6_node_free(in);
			fib6_node_free(ln);
			return static_cast<fib6_tree_node *>(ERR_PTR(-ENOMEM));
		}
		in->bit = u16(d);
		in->parent = pn;
		in->leaf = fn->leaf;
		ipv6_route_tree_hold(in->leaf);
		in->serial = serial;
		replace_child(pn, fn, in);
		ln->bit = u16(plen);
		ln->parent = in;
		ln->serial = serial;
		fn->parent = in;
		if (ipv6_addr_bit(addr, d)) {
			in->right = ln;
			in->left = fn;
		} else {
			in->left = ln;
			in->right = fn;
		}
		return ln;
	}
	fib6_tree_node *ln = fib6_node_alloc();
	if (!ln)
		return static_cast<fib6_tree_node *>(ERR_PTR(-ENOMEM));
	ln->bit = u16(plen);
	ln->parent = pn;
	ln->serial = serial;
	replace_child(pn, fn, ln);
	if (ipv6_addr_bit(fkey, unsigned(plen)))
		ln->right = fn;
	else
		ln->left = fn;
	fn->parent = ln;
	return ln;
}

bool
qualifies_for_multipath(const ipv6_route *rt)
{
	return (rt->flags & (RTF_GATEWAY | RTF_ADDRCONF | RTF_DYNAMIC)) == RTF_GATEWAY;
}

bool
same_next_hop(const ipv6_route *a, const ipv6_route *b)
{
	return a->base.dev == b->base.dev && a->idev == b->idev &&
	       ipv6_addr_equal(&a->gateway, &b->gateway);
}

// A route already in the list with the same next hop: the new one is refused, and the old
// one takes its expiry.
void
adopt_expiry(ipv6_route *old, const ipv6_route *rt)
{
	if (!(old->flags & RTF_EXPIRES))
		return;
	if (!(rt->flags & RTF_EXPIRES)) {
		old->flags &= ~RTF_EXPIRES;
		old->base.expires = 0;
	} else {
		old->base.expires = rt->base.expires;
	}
}

void
join_siblings(fib6_tree_node *fn, ipv6_route *rt)
{
	ipv6_route *first = fn->leaf;
	while (first && !(first->metric == rt->metric && qualifies_for_multipath(first)))
		first = ipv6_route_next(first);
	if (!first)
		return;
	list_add_tail(&rt->siblings, &first->siblings);
	list_link *pos;
	list_for_each(pos, &rt->siblings)
		container_of(pos, ipv6_route, siblings)->sibling_count++;
	// Every member, rt too, now counts the others.
	rt->sibling_count = 0;
	list_for_each(pos, &rt->siblings)
		rt->sibling_count++;
}

void
leave_siblings(ipv6_route *rt)
{
	if (!rt->sibling_count)
		return;
	list_link *pos;
	list_for_each(pos, &rt->siblings)
		container_of(pos, ipv6_route, siblings)->sibling_count--;
	rt->sibling_count = 0;
	list_del_init(&rt->siblings);
}

// Walkers standing on a route that leaves the list move to next (or up without one).
void
walkers_route_gone(const ipv6_route *rt, ipv6_route *next)
{
	spin_bh_guard guard(&fib6_walker_lock);
	list_link *pos;
	list_for_each(pos, &fib6_walkers) {
		auto *w = container_of(pos, fib6_tree_walker, link);
		if (w->state == FWS_C && w->leaf == rt) {
			w->leaf = next;
			if (!next)
				w->state = FWS_U;
		}
	}
}

// A route router discovery made counts against its device's share while it is in a list.
void
count_learned(const ipv6_route *rt, int delta)
{
	inet6_device *idev = rt->idev;
	if (!idev || !(rt->flags & RTF_ADDRCONF))
		return;
	if (rt->flags & RTF_DEFAULT)
		idev->ra_default_routes = u16(idev->ra_default_routes + delta);
	else if (rt->flags & RTF_PREFIX_RT)
		idev->ra_prefix_routes = u16(idev->ra_prefix_routes + delta);
}

void
link_new_route(fib6_tree_node *fn, ipv6_route **ins, ipv6_route *rt,
	       const fib6_notify_info *info)
{
	rt->base.next = *ins ? &(*ins)->base : nullptr;
	*ins = rt;
	rt->node = fn;
	ipv6_route_tree_hold(rt);
	count_learned(rt, 1);
	fib6_netns *fib = route_fib(rt);
	ipv6_route_notify(RTM_NEWROUTE, rt, info);
	fib->stats.entries++;
	if (!(fn->flags & RTN_RTINFO)) {
		fib->stats.route_nodes++;
		fn->flags |= RTN_RTINFO;
	}
}

void drop_holder_refs(fib6_tree_node *fn, ipv6_route *rt);

void
replace_route(fib6_tree_node *fn, ipv6_route **at, ipv6_route *rt, const fib6_notify_info *info)
{
	ipv6_route *old = *at;
	rt->base.next = old->base.next;
	*at = rt;
	rt->node = fn;
	ipv6_route_tree_hold(rt);
	count_learned(rt, 1);
	count_learned(old, -1);
	ipv6_route_notify(RTM_NEWROUTE, rt, info);
	if (!(fn->flags & RTN_RTINFO)) {
		route_fib(rt)->stats.route_nodes++;
		fn->flags |= RTN_RTINFO;
	}
	// The old route leaves everything that pointed at it, so nothing reaches it freed.
	if (fn->rr_ptr == old)
		fn->rr_ptr = nullptr;
	leave_siblings(old);
	walkers_route_gone(old, rt);
	old->node = nullptr;
	old->base.next = nullptr;
	drop_holder_refs(fn, old);
	ipv6_route_tree_put(old);
}

// Links rt into fn's list: 0, -EEXIST, -ENOENT or a metric attribute's error.
int
fib6_insert_into_leaf(fib6_tree_node *fn, ipv6_route *rt, const fib6_notify_info *info,
		      const netlink_attr *mx, int mx_len)
{
	const u16 nlflags = info && info->nlh ? info->nlh->nlmsg_flags : 0;
	const bool replace = info && info->nlh && (nlflags & NLM_F_REPLACE);
	const bool add = !info || !info->nlh || (nlflags & NLM_F_CREATE);
	ipv6_route **ins = &fn->leaf, **found = nullptr;
	unsigned siblings = 0;
	for (ipv6_route *iter = fn->leaf; iter; iter = ipv6_route_next(iter)) {
		if (iter->metric == rt->metric) {
			if (info && info->nlh && (nlflags & NLM_F_EXCL))
				return -EEXIST;
			if (replace) {
				found = ins;
				break;
			}
			if (same_next_hop(iter, rt)) {
				rt->sibling_count = 0;
				adopt_expiry(iter, rt);
				return -EEXIST;
			}
			if (qualifies_for_multipath(iter) && qualifies_for_multipath(rt))
				siblings++;
		}
		if (iter->metric > rt->metric)
			break;
		ins = reinterpret_cast<ipv6_route **>(&iter->base.next);
	}
	if (ins == &fn->leaf)
		fn->rr_ptr = nullptr;
	if (!found && replace && !add) {
		printk(KERN_WARNING "IPv6: NLM_F_REPLACE set, but no existing node found!\n");
		return -ENOENT;
	}
	if (!found && !add)
		printk(KERN_WARNING "IPv6: NLM_F_CREATE should be set when creating new route\n");
	// Metrics before the sibling ring: a failure must leave no ring member behind.
	if (mx)
		if (int err = fib6_apply_metric_attrs(rt, mx, mx_len))
			return err;
	if (found) {
		replace_route(fn, found, rt, info);
		return 0;
	}
	if (siblings)
		join_siblings(fn, rt);
	link_new_route(fn, ins, rt, info);
	return 0;
}

// The destination node above the source subtree rt's node sits in.
fib6_tree_node *
destination_node(const ipv6_route *rt)
{
	fib6_tree_node *fn = rt->node;
	if (!rt->src_key.plen)
		return fn;
	while (!(fn->flags & RTN_ROOT))
		fn = fn->parent;
	return fn->parent;
}

// The walkers on fn (about to be freed) move: to child in its place, or to the parent.
void
walkers_node_gone(fib6_tree_node *fn, fib6_tree_node *pn, fib6_tree_node *child,
		  bool child_was_left, u8 nstate)
{
	spin_bh_guard guard(&fib6_walker_lock);
	list_link *pos;
	list_for_each(pos, &fib6_walkers) {
		auto *w = container_of(pos, fib6_tree_walker, link);
		if (!child) {
			if (w->root == fn) {
				w->root = w->node = nullptr;
			} else if (w->node == fn) {
				w->node = pn;
				w->state = nstate;
			}
			continue;
		}
		if (w->root == fn)
			w->root = child;
		if (w->node == fn) {
			w->node = child;
			const u8 done = child_was_left ? FWS_R : FWS_C;
			w->state = w->state >= done ? FWS_U : FWS_S;
		}
	}
}

// Frees route-less nodes upward from fn; the node where holders are to be corrected.
fib6_tree_node *
fib6_repair_after_removal(net_namespace *net, fib6_tree_node *fn)
{
	for (;;) {
		FIB6_WARN_ON(fn->flags & (RTN_RTINFO | RTN_TL_ROOT));
		FIB6_WARN_ON(fn->leaf);
		fib6_tree_node *pn = fn->parent;
		const int children = (fn->left ? 1 : 0) + (fn->right ? 1 : 0);
		if (children == 2 || fn->subtree || (children && (fn->flags & RTN_ROOT))) {
			fn->leaf = fib6_find_holder_route(net, fn);
			if (!fn->leaf) {
				FIB6_WARN_ON(true);
				fn->leaf = fib6_null_entry(net);
			}
			ipv6_route_tree_hold(fn->leaf);
			return pn;
		}
		fib6_tree_node *child = fn->left ? fn->left : fn->right;
		const bool child_was_left = fn->left != nullptr;
		u8 nstate;
		if (pn->subtree == fn) {
			FIB6_WARN_ON(!(fn->flags & RTN_ROOT));
			pn->subtree = nullptr;
			nstate = FWS_L;
		} else {
			FIB6_WARN_ON(fn->flags & RTN_ROOT);
			if (pn->right == fn)
				pn->right = child;
			else if (pn->left == fn)
				pn->left = child;
			else
				FIB6_WARN_ON(true);
			if (child)
				child->parent = pn;
			nstate = FWS_R;
		}
		walkers_node_gone(fn, pn, child, child_was_left, nstate);
		fib6_node_free(fn);
		if ((pn->flags & RTN_RTINFO) || pn->subtree)
			return pn;
		ipv6_route_tree_put(pn->leaf);
		pn->leaf = nullptr;
		fn = pn;
	}
}

// Nodes from fn up that hold rt get another holder, each dropping rt's reference.
void
drop_holder_refs(fib6_tree_node *fn, ipv6_route *rt)
{
	if (atomic_read(&rt->tree_refs) == 1)
		return;
	net_namespace *net = ipv6_route_net(rt);
	for (; fn; fn = fn->parent) {
		if ((fn->flags & RTN_RTINFO) || fn->leaf != rt)
			continue;
		ipv6_route *holder = fib6_find_holder_route(net, fn);
		if (!holder) {
			FIB6_WARN_ON(true);
			holder = fib6_null_entry(net);
		}
		fn->leaf = holder;
		ipv6_route_tree_hold(holder);
		ipv6_route_tree_put(rt);
	}
}

void
fib6_delete_from_list(fib6_tree_node *fn, ipv6_route **at, const fib6_notify_info *info)
{
	ipv6_route *rt = *at;
	net_namespace *net = ipv6_route_net(rt);
	fib6_netns *fib = fib6_state(net);
	fib6_lookup_changed(fib);
	ipv6_route *next = ipv6_route_next(rt);
	*at = next;
	rt->node = nullptr;
	count_learned(rt, -1);
	fib->stats.entries--;
	fib->stats.discarded++;
	if (fn->rr_ptr == rt)
		fn->rr_ptr = nullptr;
	leave_siblings(rt);
	walkers_route_gone(rt, next);
	rt->base.next = nullptr;
	if (!fn->leaf) {
		fn->flags &= ~RTN_RTINFO;
		fib->stats.route_nodes--;
		fn = fib6_repair_after_removal(net, fn);
	}
	drop_holder_refs(fn, rt);
	ipv6_route_notify(RTM_DELROUTE, rt, info);
	ipv6_route_tree_put(rt);
}

// The search levels: destination, then source, then the end.
struct match_level {
	const in6_addr *addr;	// null: the end
	bool src;
};

fib6_tree_node *
longest_match_in(fib6_tree_node *root, const match_level *level)
{
	if (!level->addr)
		return nullptr;
	fib6_tree_node *fn = root;
	while (fn->bit < 128) {
		fib6_tree_node *next = ipv6_addr_bit(level->addr, fn->bit) ? fn->right : fn->left;
		if (!next)
			break;
		fn = next;
	}
	for (; fn; fn = fn->parent) {
		if (fn->subtree || (fn->flags & RTN_RTINFO)) {
			const ipv6_prefix_key *key = node_key(fn->leaf, level->src);
			if (ipv6_prefix_equal(&key->addr, level->addr, unsigned(key->plen))) {
				if (fn->subtree)
					if (fib6_tree_node *sn = longest_match_in(fn->subtree, level + 1))
						return sn;
				// No source prefix matched: the node's own routes, which have
				// none, still cover the flow.
				if (fn->flags & RTN_RTINFO)
					return fn;
			}
		}
		if (fn->flags & RTN_ROOT)
			break;
	}
	return nullptr;
}

fib6_tree_node *
exact_node_in(fib6_tree_node *root, const in6_addr *addr, int plen, bool src)
{
	for (fib6_tree_node *fn = root; fn;) {
		if (plen < fn->bit)
			return nullptr;
		if (!ipv6_prefix_equal(&node_key(fn->leaf, src)->addr, addr, fn->bit))
			return nullptr;
		if (plen == fn->bit)
			return fn;
		fn = ipv6_addr_bit(addr, fn->bit) ? fn->right : fn->left;
	}
	return nullptr;
}

} // namespace

ipv6_route *
fib6_find_holder_route(net_namespace *net, fib6_tree_node *fn)
{
	if (fn->flags & RTN_ROOT)
		return fib6_null_entry(net);
	// A node with source routes takes one of them: their destination is the node's own
	// prefix, which the longest match compares the holder's key against.
	if (fib6_tree_node *sn = fn->subtree) {
		if (sn->left)
			return sn->left->leaf;
		if (sn->right)
			return sn->right->leaf;
	}
	for (; fn; fn = fn->subtree) {
		if (fn->left)
			return fn->left->leaf;
		if (fn->right)
			return fn->right->leaf;
	}
	return nullptr;
}

int
fib6_apply_metric_attrs(ipv6_route *rt, const netlink_attr *mx, int mx_len)
{
	u32 *metrics;
	if (rt->base.flags & DST_HOST) {
		metrics = dst_metrics_write_ptr(&rt->base);
	} else {
		metrics = static_cast<u32 *>(kzalloc(sizeof(u32) * RTAX_MAX, GFP_ATOMIC));
		if (metrics)
			rt->base.metrics = reinterpret_cast<uintptr_t>(metrics);
	}
	if (!metrics)
		return -ENOMEM;
	const u8 *p = reinterpret_cast<const u8 *>(mx);
	for (int rem = mx_len; rem >= int(NLA_HDRLEN);) {
		const auto *nla = reinterpret_cast<const netlink_attr *>(p);
		if (nla->nla_len < NLA_HDRLEN || nla->nla_len > rem)
			break;
		const unsigned type = nla_type(nla);
		if (type > RTAX_MAX)
			return -EINVAL;
		if (type && nla->nla_len >= NLA_HDRLEN + 4) {
			u32 value;
			memcpy(&value, p + NLA_HDRLEN, 4);
			metrics[type - 1] = value;
		}
		const int step = NLA_ALIGN(nla->nla_len);
		p += step;
		rem -= step;
	}
	return 0;
}

int
fib6_insert_route(fib6_tree_node *root, ipv6_route *rt, const fib6_notify_info *info,
		  const netlink_attr *mx, int mx_len)
{
	net_namespace *net = ipv6_route_net(rt);
	const s32 serial = fib6_next_serial(net);
	fib6_lookup_changed(fib6_state(net));
	bool allow_create = true, replace_required = false;
	if (info && info->nlh) {
		const u16 f = info->nlh->nlmsg_flags;
		allow_create = f & NLM_F_CREATE;
		replace_required = f & NLM_F_REPLACE;
		if (!allow_create && !replace_required)
			printk(KERN_WARNING "IPv6: RTM_NEWROUTE with no NLM_F_CREATE or NLM_F_REPLACE\n");
	}
	fib6_tree_node *fn = fib6_insert_node(root, &rt->dst_key.addr, rt->dst_key.plen, false,
					      allow_create, replace_required, serial);
	if (IS_ERR(fn)) {
		ipv6_route_free_unlinked(rt);
		return int(PTR_ERR(fn));
	}
	fib6_tree_node *pn = fn;
	if (rt->src_key.plen) {
		fib6_tree_node *sn;
		if (!fn->subtree) {
			fib6_tree_node *sfn = fib6_node_alloc();
			if (!sfn) {
				sn = static_cast<fib6_tree_node *>(ERR_PTR(-ENOMEM));
			} else {
				sfn->leaf = fib6_null_entry(net);
				ipv6_route_tree_hold(sfn->leaf);
				sfn->flags = RTN_ROOT;
				sfn->serial = serial;
				sn = fib6_insert_node(sfn, &rt->src_key.addr, rt->src_key.plen, true,
						      allow_create, replace_required, serial);
				if (IS_ERR(sn)) {
					ipv6_route_tree_put(sfn->leaf);
					fib6_node_free(sfn);
				} else {
					sfn->parent = fn;
					fn->subtree = sfn;
				}
			}
		} else {
			sn = fib6_insert_node(fn->subtree, &rt->src_key.addr, rt->src_key.plen,
					      true, allow_create, replace_required, serial);
		}
		if (IS_ERR(sn)) {
			// Nodes made for this route on the way go again.
			if (!(fn->flags & (RTN_RTINFO | RTN_ROOT)) && !fn->leaf)
				(void)fib6_repair_after_removal(net, fn);
			ipv6_route_free_unlinked(rt);
			return int(PTR_ERR(sn));
		}
		if (!fn->leaf) {
			fn->leaf = rt;
			ipv6_route_tree_hold(rt);
		}
		fn = sn;
	}
	const int err = fib6_insert_into_leaf(fn, rt, info, mx, mx_len);
	if (err) {
		if (pn != fn && pn->leaf == rt) {
			pn->leaf = nullptr;
			ipv6_route_tree_put(rt);
		}
		// A node left without routes and holder: holder from below, or gone when
		// nothing is below it (a null-entry holder would give it a bogus key).
		fib6_tree_node *const left_over[] = {fn, pn};
		for (fib6_tree_node *n : left_over) {
			if ((n->flags & (RTN_RTINFO | RTN_ROOT)) || n->leaf)
				continue;
			if (n->left || n->right || n->subtree) {
				n->leaf = fib6_find_holder_route(net, n);
				ipv6_route_tree_hold(n->leaf);
			} else {
				(void)fib6_repair_after_removal(net, n);
			}
			break;
		}
		ipv6_route_free_unlinked(rt);
		return err;
	}
	fib6_netns *fib = fib6_state(net);
	if ((rt->flags & (RTF_EXPIRES | RTF_CACHE)) && !timer_pending(&fib->gc_timer))
		fib6_gc_timer_kick(net);
	if (!(rt->flags & RTF_CACHE))
		fib6_prune_clone_routes(net, pn);
	return 0;
}

int
fib6_remove_route(ipv6_route *rt, const fib6_notify_info *info)
{
	net_namespace *net = ipv6_route_net(rt);
	if (!rt->node || rt == fib6_null_entry(net)) {
		FIB6_WARN_ON(rt->node && rt->base.obsolete > 0);
		return -ENOENT;
	}
	fib6_tree_node *fn = rt->node;
	FIB6_WARN_ON(!(fn->flags & RTN_RTINFO));
	if (!(rt->flags & RTF_CACHE))
		fib6_prune_clone_routes(net, destination_node(rt));
	for (ipv6_route **at = &fn->leaf; *at;
	     at = reinterpret_cast<ipv6_route **>(&(*at)->base.next)) {
		if (*at == rt) {
			fib6_delete_from_list(fn, at, info);
			return 0;
		}
	}
	return -ENOENT;
}

fib6_tree_node *
fib6_longest_match(fib6_tree_node *root, const in6_addr *daddr, const in6_addr *saddr)
{
	static const in6_addr any = {};
	const match_level levels[] = {
		{daddr, false}, {saddr ? saddr : &any, true}, {nullptr, false}};
	fib6_tree_node *fn = longest_match_in(root, daddr ? levels : levels + 1);
	if (!fn || (fn->flags & RTN_TL_ROOT))
		fn = root;
	return fn;
}

fib6_tree_node *
fib6_exact_node(fib6_tree_node *root, const in6_addr *daddr, int dst_len, const in6_addr *saddr,
		int src_len)
{
	fib6_tree_node *fn = exact_node_in(root, daddr, dst_len, false);
	if (fn && src_len) {
		FIB6_WARN_ON(!saddr);
		if (fn->subtree && saddr)
			fn = exact_node_in(fn->subtree, saddr, src_len, true);
	}
	if (fn && (fn->flags & RTN_RTINFO))
		return fn;
	return nullptr;
}

} // namespace kernel
