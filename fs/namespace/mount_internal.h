// Between the files of the mount code: the record's allocation and the tree's global state.
#pragma once

#include <kernel/fs/mount.h>
#include <kernel/locking/rwsem.h>

namespace kernel {

struct kmem_cache;

extern kmem_cache *mnt_cache;		// "mnt_cache", made by mnt_init
extern rw_semaphore mount_tree_sem;

// A zeroed, unattached mount with an identifier and a copy of devname (null allowed), or null.
[[nodiscard]] mount *mount_alloc(const char *devname);
// Frees a mount that never held references.
void mount_free_unused(mount *m);
// Adds m to its superblock's list of mounts.
void mount_sb_link(mount *m);
// Mount-hash insertion right after a stacked-on mount (or at the head of the bucket), and
// the child list.
void mount_hash_insert(mount *m, mount *shadows);
// Unlinks m from the hash and from its parent's children.
void mount_unhash(mount *m);
// The initial namespace.
extern mnt_namespace *init_mount_ns;

} // namespace kernel
