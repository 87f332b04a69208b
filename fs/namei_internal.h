// What the path-lookup files share among themselves.
#pragma once

#include <kernel/namei.h>

namespace kernel {

// Crosses mounts (and managed entries) on p in the reference mode: 0 stayed, 1 moved, or a
// negative error. The caller keeps its reference on the mount it passed in.
[[nodiscard]] int path_follow_managed(path *p, unsigned flags);
// An entry that can be walked into: a directory with a lookup operation.
[[nodiscard]] inline bool
dentry_can_walk(const dentry *d)
{
	return (d->flags & dentry_flag::type_mask) == dentry_flag::type_directory;
}
[[nodiscard]] inline bool
dentry_is_symlink(const dentry *d)
{
	return (d->flags & dentry_flag::type_mask) == dentry_flag::type_symlink;
}
[[nodiscard]] inline bool
dentry_is_negative(const dentry *d)
{
	return !d->inode || (d->flags & dentry_flag::type_mask) == dentry_flag::type_negative;
}
// A revalidation said the cached entry is stale: it and its children leave the cache.
void dentry_invalidate_stale(dentry *d);

} // namespace kernel
