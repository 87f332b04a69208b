// Whether the object allocator is up, and its start-up: code that runs both before and
// after that start-up asks before calling kmalloc.
#pragma once

namespace kernel {

// The stages of the object allocator's start-up, in order.
enum slab_boot_stage : int {
	SLAB_BOOT_NONE = 0,		// nothing exists
	SLAB_BOOT_CACHE_OF_CACHES = 1,	// the cache of cache descriptors exists
	SLAB_BOOT_NODE_CACHE = 2,	// so does the 128-byte class, for node records
	SLAB_BOOT_KMALLOC_READY = 3,	// every kmalloc class exists
	SLAB_BOOT_FULL = 4,		// per-CPU arrays have their final sizes
};

extern slab_boot_stage slab_boot_state;

// True once kmalloc works.
[[nodiscard]] bool slab_allocator_ready();

// Memory-management start-up, once the page allocator has its pages: creates the cache of
// caches and the kmalloc classes. Panics when it cannot.
void slab_bootstrap();
// Late start-up, after interrupts and timers: gives every cache its final per-CPU arrays.
void slab_bootstrap_finish();

} // namespace kernel
