// The cache registry: creation (sharing a compatible existing cache when it can), the
// destruction of a cache by its last user, and shrinking. Everything here holds
// slab_cache_mutex, so it sleeps; allocation and freeing never take it.
#include <kernel/errno.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <lib/text/string_const.h>

#include "slab_cache.h"

namespace kernel {

list_link slab_cache_list = {&slab_cache_list, &slab_cache_list};
mutex slab_cache_mutex = MUTEX_INITIALIZER(slab_cache_mutex);
bool slab_nomerge;

namespace {

kmem_cache *
cache_of_link(list_link *link)
{
	return container_of(link, kmem_cache, list);
}

u32
round_up(u32 value, u32 to)
{
	return (value + to - 1) / to * to;
}

bool
cache_never_merges(const kmem_cache *cache)
{
	return (cache->flags & CACHE_FLAGS_NEVER_MERGE) || cache->constructor || cache->users < 0;
}

// A descriptor of the cache of caches with its name and layout, or an error. A name in
// the image's read-only data is kept as it is; any other is copied, since the caller's
// buffer may go before the cache does.
kmem_cache *
cache_make(const char *name, u32 size, u32 align, unsigned long flags, void (*ctor)(void *),
	   int *err)
{
	const char *name_copy = kstrdup_const(name, GFP_KERNEL);
	if (!name_copy) {
		*err = -ENOMEM;
		return nullptr;
	}
	auto *cache = static_cast<kmem_cache *>(
		kmem_cache_alloc(kmem_cache_of_caches, GFP_KERNEL | __GFP_ZERO));
	if (!cache) {
		kfree_const(name_copy);
		*err = -ENOMEM;
		return nullptr;
	}
	cache->name = name_copy;
	cache->requested_size = int(size);
	cache->objsize = size;
	cache->align = int(align);
	cache->constructor = ctor;
	*err = slab_layout_compute(cache, flags);
	if (*err) {
		slab_cache_release(cache);
		return nullptr;
	}
	cache->users = 1;
	list_add(&cache->list, &slab_cache_list);
	return cache;
}

} // namespace

kmem_cache *
slab_find_mergeable(size_t size, size_t align, unsigned long flags, const char *,
		    void (*ctor)(void *))
{
	if (slab_nomerge || (flags & CACHE_FLAGS_NEVER_MERGE) || ctor)
		return nullptr;
	if (size > KMALLOC_MAX_SIZE || align > KMALLOC_MAX_SIZE)
		return nullptr;
	u32 want = round_up(u32(size), 4);
	u32 want_align = cache_alignment(flags, u32(align), want);
	want = round_up(want, want_align);

	for (list_link *link = slab_cache_list.next; link != &slab_cache_list; link = link->next) {
		kmem_cache *cache = cache_of_link(link);
		if (cache_never_merges(cache))
			continue;
		if (want > cache->objsize)
			continue;
		if ((flags & CACHE_FLAGS_MERGE_SAME) != (cache->flags & CACHE_FLAGS_MERGE_SAME))
			continue;
		if (cache->objsize % want_align)
			continue;
		if (cache->objsize - want >= sizeof(void *))
			continue;
		u32 cache_align = u32(cache->align);
		if (want_align > cache_align || cache_align % want_align)
			continue;
		return cache;
	}
	return nullptr;
}

kmem_cache *
slab_cache_alias(const char *name, size_t size, size_t align, unsigned long flags,
		 void (*ctor)(void *))
{
	kmem_cache *cache = slab_find_mergeable(size, align, flags, name, ctor);
	if (cache) {
		cache->users++;
		if (cache->requested_size < int(size))
			cache->requested_size = int(size);
	}
	return cache;
}

void
slab_cache_release(kmem_cache *cache)
{
	kfree_const(cache->name);
	kmem_cache_free(kmem_cache_of_caches, cache);
}

kmem_cache *
kmem_cache_create(const char *name, size_t size, size_t align, unsigned long flags,
		  void (*ctor)(void *object))
{
	flags &= CACHE_FLAGS_CREATE_MASK;
	int err = 0;
	kmem_cache *cache = nullptr;
	mutex_lock(&slab_cache_mutex);
	if (!name) {
		err = -EINVAL;
	} else if (size > KMALLOC_MAX_SIZE || align > KMALLOC_MAX_SIZE) {
		// No slab order holds such an object; checked first so that no rounding wraps.
		err = -E2BIG;
	} else if (!slab_allocator_ready()) {
		err = -ENOMEM;
	} else {
		cache = slab_cache_alias(name, size, align, flags, ctor);
		if (!cache)
			cache = cache_make(name, u32(size), cache_alignment(flags, u32(align), u32(size)),
					   flags, ctor, &err);
	}
	mutex_unlock(&slab_cache_mutex);
	if (cache)
		return cache;

	if (flags & CACHE_FLAG_PANIC)
		panic("kmem_cache_create: Failed to create slab '%s'. Error %d\n",
		      name ? name : "(null)", err);
	printk(KERN_WARNING "kmem_cache_create(%s) failed with error %d\n", name ? name : "(null)",
	       err);
	dump_stack();
	return nullptr;
}

void
kmem_cache_destroy(kmem_cache *cache)
{
	if (!cache)
		return;
	mutex_lock(&slab_cache_mutex);
	if (--cache->users) {
		mutex_unlock(&slab_cache_mutex);
		return;
	}
	if (slab_cache_teardown(cache)) {
		printk(KERN_ERR "kmem_cache_destroy %s: Slab cache still has objects\n", cache->name);
		dump_stack();
		mutex_unlock(&slab_cache_mutex);
		return;
	}
	list_del(&cache->list);
	mutex_unlock(&slab_cache_mutex);
	// Slabs whose release waits for a grace period still name the cache.
	if (cache->flags & CACHE_FLAG_RCU_PAGES)
		rcu_barrier();
	slab_cache_release(cache);
}

int
kmem_cache_shrink(kmem_cache *cache)
{
	mutex_lock(&slab_cache_mutex);
	int ret = slab_cache_shrink_all(cache);
	mutex_unlock(&slab_cache_mutex);
	return ret;
}

unsigned int
kmem_cache_size(kmem_cache *cache)
{
	return unsigned(cache->requested_size);
}

} // namespace kernel
