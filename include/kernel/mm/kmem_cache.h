// Object caches: named pools of equal-sized objects. An object leaves the cache in the
// state its constructor gives it (or zero-filled with __GFP_ZERO), and a user whose cache
// has a constructor must return objects in that same state. Caches of compatible size and
// flags are shared between their creators unless the boot option "slab_nomerge" was given.
#pragma once

#include <kernel/mm/gfp.h>
#include <kernel/types.h>
#include <kernel/user_ptr.h>
#include <lib/env.h>

namespace kernel {

// The creation flags, kmem_cache_create, kmem_cache_destroy, kmem_cache_alloc and
// kmem_cache_free are the library's environment (lib/env.h).

// kmem_cache_alloc for a caller whose interrupts are off already, with a gfp that does not
// sleep: the same object without a second interrupt-off section.
[[nodiscard]] void *kmem_cache_alloc_irqs_off(kmem_cache *cache, gfp_t gfp);
// kmem_cache_free for a caller whose interrupts are off already.
void kmem_cache_free_irqs_off(kmem_cache *cache, void *object);
// kfree(block), then kmem_cache_free(cache, object), for a caller whose interrupts are off
// already: what the release of a socket buffer with nothing attached comes to, inside the
// section that also takes its counts.
void kfree_with_cache_object_irqs_off(const void *block, kmem_cache *cache, void *object);

// Gives the cache's empty slabs back to the page allocator; 1 when objects remain in use,
// else 0. May sleep.
int kmem_cache_shrink(kmem_cache *cache);
// The object size asked for (the largest of the creators sharing the cache).
[[nodiscard]] unsigned int kmem_cache_size(kmem_cache *cache);

// The kmalloc size classes by the base-2 logarithm of their size: entries 7 (128 bytes) to
// 22 (4 MiB) exist once the allocator is up. Callers that know their size at build time may
// allocate from an entry directly.
constexpr unsigned KMALLOC_CLASS_COUNT = 23;
constexpr unsigned KMALLOC_SHIFT_LOW = 7;
constexpr unsigned KMALLOC_SHIFT_HIGH = 22;
extern kmem_cache *kmalloc_caches[KMALLOC_CLASS_COUNT];
// The class cache for a byte count: ZERO_SIZE_PTR's value for 0, null above 4 MiB (with a
// one-time warning unless flags hold __GFP_NOWARN).
[[nodiscard]] kmem_cache *kmalloc_size_class(size_t size, gfp_t flags);
// 2^order pages as one compound block, by kernel address; null when none are free.
[[nodiscard]] void *kmalloc_order(size_t size, gfp_t flags, unsigned order);

// /proc/slabinfo. The text (header, then one line per cache, newest first) into buf, at
// most size bytes and always terminated; returns the length it needs, so a larger buffer
// can be tried when that is not below size.
size_t slabinfo_text(char *buf, size_t size);
// A tuning write "<name> <limit> <batchcount> <sharedfactor>": count on success, -EINVAL
// for a malformed line, an unknown cache or out-of-range numbers, -EFAULT for a bad user
// buffer, -ENOMEM when the new arrays cannot be had. May sleep.
[[nodiscard]] ssize_t slabinfo_write(user_ptr<const char> buf, size_t count);
// The same for a kernel buffer.
[[nodiscard]] ssize_t slabinfo_write_kernel(const char *buf, size_t count);

} // namespace kernel
