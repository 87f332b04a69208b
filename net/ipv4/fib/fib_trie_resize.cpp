// Rebalancing of the trie after a change: nodes double when their children fill them (30 %
// at the root, 50 % below), halve when they empty (15 %, 25 %), and collapse into their one
// child. A resized node is built beside the old one and published with one pointer store, so
// readers see either shape; the old nodes are freed after a grace period.
//
// Runs under RTNL only.
#include <kernel/locking/rcu_sync.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/vmalloc.h>

#include "fib_trie.h"

namespace kernel {

namespace {

constexpr int RESIZE_PASSES = 10;
constexpr u8 LARGEST_KMALLOC_BITS = 9;	// bigger child arrays exceed a page
constexpr u8 LARGEST_NODE_BITS = 24;	// beyond this no memory could hold the children
static_assert(LARGEST_NODE_BITS < 32, "the lookup shifts by a node's bits");
constexpr size_t FREE_PENDING_LIMIT = 512 * 1024;

size_t free_pending;

size_t
trie_node_size(u8 bits)
{
	return sizeof(trie_node) + (sizeof(trie_head *) << bits);
}

void
trie_node_free_rcu(rcu_head *head)
{
	trie_node *n = container_of(head, trie_node, head.rcu);
	if (n->head.bits > LARGEST_KMALLOC_BITS)
		vfree(n);
	else
		kfree(n);
}

bool
trie_child_is_full(const trie_node *n, const trie_head *c)
{
	return c && !trie_is_leaf(c) && c->pos + c->bits == n->head.pos;
}

u32
trie_child_count(const trie_node *n)
{
	return u32{1} << n->head.bits;
}

// Every child that does not point back at n yet does now; nodes made for n already do and
// their own children are visited instead.
void
trie_node_adopt_children(trie_node *n)
{
	for (u32 i = trie_child_count(n); i;) {
		trie_head *c = n->child[--i];
		if (!c)
			continue;
		if (c->parent == n)
			trie_node_adopt_children(trie_as_node(c));
		else
			c->parent = n;
	}
}

} // namespace

trie_node *
trie_node_new(u32 key, u8 pos, u8 bits)
{
	if (!bits || pos + bits > 32 || bits > LARGEST_NODE_BITS)
		return nullptr;
	const size_t size = trie_node_size(bits);
	auto *n = static_cast<trie_node *>(bits > LARGEST_KMALLOC_BITS ? vzalloc(size)
								       : kzalloc(size, GFP_KERNEL));
	if (!n)
		return nullptr;
	const unsigned shift = pos + bits;
	n->head.key = shift < 32 ? (key >> shift) << shift : 0;
	n->head.pos = pos;
	n->head.bits = bits;
	n->head.suffix_len = pos;
	n->empty_children = u32{1} << bits;
	return n;
}

// Frees n and the nodes listed behind it after a grace period. A writer that has queued a
// lot waits for the readers, so that a long change cannot pin unbounded memory.
void
trie_node_free_deferred(trie_node *n)
{
	while (n) {
		trie_node *next = n->free_next;
		free_pending += trie_node_size(n->head.bits);
		call_rcu(&n->head.rcu, trie_node_free_rcu);
		n = next;
	}
	if (free_pending >= FREE_PENDING_LIMIT) {
		free_pending = 0;
		synchronize_rcu();
	}
}

void
trie_node_put_child(trie_node *n, u32 index, trie_head *c)
{
	trie_head *old = n->child[index];
	if (!c && old)
		n->empty_children++;
	else if (c && !old)
		n->empty_children--;
	const bool was_full = trie_child_is_full(n, old);
	const bool is_full = trie_child_is_full(n, c);
	if (was_full && !is_full)
		n->full_children--;
	else if (!was_full && is_full)
		n->full_children++;
	if (c && c->suffix_len > n->head.suffix_len)
		n->head.suffix_len = c->suffix_len;
	rcu_assign_pointer(n->child[index], c);
}

namespace {

void
trie_put_child_root(fib_table *table, trie_node *tp, u32 key, trie_head *c)
{
	if (tp)
		trie_node_put_child(tp, trie_child_index(&tp->head, key), c);
	else
		rcu_assign_pointer(table->root, c);
}

// Whether a child of n still has n's suffix length, looked for from slot from on (wrapping
// round): such a child sits at an index with (length - position) low bits clear, so only
// those are visited, nearest first, where a removal in key order finds the next one.
bool
trie_node_keeps_suffix(const trie_node *n, u32 from)
{
	const unsigned len = n->head.suffix_len, past = len - n->head.pos;
	const u32 stride = u32{1} << (past < n->head.bits ? past : n->head.bits);
	const u32 count = trie_child_count(n);
	for (u32 k = 0, i = from & ~(stride - 1); k < count / stride; k++) {
		const trie_head *c = n->child[i];
		if (c && c->suffix_len >= len)
			return true;
		i = (i + stride) & (count - 1);
	}
	return false;
}

// n's suffix length after something left below its slot from: the longest of its
// children's. A child whose length passes n's position sits at an index with that many low
// bits clear, so the search steps by ever larger strides.
u8
trie_node_recompute_suffix(trie_node *n, u32 from)
{
	if (trie_node_keeps_suffix(n, from))
		return n->head.suffix_len;
	unsigned s = n->head.pos;
	u64 stride = 2;
	for (u64 i = 0; i < trie_child_count(n); i += stride) {
		const trie_head *c = n->child[i];
		if (!c || c->suffix_len <= s)
			continue;
		stride <<= c->suffix_len - s;
		s = c->suffix_len;
		i &= ~(stride - 1);
		if (s + 1 >= unsigned(n->head.pos) + n->head.bits)
			break;
	}
	n->head.suffix_len = u8(s);
	return u8(s);
}

// Whether n's suffix length may have fallen now that a subtree of suffix length gone left
// below it: only when it was the longest.
bool
trie_suffix_may_fall(const trie_node *n, u8 gone)
{
	return n->head.suffix_len > n->head.pos && gone >= n->head.suffix_len;
}

void trie_node_resize(fib_table *table, trie_node *n, bool may_grow, const u32 *gone_key);

// Unlinks the nodes listed behind n (and n's link), leaving each with an empty list.
void
trie_node_list_clear(trie_node *n)
{
	while (n) {
		trie_node *next = n->free_next;
		n->free_next = nullptr;
		n = next;
	}
}

// n takes o's place; o and what it listed go after a grace period, then n's full children
// are resized in their turn (growing only when the trie does).
void
trie_node_replace(fib_table *table, trie_node *o, trie_node *n, bool may_grow)
{
	trie_node *tp = o->head.parent;
	n->head.parent = tp;
	// The nodes made for n were listed only to be freed on failure; they live on now.
	trie_node_list_clear(n);
	trie_put_child_root(table, tp, o->head.key, &n->head);
	trie_node_adopt_children(n);
	trie_node_free_deferred(o);
	for (u32 i = trie_child_count(n); i;) {
		trie_head *c = n->child[--i];
		if (trie_child_is_full(n, c))
			trie_node_resize(table, trie_as_node(c), may_grow, nullptr);
	}
}

// Nodes made for a doubling or halving that failed, and the new node itself.
void
trie_node_free_unused(trie_node *n)
{
	while (n) {
		trie_node *next = n->free_next;
		trie_node_free_rcu(&n->head.rcu);
		n = next;
	}
}

void
trie_node_list_append(trie_node *list, trie_node *n)
{
	n->free_next = list->free_next;
	list->free_next = n;
}

bool
trie_node_double(fib_table *table, trie_node *o)
{
	trie_node *n = trie_node_new(o->head.key, o->head.pos - 1, o->head.bits + 1);
	if (!n)
		return false;
	const u32 top_bit = u32{1} << n->head.pos;
	trie_node *replaced = nullptr;	// o's list stays untouched until the doubling holds
	for (u32 i = trie_child_count(o); i;) {
		trie_head *c = o->child[--i];
		if (!c)
			continue;
		if (!trie_child_is_full(o, c)) {
			trie_node_put_child(n, trie_child_index(&n->head, c->key), c);
			continue;
		}
		trie_node *inner = trie_as_node(c);
		if (inner->head.bits == 1) {
			trie_node_put_child(n, 2 * i + 1, inner->child[1]);
			trie_node_put_child(n, 2 * i, inner->child[0]);
		} else {
			trie_node *upper = trie_node_new(inner->head.key | top_bit, inner->head.pos,
							 inner->head.bits - 1);
			trie_node *lower = trie_node_new(inner->head.key, inner->head.pos,
							 inner->head.bits - 1);
			if (upper)
				trie_node_list_append(n, upper);
			if (lower)
				trie_node_list_append(n, lower);
			if (!upper || !lower) {
				trie_node_free_unused(n);
				trie_node_list_clear(replaced);
				return false;
			}
			const u32 half = trie_child_count(inner) / 2;
			for (u32 j = half; j;) {
				--j;
				trie_node_put_child(upper, j, inner->child[half + j]);
				trie_node_put_child(lower, j, inner->child[j]);
			}
			upper->head.parent = n;
			lower->head.parent = n;
			trie_node_put_child(n, 2 * i + 1, &upper->head);
			trie_node_put_child(n, 2 * i, &lower->head);
		}
		inner->free_next = replaced;
		replaced = inner;
	}
	// Success: the halved children go with o.
	while (replaced) {
		trie_node *next = replaced->free_next;
		trie_node_list_append(o, replaced);
		replaced = next;
	}
	trie_node_replace(table, o, n, true);
	return true;
}

bool
trie_node_halve(fib_table *table, trie_node *o, bool may_grow)
{
	trie_node *n = trie_node_new(o->head.key, o->head.pos + 1, o->head.bits - 1);
	if (!n)
		return false;
	for (u32 i = trie_child_count(o); i;) {
		trie_head *upper = o->child[--i];
		trie_head *lower = o->child[--i];
		if (!upper || !lower) {
			trie_node_put_child(n, i / 2, upper ? upper : lower);
			continue;
		}
		trie_node *pair = trie_node_new(lower->key, o->head.pos, 1);
		if (!pair) {
			trie_node_free_unused(n);
			return false;
		}
		trie_node_list_append(n, pair);
		trie_node_put_child(pair, 1, upper);
		trie_node_put_child(pair, 0, lower);
		pair->head.parent = n;
		trie_node_put_child(n, i / 2, &pair->head);
	}
	trie_node_replace(table, o, n, may_grow);
	return true;
}

bool
trie_should_double(const trie_node *tp, const trie_node *n)
{
	const u32 slots = trie_child_count(n);
	const u32 used = slots - n->empty_children + n->full_children;
	const u32 threshold = slots * (tp ? 50 : 30);
	return used > 1 && n->head.pos && 50 * used >= threshold;
}

bool
trie_should_halve(const trie_node *tp, const trie_node *n)
{
	const u32 slots = trie_child_count(n);
	const u32 used = slots - n->empty_children;
	const u32 threshold = slots * (tp ? 25 : 15);
	return used > 1 && n->head.bits > 1 && 100 * used < threshold;
}

// A node left with at most one child gives its place to that child.
bool
trie_collapse_if_sparse(fib_table *table, trie_node *n)
{
	if (trie_child_count(n) - n->empty_children >= 2)
		return false;
	trie_node *tp = n->head.parent;
	trie_head *only = nullptr;
	for (u32 i = trie_child_count(n); i && !only;)
		only = n->child[--i];
	trie_put_child_root(table, tp, n->head.key, only);
	if (only)
		only->parent = tp;
	n->free_next = nullptr;
	trie_node_free_deferred(n);
	return true;
}

trie_node *
trie_slot_holder(fib_table *table, trie_node *tp, u32 key)
{
	trie_head *n = tp ? tp->child[trie_child_index(&tp->head, key)] : table->root;
	return trie_as_node(n);
}

// Doubles (when the trie may grow), halves or collapses n as its children's count asks;
// otherwise, when a subtree that held gone_key left below it, lowers its suffix length to
// its children's. A removal does not grow the trie: the nodes a halving pairs up double
// when something is added below them.
void
trie_node_resize(fib_table *table, trie_node *n, bool may_grow, const u32 *gone_key)
{
	trie_node *tp = n->head.parent;
	const u32 key = n->head.key;
	int passes = RESIZE_PASSES;
	while (may_grow && passes && trie_should_double(tp, n) && trie_node_double(table, n)) {
		passes--;
		n = trie_slot_holder(table, tp, key);
	}
	if (passes != RESIZE_PASSES)
		return;
	while (passes && trie_should_halve(tp, n) && trie_node_halve(table, n, may_grow)) {
		passes--;
		n = trie_slot_holder(table, tp, key);
	}
	if (trie_collapse_if_sparse(table, n) || passes != RESIZE_PASSES)
		return;
	if (gone_key)
		(void)trie_node_recompute_suffix(n, trie_child_index(&n->head, *gone_key));
}

} // namespace

void
trie_rebalance_upward(fib_table *table, trie_node *n)
{
	while (trie_node *tp = n->head.parent) {
		trie_node_resize(table, n, true, nullptr);
		n = tp;
	}
	trie_head *top = table->root;
	if (top && !trie_is_leaf(top))
		trie_node_resize(table, trie_as_node(top), true, nullptr);
}

void
trie_rebalance_after_removal(fib_table *table, trie_node *n, u32 gone_key, u8 gone)
{
	for (;;) {
		trie_node *tp = n->head.parent;
		const u32 key = n->head.key;
		const u8 before = n->head.suffix_len;
		trie_node_resize(table, n, false, trie_suffix_may_fall(n, gone) ? &gone_key : nullptr);
		// Whatever now holds n's place (n, its replacement, its one child or nothing)
		// passes a fall of its suffix on to tp.
		const trie_head *now = tp ? tp->child[trie_child_index(&tp->head, key)] : table->root;
		if (!tp)
			return;
		gone = (!now || now->suffix_len < before) ? before : 0;
		n = tp;
	}
}

void
trie_raise_suffix(trie_node *n, u8 suffix)
{
	for (; n && n->head.suffix_len < suffix; n = n->head.parent)
		n->head.suffix_len = suffix;
}

void
trie_leaf_pull_suffix(trie_leaf *leaf)
{
	u8 s = leaf->head.suffix_len;
	for (trie_node *tn = leaf->head.parent; tn; tn = tn->head.parent) {
		const u8 old = tn->head.suffix_len;
		if (old <= tn->head.pos || old <= s)
			break;
		s = trie_node_recompute_suffix(tn, trie_child_index(&tn->head, leaf->head.key));
		if (s == old)
			break;
	}
}

} // namespace kernel
