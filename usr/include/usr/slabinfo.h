// Object counts of the kernel's caches as /proc/slabinfo shows them, for programs that check
// that what they made was freed again.
#pragma once

namespace usr {

// The active objects of cache in the slabinfo file at path, or -1 when the file cannot be
// read or does not list the cache.
long slab_active_objects(const char *path, const char *cache);

// Returns the objects the cache keeps in its per-processor arrays to its slabs (they count as
// active until then, and a periodic reap may return them at any time), so that two counts
// compare only what is really in use. Negative when the cache cannot be tuned.
long slab_arrays_drain(const char *path, const char *cache);

} // namespace usr
