// The radix tree: node allocation and the preload reserve, growth and shrinking, insert,
// lookup, delete, tags, range tagging, chunk iteration and the gang lookups built on it.
//
// Locking: every change runs under the tree owner's lock. Readers hold only rcu_read_lock:
// a node is written completely before the store that makes it reachable (rcu_assign_pointer), nodes
// are freed after a grace period, and the one restructuring a reader can trip over (a shrink
// to the directly stored item) leaves bit 0 set in the old top's slot 0 so that a reader
// still inside it retries. The preload reserve is used only outside interrupt context by a
// caller that stays on the processor until it has inserted.
#include <lib/tree/radix_tree.h>

#include <lib/env.h>
#include <lib/compiler.h>
#include <lib/container_of.h>
#include <uapi/errno.h>
#include <lib/find_bit.h>
#include <lib/string.h>

namespace kernel {

namespace {

// Two nodes a level less one: a full path of 6 levels plus the levels added above.
constexpr unsigned RADIX_TREE_PRELOAD_SIZE = RADIX_TREE_MAX_PATH * 2 - 1;

constexpr u32 height_to_maxindex[RADIX_TREE_MAX_PATH + 1] = {
	0, 63, 4095, (1u << 18) - 1, (1u << 24) - 1, (1u << 30) - 1, 0xffffffff,
};

kmem_cache *radix_tree_node_cachep;

// Null before the node cache is made at start-up.
radix_tree_node *
node_cache_alloc(gfp_t gfp)
{
	if (!radix_tree_node_cachep)
		return nullptr;
	return static_cast<radix_tree_node *>(kmem_cache_alloc(radix_tree_node_cachep, gfp));
}

struct preload_reserve {
	unsigned nr;
	radix_tree_node *nodes[RADIX_TREE_PRELOAD_SIZE];
};
preload_reserve radix_tree_preloads;

bool preload_atomic_warned;

inline bool
is_indirect(const void *p)
{
	return reinterpret_cast<uintptr_t>(p) & RADIX_TREE_INDIRECT_PTR;
}

inline void *
ptr_to_indirect(radix_tree_node *node)
{
	return reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(node) | RADIX_TREE_INDIRECT_PTR);
}

inline radix_tree_node *
indirect_to_ptr(void *p)
{
	return reinterpret_cast<radix_tree_node *>(reinterpret_cast<uintptr_t>(p) &
						   ~RADIX_TREE_INDIRECT_PTR);
}

inline void *
strip_retry_mark(void *p)
{
	return indirect_to_ptr(p);
}

inline unsigned
node_height(const radix_tree_node *node)
{
	return node->path & RADIX_TREE_HEIGHT_MASK;
}

inline unsigned
node_offset(const radix_tree_node *node)
{
	return node->path >> RADIX_TREE_HEIGHT_SHIFT;
}

inline unsigned
index_offset(u32 index, unsigned shift)
{
	return (index >> shift) & RADIX_TREE_MAP_MASK;
}

// Tags of a node's slots.

inline void
tag_set(radix_tree_node *node, unsigned tag, unsigned offset)
{
	node->tags[tag][offset / 32] |= 1u << (offset % 32);
}

inline void
tag_clear(radix_tree_node *node, unsigned tag, unsigned offset)
{
	node->tags[tag][offset / 32] &= ~(1u << (offset % 32));
}

inline bool
tag_get(const radix_tree_node *node, unsigned tag, unsigned offset)
{
	return test_bit(offset, node->tags[tag]);
}

inline bool
any_tag_set(const radix_tree_node *node, unsigned tag)
{
	for (u32 word : node->tags[tag])
		if (word)
			return true;
	return false;
}

// The root's tag bits, above the allocation flags.

inline gfp_t
root_gfp_mask(const radix_tree *root)
{
	return root->gfp_mask & RADIX_TREE_GFP_MASK;
}

inline gfp_t
root_tag_bit(unsigned tag)
{
	return gfp_t(1) << (RADIX_TREE_ROOT_TAG_SHIFT + tag);
}

inline bool
root_tag_get(const radix_tree *root, unsigned tag)
{
	return root->gfp_mask & root_tag_bit(tag);
}

inline void
root_tag_set(radix_tree *root, unsigned tag)
{
	root->gfp_mask |= root_tag_bit(tag);
}

inline void
root_tag_clear(radix_tree *root, unsigned tag)
{
	root->gfp_mask &= ~root_tag_bit(tag);
}

inline void
root_tag_clear_all(radix_tree *root)
{
	root->gfp_mask &= RADIX_TREE_GFP_MASK;
}

[[noreturn]] inline void
invariant_broken()
{
	__builtin_trap();
}

// Node allocation and freeing.

// A caller that cannot sleep and preloaded takes its node from the reserve; interrupt
// handlers never touch it, since the reserve belongs to the thread that preloaded.
radix_tree_node *
node_alloc(radix_tree *root)
{
	gfp_t gfp = root_gfp_mask(root);
	preload_reserve &rtp = radix_tree_preloads;
	if (!(gfp & __GFP_WAIT) && !in_interrupt() && rtp.nr) {
		radix_tree_node *node = rtp.nodes[--rtp.nr];
		rtp.nodes[rtp.nr] = nullptr;
		return node;
	}
	return node_cache_alloc(gfp);
}

// Back to the cache in the constructed state: zero, with an empty private list. Slot 0 and
// its tags may still hold what a shrink left there, the RCU record overlays parent and
// private data, and the path is still the node's.
void
node_rcu_free(rcu_head *head)
{
	auto *node = container_of(head, radix_tree_node, rcu);
	memset(node->tags, 0, sizeof(node->tags));
	node->slots[0] = nullptr;
	node->count = 0;
	node->path = 0;
	node->parent = nullptr;
	node->private_data = nullptr;
	kmem_cache_free(radix_tree_node_cachep, node);
}

void
node_free(radix_tree_node *node)
{
	call_rcu(&node->rcu, node_rcu_free);
}

void
node_ctor(void *object)
{
	auto *node = static_cast<radix_tree_node *>(object);
	memset(node, 0, sizeof(*node));
	list_init(&node->private_list);
}

// Growth and shrinking.

// Adds levels on top until index fits. Levels added before a failed allocation stay.
int
extend(radix_tree *root, u32 index)
{
	unsigned height = root->height + 1;
	while (index > height_to_maxindex[height])
		height++;

	if (!root->rnode) {
		root->height = height;
		return 0;
	}

	do {
		radix_tree_node *node = node_alloc(root);
		if (!node)
			return -ENOMEM;

		// The old top becomes slot 0: its tags are the root's.
		for (unsigned tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
			if (root_tag_get(root, tag))
				tag_set(node, tag, 0);

		unsigned newheight = root->height + 1;
		node->path = newheight;
		node->count = 1;
		node->parent = nullptr;
		void *old = root->rnode;
		if (newheight > 1) {
			radix_tree_node *child = indirect_to_ptr(old);
			child->parent = node;
			old = child;
		}
		node->slots[0] = old;
		rcu_assign_pointer(root->rnode, ptr_to_indirect(node));
		root->height = newheight;
	} while (height > root->height);
	return 0;
}

// While the top node holds only slot 0, its child becomes the top.
bool
shrink(radix_tree *root)
{
	bool shrunk = false;
	while (root->height > 0) {
		radix_tree_node *to_free = indirect_to_ptr(root->rnode);
		if (to_free->count != 1)
			break;
		void *child = to_free->slots[0];
		if (!child)
			break;

		void *newtop = child;
		if (root->height > 1) {
			auto *node = static_cast<radix_tree_node *>(child);
			node->parent = nullptr;
			newtop = ptr_to_indirect(node);
		}
		rcu_assign_pointer(root->rnode, newtop);
		root->height--;

		// A reader still inside the old top at index 0 must not take slot 0 for a
		// node of the tree: the mark makes it retry.
		if (root->height == 0)
			to_free->slots[0] = reinterpret_cast<void *>(
				reinterpret_cast<uintptr_t>(child) | RADIX_TREE_INDIRECT_PTR);
		node_free(to_free);
		shrunk = true;
	}
	return shrunk;
}

// Frees node and its ancestors while they are empty, then shrinks what is left.
bool
delete_node(radix_tree *root, radix_tree_node *node)
{
	bool deleted = false;
	do {
		if (node->count) {
			if (node == indirect_to_ptr(root->rnode))
				deleted |= shrink(root);
			return deleted;
		}

		radix_tree_node *parent = node->parent;
		if (parent) {
			parent->slots[node_offset(node)] = nullptr;
			parent->count--;
		} else {
			root_tag_clear_all(root);
			root->height = 0;
			root->rnode = nullptr;
		}
		node_free(node);
		deleted = true;
		node = parent;
	} while (node);
	return deleted;
}

// Clears tag at node's slot offset and upwards while a node has no other slot so tagged.
void
clear_tag_upwards(radix_tree *root, radix_tree_node *node, unsigned tag, unsigned offset)
{
	while (node) {
		if (!tag_get(node, tag, offset))
			return;
		tag_clear(node, tag, offset);
		if (any_tag_set(node, tag))
			return;
		offset = node_offset(node);
		node = node->parent;
	}
	root_tag_clear(root, tag);
}

// Builds the path to index: the leaf node (null at height 0) and the slot. A failed
// allocation leaves no empty node behind: whatever the call linked in is released again.
int
create(radix_tree *root, u32 index, radix_tree_node **nodep, void ***slotp)
{
	if (index > height_to_maxindex[root->height]) {
		int error = extend(root, index);
		if (error)
			return error;
	}

	unsigned height = root->height;
	unsigned shift = height ? (height - 1) * RADIX_TREE_MAP_SHIFT : 0;
	void **slot = &root->rnode;
	radix_tree_node *node = nullptr;
	while (height > 0) {
		radix_tree_node *child = node ? static_cast<radix_tree_node *>(*slot)
					      : (*slot ? indirect_to_ptr(*slot) : nullptr);
		if (!child) {
			child = node_alloc(root);
			if (!child) {
				if (node && !node->count)
					delete_node(root, node);
				else if (!root->rnode)
					root->height = 0;
				return -ENOMEM;
			}
			child->path = height;
			child->parent = node;
			if (node) {
				child->path |= unsigned(slot - node->slots) << RADIX_TREE_HEIGHT_SHIFT;
				rcu_assign_pointer(*slot, static_cast<void *>(child));
				node->count++;
			} else {
				rcu_assign_pointer(root->rnode, ptr_to_indirect(child));
			}
		}
		node = child;
		slot = &node->slots[index_offset(index, shift)];
		shift -= RADIX_TREE_MAP_SHIFT;
		height--;
	}
	*nodep = node;
	*slotp = slot;
	return 0;
}

// The entry at index as a reader sees it, with its node and slot.
void *
lookup(radix_tree *root, u32 index, radix_tree_node **nodep, void ***slotp)
{
	void *p = rcu_dereference(root->rnode);
	if (!p)
		return nullptr;
	if (!is_indirect(p)) {
		if (index)
			return nullptr;
		*nodep = nullptr;
		*slotp = &root->rnode;
		return p;
	}

	radix_tree_node *node = indirect_to_ptr(p);
	unsigned height = node_height(node);
	if (index > height_to_maxindex[height])
		return nullptr;
	unsigned shift = (height - 1) * RADIX_TREE_MAP_SHIFT;
	for (;;) {
		void **slot = &node->slots[index_offset(index, shift)];
		p = rcu_dereference(*slot);
		if (!p)
			return nullptr;
		if (height == 1) {
			*nodep = node;
			*slotp = slot;
			return p;
		}
		node = static_cast<radix_tree_node *>(p);
		shift -= RADIX_TREE_MAP_SHIFT;
		height--;
	}
}

// Sets settag on the ancestors of leaf's slot offset until one already carries it.
void
set_tag_upwards(radix_tree_node *leaf, unsigned tag, unsigned offset)
{
	tag_set(leaf, tag, offset);
	for (radix_tree_node *node = leaf; node->parent; node = node->parent) {
		offset = node_offset(node);
		if (tag_get(node->parent, tag, offset))
			break;
		tag_set(node->parent, tag, offset);
	}
}

// First slot at or after offset that is occupied (or tagged), else the map size.
unsigned
next_slot_in_node(const radix_tree_node *node, unsigned offset, unsigned flags)
{
	if (flags & RADIX_TREE_ITER_TAGGED)
		return find_next_bit(node->tags[flags & RADIX_TREE_ITER_TAG_MASK],
				     RADIX_TREE_MAP_SIZE, offset);
	while (offset < RADIX_TREE_MAP_SIZE && !rcu_dereference(node->slots[offset]))
		offset++;
	return offset;
}

bool
slot_wanted(const radix_tree_node *node, unsigned offset, unsigned flags)
{
	if (flags & RADIX_TREE_ITER_TAGGED)
		return tag_get(node, flags & RADIX_TREE_ITER_TAG_MASK, offset);
	return rcu_dereference(node->slots[offset]);
}

// Walks the entries at indices from first on, chunk by chunk, calling visit(slot, index)
// for each non-null (tagged) entry until it returns false. A retry mark restarts the
// chunk at the marked index.
template <typename Visit>
void
for_each_entry(radix_tree *root, u32 first, unsigned flags, Visit visit)
{
	radix_tree_iter iter;
	radix_tree_iter_init(&iter, first);
	while (void **slot = radix_tree_next_chunk(root, &iter, flags)) {
		u32 length = iter.next_index - iter.index;
		for (u32 i = 0; i < length; i++) {
			if ((flags & RADIX_TREE_ITER_TAGGED) && !((iter.tags >> i) & 1))
				continue;
			void *entry = rcu_dereference(slot[i]);
			if (!entry)
				continue;
			if (is_indirect(entry)) {
				iter.next_index = iter.index + i;
				break;
			}
			if (!visit(&slot[i], iter.index + i))
				return;
		}
	}
}

} // namespace

u32
radix_tree_maxindex(unsigned height)
{
	return height <= RADIX_TREE_MAX_PATH ? height_to_maxindex[height] : 0xffffffff;
}

void __init
radix_tree_cache_init()
{
	radix_tree_node_cachep = kmem_cache_create("radix_tree_node", sizeof(radix_tree_node), 0,
		CACHE_FLAG_PANIC | CACHE_FLAG_RECLAIMABLE, node_ctor);
}

int
radix_tree_preload(gfp_t gfp)
{
	if (!(gfp & __GFP_WAIT) && !preload_atomic_warned) {
		preload_atomic_warned = true;
		warn_slowpath_null("lib/radix-tree", __LINE__);
	}
	preload_reserve &rtp = radix_tree_preloads;
	while (rtp.nr < RADIX_TREE_PRELOAD_SIZE) {
		radix_tree_node *node = node_cache_alloc(gfp);
		if (!node)
			return -ENOMEM;
		rtp.nodes[rtp.nr++] = node;
	}
	return 0;
}

int
radix_tree_maybe_preload(gfp_t gfp)
{
	if (gfp & __GFP_WAIT)
		return radix_tree_preload(gfp);
	return 0;
}

int
radix_tree_insert(radix_tree *root, u32 index, void *item)
{
	if (is_indirect(item))
		invariant_broken();

	radix_tree_node *node;
	void **slot;
	int error = create(root, index, &node, &slot);
	if (error)
		return error;
	if (*slot)
		return -EEXIST;
	rcu_assign_pointer(*slot, item);

	// An empty slot carrying the dirty or writeback tag would hand the item a state it
	// never had.
	if (node) {
		node->count++;
		unsigned offset = index & RADIX_TREE_MAP_MASK;
		if (tag_get(node, 0, offset) || tag_get(node, 1, offset))
			invariant_broken();
	} else if (root_tag_get(root, 0) || root_tag_get(root, 1)) {
		invariant_broken();
	}
	return 0;
}

void *
radix_tree_lookup_node(radix_tree *root, u32 index, radix_tree_node **nodep, void ***slotp)
{
	radix_tree_node *node = nullptr;
	void **slot = nullptr;
	void *entry = lookup(root, index, &node, &slot);
	if (nodep)
		*nodep = node;
	if (slotp)
		*slotp = slot;
	return entry;
}

void *
radix_tree_lookup(radix_tree *root, u32 index)
{
	// Inside a top that was just shrunk away, slot 0 holds the item with the retry
	// mark: the item itself is still the right answer.
	return strip_retry_mark(radix_tree_lookup_node(root, index, nullptr, nullptr));
}

void **
radix_tree_lookup_slot(radix_tree *root, u32 index)
{
	void **slot;
	return radix_tree_lookup_node(root, index, nullptr, &slot) ? slot : nullptr;
}

void *
radix_tree_delete_item(radix_tree *root, u32 index, void *item)
{
	radix_tree_node *node;
	void **slot;
	void *entry = radix_tree_lookup_node(root, index, &node, &slot);
	if (!entry || (item && entry != item))
		return nullptr;

	if (!node) {
		root_tag_clear_all(root);
		root->rnode = nullptr;
		return entry;
	}

	unsigned offset = index & RADIX_TREE_MAP_MASK;
	for (unsigned tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
		clear_tag_upwards(root, node, tag, offset);

	node->slots[offset] = nullptr;
	node->count--;
	delete_node(root, node);
	return entry;
}

void *
radix_tree_delete(radix_tree *root, u32 index)
{
	return radix_tree_delete_item(root, index, nullptr);
}

bool
radix_tree_node_prune(radix_tree *root, radix_tree_node *node)
{
	return delete_node(root, node);
}

void *
radix_tree_tag_set(radix_tree *root, u32 index, unsigned tag)
{
	unsigned height = root->height;
	if (index > height_to_maxindex[height])
		invariant_broken();

	void *slot = root->rnode;
	if (height)
		slot = indirect_to_ptr(slot);
	unsigned shift = height ? (height - 1) * RADIX_TREE_MAP_SHIFT : 0;
	for (; height > 0; height--, shift -= RADIX_TREE_MAP_SHIFT) {
		auto *node = static_cast<radix_tree_node *>(slot);
		if (!node)
			invariant_broken();
		unsigned offset = index_offset(index, shift);
		tag_set(node, tag, offset);
		slot = node->slots[offset];
	}
	if (!slot)
		invariant_broken();
	root_tag_set(root, tag);
	return slot;
}

void *
radix_tree_tag_clear(radix_tree *root, u32 index, unsigned tag)
{
	radix_tree_node *node;
	void **slot;
	void *entry = radix_tree_lookup_node(root, index, &node, &slot);
	if (!entry)
		return nullptr;
	if (node)
		clear_tag_upwards(root, node, tag, index & RADIX_TREE_MAP_MASK);
	else
		root_tag_clear(root, tag);
	return entry;
}

int
radix_tree_tag_get(radix_tree *root, u32 index, unsigned tag)
{
	if (!root_tag_get(root, tag))
		return 0;
	void *p = rcu_dereference(root->rnode);
	if (!p)
		return 0;
	if (!is_indirect(p))
		return index == 0;

	radix_tree_node *node = indirect_to_ptr(p);
	unsigned height = node_height(node);
	if (index > height_to_maxindex[height])
		return 0;
	unsigned shift = (height - 1) * RADIX_TREE_MAP_SHIFT;
	for (;;) {
		unsigned offset = index_offset(index, shift);
		if (!tag_get(node, tag, offset))
			return 0;
		if (height == 1)
			return 1;
		node = static_cast<radix_tree_node *>(rcu_dereference(node->slots[offset]));
		if (!node)
			return 0;
		shift -= RADIX_TREE_MAP_SHIFT;
		height--;
	}
}

bool
radix_tree_tagged(const radix_tree *root, unsigned tag)
{
	return root_tag_get(root, tag);
}

unsigned long
radix_tree_range_tag_if_tagged(radix_tree *root, u32 *first_indexp, u32 last_index,
			       unsigned long nr_to_tag, unsigned iftag, unsigned settag)
{
	unsigned height = root->height;
	if (last_index > height_to_maxindex[height])
		last_index = height_to_maxindex[height];
	if (*first_indexp > last_index || !nr_to_tag)
		return 0;
	if (!root_tag_get(root, iftag)) {
		*first_indexp = last_index + 1;
		return 0;
	}
	if (height == 0) {
		*first_indexp = last_index + 1;
		root_tag_set(root, settag);
		return 1;
	}

	unsigned shift = (height - 1) * RADIX_TREE_MAP_SHIFT;
	radix_tree_node *node = indirect_to_ptr(root->rnode);
	u32 index = *first_indexp;
	unsigned long tagged = 0;
	for (;;) {
		unsigned offset = index_offset(index, shift);
		if (node->slots[offset] && tag_get(node, iftag, offset)) {
			if (shift) {
				// Descend; the index keeps its lower bits only on the way
				// to the first item.
				node = static_cast<radix_tree_node *>(node->slots[offset]);
				shift -= RADIX_TREE_MAP_SHIFT;
				continue;
			}
			set_tag_upwards(node, settag, offset);
			tagged++;
		}

		// The next slot at this level; climb while that finishes a node.
		index = u32((u64(index >> shift) + 1) << shift);
		if (index > last_index || !index || tagged >= nr_to_tag)
			break;
		while (index_offset(index, shift) == 0) {
			shift += RADIX_TREE_MAP_SHIFT;
			node = node->parent;
		}
	}
	if (tagged)
		root_tag_set(root, settag);
	*first_indexp = index;
	return tagged;
}

void **
radix_tree_next_chunk(radix_tree *root, radix_tree_iter *iter, unsigned flags)
{
	unsigned tag = flags & RADIX_TREE_ITER_TAG_MASK;
	if ((flags & RADIX_TREE_ITER_TAGGED) && !root_tag_get(root, tag))
		return nullptr;

	// A next index of 0 after a chunk means the index space wrapped.
	u32 index = iter->next_index;
	if (!index && iter->index)
		return nullptr;

restart:
	void *rnode = rcu_dereference(root->rnode);
	if (!rnode)
		return nullptr;
	if (!is_indirect(rnode)) {
		if (index)
			return nullptr;
		iter->index = 0;
		iter->next_index = 1;
		iter->tags = 1;
		return &root->rnode;
	}

	radix_tree_node *node = indirect_to_ptr(rnode);
	unsigned shift = (node_height(node) - 1) * RADIX_TREE_MAP_SHIFT;
	if ((u64(index) >> shift) >= RADIX_TREE_MAP_SIZE)
		return nullptr;
	unsigned offset = index >> shift;
	for (;;) {
		if (!slot_wanted(node, offset, flags)) {
			if (flags & RADIX_TREE_ITER_CONTIG)
				return nullptr;
			offset = next_slot_in_node(node, offset + 1, flags);
			// The index of that slot, or of the next subtree when none is left.
			u64 span = u64(RADIX_TREE_MAP_SIZE) << shift;
			u64 next = (u64(index) & ~(span - 1)) + (u64(offset) << shift);
			if (next > 0xffffffff)
				return nullptr;
			index = u32(next);
			if (offset == RADIX_TREE_MAP_SIZE)
				goto restart;
		}
		if (!shift)
			break;
		node = static_cast<radix_tree_node *>(rcu_dereference(node->slots[offset]));
		if (!node)
			goto restart;
		shift -= RADIX_TREE_MAP_SHIFT;
		offset = index_offset(index, shift);
	}

	iter->index = index;
	iter->next_index = (index | RADIX_TREE_MAP_MASK) + 1;
	if (flags & RADIX_TREE_ITER_TAGGED) {
		// The iterator's tag word holds 32 slots: a chunk from the lower half ends
		// 32 slots on.
		u64 bits = node->tags[tag][0] | u64(node->tags[tag][1]) << 32;
		iter->tags = u32(bits >> offset);
		if (offset < 32)
			iter->next_index = index + 32;
	}
	return &node->slots[offset];
}

unsigned
radix_tree_gang_lookup(radix_tree *root, void **results, u32 first_index, unsigned max_items)
{
	unsigned found = 0;
	if (!max_items)
		return 0;
	for_each_entry(root, first_index, 0, [&](void **slot, u32) {
		results[found++] = rcu_dereference(*slot);
		return found < max_items;
	});
	return found;
}

unsigned
radix_tree_gang_lookup_slot(radix_tree *root, void ***results, u32 *indices, u32 first_index,
			    unsigned max_items)
{
	unsigned found = 0;
	if (!max_items)
		return 0;
	for_each_entry(root, first_index, 0, [&](void **slot, u32 index) {
		if (indices)
			indices[found] = index;
		results[found++] = slot;
		return found < max_items;
	});
	return found;
}

unsigned
radix_tree_gang_lookup_tag(radix_tree *root, void **results, u32 first_index,
			   unsigned max_items, unsigned tag)
{
	unsigned found = 0;
	if (!max_items)
		return 0;
	for_each_entry(root, first_index, RADIX_TREE_ITER_TAGGED | tag, [&](void **slot, u32) {
		results[found++] = rcu_dereference(*slot);
		return found < max_items;
	});
	return found;
}

unsigned
radix_tree_gang_lookup_tag_slot(radix_tree *root, void ***results, u32 first_index,
				unsigned max_items, unsigned tag)
{
	unsigned found = 0;
	if (!max_items)
		return 0;
	for_each_entry(root, first_index, RADIX_TREE_ITER_TAGGED | tag, [&](void **slot, u32) {
		results[found++] = slot;
		return found < max_items;
	});
	return found;
}

u32
radix_tree_find_item_index(radix_tree *root, void *item)
{
	if (!item)
		return 0xffffffff;
	radix_tree_iter iter;
	radix_tree_iter_init(&iter, 0);
	for (;;) {
		rcu_read_lock();
		void **slot = radix_tree_next_chunk(root, &iter, 0);
		u32 found = 0xffffffff;
		bool more = slot;
		if (slot) {
			u32 length = iter.next_index - iter.index;
			for (u32 i = 0; i < length; i++) {
				if (strip_retry_mark(rcu_dereference(slot[i])) == item) {
					found = iter.index + i;
					more = false;
					break;
				}
			}
		}
		rcu_read_unlock();
		if (!more)
			return found;
		_cond_resched();
	}
}

} // namespace kernel
