// kref: the reference count embedded in an object. It starts at 1 with kref_init; kref_get
// and kref_put are the only ways to change it, and the release callback of the last put
// frees the object. Callers hold a reference whenever they touch the object.
#pragma once

#include <kernel/printk/bug.h>
#include <lib/atomic.h>

namespace kernel {

struct kref {
	atomic_t refcount;
};

inline void
kref_init(kref *k)
{
	atomic_set(&k->refcount, 1);
}

// Takes one more reference; taking one on an object whose count already reached zero means
// the caller kept a pointer past the release, which is warned about once.
inline void
kref_get(kref *k)
{
	static bool warned;
	if (atomic_add_return(1, &k->refcount) < 2 && !warned) {
		warned = true;
		warn_slowpath_null("include/vemlo/kref", __LINE__);
	}
}

// Drops count references; calls release and returns 1 when that was the last, else 0.
inline int
kref_sub(kref *k, unsigned count, void (*release)(kref *k))
{
	if (atomic_sub_and_test(static_cast<int>(count), &k->refcount)) {
		release(k);
		return 1;
	}
	return 0;
}

inline int
kref_put(kref *k, void (*release)(kref *k))
{
	return kref_sub(k, 1, release);
}

// Takes a reference unless the count is zero; returns whether it did.
[[nodiscard]] inline bool
kref_get_unless_zero(kref *k)
{
	return atomic_add_unless(&k->refcount, 1, 0);
}

} // namespace kernel
