// Object caches: named pools of equal-sized objects. An object leaves the cache in the
// state its constructor gives it (or zero-filled with __GFP_ZERO), and a user whose cache
// has a constructor must return objects in that same state. Caches of compatible size and
// flags are shared between their creators unless the boot option "slab_nomerge" was given.
#pragma once

#include <kernel/mm/gfp.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <lib/env.h>

namespace kernel {

// The creation flags, kmem_cache_create, kmem_cache_destroy, kmem_cache_alloc and
// kmem_cache_free are the library's environment (lib/env.h).

// A stack of object pointers: entry available-1 is the most recently freed. An entry with
// bit 0 set is an object of a reserve slab (only while reserve users exist). Every cache
// begins with its per-CPU one, so that the hottest callers pop and push in line.
struct object_array {
	u32 available;
	u32 limit;
	u32 batchcount;		// the shared array's holds SHARED_ARRAY_MARKER
	u32 recently_used;	// 0 or 1
	// limit entries follow.

	void **entries() { return reinterpret_cast<void **>(this + 1); }
};
static_assert(sizeof(object_array) == 16, "the object pointers follow four words");

// The start every cache record shares (mm/slab keeps the rest to itself).
struct kmem_cache_front {
	object_array *cpu_array;
};

[[nodiscard]] inline object_array *
kmem_cache_cpu_array(kmem_cache *cache)
{
	return reinterpret_cast<kmem_cache_front *>(cache)->cpu_array;
}

// The per-CPU pop, interrupts off: an object, or null when the array is empty or reserve
// users exist (then only the general allocation knows whom a reserve object may go to). A
// mark left from when reserve users existed means nothing any more.
[[nodiscard, gnu::always_inline]] inline void *
object_array_take(object_array *array)
{
	array->recently_used = 1;
	const uintptr_t entry = reinterpret_cast<uintptr_t>(array->entries()[--array->available]);
	return reinterpret_cast<void *>(entry & ~uintptr_t(1));
}

[[nodiscard]] inline void *
kmem_cache_cpu_pop(kmem_cache *cache)
{
	object_array *array = kmem_cache_cpu_array(cache);
	if (!array->available || mm_reserve_users_present())
		return nullptr;
	return object_array_take(array);
}

// The two per-CPU pops of a record and the block it will own, interrupts off: both objects,
// or neither (false) when an array is empty (one cache for both needs two entries) or
// reserve users exist, for the caller's general allocations. In line and free of calls.
[[nodiscard, gnu::always_inline]] inline bool
kmem_cache_cpu_pop_two(kmem_cache *first_cache, void **first, kmem_cache *second_cache,
		       void **second)
{
	object_array *a = kmem_cache_cpu_array(first_cache);
	object_array *b = kmem_cache_cpu_array(second_cache);
	if (a->available < 1u + (a == b) || !b->available || mm_reserve_users_present())
		return false;
	*first = object_array_take(a);
	*second = object_array_take(b);
	return true;
}

// Whether the per-CPU push would take an object now, interrupts off: the array has room
// and no reserve users exist.
[[nodiscard, gnu::always_inline]] inline bool
kmem_cache_cpu_push_allowed(kmem_cache *cache)
{
	const object_array *array = kmem_cache_cpu_array(cache);
	return array->available < array->limit && !mm_reserve_users_present();
}

// The per-CPU push, interrupts off: false when the array is full or reserve users exist
// (then the general free flushes or marks).
[[nodiscard]] inline bool
kmem_cache_cpu_push(kmem_cache *cache, void *object)
{
	object_array *array = kmem_cache_cpu_array(cache);
	if (!kmem_cache_cpu_push_allowed(cache))
		return false;
	array->entries()[array->available++] = object;
	return true;
}

// kmem_cache_alloc and kmem_cache_free for a caller whose interrupts are off already (the
// allocation with a gfp that does not sleep), past the per-CPU pop and push.
[[nodiscard]] void *kmem_cache_alloc_irqs_off_slow(kmem_cache *cache, gfp_t gfp);
void kmem_cache_free_irqs_off_slow(kmem_cache *cache, void *object);

// kmem_cache_alloc for a caller whose interrupts are off already, with a gfp that does not
// sleep: the same object without a second interrupt-off section. In line for the usual pop.
[[nodiscard]] inline void *
kmem_cache_alloc_irqs_off(kmem_cache *cache, gfp_t gfp)
{
	void *object = gfp & __GFP_ZERO ? nullptr : kmem_cache_cpu_pop(cache);
	return object ? object : kmem_cache_alloc_irqs_off_slow(cache, gfp);
}

// kmem_cache_free for a caller whose interrupts are off already. In line for the usual push.
inline void
kmem_cache_free_irqs_off(kmem_cache *cache, void *object)
{
	if (!kmem_cache_cpu_push(cache, object))
		kmem_cache_free_irqs_off_slow(cache, object);
}

// The two per-CPU pushes of a record and the block it owns, interrupts off, for a caller
// that found no reserve users in the same section: both objects go back, or neither
// (false) when an array lacks room (one cache for both needs two free entries).
[[nodiscard, gnu::always_inline]] inline bool
kmem_cache_cpu_push_two_unreserved(kmem_cache *first_cache, void *first,
				   kmem_cache *second_cache, void *second)
{
	object_array *a = kmem_cache_cpu_array(first_cache);
	object_array *b = kmem_cache_cpu_array(second_cache);
	if (a->available + (a == b) >= a->limit || b->available >= b->limit)
		return false;
	a->entries()[a->available++] = first;
	b->entries()[b->available++] = second;
	return true;
}

// The same, false too when reserve users exist, for the caller's general frees. In line
// and free of calls, so that a release which ends here needs no stack frame.
[[nodiscard, gnu::always_inline]] inline bool
kmem_cache_cpu_push_two(kmem_cache *first_cache, void *first, kmem_cache *second_cache,
			void *second)
{
	return !mm_reserve_users_present() &&
	       kmem_cache_cpu_push_two_unreserved(first_cache, first, second_cache, second);
}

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
// The class entries of the requests of 1 to 192 bytes, 8 bytes a step (rewritten once at
// start-up).
extern s8 kmalloc_size_index[24];

// The entry of the class that holds 1 to KMALLOC_MAX_SIZE bytes, in line; the class's size
// (what ksize says of its blocks) is 2 to the power of it.
[[nodiscard, gnu::always_inline]] inline unsigned
kmalloc_class_index(size_t size)
{
	if (size <= 192)
		return unsigned(kmalloc_size_index[(size - 1) / 8]);
	return 32 - unsigned(__builtin_clz(u32(size - 1)));
}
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
