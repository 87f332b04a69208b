// Walks over every leaf of a table in key order: the resumable netlink dump and the purge of
// dead routes; and the removal of all routes, which takes the whole trie out at once.
//
// All run under RTNL.
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/core/skbuff.h>
#include <lib/byteorder.h>

#include "fib_trie.h"

namespace kernel {

namespace {

// cb->args[2..5]: key of the current leaf, leaves completed, entry index within the leaf,
// alias index within the entry.
enum dump_arg { DUMP_KEY = 2, DUMP_LEAVES = 3, DUMP_ENTRY = 4, DUMP_ALIAS = 5 };

// The leaf to resume at: the remembered one, or when it went, the first one advanced by
// the leaves already completed.
trie_leaf *
trie_dump_resume_leaf(fib_table *table, netlink_callback *cb)
{
	const long done = cb->args[DUMP_LEAVES];
	trie_leaf *leaf = trie_leaf_from(table->root, 0);
	if (!done || !leaf)
		return leaf;
	if (trie_leaf *same = trie_find_leaf(table->root, u32(cb->args[DUMP_KEY])))
		return same;
	cb->args[DUMP_ENTRY] = 0;
	cb->args[DUMP_ALIAS] = 0;
	for (long i = 0; i < done && leaf; i++)
		leaf = trie_leaf_next(table->root, leaf);
	return leaf;
}

// One leaf's routes from the remembered entry and alias; false when the buffer filled.
bool
trie_dump_leaf(fib_table *table, trie_leaf *leaf, sk_buff *skb, netlink_callback *cb)
{
	long entry_index = 0;
	hlist_node *pos;
	hlist_for_each(pos, &leaf->prefixes) {
		prefix_entry *entry = container_of(pos, prefix_entry, link);
		if (entry_index < cb->args[DUMP_ENTRY]) {
			entry_index++;
			continue;
		}
		long alias_index = 0;
		route_alias *fa;
		list_for_each_entry(fa, &entry->aliases, link) {
			if (alias_index < cb->args[DUMP_ALIAS]) {
				alias_index++;
				continue;
			}
			if (fib_route_message_fill(skb, NETLINK_CB(cb->skb)->portid,
						   cb->nlh->nlmsg_seq, RTM_NEWROUTE, table->id,
						   fa->type, cpu_to_be32(leaf->head.key),
						   entry->plen, fa->tos, fa->fi, NLM_F_MULTI) < 0) {
				cb->args[DUMP_ENTRY] = entry_index;
				cb->args[DUMP_ALIAS] = alias_index;
				return false;
			}
			alias_index++;
		}
		cb->args[DUMP_ALIAS] = 0;
		entry_index++;
	}
	return true;
}

} // namespace

int
fib_table_dump_routes(fib_table *table, sk_buff *skb, netlink_callback *cb)
{
	trie_leaf *leaf = trie_dump_resume_leaf(table, cb);
	long done = cb->args[DUMP_LEAVES];
	for (; leaf; leaf = trie_leaf_next(table->root, leaf)) {
		cb->args[DUMP_KEY] = long(leaf->head.key);
		if (!trie_dump_leaf(table, leaf, skb, cb)) {
			cb->args[DUMP_LEAVES] = done;
			return -1;
		}
		done++;
		cb->args[DUMP_ENTRY] = 0;
		cb->args[DUMP_ALIAS] = 0;
	}
	cb->args[DUMP_LEAVES] = done;
	return int(skb->len);
}

namespace {

// Removes the aliases remove_alias picks from leaf; how many went.
template <typename Pick>
int
trie_leaf_remove_aliases(fib_table *table, trie_leaf *leaf, Pick remove_alias) REQUIRES(rtnl_mutex)
{
	int removed = 0;
	hlist_node *pos, *tmp;
	hlist_for_each_safe(pos, tmp, &leaf->prefixes) {
		prefix_entry *entry = container_of(pos, prefix_entry, link);
		route_alias *fa, *next;
		list_for_each_entry_safe(fa, next, &entry->aliases, link) {
			if (!remove_alias(fa))
				continue;
			trie_list_del(&fa->link);
			if (entry->plen == 0)
				table->default_count--;
			table->non_unicast_count -= fib_route_type_non_unicast(fa->type);
			fib_info_release(fa->fi);
			route_alias_free(fa);
			removed++;
		}
		if (list_empty(&entry->aliases)) {
			trie_hlist_del(&entry->link);
			fib_prefix_filter_remove(&table->filter, leaf->head.key, entry->plen);
			prefix_entry_free(entry);
		}
	}
	// An emptied leaf keeps its length: its unlinking lowers the ancestors that had it.
	hlist_node *last = leaf->prefixes.first;
	while (last && last->next)
		last = last->next;
	if (last)
		leaf->head.suffix_len = u8(32 - container_of(last, prefix_entry, link)->plen);
	return removed;
}

// A leaf is finished (unlinked when empty, its ancestors' suffixes lowered otherwise) only
// once the walk has moved past it, so the walk never stands on a freed leaf.
void
trie_leaf_finish(fib_table *table, trie_leaf *leaf)
{
	if (!leaf->prefixes.first)
		trie_leaf_unlink(table, leaf);
	else
		trie_leaf_pull_suffix(leaf);
}

template <typename Pick>
int
trie_remove_each(fib_table *table, Pick remove_alias) REQUIRES(rtnl_mutex)
{
	int removed = 0;
	trie_leaf *prev = nullptr;
	for (trie_leaf *leaf = trie_leaf_from(table->root, 0); leaf;) {
		removed += trie_leaf_remove_aliases(table, leaf, remove_alias);
		trie_leaf *next = leaf->head.key == ~0u ? nullptr : trie_leaf_from(table->root,
										      leaf->head.key + 1);
		if (prev)
			trie_leaf_finish(table, prev);
		prev = leaf;
		leaf = next;
	}
	if (prev)
		trie_leaf_finish(table, prev);
	return removed;
}

} // namespace

int
fib_table_purge_dead(fib_table *table)
{
	return trie_remove_each(table, [](const route_alias *fa) {
		return bool(fa->fi->flags & FIB_NH_DEAD);
	});
}

namespace {

// Every route of a subtree no reader can reach any more goes, and after a grace period its
// leaves and nodes; depth-first, at most one level per key bit deep.
void
trie_free_detached(fib_table *table, trie_head *n) REQUIRES(rtnl_mutex)
{
	if (!n)
		return;
	if (trie_is_leaf(n)) {
		trie_leaf *leaf = trie_as_leaf(n);
		(void)trie_leaf_remove_aliases(table, leaf, [](const route_alias *) { return true; });
		trie_leaf_free_deferred(leaf);
		return;
	}
	trie_node *tn = trie_as_node(n);
	for (u32 i = 0; i < u32{1} << n->bits; i++)
		trie_free_detached(table, tn->child[i]);
	tn->free_next = nullptr;
	trie_node_free_deferred(tn);
}

} // namespace

// The whole trie leaves the table at once, so that nothing is rebalanced on the way.
void
fib_table_flush_all(fib_table *table)
{
	trie_head *root = table->root;
	rcu_assign_pointer(table->root, static_cast<trie_head *>(nullptr));
	trie_free_detached(table, root);
}

} // namespace kernel
