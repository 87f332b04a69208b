// What the dentry-cache files share among themselves: the cache, the hash table and the
// steps of allocation, killing and LRU bookkeeping.
#pragma once

#include <kernel/fs/dcache/dentry.h>
#include <kernel/types.h>

namespace kernel {

struct kmem_cache;
struct inode;

extern kmem_cache *dentry_cache;
extern hlist_head *dentry_hashtable;
extern unsigned dentry_hash_shift;

// A bare entry (its own parent) with one reference, or null.
dentry *__d_alloc(superblock *sb, const hashed_name *name);
// Kills an entry whose count the caller has taken to its end (see dput).
void dentry_kill_one(dentry *d);
// Frees the memory of a killed entry (after a grace period when lookups could see it).
void dentry_free(dentry *d);
// Takes an entry off its superblock's LRU (one fewer unused).
void dentry_lru_del(dentry *d);
void dentry_unused_add(long delta);
// Kills the entries of a dispose list that are still unused, and the ancestors they leave
// unused; entries referenced meanwhile just leave the list. May sleep.
void dentry_shrink_list_run(list_link *dispose);
u32 dentry_type_for_inode(inode *node);

} // namespace kernel
