// Small memory utilities other subsystems call: copies into kmalloc memory (also from user
// space, strings included) and freeing a block of either allocator.
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/mm/mm_util.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/pte.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/address_space.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/string.h>

namespace kernel {

char *
kstrdup(const char *s, gfp_t flags)
{
	if (!s)
		return nullptr;
	size_t len = strlen(s) + 1;
	auto *copy = static_cast<char *>(__kmalloc_track_caller(len, flags,
		reinterpret_cast<unsigned long>(__builtin_return_address(0))));
	if (copy)
		memcpy(copy, s, len);
	return copy;
}

void *
kmemdup(const void *src, size_t len, gfp_t flags)
{
	void *copy = __kmalloc_track_caller(len, flags,
		reinterpret_cast<unsigned long>(__builtin_return_address(0)));
	if (copy)
		memcpy(copy, src, len);
	return copy;
}

void *
memdup_user(user_ptr<const void> src, size_t len)
{
	void *copy = __kmalloc_track_caller(len, GFP_KERNEL,
		reinterpret_cast<unsigned long>(__builtin_return_address(0)));
	if (!copy)
		return ERR_PTR(-ENOMEM);
	if (copy_from_user(copy, src, len)) {
		kfree(copy);
		return ERR_PTR(-EFAULT);
	}
	return copy;
}

char *
strndup_user(user_ptr<const char> s, long n)
{
	// The length with the terminating zero; 0 for a fault, n + 1 when no zero came in time.
	const long length = strnlen_user(s, n);
	if (!length)
		return static_cast<char *>(ERR_PTR(-EFAULT));
	if (length > n)
		return static_cast<char *>(ERR_PTR(-EINVAL));
	auto *copy = static_cast<char *>(memdup_user(s, size_t(length)));
	if (!IS_ERR(copy))
		copy[length - 1] = '\0';	// the string may have changed after it was measured
	return copy;
}

void
kvfree(const void *p)
{
	uintptr_t addr = reinterpret_cast<uintptr_t>(p);
	if (addr >= VMALLOC_START && addr < VMALLOC_END) {
		vfree(p);
	} else {
		kfree(p);
	}
}

} // namespace kernel

namespace kernel {

address_space *
page_owner_mapping(page *pg)
{
	if (page_flag_test(pg, PG_slab))
		return nullptr;
	if (page_flag_test(pg, PG_swapcache))
		return &swap_address_spaces[pg->private_ >> SWAP_VALUE_TYPE_SHIFT];
	if (reinterpret_cast<uintptr_t>(pg->mapping) & 1)
		return nullptr;
	return static_cast<address_space *>(pg->mapping);
}

} // namespace kernel
