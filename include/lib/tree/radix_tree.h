// The radix tree: 32-bit indices mapped to pointers through 64-way nodes, with three tags
// per slot summarised up the tree. Writers are serialised by the owner's lock; lookups,
// gang lookups, tag tests and the chunk iterator may run under rcu_read_lock alone, because
// nodes are published complete and freed only after a grace period.
#pragma once

#include <lib/env.h>
#include <lib/types.h>
#include <lib/list.h>

namespace kernel {

constexpr unsigned RADIX_TREE_MAP_SHIFT = 6;
constexpr unsigned RADIX_TREE_MAP_SIZE = 1u << RADIX_TREE_MAP_SHIFT;
constexpr unsigned RADIX_TREE_MAP_MASK = RADIX_TREE_MAP_SIZE - 1;
constexpr unsigned RADIX_TREE_MAX_TAGS = 3;
constexpr unsigned RADIX_TREE_TAG_WORDS = RADIX_TREE_MAP_SIZE / 32;
// 32-bit indices at 6 bits a level.
constexpr unsigned RADIX_TREE_MAX_PATH = 6;

// node->path: the height in the low bits, the slot number in the parent above.
constexpr unsigned RADIX_TREE_HEIGHT_SHIFT = 7;
constexpr u32 RADIX_TREE_HEIGHT_MASK = (1u << RADIX_TREE_HEIGHT_SHIFT) - 1;

// Bit 0 of the root pointer marks a node; stored items keep it clear. Items with bit 1 set
// are exceptional entries (shadows, swap entries), stored and returned like any other.
constexpr uintptr_t RADIX_TREE_INDIRECT_PTR = 1;
constexpr uintptr_t RADIX_TREE_EXCEPTIONAL_ENTRY = 2;

struct radix_tree_node {
	u32 path;
	u32 count;		// occupied slots
	union {
		struct {
			radix_tree_node *parent;
			void *private_data;	// the tree user's
		};
		rcu_head rcu;	// while the node waits to be freed
	};
	list_link private_list;	// the tree user's; empty while in the cache
	void *slots[RADIX_TREE_MAP_SIZE];
	u32 tags[RADIX_TREE_MAX_TAGS][RADIX_TREE_TAG_WORDS];
};

static_assert(sizeof(void *) != 4 || sizeof(radix_tree_node) == 304,
	      "the \"radix_tree_node\" cache is sized for 304-byte nodes");

// The root. gfp_mask carries the node allocation flags in bits 0-24 and the root's tag bits
// (tag t: bit 25 + t) above them.
struct radix_tree {
	unsigned height;
	gfp_t gfp_mask;
	void *rnode;
};

constexpr gfp_t RADIX_TREE_GFP_MASK = 0x1ffffff;
constexpr unsigned RADIX_TREE_ROOT_TAG_SHIFT = 25;

inline void
radix_tree_init(radix_tree *root, gfp_t gfp)
{
	root->height = 0;
	root->gfp_mask = gfp & RADIX_TREE_GFP_MASK;
	root->rnode = nullptr;
}

// Boot: creates the "radix_tree_node" cache.
void radix_tree_cache_init();

// Fills the reserve of nodes for inserts made under a spin lock: 0, or -ENOMEM when the
// reserve could not be filled. May sleep when gfp allows. The reserve stays until used;
// this build is not preemptible, so ending the section needs no action.
[[nodiscard]] int radix_tree_preload(gfp_t gfp);
// radix_tree_preload when gfp may sleep, else 0 without preloading.
[[nodiscard]] int radix_tree_maybe_preload(gfp_t gfp);
inline void radix_tree_preload_end() {}

// 0, -ENOMEM or -EEXIST. Writer.
[[nodiscard]] int radix_tree_insert(radix_tree *root, u32 index, void *item);
// The item at index, or null. Reader.
void *radix_tree_lookup(radix_tree *root, u32 index);
// The slot holding the item at index (for replacement under the writer's lock), or null.
void **radix_tree_lookup_slot(radix_tree *root, u32 index);
// The item at index with the node and slot that hold it (node null for the item of index
// 0 stored in the root); null when the index is empty.
void *radix_tree_lookup_node(radix_tree *root, u32 index, radix_tree_node **nodep,
			     void ***slotp);
// Removes and returns the item at index when it is item (any item when item is null);
// null otherwise. Writer.
void *radix_tree_delete_item(radix_tree *root, u32 index, void *item);
void *radix_tree_delete(radix_tree *root, u32 index);
// After a caller emptied slots of node itself: frees node and its ancestors while empty,
// then shrinks the tree. Whether anything was freed. Writer.
bool radix_tree_node_prune(radix_tree *root, radix_tree_node *node);

// Tags. The index must hold an item for tag_set (the system stops otherwise).
void *radix_tree_tag_set(radix_tree *root, u32 index, unsigned tag);
void *radix_tree_tag_clear(radix_tree *root, u32 index, unsigned tag);
int radix_tree_tag_get(radix_tree *root, u32 index, unsigned tag);
bool radix_tree_tagged(const radix_tree *root, unsigned tag);
// Sets settag on up to nr_to_tag items in [*first_indexp, last_index] that carry iftag;
// leaves *first_indexp where the walk stopped. The number tagged. Writer.
unsigned long radix_tree_range_tag_if_tagged(radix_tree *root, u32 *first_indexp,
					     u32 last_index, unsigned long nr_to_tag,
					     unsigned iftag, unsigned settag);

// Chunk iteration: each call hands out the slots of one leaf node from iter->next_index on.
struct radix_tree_iter {
	u32 index;		// the index of the chunk's first slot
	u32 next_index;		// one past the chunk
	u32 tags;		// tagged iteration: bit n for the chunk's slot n
};

constexpr unsigned RADIX_TREE_ITER_TAG_MASK = 0xff;
constexpr unsigned RADIX_TREE_ITER_TAGGED = 0x100;
constexpr unsigned RADIX_TREE_ITER_CONTIG = 0x200;

inline void
radix_tree_iter_init(radix_tree_iter *iter, u32 start)
{
	iter->index = 0;
	iter->next_index = start;
	iter->tags = 0;
}

// The address of the chunk's first slot, or null at the end. Reader.
void **radix_tree_next_chunk(radix_tree *root, radix_tree_iter *iter, unsigned flags);

// Up to max_items entries at indices from first_index on, in index order. Reader.
unsigned radix_tree_gang_lookup(radix_tree *root, void **results, u32 first_index,
				unsigned max_items);
// The same as slot addresses, with their indices when indices is not null.
unsigned radix_tree_gang_lookup_slot(radix_tree *root, void ***results, u32 *indices,
				     u32 first_index, unsigned max_items);
unsigned radix_tree_gang_lookup_tag(radix_tree *root, void **results, u32 first_index,
				    unsigned max_items, unsigned tag);
unsigned radix_tree_gang_lookup_tag_slot(radix_tree *root, void ***results, u32 first_index,
					 unsigned max_items, unsigned tag);

// The index holding item, or all ones: a full scan that yields the processor between
// chunks.
u32 radix_tree_find_item_index(radix_tree *root, void *item);

// The largest index a tree of the given height holds.
u32 radix_tree_maxindex(unsigned height);

} // namespace kernel
