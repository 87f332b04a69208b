// The trie of a routing table: longest-prefix lookup with backtracking, exact leaf search,
// leaf order walks, and the insertion and removal of routes with their prefix entries and
// leaves. Rebalancing is fib_trie_resize.cpp.
//
// Writers hold RTNL; lookups run under RCU and never lock. Every pointer a reader may follow
// is published with a release store; unlinked records are freed after a grace period.
#include <kernel/container_of.h>
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/ipv4/ip_fib.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/ipv4/route.h>
#include <lib/byteorder.h>
#include <lib/compiler.h>
#include <lib/err.h>

#include "fib_trie.h"

namespace kernel {

namespace {

kmem_cache *trie_leaf_cache;
kmem_cache *route_alias_cache;

void
trie_leaf_free_rcu(rcu_head *head)
{
	kmem_cache_free(trie_leaf_cache, container_of(head, trie_leaf, head.rcu));
}

void
route_alias_free_rcu(rcu_head *head)
{
	kmem_cache_free(route_alias_cache, container_of(head, route_alias, rcu));
}

// Some key bit at or above the lowest set bit of n's key differs from key: no prefix of n
// can cover key.
bool
trie_prefix_mismatch(u32 key, const trie_head *n)
{
	const u32 prefix = n->key;
	return (key ^ prefix) & (prefix | -prefix);
}

// Step 5 of the lookup: the first alias of the leaf that routes fl. In line in both places
// of the lookup that reach a leaf: a call there costs a tenth of a lookup.
[[gnu::always_inline]] inline int
trie_leaf_route(fib_table *table, trie_leaf *leaf, u32 key, const flow_key *fl,
		fib_lookup_result *result, int flags)
{
	hlist_node *pos;
	for (pos = rcu_dereference(leaf->prefixes.first); pos; pos = rcu_dereference(pos->next)) {
		prefix_entry *entry = container_of(pos, prefix_entry, link);
		if ((key ^ leaf->head.key) & entry->mask)
			continue;
		for (list_link *l = rcu_dereference(entry->aliases.next); l != &entry->aliases;
		     l = rcu_dereference(l->next)) {
			route_alias *fa = container_of(l, route_alias, link);
			fib_info *fi = fa->fi;
			if (fa->tos && fa->tos != fl->common.tos)
				continue;
			if (fi->dead || fi->scope < fl->common.scope)
				continue;
			fa->state |= ROUTE_ALIAS_ACCESSED;
			// Only the types above multicast answer with an error: no call for the rest.
			if (fa->type > RTN_MULTICAST) {
				if (int err = fib_route_type_error(fa->type))
					return err;
			}
			if (fi->flags & FIB_NH_DEAD)
				continue;
			int index = 0;
			for (; index < fi->nexthop_count; index++) {
				const fib_nexthop *nh = &fi->nexthops[index];
				if (nh->flags & FIB_NH_DEAD)
					continue;
				if (fl->common.oif && fl->common.oif != nh->oif)
					continue;
				break;
			}
			if (index == fi->nexthop_count)
				continue;
			if (!(flags & FIB_LOOKUP_NO_REFERENCE))
				fib_info_hold(fi);
			result->prefix_len = u8(entry->plen);
			result->nexthop_index = u8(index);
			result->type = fa->type;
			result->scope = fi->scope;
			result->fi = fi;
			result->table = table;
			result->alias_list = &entry->aliases;
			return 0;
		}
	}
	return -EAGAIN;
}

} // namespace

__init int
fib_trie_init()
{
	trie_leaf_cache = kmem_cache_create("ip_fib_trie", sizeof(trie_leaf), 0, 0, nullptr);
	route_alias_cache = kmem_cache_create("ip_fib_alias", sizeof(route_alias), 0, 0, nullptr);
	return trie_leaf_cache && route_alias_cache ? 0 : -ENOMEM;
}

void
route_alias_free(route_alias *fa)
{
	call_rcu(&fa->rcu, route_alias_free_rcu);
}

void
prefix_entry_free(prefix_entry *entry)
{
	call_rcu(&entry->rcu, rcu_free_offset(__builtin_offsetof(prefix_entry, rcu)));
}

namespace {

// The longest-prefix search of one table, out of line: the filter's misses before it
// never pay for the registers it saves.
[[gnu::noinline]] int
trie_lookup(fib_table *table, const flow_key *fl, fib_lookup_result *result, int flags)
{
	const u32 key = be32_to_cpu(fl->u.ip4.daddr);
	trie_head *n = rcu_dereference(table->root);
	if (!n)
		return -EAGAIN;
	trie_node *pn = trie_as_node(n);
	u32 c = 0;

	// Descent: as far down as the key's bits lead, remembering the deepest node that has
	// shorter prefixes below it. A leaf reached on the way is searched at once, whether its
	// key is the key or only a prefix of it: its entries' masks decide, as the prefix-match
	// walk would have after the mismatch.
	for (;;) {
		if (trie_is_leaf(n)) {
			const int err = trie_leaf_route(table, trie_as_leaf(n), key, fl, result,
							flags);
			if (err != -EAGAIN)
				return err;
			goto backtrack;
		}
		const u32 index = trie_child_index(n, key);
		if (trie_index_mismatch(n, index))
			break;
		if (n->suffix_len > n->pos) {
			pn = trie_as_node(n);
			c = index;
		}
		n = trie_child(trie_as_node(n), index);
		if (!n)
			goto backtrack;
	}

	for (;;) {
		// The prefix-match walk: down the zero slots while a shorter prefix may cover key.
		while (!trie_prefix_mismatch(key, n) && n->suffix_len != n->pos) {
			if (trie_is_leaf(n)) {
				const int err = trie_leaf_route(table, trie_as_leaf(n), key, fl,
								result, flags);
				if (err != -EAGAIN)
					return err;
				break;
			}
			n = trie_child(trie_as_node(n), 0);
			if (!n)
				break;
		}
	backtrack:
		// Up to the next sibling slot of the remembered node with a lower index.
		do {
			while (!c) {
				const u32 pkey = pn->head.key;
				pn = pn->head.parent;
				if (!pn)
					return -EAGAIN;
				c = trie_child_index(&pn->head, pkey);
			}
			c &= c - 1;
			n = trie_child(pn, c);
		} while (!n);
	}
}

[[gnu::always_inline]] inline int
trie_filtered_lookup(fib_table *table, const flow_key *fl, fib_lookup_result *result,
		     int flags)
{
	if (fib_prefix_filter_rules_out(&table->filter, be32_to_cpu(fl->u.ip4.daddr)))
		return -EAGAIN;
	return trie_lookup(table, fl, result, flags);
}

} // namespace

int
fib_table_lookup(fib_table *table, const flow_key *fl, fib_lookup_result *result, int flags)
{
	return trie_filtered_lookup(table, fl, result, flags);
}

int
fib_default_tables_lookup(fib_table *local, fib_table *main, fib_table *fallback,
			  const flow_key *fl, fib_lookup_result *result)
{
	int err = -EAGAIN;
	if (local)
		err = trie_filtered_lookup(local, fl, result, FIB_LOOKUP_NO_REFERENCE);
	if (err == -EAGAIN && main)
		err = trie_lookup(main, fl, result, FIB_LOOKUP_NO_REFERENCE);
	if (err == -EAGAIN && fallback)
		err = trie_lookup(fallback, fl, result, FIB_LOOKUP_NO_REFERENCE);
	return err;
}

trie_leaf *
trie_find_leaf(trie_head *n, u32 key)
{
	while (n) {
		const u32 index = trie_child_index(n, key);
		if (trie_index_mismatch(n, index))
			return nullptr;
		if (trie_is_leaf(n))
			return trie_as_leaf(n);
		n = trie_child(trie_as_node(n), index);
	}
	return nullptr;
}

namespace {

trie_leaf *
trie_leftmost_leaf(trie_head *n)
{
	while (n && !trie_is_leaf(n)) {
		trie_node *tn = trie_as_node(n);
		trie_head *first = nullptr;
		for (u32 i = 0; i < (u32{1} << tn->head.bits) && !first; i++)
			first = trie_child(tn, i);
		n = first;
	}
	return n ? trie_as_leaf(n) : nullptr;
}

} // namespace

trie_leaf *
trie_leaf_from(trie_head *n, u32 key)
{
	if (!n)
		return nullptr;
	if (trie_is_leaf(n))
		return n->key >= key ? trie_as_leaf(n) : nullptr;
	trie_node *tn = trie_as_node(n);
	const unsigned top = n->pos + n->bits;
	if (top < 32 && (n->key >> top) != (key >> top))
		return (n->key >> top) > (key >> top) ? trie_leftmost_leaf(n) : nullptr;
	const u32 start = (key >> n->pos) & ((u64{1} << n->bits) - 1);
	for (u64 i = start; i < (u64{1} << n->bits); i++) {
		trie_head *c = trie_child(tn, u32(i));
		if (!c)
			continue;
		if (trie_leaf *leaf = i == start ? trie_leaf_from(c, key) : trie_leftmost_leaf(c))
			return leaf;
	}
	return nullptr;
}

trie_leaf *
trie_leaf_next(trie_head *root, trie_leaf *leaf)
{
	return leaf->head.key == ~0u ? nullptr : trie_leaf_from(root, leaf->head.key + 1);
}

void
trie_leaf_unlink(fib_table *table, trie_leaf *leaf)
{
	trie_node *tp = leaf->head.parent;
	if (tp) {
		trie_node_put_child(tp, trie_child_index(&tp->head, leaf->head.key), nullptr);
		trie_rebalance_after_removal(table, tp, leaf->head.key, leaf->head.suffix_len);
	} else {
		rcu_assign_pointer(table->root, static_cast<trie_head *>(nullptr));
	}
	trie_leaf_free_deferred(leaf);
}

void
trie_leaf_free_deferred(trie_leaf *leaf)
{
	call_rcu(&leaf->head.rcu, trie_leaf_free_rcu);
}

namespace {

prefix_entry *
trie_leaf_find_prefix(trie_leaf *leaf, int plen)
{
	hlist_node *pos;
	hlist_for_each(pos, &leaf->prefixes) {
		prefix_entry *entry = container_of(pos, prefix_entry, link);
		if (entry->plen == plen)
			return entry;
		if (entry->plen < plen)
			break;
	}
	return nullptr;
}

void
trie_leaf_insert_prefix(trie_leaf *leaf, prefix_entry *entry)
{
	hlist_node *pos, *last = nullptr;
	hlist_for_each(pos, &leaf->prefixes) {
		if (container_of(pos, prefix_entry, link)->plen < entry->plen)
			break;
		last = pos;
	}
	if (last)
		trie_hlist_add_behind(&entry->link, last);
	else
		trie_hlist_add_head(&entry->link, &leaf->prefixes);

	const u8 suffix = u8(32 - entry->plen);
	if (suffix <= leaf->head.suffix_len)
		return;
	leaf->head.suffix_len = suffix;
	for (trie_node *tp = leaf->head.parent; tp && tp->head.suffix_len < suffix;
	     tp = tp->head.parent)
		tp->head.suffix_len = suffix;
}

trie_leaf *
trie_leaf_new(u32 key, prefix_entry *entry)
{
	auto *leaf = static_cast<trie_leaf *>(kmem_cache_alloc(trie_leaf_cache, GFP_KERNEL));
	if (!leaf)
		return nullptr;
	*leaf = {};
	leaf->head.key = key;
	trie_leaf_insert_prefix(leaf, entry);
	return leaf;
}

// A new prefix entry for key and plen, in its leaf (made, and split into the trie, when
// missing); null when memory ran out, nothing left reachable.
prefix_entry *
trie_insert_prefix(fib_table *table, u32 key, int plen)
{
	auto *entry = static_cast<prefix_entry *>(kzalloc(sizeof(prefix_entry), GFP_KERNEL));
	if (!entry)
		return nullptr;
	entry->plen = plen;
	entry->mask = trie_prefix_mask(plen);
	list_init(&entry->aliases);
	fib_prefix_filter_add(&table->filter, key, plen);

	trie_head *n = table->root;
	trie_node *tp = nullptr;
	while (n) {
		const u32 index = trie_child_index(n, key);
		if (trie_index_mismatch(n, index))
			break;
		if (trie_is_leaf(n)) {
			trie_leaf_insert_prefix(trie_as_leaf(n), entry);
			return entry;
		}
		tp = trie_as_node(n);
		n = tp->child[index];
	}

	trie_leaf *leaf = trie_leaf_new(key, entry);
	if (!leaf) {
		fib_prefix_filter_remove(&table->filter, key, plen);
		kfree(entry);
		return nullptr;
	}
	if (n) {
		// Split where the new key and the existing subtree part.
		const u8 bit = u8(31 - __builtin_clz(key ^ n->key));
		trie_node *split = trie_node_new(key, bit, 1);
		if (!split) {
			kmem_cache_free(trie_leaf_cache, leaf);
			fib_prefix_filter_remove(&table->filter, key, plen);
			kfree(entry);
			return nullptr;
		}
		split->head.parent = tp;
		trie_node_put_child(split, ((key >> bit) & 1) ^ 1, n);
		if (tp)
			trie_node_put_child(tp, trie_child_index(&tp->head, key), &split->head);
		else
			rcu_assign_pointer(table->root, &split->head);
		n->parent = split;
		tp = split;
	}
	if (!tp) {
		rcu_assign_pointer(table->root, &leaf->head);
		return entry;
	}
	leaf->head.parent = tp;
	trie_node_put_child(tp, trie_child_index(&tp->head, key), &leaf->head);
	trie_raise_suffix(tp, leaf->head.suffix_len);
	trie_rebalance_upward(table, tp);
	return entry;
}

// The first alias at or after which a route of TOS tos and priority goes.
route_alias *
prefix_find_alias(prefix_entry *entry, u8 tos, u32 priority)
{
	if (!entry)
		return nullptr;
	route_alias *fa;
	list_for_each_entry(fa, &entry->aliases, link) {
		if (fa->tos > tos)
			continue;
		if (fa->tos < tos || fa->fi->priority >= priority)
			return fa;
	}
	return nullptr;
}

bool
fib_config_key(const route_config *cfg, u32 *key)
{
	if (cfg->dst_len > 32)
		return false;
	*key = be32_to_cpu(cfg->dst);
	return !(*key & ~trie_prefix_mask(cfg->dst_len));
}

route_alias *
route_alias_new(fib_info *fi, u8 tos, u8 type, u8 state)
{
	auto *fa = static_cast<route_alias *>(kmem_cache_alloc(route_alias_cache, GFP_KERNEL));
	if (!fa)
		return nullptr;
	*fa = {};
	fa->fi = fi;
	fa->tos = tos;
	fa->type = type;
	fa->state = state;
	return fa;
}

// NLM_F_REPLACE over the alias old: the new route takes its place.
int
fib_table_replace_alias(fib_table *table, prefix_entry *entry, route_alias *old, fib_info *fi,
			const route_config *cfg) REQUIRES(rtnl_mutex)
{
	route_alias *fa = route_alias_new(fi, old->tos, cfg->type,
					  old->state & ~ROUTE_ALIAS_ACCESSED);
	if (!fa) {
		fib_info_release(fi);
		return -ENOBUFS;
	}
	table->non_unicast_count += fib_route_type_non_unicast(fa->type);
	trie_list_replace(&old->link, &fa->link);
	table->non_unicast_count -= fib_route_type_non_unicast(old->type);
	fib_info_release(old->fi);
	if (old->state & ROUTE_ALIAS_ACCESSED)
		ipv4_route_cache_flush(cfg->net);
	route_alias_free(old);
	fib_route_notify(RTM_NEWROUTE, cfg->dst, fa->type, fa->tos, fi, entry->plen, table->id,
			 cfg, NLM_F_REPLACE);
	return 0;
}

} // namespace

namespace {

// A route of the new route's TOS and priority exists at f: 1 to go on inserting before
// *before, or the request's answer (0 or an error; fi is then still the caller's).
int
fib_table_meet_equal(fib_table *table, prefix_entry *entry, route_alias *f, fib_info *fi,
		     const route_config *cfg, route_alias **before, bool *replaced)
	REQUIRES(rtnl_mutex)
{
	if (cfg->nlflags & NLM_F_EXCL)
		return -EEXIST;
	route_alias *match = nullptr, *run_end = nullptr;
	for (list_link *l = &f->link; l != &entry->aliases; l = l->next) {
		route_alias *fa = container_of(l, route_alias, link);
		if (fa->tos != f->tos || fa->fi->priority != fi->priority) {
			run_end = fa;
			break;
		}
		if (!match && fa->type == cfg->type && fa->fi == fi)
			match = fa;
	}
	if (cfg->nlflags & NLM_F_REPLACE) {
		if (match)
			return match == f ? 0 : -EEXIST;
		*replaced = true;
		return fib_table_replace_alias(table, entry, f, fi, cfg);
	}
	if (match)
		return -EEXIST;
	if (cfg->nlflags & NLM_F_APPEND)
		*before = run_end;
	return 1;
}

} // namespace

int
fib_table_add_route(fib_table *table, route_config *cfg)
{
	u32 key;
	if (!fib_config_key(cfg, &key))
		return -EINVAL;
	fib_info *fi = fib_info_create(cfg);
	if (IS_ERR(fi))
		return int(PTR_ERR(fi));

	const int plen = cfg->dst_len;
	const u8 tos = cfg->tos;
	trie_leaf *leaf = trie_find_leaf(table->root, key);
	prefix_entry *entry = leaf ? trie_leaf_find_prefix(leaf, plen) : nullptr;
	route_alias *f = prefix_find_alias(entry, tos, fi->priority);
	route_alias *before = f;

	if (f && f->tos == tos && f->fi->priority == fi->priority) {
		bool replaced = false;
		const int answer = fib_table_meet_equal(table, entry, f, fi, cfg, &before, &replaced);
		if (replaced)
			return answer;	// the replacement owns fi now, or released it
		if (answer <= 0) {
			fib_info_release(fi);
			return answer;
		}
	}
	if (!(cfg->nlflags & NLM_F_CREATE)) {
		fib_info_release(fi);
		return -ENOENT;
	}
	route_alias *fa = route_alias_new(fi, tos, cfg->type, 0);
	if (!fa) {
		fib_info_release(fi);
		return -ENOBUFS;
	}
	if (!entry) {
		entry = trie_insert_prefix(table, key, plen);
		if (!entry) {
			kmem_cache_free(route_alias_cache, fa);
			fib_info_release(fi);
			return -ENOMEM;
		}
	}
	if (plen == 0)
		table->default_count++;
	table->non_unicast_count += fib_route_type_non_unicast(fa->type);
	trie_list_add_before(&fa->link, before ? &before->link : &entry->aliases);
	ipv4_route_cache_flush(cfg->net);
	fib_route_notify(RTM_NEWROUTE, cfg->dst, fa->type, tos, fi, plen, table->id, cfg, 0);
	return 0;
}

namespace {

bool
route_alias_matches_delete(const route_alias *fa, const route_config *cfg)
{
	const fib_info *fi = fa->fi;
	return (!cfg->type || fa->type == cfg->type) &&
	       (cfg->scope == RT_SCOPE_NOWHERE || fi->scope == cfg->scope) &&
	       (!cfg->prefsrc || fi->prefsrc == cfg->prefsrc) &&
	       (!cfg->protocol || fi->protocol == cfg->protocol) &&
	       fib_nexthops_match(cfg, fi) == 0;
}

// Drops an emptied prefix entry, and the leaf with its last one.
void
trie_leaf_remove_entry(fib_table *table, trie_leaf *leaf, prefix_entry *entry)
{
	const bool was_last = !entry->link.next;
	trie_hlist_del(&entry->link);
	fib_prefix_filter_remove(&table->filter, leaf->head.key, entry->plen);
	prefix_entry_free(entry);
	if (!leaf->prefixes.first) {
		trie_leaf_unlink(table, leaf);
		return;
	}
	if (!was_last)
		return;
	hlist_node *pos = leaf->prefixes.first;
	while (pos->next)
		pos = pos->next;
	leaf->head.suffix_len = u8(32 - container_of(pos, prefix_entry, link)->plen);
	trie_leaf_pull_suffix(leaf);
}

} // namespace

int
fib_table_remove_route(fib_table *table, route_config *cfg)
{
	u32 key;
	if (!fib_config_key(cfg, &key))
		return -EINVAL;
	trie_leaf *leaf = trie_find_leaf(table->root, key);
	prefix_entry *entry = leaf ? trie_leaf_find_prefix(leaf, cfg->dst_len) : nullptr;
	if (!entry)
		return -ESRCH;

	route_alias *found = nullptr, *fa;
	list_for_each_entry(fa, &entry->aliases, link) {
		if (fa->tos > cfg->tos)
			continue;
		if (fa->tos != cfg->tos)
			break;
		if (route_alias_matches_delete(fa, cfg)) {
			found = fa;
			break;
		}
	}
	if (!found)
		return -ESRCH;

	fib_route_notify(RTM_DELROUTE, cfg->dst, found->type, found->tos, found->fi, entry->plen,
			 table->id, cfg, 0);
	trie_list_del(&found->link);
	if (entry->plen == 0)
		table->default_count--;
	table->non_unicast_count -= fib_route_type_non_unicast(found->type);
	if (list_empty(&entry->aliases))
		trie_leaf_remove_entry(table, leaf, entry);
	if (found->state & ROUTE_ALIAS_ACCESSED)
		ipv4_route_cache_flush(cfg->net);
	fib_info_release(found->fi);
	route_alias_free(found);
	return 0;
}

} // namespace kernel
