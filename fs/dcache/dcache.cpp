// The dentry cache: entries are allocated from the "dentry" cache, hashed by (parent, name)
// into one global table, attached to inodes (aliases), found by lookups with or without a
// reference, kept on their superblock's LRU when their last reference goes, and killed when
// they are unhashed, disconnected or refused by the file system's delete operation.
//
// Layers: allocation and names; attaching inodes; hashing and lookup; references and
// killing; aliases. The kernel runs on one processor without preemption, so list and hash
// changes need no lock; the counters change with interrupts disabled because reclaim may
// read them from any context.
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/notify/fsnotify.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/super.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <kernel/sched/cond_resched.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "dcache_internal.h"

namespace kernel {

// Three kinds of ownership meet here: the reference a caller gets from allocation or lookup, the
// one a child holds on its parent, and the inode reference handed over when an inode is attached.
// __d_alloc builds an unhashed entry, d_instantiate links it to an inode and d_rehash makes it
// findable by name. dput then either parks the entry on the LRU, still hashed, or kills it and
// climbs to the parent. Attaching an inode or unhashing an entry advances its seq by two, so a
// reader with an older sample can tell.
u32 rename_seq;
int sysctl_vfs_cache_pressure = 100;

kmem_cache *dentry_cache;
hlist_head *dentry_hashtable;
unsigned dentry_hash_shift;

namespace {

long nr_dentry;
long nr_dentry_unused;

// A name of DNAME_INLINE_LEN bytes or more: a reference count (shared after a move), then
// the text. The count's words become the RCU record when the block is freed.
struct external_name {
	union {
		atomic_t count;
		rcu_head rcu;
	} u;
	char name[];
};

// dentry_rcu reuses the alias link of a dead entry as its RCU record, so the sizes must agree and
// the entry must be off its inode's list before it is freed.
static_assert(sizeof(hlist_node) == sizeof(rcu_head), "the alias link doubles as the RCU record");

void
counter_add(long *counter, long delta)
{
	irq_guard guard;
	*counter += delta;
}

bool
dname_external(const dentry *d)
{
	return d->d_name.name != d->inline_name;
}

external_name *
external_name_of(const dentry *d)
{
	return container_of(const_cast<char *>(d->d_name.name), external_name, name);
}

void
warn_once(bool *done, int line)
{
	if (*done)
		return;
	*done = true;
	warn_slowpath_null("fs/dcache", line);
}

// ---- Freeing ----

rcu_head *
dentry_rcu(dentry *d)
{
	return reinterpret_cast<rcu_head *>(&d->alias);
}

void
dentry_free_now(rcu_head *head)
{
	dentry *d = container_of(reinterpret_cast<hlist_node *>(head), dentry, alias);
	kmem_cache_free(dentry_cache, d);
}

void
dentry_free_with_name(rcu_head *head)
{
	dentry *d = container_of(reinterpret_cast<hlist_node *>(head), dentry, alias);
	kfree(external_name_of(d));
	kmem_cache_free(dentry_cache, d);
}

} // namespace

// Drops the entry's share of an external name first. The last sharer frees text and entry together
// after a grace period, whatever its flags. Otherwise the name lives on with its other users and
// the entry goes alone, waiting for readers just when rcu_visible is set.
void
dentry_free(dentry *d)
{
	static bool warned;
	if (!hlist_unhashed(&d->alias))
		warn_once(&warned, 286);
	if (dname_external(d)) {
		if (atomic_dec_and_test(&external_name_of(d)->u.count)) {
			call_rcu(dentry_rcu(d), dentry_free_with_name);
			return;
		}
	}
	if (d->flags & dentry_flag::rcu_visible)
		call_rcu(dentry_rcu(d), dentry_free_now);
	else
		kmem_cache_free(dentry_cache, d);
}

// ---- Allocation ----

dentry *
__d_alloc(superblock *sb, const hashed_name *name)
{
	if (!dentry_cache)
		return nullptr;
	auto *d = static_cast<dentry *>(kmem_cache_alloc(dentry_cache, GFP_KERNEL));
	if (!d)
		return nullptr;
	memset(d, 0, sizeof(*d));

	char *text = d->inline_name;
	// The terminator needs a byte too, so a name of exactly DNAME_INLINE_LEN bytes no longer fits
	// inside the entry.
	if (name->len >= DNAME_INLINE_LEN) {
		auto *ext = static_cast<external_name *>(
			kmalloc(sizeof(external_name) + name->len + 1, GFP_KERNEL));
		if (!ext) {
			kmem_cache_free(dentry_cache, d);
			return nullptr;
		}
		atomic_set(&ext->u.count, 1);
		text = ext->name;
	}
	d->d_name.len = name->len;
	d->d_name.hash = name->hash;
	memcpy(text, name->name, name->len);
	text[name->len] = 0;
	d->d_name.name = text;

	d->count.count = 1;
	d->d_parent = d;
	d->sb = sb;
	list_init(&d->lru);
	list_init(&d->children);
	list_init(&d->child);
	if (sb)
		d_set_d_op(d, sb->default_dentry_ops);
	counter_add(&nr_dentry, 1);
	return d;
}

// The child takes a reference on its parent, which pins the parent until the child is killed. The
// child comes back unhashed, so a last dput before d_rehash kills it instead of caching it.
dentry *
d_alloc(dentry *parent, const hashed_name *name)
{
	dentry *d = __d_alloc(parent->sb, name);
	if (!d)
		return nullptr;
	d->flags |= dentry_flag::rcu_visible;
	lockref_get(&parent->count);
	d->d_parent = parent;
	list_add(&d->child, &parent->children);
	return d;
}

dentry *
d_alloc_name(dentry *parent, const char *text)
{
	hashed_name name;
	name.name = text;
	name.len = u32(strlen(text));
	name.hash = full_name_hash(text, name.len);
	return d_alloc(parent, &name);
}

dentry *
d_alloc_pseudo(superblock *sb, const hashed_name *name)
{
	return __d_alloc(sb, name);
}

// Consumes the caller's inode reference either way: the new entry holds it on success, and it is
// dropped here when allocation fails. A null inode gives null.
dentry *
d_make_root(inode *node)
{
	if (!node)
		return nullptr;
	static const hashed_name root_name = {0, 1, "/"};
	dentry *d = __d_alloc(node->sb, &root_name);
	if (!d) {
		iput(node);
		return nullptr;
	}
	d_instantiate(d, node);
	return d;
}

// Records in d->flags which operations exist, so that dput and the lookups test a flag before they
// follow ops. Flags are added but not cleared here, so this suits an entry without operations.
void
d_set_d_op(dentry *d, const dentry_operations *ops)
{
	static bool warned_ops, warned_flags;
	if (d->ops)
		warn_once(&warned_ops, 1392);
	if (d->flags & (dentry_flag::op_hash | dentry_flag::op_compare | dentry_flag::op_revalidate |
			dentry_flag::op_weak_revalidate | dentry_flag::op_delete |
			dentry_flag::op_select_inode))
		warn_once(&warned_flags, 1393);
	d->ops = ops;
	if (!ops)
		return;
	if (ops->hash)
		d->flags |= dentry_flag::op_hash;
	if (ops->compare)
		d->flags |= dentry_flag::op_compare;
	if (ops->revalidate)
		d->flags |= dentry_flag::op_revalidate;
	if (ops->weak_revalidate)
		d->flags |= dentry_flag::op_weak_revalidate;
	if (ops->delete_)
		d->flags |= dentry_flag::op_delete;
	if (ops->prune)
		d->flags |= dentry_flag::op_prune;
	if (ops->select_inode)
		d->flags |= dentry_flag::op_select_inode;
}

// Mixes in one byte at a time and lets the u32 wrap on overflow. "a" (97) gives (0 + 1552 + 6) *
// 11 = 17138, and a following "b" (98) gives (17138 + 1568 + 6) * 11 = 205832. Reading bytes as u8
// keeps the result independent of the signedness of char.
u32
full_name_hash(const char *text, u32 len)
{
	u32 h = 0;
	for (u32 i = 0; i < len; i++) {
		u32 c = u8(text[i]);
		h = (h + (c << 4) + (c >> 4)) * 11;
	}
	return h;
}

// ---- Attaching inodes ----

u32
dentry_type_for_inode(inode *node)
{
	if (!node)
		return dentry_flag::type_negative;
	u32 type;
	if (S_ISDIR(node->i_mode)) {
		if (node->op_flags & inode_op_flag::has_lookup || node->iops->lookup) {
			node->op_flags |= inode_op_flag::has_lookup;
			type = dentry_flag::type_directory;
		} else {
			type = dentry_flag::type_autodir;
		}
	} else if (node->op_flags & inode_op_flag::no_follow_link) {
		type = dentry_flag::type_file;
	} else if (node->iops->follow_link) {
		type = dentry_flag::type_symlink;
	} else {
		node->op_flags |= inode_op_flag::no_follow_link;
		type = dentry_flag::type_file;
	}
	if (node->flags & inode_flag::automount)
		type |= dentry_flag::need_automount;
	return type;
}

namespace {

// Passes the caller's inode reference to the entry; dentry_release_inode gives it back. A null
// node leaves the alias link alone and makes the entry negative. Adding two to seq, say from 4 to
// 6, keeps it even while older samples stop matching.
void
dentry_attach_inode(dentry *d, inode *node)
{
	d->flags &= ~(dentry_flag::type_mask | dentry_flag::need_automount);
	d->flags |= dentry_type_for_inode(node);
	if (node)
		hlist_add_head(&d->alias, &node->aliases);
	d->inode = node;
	d->seq += 2;
	fsnotify_update_child_flag(d);
}

} // namespace

void
d_instantiate(dentry *d, inode *node)
{
	if (!hlist_unhashed(&d->alias))
		__builtin_trap();
	dentry_attach_inode(d, node);
}

int
d_instantiate_no_diralias(dentry *d, inode *node)
{
	if (S_ISDIR(node->i_mode) && !hlist_empty(&node->aliases)) {
		iput(node);
		return -EBUSY;
	}
	d_instantiate(d, node);
	return 0;
}

// Null means d itself now holds the inode. If the inode already has an alias with the same parent
// and name, that alias is returned with a new reference, the caller's inode reference is dropped
// and d is left without an inode.
dentry *
d_instantiate_unique(dentry *d, inode *node)
{
	if (!hlist_unhashed(&d->alias))
		__builtin_trap();
	if (!node) {
		d->flags &= ~dentry_flag::type_mask;
		d->inode = nullptr;
		d->seq += 2;
		return nullptr;
	}
	dentry *alias;
	hlist_for_each_entry(alias, &node->aliases, alias) {
		if (alias->d_name.hash != d->d_name.hash || alias->d_parent != d->d_parent ||
		    alias->d_name.len != d->d_name.len ||
		    memcmp(alias->d_name.name, d->d_name.name, d->d_name.len))
			continue;
		lockref_get(&alias->count);
		iput(node);
		return alias;
	}
	dentry_attach_inode(d, node);
	return nullptr;
}

void
d_add(dentry *d, inode *node)
{
	d_instantiate(d, node);
	d_rehash(d);
}

void
d_tmpfile(dentry *d, inode *node)
{
	drop_nlink(node);
	mark_inode_dirty(node);
	// The new name is written straight into inline_name, so d_name must point there already. Inode
	// 42 becomes "#42" with length 3.
	if (dname_external(d) || !hlist_unhashed(&d->alias) || !d_unhashed(d) || IS_ROOT(d))
		__builtin_trap();
	int len = snprintf(d->inline_name, DNAME_INLINE_LEN, "#%llu",
			   static_cast<unsigned long long>(node->ino));
	d->d_name.len = u32(len);
	d_instantiate(d, node);
}

// ---- Hashing and lookup ----

hlist_head *
dentry_bucket(const dentry *parent, u32 hash)
{
	u32 h = (hash + u32(uintptr_t(parent) / 32)) * 0x9E370001u;
	// The top bits of the product pick the bucket: with a dentry_hash_shift of 10, h >> 22 gives 0
	// to 1023.
	return &dentry_hashtable[h >> (32 - dentry_hash_shift)];
}

void
d_rehash(dentry *d)
{
	if (!d_unhashed(d))
		__builtin_trap();
	hlist_add_head(&d->hash_link, dentry_bucket(d->d_parent, d->d_name.hash));
}

void
__d_drop(dentry *d)
{
	if (d_unhashed(d))
		return;
	// This also takes a d_obtain entry off its superblock's anonymous list, which uses the same
	// link. The link is re-initialised, so a second drop finds the entry unhashed and returns.
	hlist_del_init(&d->hash_link);
	d->seq += 2;
}

void
d_drop(dentry *d)
{
	__d_drop(d);
}

namespace {

bool
dentry_name_matches(const dentry *parent, const dentry *d, const hashed_name *name)
{
	if (parent->flags & dentry_flag::op_compare)
		return !parent->ops->compare(parent, d, d->d_name.len, d->d_name.name, name);
	return d->d_name.len == name->len && !memcmp(d->d_name.name, name->name, name->len);
}

} // namespace

dentry *
dentry_lookup_counted(const dentry *parent, const hashed_name *name)
{
	if (!dentry_hashtable)
		return nullptr;
	dentry *d;
	hlist_for_each_entry(d, dentry_bucket(parent, name->hash), hash_link) {
		if (d->d_name.hash != name->hash || d->d_parent != parent || d_unhashed(d))
			continue;
		if (!dentry_name_matches(parent, d, name))
			continue;
		// Raising a count from zero leaves the entry on the LRU; dput allows for that, and reclaim
		// takes busy entries off when it meets them.
		lockref_get(&d->count);
		return d;
	}
	return nullptr;
}

dentry *
d_lookup(const dentry *parent, const hashed_name *name)
{
	for (;;) {
		// On one processor a reader never observes a move in progress.
		u32 seq = rename_seq & ~1u;
		dentry *d = dentry_lookup_counted(parent, name);
		if (d || rename_seq == seq)
			return d;
	}
}

dentry *
dentry_lookup_nocount(const dentry *parent, const hashed_name *name, unsigned *seq)
{
	if (!dentry_hashtable)
		return nullptr;
	dentry *d;
	hlist_for_each_entry(d, dentry_bucket(parent, name->hash), hash_link) {
		unsigned sample;
	again:
		// Sampled before the name and parent are read, so that a later change shows as a different
		// seq. Clearing the low bit turns 7, an entry in the middle of a move, into 6, which the 8
		// of the finished move does not match.
		sample = d->seq & ~1u;
		if (d->d_parent != parent || d_unhashed(d) || d->d_name.hash != name->hash)
			continue;
		if (parent->flags & dentry_flag::op_compare) {
			*seq = sample;
			if ((d->seq & ~1u) != sample)
				goto again;
			if (parent->ops->compare(parent, d, d->d_name.len, d->d_name.name, name))
				continue;
			return d;
		}
		if (d->d_name.len != name->len)
			continue;
		*seq = sample;
		if (!memcmp(d->d_name.name, name->name, name->len))
			return d;
	}
	return nullptr;
}

dentry *
d_hash_and_lookup(dentry *parent, hashed_name *name)
{
	name->hash = full_name_hash(name->name, name->len);
	if (parent->flags & dentry_flag::op_hash) {
		int err = parent->ops->hash(parent, name);
		if (err < 0)
			return ERR_PTR<dentry>(err);
	}
	return d_lookup(parent, name);
}

// ---- References and killing ----

dentry *
dget(dentry *d)
{
	if (d)
		lockref_get(&d->count);
	return d;
}

dentry *
dget_parent(dentry *d)
{
	dentry *parent = d->d_parent;
	if (parent->count.count <= 0)
		__builtin_trap();
	lockref_get(&parent->count);
	return parent;
}

void
dentry_lru_del(dentry *d)
{
	d->flags &= ~dentry_flag::on_lru;
	(void)list_lru_del(&d->sb->dentry_lru, &d->lru);
	counter_add(&nr_dentry_unused, -1);
}

namespace {

void
dentry_lru_add(dentry *d)
{
	static bool warned;
	// The lru link belongs to a dispose list at this point, and the run of that list adjusts the
	// unused count itself.
	if (d->flags & dentry_flag::on_shrink_list) {
		warn_once(&warned, 383);
		return;
	}
	d->flags |= dentry_flag::on_lru;
	(void)list_lru_add(&d->sb->dentry_lru, &d->lru);
	counter_add(&nr_dentry_unused, 1);
}

// Detaches the inode of a dying or negated entry and drops the entry's inode reference.
void
dentry_release_inode(dentry *d)
{
	inode *node = d->inode;
	if (!node)
		return;
	d->inode = nullptr;
	hlist_del_init(&d->alias);
	// The last name is gone: the watchers hear of it while the inode is still whole.
	if (!node->nlink)
		fsnotify_inoderemove(node);
	if (d->ops && d->ops->iput)
		d->ops->iput(d, node);
	else
		iput(node);
}

} // namespace

// Unhooks the entry from hash, siblings and inode, but leaves its reference on the parent for the
// caller to drop. Callers read d_parent beforehand, as the entry may be freed on return.
void
dentry_kill_one(dentry *d)
{
	lockref_mark_dead(&d->count);
	if (d->flags & dentry_flag::op_prune)
		d->ops->prune(d);
	if ((d->flags & dentry_flag::on_lru) && !(d->flags & dentry_flag::on_shrink_list))
		dentry_lru_del(d);
	__d_drop(d);
	// The parent's list keeps no trace; the link itself is not re-initialised on purpose.
	if (!IS_ROOT(d))
		__list_del(d->child.prev, d->child.next);
	d->flags |= dentry_flag::killed;
	dentry_release_inode(d);
	if (d->count.count > 0)
		__builtin_trap();
	counter_add(&nr_dentry, -1);
	if (d->ops && d->ops->release)
		d->ops->release(d);
	// A dispose list still links to this memory, so the entry is only marked;
	// dentry_shrink_list_run frees it on reaching it.
	if (d->flags & dentry_flag::on_shrink_list)
		d->flags |= dentry_flag::may_free;
	else
		dentry_free(d);
}

// Loops instead of recursing, because a killed entry gives up its reference on the parent, which
// may die in turn. When an unhashed child with count 1 dies under a parent with count 3, the
// second round lowers the parent to 2 and stops.
void
dput(dentry *d)
{
	while (d) {
		if (d->count.count > 1) {
			d->count.count--;
			return;
		}
		bool kill = d_unhashed(d) || (d->flags & dentry_flag::disconnected) ||
			    ((d->flags & dentry_flag::op_delete) && d->ops->delete_(d));
		if (!kill) {
			d->flags |= dentry_flag::referenced;
			if (!(d->flags & dentry_flag::on_lru))
				dentry_lru_add(d);
			d->count.count--;
			return;
		}
		dentry *parent = IS_ROOT(d) ? nullptr : d->d_parent;
		dentry_kill_one(d);
		// A long chain of dying ancestors must not hold the processor throughout.
		if (parent)
			(void)_cond_resched();
		d = parent;
	}
}

// With no other user the entry loses its inode but stays hashed, so a later lookup finds the
// absence cached. Otherwise it is only unhashed, and the other holders keep a working inode until
// the last dput kills the entry.
void
d_delete(dentry *d)
{
	fsnotify_nameremove(d, d_is_dir(d));
	if (d->count.count == 1 && d->inode) {
		d->flags &= ~(dentry_flag::type_mask | dentry_flag::cant_mount);
		d->seq += 2;
		dentry_release_inode(d);
		return;
	}
	__d_drop(d);
}

// The pointer d is only compared with the parent's children and is not followed until one of them
// matches, so it may be stale.
int
d_validate(dentry *d, dentry *parent)
{
	dentry *child;
	list_for_each_entry(child, &parent->children, child) {
		if (child == d) {
			lockref_get(&d->count);
			return 1;
		}
	}
	return 0;
}

// Overwrites the text in place, hence the demand for equal lengths. The stored hash and the bucket
// do not change, so both spellings must hash alike. seq is odd during the copy, going 4, 5, 6.
void
dentry_update_name_case(dentry *d, const hashed_name *name)
{
	if (!mutex_is_locked(&d->d_parent->inode->i_mutex) || d->d_name.len != name->len)
		__builtin_trap();
	d->seq++;
	memcpy(const_cast<char *>(d->d_name.name), name->name, name->len);
	d->seq++;
}

// ---- Aliases ----

dentry *
d_find_alias(inode *node)
{
	for (;;) {
		if (hlist_empty(&node->aliases))
			return nullptr;
		dentry *discon = nullptr;
		dentry *alias;
		hlist_for_each_entry(alias, &node->aliases, alias) {
			if (!S_ISDIR(node->i_mode) && d_unhashed(alias))
				continue;
			// Kept as second choice, in case an alias connected to the tree turns up further along
			// the list.
			if (IS_ROOT(alias) && (alias->flags & dentry_flag::disconnected)) {
				discon = alias;
				continue;
			}
			lockref_get(&alias->count);
			return alias;
		}
		if (!discon)
			return nullptr;
		if (S_ISDIR(node->i_mode) || !d_unhashed(discon)) {
			lockref_get(&discon->count);
			return discon;
		}
	}
}

dentry *
d_find_any_alias(inode *node)
{
	if (hlist_empty(&node->aliases))
		return nullptr;
	dentry *alias = hlist_entry(node->aliases.first, dentry, alias);
	lockref_get(&alias->count);
	return alias;
}

namespace {

// Consumes the reference on a valid inode on every path: an existing alias holds its own, and a
// new entry takes this one over.
dentry *
d_obtain(inode *node, bool disconnected)
{
	if (!node)
		return ERR_PTR<dentry>(-ESTALE);
	if (IS_ERR(node))
		return reinterpret_cast<dentry *>(node);
	dentry *found = d_find_any_alias(node);
	if (found) {
		iput(node);
		return found;
	}
	static const hashed_name anon_name = {0, 1, "/"};
	dentry *d = __d_alloc(node->sb, &anon_name);
	if (!d) {
		iput(node);
		return ERR_PTR<dentry>(-ENOMEM);
	}
	// Allocation may have slept: another caller may have made an alias meanwhile.
	found = d_find_any_alias(node);
	if (found) {
		dput(d);
		iput(node);
		return found;
	}
	d->inode = node;
	d->flags |= dentry_type_for_inode(node);
	if (disconnected)
		d->flags |= dentry_flag::disconnected;
	hlist_add_head(&d->alias, &node->aliases);
	// The anonymous list takes the place of a hash bucket, so lookups by name do not meet the
	// entry, yet it counts as hashed. Without the disconnected flag its last dput can therefore
	// keep it on the LRU.
	hlist_add_head(&d->hash_link, &node->sb->anon_dentries);
	return d;
}

} // namespace

dentry *
d_obtain_alias(inode *node)
{
	return d_obtain(node, true);
}

dentry *
d_obtain_root(inode *node)
{
	return d_obtain(node, false);
}

void
d_prune_aliases(inode *node)
{
restart:
	dentry *alias;
	hlist_for_each_entry(alias, &node->aliases, alias) {
		if (alias->count.count)
			continue;
		dentry *parent = IS_ROOT(alias) ? nullptr : alias->d_parent;
		dentry_kill_one(alias);
		dput(parent);
		// The kill unlinked this alias and the dput may have killed further ones, so the iterator
		// cannot continue and the scan starts again from the head.
		goto restart;
	}
}

// ---- Counters ----

long
dentries_existing()
{
	return nr_dentry;
}

long
dentries_unused()
{
	return nr_dentry_unused;
}

void
dentry_unused_add(long delta)
{
	counter_add(&nr_dentry_unused, delta);
}

} // namespace kernel
