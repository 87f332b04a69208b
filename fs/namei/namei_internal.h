// What the path-lookup files share among themselves.
#pragma once

#include <kernel/fs/namei.h>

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

// The walk's steps, for walks that handle the last component themselves (the open walk).
// A failing step leaves the walk's path for namei_walk_abort, which may run more than once.
[[nodiscard]] int namei_walk_start(int dfd, const char *name, unsigned flags,
				   path_walk_state *walk);
// Walks all but the last component; aborts the walk on error.
[[nodiscard]] int namei_walk_components(const char *name, path_walk_state *walk);
void namei_walk_abort(path_walk_state *walk);
void namei_walk_drop_root(path_walk_state *walk);
// One step into walk->last (or "." / ".."): 0 moved, 1 a link to follow is in *link, or an
// error (the lock-free mode gives -ECHILD for what it cannot settle).
[[nodiscard]] int namei_walk_step(path_walk_state *walk, path *link, bool follow);
// Reference mode: moves onto next (its mount referenced only when it differs).
void namei_walk_move_to(path_walk_state *walk, const path *next);
// Follows *link and walks its body to the parent of the body's last component; on success
// the link stays held until namei_walk_put_link.
[[nodiscard]] int namei_walk_follow_link(path *link, path_walk_state *walk, void **cookie);
void namei_walk_put_link(path_walk_state *walk, path *link, void *cookie);
// The "protected_symlinks" rule for a link in the last component (drops it on refusal).
[[nodiscard]] int namei_may_follow_link(path *link, path_walk_state *walk);
// Leaves the lock-free mode with references, revalidating a jumped-to result.
[[nodiscard]] int namei_walk_complete(path_walk_state *walk);
// One whole lookup attempt (no retries).
[[nodiscard]] int namei_lookup_at(int dfd, const char *name, unsigned flags,
				  path_walk_state *walk);

} // namespace kernel
