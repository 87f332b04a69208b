// The dentry cache: allocation, hashing, lookup, inode attachment, aliases, references and
// killing of dentries, and the start-up of the VFS caches. Single processor without
// preemption: nothing here sleeps except dput, which may give up the processor between
// ancestors. Lock-free readers rely on seq, rename_seq and RCU-deferred freeing.
#pragma once

#include <kernel/fs/dcache/dentry.h>
#include <kernel/types.h>

namespace kernel {

struct inode;
struct superblock;

// Allocation; null when out of memory. The new entry holds one reference.
[[nodiscard]] dentry *d_alloc(dentry *parent, const hashed_name *name);
[[nodiscard]] dentry *d_alloc_name(dentry *parent, const char *text);
// A parentless, never hashed entry (pipes, sockets, anonymous inodes).
[[nodiscard]] dentry *d_alloc_pseudo(superblock *sb, const hashed_name *name);
// The root "/" with node attached; drops node's reference when it cannot be made.
[[nodiscard]] dentry *d_make_root(inode *node);
void d_set_d_op(dentry *d, const dentry_operations *ops);

// Attaching inodes. d_instantiate takes over the caller's inode reference.
void d_instantiate(dentry *d, inode *node);
[[nodiscard]] int d_instantiate_no_diralias(dentry *d, inode *node);
[[nodiscard]] dentry *d_instantiate_unique(dentry *d, inode *node);
void d_tmpfile(dentry *d, inode *node);
void d_rehash(dentry *d);
// d_instantiate then d_rehash.
void d_add(dentry *d, inode *node);

// Lookup: referenced entry or null.
[[nodiscard]] dentry *d_lookup(const dentry *parent, const hashed_name *name);
[[nodiscard]] dentry *dentry_lookup_counted(const dentry *parent, const hashed_name *name);
// Without a reference; *seq gets the sample the caller must validate.
[[nodiscard]] dentry *dentry_lookup_nocount(const dentry *parent, const hashed_name *name,
					   unsigned *seq);
// Hashes name first (the parent's hash operation may refuse it: error pointer).
[[nodiscard]] dentry *d_hash_and_lookup(dentry *parent, hashed_name *name);

// Aliases.
[[nodiscard]] dentry *d_find_alias(inode *node);
[[nodiscard]] dentry *d_find_any_alias(inode *node);
[[nodiscard]] dentry *d_obtain_alias(inode *node);
[[nodiscard]] dentry *d_obtain_root(inode *node);
void d_prune_aliases(inode *node);

// References and removal.
dentry *dget(dentry *d);		// null allowed
[[nodiscard]] dentry *dget_parent(dentry *d);
void dput(dentry *d);			// null allowed; may give up the processor
void __d_drop(dentry *d);
void d_drop(dentry *d);
void d_delete(dentry *d);
[[nodiscard]] int d_validate(dentry *d, dentry *parent);
void dentry_update_name_case(dentry *d, const hashed_name *name);

inline bool d_unhashed(const dentry *d) { return hlist_unhashed(&d->hash_link); }
inline bool d_really_is_negative(const dentry *d) { return !d->inode; }
inline bool IS_ROOT(const dentry *d) { return d->d_parent == d; }
inline bool d_is_dir(const dentry *d)
{
	u32 type = d->flags & dentry_flag::type_mask;
	return type == dentry_flag::type_directory || type == dentry_flag::type_autodir;
}
// Hashed and positive: what listings and emptiness checks count.
inline bool simple_positive(const dentry *d) { return d->inode && !d_unhashed(d); }

// A depth-first walk over root and every entry below it: enter is called on each, root
// first, and its answer steers the walk (skip: not below this entry; quit: stop; no_retry:
// go on, but do not start over). A walk that finds a rename happened meanwhile starts
// over, in one piece, unless an answer said no_retry; finish (may be null) is called once
// a walk went all the way. The steps must not sleep.
enum class dentry_walk_answer : int { go_on = 0, quit = 1, no_retry = 2, skip = 3 };
using dentry_walk_enter = dentry_walk_answer (*)(void *data, dentry *d);
using dentry_walk_finish = void (*)(void *data);
void dentry_tree_walk(dentry *root, void *data, dentry_walk_enter enter,
		      dentry_walk_finish finish);

// Reclaim: what unmount, invalidation and the in-memory file systems need.
// d_genocide drops the pinning reference of every hashed positive entry below root once.
void d_genocide(dentry *root);
// Kills every unused entry below d (not d itself). May sleep.
void shrink_dcache_parent(dentry *d);
// 1 when d or anything below it is a mount point, else 0.
[[nodiscard]] int have_submounts(dentry *d);
// Unhashes an entry whose object went away, detaching the mounts below it and killing its
// unused children first. Sleeps.
void d_invalidate(dentry *d);
void shrink_dcache_sb(superblock *sb);
[[nodiscard]] long dcache_sb_prune(superblock *sb, unsigned long count, int node);
void dcache_unmount_shrink(superblock *sb);
// Marks d as a mount point: 0, or -ENOENT when d or one of its ancestors is unhashed (it is
// being removed) and d is not a root.
[[nodiscard]] int dentry_mark_mounted(dentry *d);

// Dentries in existence and unused (on an LRU or a dispose list).
[[nodiscard]] long dentries_existing();
[[nodiscard]] long dentries_unused();

struct kmem_cache;
// 4096-byte buffers for path names and the getcwd page.
extern kmem_cache *names_cache;

// Start-up: the dentry and inode hash tables from boot memory, then (once the object
// allocator runs) the caches, given the number of memory pages.
void vfs_hash_tables_early_setup();
void vfs_caches_setup(unsigned long mempages);

} // namespace kernel
