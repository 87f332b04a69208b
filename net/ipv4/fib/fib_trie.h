// The records of a table's level- and path-compressed trie, shared by the trie's files
// (lookup and change, rebalancing, dump and listing, purge).
//
// Keys are destinations in host order, bit 31 first. An internal node indexes key bits pos
// to pos + bits - 1 and has 2^bits child slots; a leaf (bits 0) holds the prefixes of one key.
#pragma once

#include <kernel/locking/rcu_head.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/ipv4/ip_fib.h>
#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct trie_node;

// The head every node and leaf starts with.
struct trie_head {
	u32 key;
	u8 pos;
	u8 bits;		// 0 for a leaf
	u8 suffix_len;		// most trailing host bits of any prefix below
	trie_node *parent;
	rcu_head rcu;
};

struct trie_node {
	trie_head head;
	u32 empty_children;
	u32 full_children;
	trie_node *free_next;	// replaced nodes freed with this one
	trie_head *child[];
};

struct trie_leaf {
	trie_head head;
	hlist_head prefixes;	// longest first, one entry per length
};

struct prefix_entry {
	hlist_node link;
	int plen;
	u32 mask;		// host order
	list_link aliases;	// route_alias, TOS descending, then priority ascending
	rcu_head rcu;
};

constexpr u8 ROUTE_ALIAS_ACCESSED = 0x1;

struct route_alias {
	list_link link;
	fib_info *fi;
	u8 tos;
	u8 type;
	u8 state;		// ROUTE_ALIAS_ACCESSED, set by lookups without a lock
	rcu_head rcu;
};

inline bool
trie_is_leaf(const trie_head *n)
{
	return n->bits == 0;
}

inline trie_node *
trie_as_node(trie_head *n)
{
	return reinterpret_cast<trie_node *>(n);
}

inline trie_leaf *
trie_as_leaf(trie_head *n)
{
	return reinterpret_cast<trie_leaf *>(n);
}

inline u32
trie_prefix_mask(int plen)
{
	return plen ? ~0u << (32 - plen) : 0;
}

// The slot of key in n; the result has bits at n->bits or above when key is not under n.
// A node has at most LARGEST_NODE_BITS bits (trie_node_new) and pos + bits at most 32 with
// bits at least 1, and a leaf's pos and bits are 0: both shifts stay below 32 unmasked.
inline u32
trie_child_index(const trie_head *n, u32 key)
{
	return (key ^ n->key) >> n->pos;
}

inline bool
trie_index_mismatch(const trie_head *n, u32 index)
{
	return index >> n->bits;
}

inline trie_head *
trie_child(const trie_node *n, u32 index)
{
	return rcu_dereference(n->child[index]);
}

// Publishing helpers: a reader following next pointers sees a linked record complete.
inline void
trie_hlist_add_before(hlist_node *n, hlist_node *next)
{
	n->pprev = next->pprev;
	n->next = next;
	next->pprev = &n->next;
	__atomic_store_n(n->pprev, n, __ATOMIC_RELEASE);
}

inline void
trie_hlist_add_behind(hlist_node *n, hlist_node *prev)
{
	n->next = prev->next;
	n->pprev = &prev->next;
	if (n->next)
		n->next->pprev = &n->next;
	__atomic_store_n(&prev->next, n, __ATOMIC_RELEASE);
}

inline void
trie_hlist_add_head(hlist_node *n, hlist_head *head)
{
	n->next = head->first;
	n->pprev = &head->first;
	if (n->next)
		n->next->pprev = &n->next;
	__atomic_store_n(&head->first, n, __ATOMIC_RELEASE);
}

// Unlinks n; n's own next stays valid for a reader standing on it.
inline void
trie_hlist_del(hlist_node *n)
{
	__hlist_del(n);
	n->pprev = nullptr;
}

inline void
trie_list_add_before(list_link *n, list_link *next)
{
	n->next = next;
	n->prev = next->prev;
	next->prev = n;
	__atomic_store_n(&n->prev->next, n, __ATOMIC_RELEASE);
}

inline void
trie_list_del(list_link *n)
{
	__list_del(n->prev, n->next);
}

inline void
trie_list_replace(list_link *old, list_link *n)
{
	n->next = old->next;
	n->prev = old->prev;
	n->next->prev = n;
	__atomic_store_n(&n->prev->next, n, __ATOMIC_RELEASE);
}

// ---- The prefix filter (fib_prefix_filter.cpp) ----

// The filter's bucket of a prefix (its key with the host bits cleared). Prefixes of
// different lengths may share a bucket: a shared bucket only sends a lookup to the trie.
inline unsigned
fib_prefix_filter_bucket(u32 prefix)
{
	return (prefix * 0x9e3779b1u) >> 25;
}
static_assert(FIB_FILTER_BUCKETS == 1u << 7);

// True when no prefix of the table covers key, so that the trie would answer -EAGAIN.
// False says nothing. The lengths word has bit p - 1 for length p, so the count of leading
// zeros of what is left is the host-bit count of the longest length left to probe.
[[gnu::always_inline]] inline bool
fib_prefix_filter_rules_out(const fib_prefix_filter *f, u32 key)
{
	if (!f->usable || f->length_count[0])
		return false;
	for (u32 lengths = f->lengths; lengths;) {
		const unsigned host_bits = unsigned(__builtin_clz(lengths));
		if (f->bucket_count[fib_prefix_filter_bucket(key & (~0u << host_bits))])
			return false;
		lengths ^= 0x80000000u >> host_bits;
	}
	return true;
}

// Counts a prefix entry before it is published, and uncounts one once it is unlinked
// (or was never published). RTNL.
void fib_prefix_filter_add(fib_prefix_filter *f, u32 key, int plen);
void fib_prefix_filter_remove(fib_prefix_filter *f, u32 key, int plen);

// The slab caches of leaves and aliases; 0 or -ENOMEM. Boot.
[[nodiscard]] int fib_trie_init();
// A zeroed internal node over key bits pos to pos + bits - 1, or null.
[[nodiscard]] trie_node *trie_node_new(u32 key, u8 pos, u8 bits);
// Frees n and the nodes it lists after a grace period.
void trie_node_free_deferred(trie_node *n);

// The default rules' walk in one search: fib_table_lookup without references in the
// local, main and default tables (null ones skipped), the first answer other than -EAGAIN,
// route-type errors included, giving it. RCU; never sleeps.
[[nodiscard]] int fib_default_tables_lookup(fib_table *local, fib_table *main,
					    fib_table *fallback, const flow_key *fl,
					    fib_lookup_result *result);

// The leaf with exactly key, or null. RCU or RTNL.
[[nodiscard]] trie_leaf *trie_find_leaf(trie_head *root, u32 key);
// The first leaf with a key at or above key in key order, or null.
[[nodiscard]] trie_leaf *trie_leaf_from(trie_head *root, u32 key);
// The leaf after leaf in key order, or null.
[[nodiscard]] trie_leaf *trie_leaf_next(trie_head *root, trie_leaf *leaf);

// Unlinks an emptied leaf and frees it after a grace period; RTNL.
void trie_leaf_unlink(fib_table *table, trie_leaf *leaf);
// Frees a leaf no longer reachable after a grace period.
void trie_leaf_free_deferred(trie_leaf *leaf);
// Lowers the suffix lengths of leaf's ancestors after its shortest prefix went; RTNL.
void trie_leaf_pull_suffix(trie_leaf *leaf);
// Resizes n and each of its ancestors after something was added below n; RTNL.
void trie_rebalance_upward(fib_table *table, trie_node *n);
// The same after the leaf of gone_key, whose suffix length was gone, left below n,
// lowering the suffix lengths that were gone's; RTNL.
void trie_rebalance_after_removal(fib_table *table, trie_node *n, u32 gone_key, u8 gone);
// Raises the suffix lengths of n and its ancestors to at least suffix.
void trie_raise_suffix(trie_node *n, u8 suffix);
// Stores c in n's slot index, keeping the counts and suffix length.
void trie_node_put_child(trie_node *n, u32 index, trie_head *c);

void route_alias_free(route_alias *fa);
void prefix_entry_free(prefix_entry *entry);

} // namespace kernel
