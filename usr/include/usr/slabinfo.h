// Object counts of the kernel's caches as /proc/slabinfo shows them, for programs that check
// that what they made was freed again.
#pragma once

namespace usr {

// The active objects of cache in the slabinfo file at path, or -1 when the file cannot be
// read or does not list the cache.
long slab_active_objects(const char *path, const char *cache);

} // namespace usr
