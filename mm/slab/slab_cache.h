// The object allocator's records and the operations its files share. A cache carves slabs
// (2^slab_order contiguous pages, one compound block) into equal slots; each slab's index
// array lists its free slots; a per-CPU stack of recently freed objects (and an optional
// shared stack on the node) serves most allocations and frees without touching the slabs.
//
// Locking: slab_cache_mutex guards slab_cache_list, creation, destruction, tuning, the
// reaper's walk and /proc/slabinfo. The per-CPU array, the node's lists and counters are
// touched with interrupts disabled only (interrupt handlers allocate and free objects);
// functions named _irqs_off expect that. Slabs that become surplus are collected on a local
// list and destroyed by the caller.
#pragma once

#include <kernel/locking/mutex.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/types.h>
#include <lib/hash/reciprocal_div.h>
#include <lib/list.h>

namespace kernel {

constexpr u32 SHARED_ARRAY_MARKER = 0xbaadf00d;

// The record of the one memory node.
struct cache_node {
	list_link slabs_partial;
	list_link slabs_full;
	list_link slabs_free;
	u32 free_objects;	// free slots in all slabs of the three lists
	u32 free_object_limit;	// an emptied slab beyond this many free slots is destroyed
	u32 next_colour;
	object_array *shared_array;
	void *alien_caches;	// always null: one node
	unsigned long reap_due;	// jiffies
	int free_list_touched;
};

struct kmem_cache {
	object_array *cpu_array;
	u32 batchcount;
	u32 limit;
	u32 sharedfactor;
	u32 objsize;		// bytes of one slot
	struct reciprocal_value size_reciprocal;
	u32 flags;
	u32 objperslab;
	u32 slab_order;
	gfp_t slab_page_flags;
	u32 colour_count;
	u32 colour_step;
	kmem_cache *index_array_cache;	// off-slab: the kmalloc class of the index arrays
	u32 index_array_size;
	void (*constructor)(void *object);
	const char *name;
	list_link list;		// on slab_cache_list
	int users;		// -1: never merged into
	int requested_size;
	int align;
	cache_node *node;
};
// The public pop and push read the per-CPU array at the record's start.
static_assert(__builtin_offsetof(kmem_cache, cpu_array) ==
	      __builtin_offsetof(kmem_cache_front, cpu_array));

// Internal flag: each slab's index array is an object of index_array_cache.
constexpr u32 CACHE_FLAG_OFF_SLAB = 0x80000000u;
// Debugging flags that this system never sets but that forbid merging when given.
constexpr u32 CACHE_FLAG_RED_ZONE = 0x400;
constexpr u32 CACHE_FLAG_POISON = 0x800;
constexpr u32 CACHE_FLAG_DEBUG_FREE = 0x100;
constexpr u32 CACHE_FLAG_STORE_USER = 0x10000;
constexpr u32 CACHE_FLAG_TRACE = 0x200000;
constexpr u32 CACHE_FLAGS_NEVER_MERGE = CACHE_FLAG_RED_ZONE | CACHE_FLAG_POISON |
					CACHE_FLAG_STORE_USER | CACHE_FLAG_RCU_PAGES |
					CACHE_FLAG_TRACE | CACHE_FLAG_NO_LEAK_TRACE;
static_assert(CACHE_FLAGS_NEVER_MERGE == 0xa90c00);
constexpr u32 CACHE_FLAGS_MERGE_SAME = CACHE_FLAG_DMA | CACHE_FLAG_RECLAIMABLE |
				       CACHE_FLAG_DEBUG_FREE;
static_assert(CACHE_FLAGS_MERGE_SAME == 0x24100);
constexpr u32 CACHE_FLAGS_CREATE_MASK = CACHE_FLAG_LINE_ALIGN | CACHE_FLAG_DMA |
					CACHE_FLAG_RECLAIMABLE | CACHE_FLAG_PANIC |
					CACHE_FLAG_RCU_PAGES | CACHE_FLAG_SPREAD |
					CACHE_FLAG_NO_LEAK_TRACE;
static_assert(CACHE_FLAGS_CREATE_MASK == 0x9e6000);

constexpr u32 SLAB_LINE_SIZE = 32;		// the data cache line
constexpr u32 SLAB_MAX_OBJECTS = 255;		// one index byte per object
constexpr unsigned SLAB_ORDER_MAX = 10;
constexpr unsigned long SLAB_NODE_REAP_INTERVAL = 4 * 100;	// jiffies
constexpr u32 SLAB_IDLE_REFILL_LIMIT = 16;	// objects a refill of an idle array moves
constexpr u32 KMALLOC_MIN_ALIGN = 128;

// The cache list (newest first) and its mutex.
extern list_link slab_cache_list;
extern mutex slab_cache_mutex;
// The node records of the first two caches, used until kmalloc can hold copies.
constexpr unsigned SLAB_BOOT_NODE_CACHE_OF_CACHES = 0;
constexpr unsigned SLAB_BOOT_NODE_NODE_CACHE = 1;
extern cache_node slab_boot_nodes[2];
// The cache of cache descriptors ("kmem_cache").
extern kmem_cache *kmem_cache_of_caches;
// Boot options and start-up switches.
extern bool slab_nomerge;
extern unsigned slab_max_order;
extern bool slab_max_order_set;
extern bool slab_early_boot;
extern bool slab_use_alien_caches;
// A slab page came from the emergency reserves.
extern bool reserve_slabs_present;

// The alignment rule of creation: with CACHE_FLAG_LINE_ALIGN the smallest power of two
// holding the object, at most the cache line, if larger than align; then at least 8 and a
// multiple of 4.
[[nodiscard]] u32 cache_alignment(unsigned long flags, u32 align, u32 size);

// Cache layout.
struct slab_geometry {
	u32 flags;		// with CACHE_FLAG_OFF_SLAB when the index array lies elsewhere
	u32 slot_size;
	u32 align;
	u32 objperslab;		// 0: no slab order holds an object
	u32 slab_order;
	u32 leftover;		// unused bytes of a slab
	u32 index_array_size;
	u32 colour_step;
	u32 colour_count;
};
// The layout of objects of size bytes: pure arithmetic, exposed for the layout tests.
[[nodiscard]] slab_geometry slab_geometry_compute(u32 size, u32 align, u32 flags,
						  bool off_slab_allowed, unsigned order_limit);
// Lays out the slabs of a cache whose name, sizes, alignment and constructor are set, and
// gives it its arrays: 0, -E2BIG when no slab order holds an object, -ENOMEM.
[[nodiscard]] int slab_layout_compute(kmem_cache *cache, unsigned long flags);

// Per-CPU and shared arrays.
// A per-CPU array of limit entries, or null.
[[nodiscard]] object_array *object_array_alloc(u32 limit, u32 batchcount, gfp_t gfp);
// Array set-up of a new cache: one-entry boot arrays until SLAB_BOOT_FULL, then the sizes of
// cache_arrays_enable. 0 or -ENOMEM.
[[nodiscard]] int slab_cpu_cache_setup(kmem_cache *cache, gfp_t gfp);
[[nodiscard]] int cache_arrays_enable(kmem_cache *cache, gfp_t gfp);
[[nodiscard]] int cache_arrays_tune(kmem_cache *cache, u32 limit, u32 batchcount,
				    u32 sharedfactor, gfp_t gfp);
void cache_node_init(cache_node *node);

// Slabs. The head page descriptor of a slab keeps: the cache in its private word, the
// first object's address in its mapping, the index array's address in its index word (whose
// first byte the page allocator sets when the page came from the emergency reserves), the
// count of objects in use in its map count, and its place on the node's lists in its LRU
// link (the RCU callback record once the slab is being destroyed).
// The head page of the slab that holds addr.
[[nodiscard]] inline page *
slab_page_of(const void *addr)
{
	page *pg = kseg0_address_page(addr);
	if (page_flag_test(pg, PG_tail))
		pg = reinterpret_cast<page *>(pg->private_);
	return pg;
}

[[nodiscard]] inline kmem_cache *
slab_cache_of(const page *head)
{
	return reinterpret_cast<kmem_cache *>(head->private_);
}

[[nodiscard]] inline u8 *
slab_first_object(const page *head)
{
	return static_cast<u8 *>(head->mapping);
}

[[nodiscard]] inline u8 *
slab_index_array(const page *head)
{
	return reinterpret_cast<u8 *>(head->index);
}

[[nodiscard]] inline page *
slab_of_link(list_link *link)
{
	return container_of(link, page, lru);
}
// Adds one slab to the free list; called with interrupts off, may enable them around the
// page allocation when gfp allows sleeping. Returns whether it did.
[[nodiscard]] bool cache_grow_irqs_off(kmem_cache *cache, gfp_t gfp);
void slab_destroy(kmem_cache *cache, page *head);
void slab_list_destroy(kmem_cache *cache, list_link *list);
// Puts count objects back into their slabs; emptied slabs beyond the free limit move to
// destroy (interrupts off).
void objects_return_irqs_off(kmem_cache *cache, void **objects, u32 count, list_link *destroy);
// Takes up to count free slabs off the node and destroys them; returns how many.
u32 free_slabs_destroy(kmem_cache *cache, u32 count);
void object_array_drain(kmem_cache *cache, object_array *array, bool force);

// Allocation and freeing with interrupts already off.
// The allocation with an empty array (refilled first) or while reserve users exist
// (reserve objects only for callers entitled to them).
[[nodiscard]] void *cache_alloc_irqs_off_slow(kmem_cache *cache, gfp_t gfp);

// An object from the per-CPU array; interrupts off. In line for the usual case, a pop.
[[nodiscard]] inline void *
cache_alloc_irqs_off(kmem_cache *cache, gfp_t gfp)
{
	void *object = kmem_cache_cpu_pop(cache);
	return object ? object : cache_alloc_irqs_off_slow(cache, gfp);
}
// The free with a full array (flushed first) or while reserve users exist (the object
// marked when its slab is a reserve slab).
void cache_free_irqs_off_slow(kmem_cache *cache, void *object);

// Frees object into the per-CPU array; interrupts off. In line: every buffer and record
// freed ends here, and the usual case is one store.
inline void
cache_free_irqs_off(kmem_cache *cache, void *object)
{
	if (!kmem_cache_cpu_push(cache, object))
		cache_free_irqs_off_slow(cache, object);
}

// Shrinking, teardown and the reaper.
[[nodiscard]] int slab_cache_shrink_all(kmem_cache *cache);
[[nodiscard]] int slab_cache_teardown(kmem_cache *cache);
// One pass of the periodic reaper over every cache.
void slab_reaper_run();

// The kmalloc size table, and its rewrite at start-up: 1-128 bytes to the 128-byte class,
// 129-192 to the 256-byte class.
void kmalloc_size_index_rewrite();

// Creation helpers.
[[nodiscard]] kmem_cache *slab_find_mergeable(size_t size, size_t align, unsigned long flags,
					      const char *name, void (*ctor)(void *));
[[nodiscard]] kmem_cache *slab_cache_alias(const char *name, size_t size, size_t align,
					   unsigned long flags, void (*ctor)(void *));
void slab_cache_release(kmem_cache *cache);

// Statistics for /proc/slabinfo.
struct slab_usage {
	unsigned long active_objects;
	unsigned long total_objects;
	unsigned long active_slabs;
	unsigned long total_slabs;
	unsigned long shared_available;
	u32 limit;
	u32 batchcount;
	u32 sharedfactor;
	u32 objperslab;
	u32 slab_order;
	const char *error;	// the first inconsistency found, or null
};
void slab_usage_report(kmem_cache *cache, slab_usage *out);

} // namespace kernel
