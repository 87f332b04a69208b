// Superblocks: creation and lookup through sget, active and passive references, the common
// unmount order, the kill routines of in-memory file systems, anonymous device numbers, the
// device-less mount routines and the kernel-mount step.
//
// Lock order: s_umount of one superblock at a time; sget waits on it through a grab. The
// reference counts change with interrupts off or atomically; the global list and the type
// lists change only on one processor without preemption.
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/notify/fsnotify.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/super.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/module_ref.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/err.h>
#include <lib/tree/idr.h>
#include <lib/string.h>

#include "super_internal.h"

namespace kernel {

list_link super_blocks = {&super_blocks, &super_blocks};

namespace {

const superblock_operations empty_sops = {};

constexpr long SUPER_SHRINK_BATCH = 1024;

long
super_shrink_count(shrinker *s, shrink_control *sc)
{
	return super_cache_count(container_of(s, superblock, shrink), sc->nid);
}

long
super_shrink_scan(shrinker *s, shrink_control *sc)
{
	return super_cache_scan(container_of(s, superblock, shrink), long(sc->nr_to_scan), sc->nid,
				sc->gfp_mask);
}

void
super_lrus_destroy(superblock *sb)
{
	list_lru_destroy(&sb->dentry_lru);
	list_lru_destroy(&sb->inode_lru);
}

// ---- Allocation and passive references ----

// Unchecked: s_umount travels with the superblock between functions (a new or found
// superblock is returned with it held, and the last deactivation releases it in kill_sb).
superblock *
alloc_super(fs_type *, int flags) NO_THREAD_SAFETY_ANALYSIS
{
	auto *sb = static_cast<superblock *>(kzalloc(sizeof(superblock), GFP_KERNEL));
	if (!sb)
		return nullptr;
	list_init(&sb->super_link);
	list_init(&sb->mounts);
	list_init(&sb->inodes);
	hlist_head_init(&sb->anon_dentries);
	hlist_node_init(&sb->type_link);
	__init_waitqueue_head(&sb->s_writers.wait, "&s->s_writers.wait", nullptr);
	__init_waitqueue_head(&sb->s_writers.wait_unfrozen, "&s->s_writers.wait_unfrozen",
			      nullptr);
	sb->flags = u32(flags);
	if (list_lru_init(&sb->dentry_lru)) {
		kfree(sb);
		return nullptr;
	}
	if (list_lru_init(&sb->inode_lru)) {
		list_lru_destroy(&sb->dentry_lru);
		kfree(sb);
		return nullptr;
	}
	sb->shrink.count_objects = super_shrink_count;
	sb->shrink.scan_objects = super_shrink_scan;
	sb->shrink.seeks = DEFAULT_SEEKS;
	sb->shrink.batch = SUPER_SHRINK_BATCH;
	sb->shrink.flags = SHRINKER_NUMA_AWARE;
	__init_rwsem(&sb->s_umount, "&s->s_umount", nullptr);
	down_write(&sb->s_umount);
	sb->passive_count = 1;
	atomic_set(&sb->active_count, 1);
	__mutex_init(&sb->s_vfs_rename_mutex, "&s->s_vfs_rename_mutex", nullptr);
	__mutex_init(&sb->dqio_mutex, "&s->s_dquot.dqio_mutex", nullptr);
	__mutex_init(&sb->dqonoff_mutex, "&s->s_dquot.dqonoff_mutex", nullptr);
	sb->s_maxbytes = 0x7fffffff;
	sb->sops = &empty_sops;
	sb->time_gran = 1000000000;
	sb->cleancache_id = -1;
	return sb;
}

void
super_free_rcu(rcu_head *head)
{
	kfree(container_of(head, superblock, rcu));
}

void
destroy_super(superblock *sb)
{
	static bool warned;
	if (!list_empty(&sb->mounts) && !warned) {
		warned = true;
		warn_slowpath_null("fs/super", 166);
	}
	super_lrus_destroy(sb);
	kfree(sb->subtype);
	kfree(sb->options);
	call_rcu(&sb->rcu, super_free_rcu);
}

// An sget candidate that never got published.
// Unchecked: s_umount travels with the superblock, see alloc_super.
void
free_unpublished(superblock *sb) NO_THREAD_SAFETY_ANALYSIS
{
	up_write(&sb->s_umount);
	super_lrus_destroy(sb);
	kfree(sb);
}

// Succeeds with s_umount held and an active reference taken, unless the superblock is on
// its way down.
// Unchecked: s_umount travels with the superblock, see alloc_super.
bool
grab_super(superblock *sb) NO_THREAD_SAFETY_ANALYSIS
{
	sb->passive_count++;
	down_write(&sb->s_umount);
	if ((sb->flags & SB_BORN) && atomic_add_unless(&sb->active_count, 1, 0)) {
		put_super(sb);
		return true;
	}
	up_write(&sb->s_umount);
	put_super(sb);
	return false;
}

} // namespace

void
put_super(superblock *sb)
{
	if (--sb->passive_count)
		return;
	list_del_init(&sb->super_link);
	destroy_super(sb);
}

// ---- sget ----

superblock *
sget(fs_type *type, int (*test)(superblock *, void *), int (*set)(superblock *, void *),
     int flags, void *data)
{
	superblock *fresh = nullptr;
	for (;;) {
		if (test) {
			superblock *old;
			bool retry = false;
			hlist_for_each_entry(old, &type->supers, type_link) {
				if (!test(old, data))
					continue;
				if (!grab_super(old)) {
					retry = true;
					break;
				}
				if (fresh)
					free_unpublished(fresh);
				return old;
			}
			if (retry)
				continue;
		}
		if (fresh)
			break;
		// The allocation may sleep: look again afterwards.
		fresh = alloc_super(type, flags);
		if (!fresh)
			return ERR_PTR<superblock>(-ENOMEM);
	}
	int err = set(fresh, data);
	if (err) {
		free_unpublished(fresh);
		return ERR_PTR<superblock>(err);
	}
	fresh->type = type;
	strlcpy(fresh->id, type->name, sizeof(fresh->id));
	list_add_tail(&fresh->super_link, &super_blocks);
	hlist_add_head(&fresh->type_link, &type->supers);
	(void)try_module_get(type->owner);
	// Without its shrinker the superblock still works; only reclaim passes it by.
	(void)register_shrinker(&fresh->shrink);
	return fresh;
}

// ---- Active references and shutdown ----

// Unchecked: s_umount travels with the superblock, see alloc_super.
void
deactivate_locked_super(superblock *sb) NO_THREAD_SAFETY_ANALYSIS
{
	if (atomic_dec_and_test(&sb->active_count)) {
		fs_type *type = sb->type;
		unregister_shrinker(&sb->shrink);
		type->kill_sb(sb);
		module_put(type->owner);
		put_super(sb);
		return;
	}
	up_write(&sb->s_umount);
}

// Unchecked: s_umount travels with the superblock, see alloc_super.
void
deactivate_super(superblock *sb) NO_THREAD_SAFETY_ANALYSIS
{
	if (atomic_add_unless(&sb->active_count, -1, 1))
		return;
	down_write(&sb->s_umount);
	deactivate_locked_super(sb);
}

// Unchecked: s_umount travels with the superblock, see alloc_super.
void
generic_shutdown_super(superblock *sb) NO_THREAD_SAFETY_ANALYSIS
{
	if (sb->root) {
		dcache_unmount_shrink(sb);
		if (sb->sops->sync_fs)
			(void)sb->sops->sync_fs(sb, 1);
		sb->flags &= ~SB_ACTIVE;
		fsnotify_unmount_inodes(sb);
		inode_evict_all_unused(sb);
		if (sb->sops->put_super)
			sb->sops->put_super(sb);
		if (!list_empty(&sb->inodes))
			printk(KERN_ERR "VFS: Busy inodes after unmount of %s. Self-destruct in 5 "
					"seconds.  Have a nice day...\n",
			       sb->id);
	}
	hlist_del_init(&sb->type_link);
	up_write(&sb->s_umount);
}

// ---- Anonymous device numbers ----

namespace {

ida unnamed_dev_ida = {};
bool unnamed_dev_ida_ready;
int unnamed_dev_start = 1;

constexpr int MINOR_LIMIT = 1 << 20;

} // namespace

int
get_anon_bdev(u32 *dev)
{
	if (!unnamed_dev_ida_ready) {
		ida_init(&unnamed_dev_ida);
		unnamed_dev_ida_ready = true;
	}
	int id;
	for (;;) {
		if (!ida_pre_get(&unnamed_dev_ida, GFP_ATOMIC))
			return -ENOMEM;
		int err = ida_get_new_above(&unnamed_dev_ida, unnamed_dev_start, &id);
		if (err == -EAGAIN)
			continue;
		if (err)
			return -EAGAIN;
		unnamed_dev_start = id + 1;
		break;
	}
	if (id == MINOR_LIMIT) {
		ida_remove(&unnamed_dev_ida, id);
		if (id < unnamed_dev_start)
			unnamed_dev_start = id;
		return -EMFILE;
	}
	*dev = u32(id);	// major 0
	return 0;
}

void
free_anon_bdev(u32 dev)
{
	int minor = int(dev & (MINOR_LIMIT - 1));
	ida_remove(&unnamed_dev_ida, minor);
	if (minor < unnamed_dev_start)
		unnamed_dev_start = minor;
}

int
set_anon_super(superblock *sb, void *)
{
	// No writeback for in-memory file systems: the default backing device stays.
	return get_anon_bdev(&sb->dev);
}

void
kill_anon_super(superblock *sb)
{
	u32 dev = sb->dev;
	generic_shutdown_super(sb);
	free_anon_bdev(dev);
}

void
kill_litter_super(superblock *sb)
{
	if (sb->root)
		d_genocide(sb->root);
	kill_anon_super(sb);
}

// ---- Mount routines ----

namespace {

dentry *
fill_new_super(superblock *sb, int flags, void *data, fill_super_fn fill)
{
	int err = fill(sb, data, (flags & SB_SILENT) ? 1 : 0);
	if (err) {
		deactivate_locked_super(sb);
		return ERR_PTR<dentry>(err);
	}
	sb->flags |= SB_ACTIVE;
	return dget(sb->root);
}

int
compare_single(superblock *, void *)
{
	return 1;
}

int
ns_test_super(superblock *sb, void *data)
{
	return sb->fs_info == data;
}

int
ns_set_super(superblock *sb, void *data)
{
	sb->fs_info = data;
	return set_anon_super(sb, nullptr);
}

} // namespace

dentry *
mount_nodev(fs_type *type, int flags, void *data, fill_super_fn fill)
{
	superblock *sb = sget(type, nullptr, set_anon_super, flags, nullptr);
	if (IS_ERR(sb))
		return reinterpret_cast<dentry *>(sb);
	return fill_new_super(sb, flags, data, fill);
}

dentry *
mount_single(fs_type *type, int flags, void *data, fill_super_fn fill)
{
	superblock *sb = sget(type, compare_single, set_anon_super, flags, nullptr);
	if (IS_ERR(sb))
		return reinterpret_cast<dentry *>(sb);
	if (!sb->root)
		return fill_new_super(sb, flags, data, fill);
	int err = super_remount(sb, flags, data, false);
	if (err) {
		deactivate_locked_super(sb);
		return ERR_PTR<dentry>(err);
	}
	return dget(sb->root);
}

dentry *
mount_ns(fs_type *type, int flags, void *ns, fill_super_fn fill)
{
	superblock *sb = sget(type, ns_test_super, ns_set_super, flags, ns);
	if (IS_ERR(sb))
		return reinterpret_cast<dentry *>(sb);
	if (!sb->root)
		return fill_new_super(sb, flags, ns, fill);
	return dget(sb->root);
}

// Unchecked: s_umount travels with the superblock, see alloc_super.
dentry *
fs_type_mount_root(fs_type *type, int flags, const char *name, void *data) NO_THREAD_SAFETY_ANALYSIS
{
	dentry *root = type->mount(type, flags, name, data);
	if (IS_ERR(root))
		return root;
	superblock *sb = root->sb;
	if (!sb)
		__builtin_trap();
	// The check that the file system chose a backing device waits for backing devices:
	// until they exist every superblock has none.
	sb->flags |= SB_BORN;
	if (sb->s_maxbytes < 0)
		printk(KERN_WARNING "%s set sb->s_maxbytes to negative value (%lld)\n", type->name,
		       static_cast<long long>(sb->s_maxbytes));
	up_write(&sb->s_umount);
	return root;
}

// ---- Remount ----

int
super_remount(superblock *sb, int flags, void *data, bool force)
{
	bool to_readonly = (flags & SB_RDONLY) && !(sb->flags & SB_RDONLY);
	if (sb->s_writers.frozen)
		return -EBUSY;
	shrink_dcache_sb(sb);
	if (to_readonly && force)
		sb->readonly_remount = 1;
	if (sb->sops->remount_fs) {
		int err = sb->sops->remount_fs(sb, &flags, static_cast<char *>(data));
		if (err) {
			if (!force) {
				sb->readonly_remount = 0;
				return err;
			}
			printk(KERN_WARNING "forced remount of a %s fs returned %i\n",
			       sb->type->name, err);
		}
	}
	sb->flags = (sb->flags & ~SB_REMOUNT_MASK) | (u32(flags) & SB_REMOUNT_MASK);
	sb->readonly_remount = 0;
	return 0;
}

// ---- Emergency read-only remount (the system-request key) ----

namespace {

void
emergency_remount_work(work_struct *work)
{
	superblock *prev = nullptr;
	superblock *sb;
	list_for_each_entry(sb, &super_blocks, super_link) {
		if (hlist_unhashed(&sb->type_link))
			continue;
		sb->passive_count++;
		down_write(&sb->s_umount);
		if (sb->root && sb->bdev && (sb->flags & SB_BORN) && !(sb->flags & SB_RDONLY))
			(void)super_remount(sb, int(SB_RDONLY), nullptr, true);
		up_write(&sb->s_umount);
		if (prev)
			put_super(prev);
		prev = sb;
	}
	if (prev)
		put_super(prev);
	kfree(work);
	printk("Emergency Remount complete\n");
}

} // namespace

void
remount_all_readonly_emergency()
{
	auto *work = static_cast<work_struct *>(kmalloc(sizeof(work_struct), GFP_ATOMIC));
	if (!work)
		return;
	INIT_WORK(work, emergency_remount_work);
	(void)schedule_work(work);
}

// ---- Walks and finders ----

namespace {

template <typename Match>
void
iterate_supers_matching(Match match, void (*f)(superblock *, void *), void *arg)
{
	superblock *prev = nullptr;
	superblock *sb;
	list_for_each_entry(sb, &super_blocks, super_link) {
		if (hlist_unhashed(&sb->type_link) || !match(sb))
			continue;
		sb->passive_count++;
		down_read(&sb->s_umount);
		if (sb->root && (sb->flags & SB_BORN))
			f(sb, arg);
		up_read(&sb->s_umount);
		if (prev)
			put_super(prev);
		prev = sb;
	}
	if (prev)
		put_super(prev);
}

} // namespace

void
supers_iterate(void (*f)(superblock *, void *), void *arg)
{
	iterate_supers_matching([](superblock *) { return true; }, f, arg);
}

void
iterate_supers_type(fs_type *type, void (*f)(superblock *, void *), void *arg)
{
	iterate_supers_matching([type](superblock *sb) { return sb->type == type; }, f, arg);
}

// Unchecked: s_umount travels with the superblock, see alloc_super.
superblock *
super_get_by_dev(u32 dev) NO_THREAD_SAFETY_ANALYSIS
{
rescan:
	superblock *sb;
	list_for_each_entry(sb, &super_blocks, super_link) {
		if (hlist_unhashed(&sb->type_link) || sb->dev != dev)
			continue;
		sb->passive_count++;
		down_read(&sb->s_umount);
		if (sb->root && (sb->flags & SB_BORN))
			return sb;
		up_read(&sb->s_umount);
		put_super(sb);
		goto rescan;
	}
	return nullptr;
}

// Unchecked: s_umount travels with the superblock, see alloc_super.
void
drop_super(superblock *sb) NO_THREAD_SAFETY_ANALYSIS
{
	up_read(&sb->s_umount);
	put_super(sb);
}

// ---- Freezing ----

int
__sb_start_write(superblock *sb, int level, bool wait)
{
	for (;;) {
		if (sb->s_writers.frozen >= level) {
			if (!wait)
				return 0;
			wait_event(&sb->s_writers.wait_unfrozen,
				   [sb, level] { return sb->s_writers.frozen < level; });
		}
		sb->s_writers.counter[level - 1]++;
		if (sb->s_writers.frozen < level)
			return 1;
		// A freeze began meanwhile: step back and wait for it.
		__sb_end_write(sb, level);
	}
}

void
__sb_end_write(superblock *sb, int level)
{
	sb->s_writers.counter[level - 1]--;
	if (waitqueue_active(&sb->s_writers.wait))
		wake_up(&sb->s_writers.wait);
}

namespace {

void
freeze_wait_level(superblock *sb, int level)
{
	wait_event(&sb->s_writers.wait,
		   [sb, level] { return sb->s_writers.counter[level - 1] == 0; });
}

void
thaw_wake(superblock *sb)
{
	sb->s_writers.frozen = 0;
	wake_up_all(&sb->s_writers.wait_unfrozen);
}

} // namespace

// Unchecked: s_umount travels with the superblock, see alloc_super.
int
freeze_super(superblock *sb) NO_THREAD_SAFETY_ANALYSIS
{
	atomic_inc(&sb->active_count);
	down_write(&sb->s_umount);
	if (sb->s_writers.frozen) {
		deactivate_locked_super(sb);
		return -EBUSY;
	}
	if (!(sb->flags & SB_BORN)) {
		up_write(&sb->s_umount);
		return 0;
	}
	if (sb->flags & SB_RDONLY) {
		sb->s_writers.frozen = SB_FREEZE_COMPLETE;
		up_write(&sb->s_umount);
		return 0;
	}
	// Writers already inside finish first; s_umount is free meanwhile so they can.
	sb->s_writers.frozen = SB_FREEZE_WRITE;
	up_write(&sb->s_umount);
	freeze_wait_level(sb, SB_FREEZE_WRITE);
	down_write(&sb->s_umount);
	sb->s_writers.frozen = SB_FREEZE_PAGEFAULT;
	freeze_wait_level(sb, SB_FREEZE_PAGEFAULT);
	if (sb->sops->sync_fs)
		(void)sb->sops->sync_fs(sb, 1);
	sb->s_writers.frozen = SB_FREEZE_FS;
	freeze_wait_level(sb, SB_FREEZE_FS);
	if (sb->sops->freeze_fs) {
		int err = sb->sops->freeze_fs(sb);
		if (err) {
			printk(KERN_ERR "VFS:Filesystem freeze failed\n");
			thaw_wake(sb);
			deactivate_locked_super(sb);
			return err;
		}
	}
	sb->s_writers.frozen = SB_FREEZE_COMPLETE;
	up_write(&sb->s_umount);
	return 0;
}

// Unchecked: s_umount travels with the superblock, see alloc_super.
int
thaw_super(superblock *sb) NO_THREAD_SAFETY_ANALYSIS
{
	down_write(&sb->s_umount);
	if (!sb->s_writers.frozen) {
		up_write(&sb->s_umount);
		return -EINVAL;
	}
	if (!(sb->flags & SB_RDONLY) && sb->sops->unfreeze_fs) {
		int err = sb->sops->unfreeze_fs(sb);
		if (err) {
			printk(KERN_ERR "VFS:Filesystem thaw failed\n");
			up_write(&sb->s_umount);
			return err;
		}
	}
	thaw_wake(sb);
	deactivate_locked_super(sb);
	return 0;
}

// ---- Shrinker ----

namespace {

long
scaled(long n, long p)
{
	return (n / 100) * p + ((n % 100) * p) / 100;
}

long
share(long count, long total, long x)
{
	return (count / total) * x + ((count % total) * x) / total;
}

} // namespace

long
super_cache_count(superblock *sb, int node)
{
	long n = sb->sops->nr_cached_objects ? sb->sops->nr_cached_objects(sb, node) : 0;
	n += list_lru_count_node(&sb->dentry_lru, node) + list_lru_count_node(&sb->inode_lru, node);
	return scaled(n, sysctl_vfs_cache_pressure);
}

long
super_cache_scan(superblock *sb, long count, int node, unsigned gfp)
{
	if (!(gfp & __GFP_FS) || hlist_unhashed(&sb->type_link))
		return -1;
	sb->passive_count++;
	if (!down_read_trylock(&sb->s_umount)) {
		put_super(sb);
		return -1;
	}
	if (!sb->root || !(sb->flags & SB_BORN)) {
		up_read(&sb->s_umount);
		put_super(sb);
		return -1;
	}
	long f = sb->sops->nr_cached_objects ? sb->sops->nr_cached_objects(sb, node) : 0;
	long i = list_lru_count_node(&sb->inode_lru, node);
	long d = list_lru_count_node(&sb->dentry_lru, node);
	long total = d + i + f + 1;
	long freed = dcache_sb_prune(sb, static_cast<unsigned long>(share(count, total, d)), node);
	freed += icache_sb_prune(sb, static_cast<unsigned long>(share(count, total, i)), node);
	if (f)
		freed += sb->sops->free_cached_objects(sb, share(count, total, f), node);
	up_read(&sb->s_umount);
	put_super(sb);
	return freed;
}

} // namespace kernel
