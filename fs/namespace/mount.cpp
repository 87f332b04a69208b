// Mount records: allocation with identifiers, references with the deferred release, write
// access and the read-only rules, and the creation of mounts from a file-system type.
//
// The last reference of a mount outside any namespace marks it doomed; its cleanup (which
// may run the file system's shutdown) then runs where no lock of the caller is held: before
// the task returns to user space, from the system work queue one tick later for kernel
// threads, or at once for internal mounts.
#include <lib/atomic.h>
#include <kernel/printk/bug.h>
#include <kernel/fs/dcache/dcache.h>
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/fs/mount.h>
#include <kernel/sched/sched.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/fs/super.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/tree/idr.h>

#include "mount_internal.h"

namespace kernel {

// Creates mounts, counts their references and writers, and frees them after the last put.
// mount_alloc gives a record its identifier and first reference; the creating functions then add
// root and superblock and link it to the superblock's list, where a read-only change finds it.
// Puts end in mount_put_no_expire, which unlinks a finished mount and passes it to mount_cleanup,
// directly or deferred. Cleanup returns the root, superblock and identifier and leaves the memory
// to an RCU callback. Writers are counted per mount, and a read-only change meets -EBUSY while one
// is counted on a writable mount.
kmem_cache *mnt_cache;

namespace {

ida mount_ids;
ida group_ids;
bool ids_ready;
// Where the next search starts; no identifier below it is free.
int id_start;
// Starts at 1 because a group_id of 0 stands for no group.
int group_start = 1;

list_link deferred_releases = {&deferred_releases, &deferred_releases};
void deferred_release_work(work_struct *work);
delayed_work deferred_release;
bool deferred_release_ready;

void
ids_init_once()
{
	if (ids_ready)
		return;
	ida_init(&mount_ids);
	ida_init(&group_ids);
	ids_ready = true;
}

// The lowest free identifier at or above *start; *start moves past it.
int
id_alloc(ida *ids, int *start)
{
	ids_init_once();
	for (;;) {
		if (!ida_pre_get(ids, GFP_KERNEL))
			return -ENOMEM;
		int id;
		int err = ida_get_new_above(ids, *start, &id);
		// The preallocated memory did not suffice; fill it up again and retry.
		if (err == -EAGAIN)
			continue;
		if (err)
			return err;
		*start = id + 1;
		return id;
	}
}

void
id_free(ida *ids, int *start, int id)
{
	ida_remove(ids, id);
	// With *start at 5, freeing 2 makes 2 the next identifier given out; the search after that
	// begins at 3 and passes over those still in use.
	if (id < *start)
		*start = id;
}

// Runs after a grace period, so a lock-free walk that still has the pointer does not read freed
// memory.
void
mount_free_rcu(rcu_head *head)
{
	mount *m = container_of(head, mount, release_rcu);
	kfree(m->devname);
	if (mnt_cache)
		kmem_cache_free(mnt_cache, m);
	else
		kfree(m);
}

void
mount_cleanup(mount *m)
{
	if (m->writers)
		warn_slowpath_null("fs/namespace", __LINE__);
	if (m->pins.first)
		mount_pins_kill(m);
	// The root goes before the superblock, since deactivate_super may shut the file system down
	// and must not find this dentry still in use.
	dput(m->mnt.root);
	deactivate_super(m->mnt.sb);
	id_free(&mount_ids, &id_start, m->id);
	call_rcu(&m->release_rcu, mount_free_rcu);
}

void
mount_cleanup_task_work(task_work *work)
{
	mount_cleanup(container_of(work, mount, release_work));
}

void
deferred_release_work(work_struct *)
{
	list_link batch;
	list_init(&batch);
	// The whole list is taken at once. If a cleanup defers another mount, that one finds the
	// shared list empty and schedules a new run.
	list_splice_init(&deferred_releases, &batch);
	while (!list_empty(&batch)) {
		mount *m = list_first_entry(&batch, mount, release_link);
		list_del(&m->release_link);
		mount_cleanup(m);
	}
}

void
mount_release_defer(mount *m)
{
	task_struct *task = get_current();
	if (!(task->task_flags & TF_KTHREAD)) {
		init_task_work(&m->release_work, mount_cleanup_task_work);
		// If the task does not accept the work, the mount takes the work-queue path of kernel
		// threads.
		if (!task_work_queue(task, &m->release_work, true))
			return;
	}
	if (!deferred_release_ready) {
		INIT_DELAYED_WORK(&deferred_release, deferred_release_work);
		deferred_release_ready = true;
	}
	// A list with entries already has a run pending that will take this mount as well, so just the
	// first entry schedules one.
	bool was_empty = list_empty(&deferred_releases);
	list_add_tail(&m->release_link, &deferred_releases);
	if (was_empty)
		(void)schedule_delayed_work(&deferred_release, 1);
}

void
mount_lists_init(mount *m)
{
	list_init(&m->children);
	list_init(&m->child);
	list_init(&m->sb_link);
	list_init(&m->ns_link);
	list_init(&m->expire_link);
	list_init(&m->peers);
	list_init(&m->slaves);
	list_init(&m->slave_link);
}

} // namespace

mount *
mount_alloc(const char *devname)
{
	void *mem = mnt_cache ? kmem_cache_alloc(mnt_cache, GFP_KERNEL | __GFP_ZERO)
			      : kzalloc(sizeof(mount), GFP_KERNEL);
	auto *m = static_cast<mount *>(mem);
	if (!m)
		return nullptr;
	int id = id_alloc(&mount_ids, &id_start);
	if (id < 0)
		goto free_record;
	m->id = id;
	if (devname) {
		m->devname = kstrdup(devname, GFP_KERNEL);
		if (!m->devname) {
			id_free(&mount_ids, &id_start, id);
			goto free_record;
		}
	}
	m->count = 1;
	// Being its own parent marks a mount as unattached; mount_detach and path_is_reachable test
	// for this.
	m->parent = m;
	mount_lists_init(m);
	return m;
free_record:
	if (mnt_cache)
		kmem_cache_free(mnt_cache, m);
	else
		kfree(m);
	return nullptr;
}

// Frees without a grace period, which is right just for a record that was never linked: after
// mount_sb_link others can reach it.
void
mount_free_unused(mount *m)
{
	kfree(m->devname);
	m->devname = nullptr;
	id_free(&mount_ids, &id_start, m->id);
	if (mnt_cache)
		kmem_cache_free(mnt_cache, m);
	else
		kfree(m);
}

int
mount_group_id_alloc(mount *m)
{
	int id = id_alloc(&group_ids, &group_start);
	if (id < 0)
		return id;
	m->group_id = id;
	return 0;
}

void
mount_group_id_free(mount *m)
{
	id_free(&group_ids, &group_start, m->group_id);
	m->group_id = 0;
}

// ---- References ----

vfsmount *
mntget(vfsmount *m)
{
	if (m)
		real_mount(m)->count++;
	return m;
}

int
mount_count_get(mount *m)
{
	return m->count;
}

void
mount_put_no_expire(mount *m)
{
	// Inside a namespace the tree still holds a reference, so this cannot be the last one.
	// mount_umount_tree and kern_unmount clear ns before the put that may be.
	if (m->ns) {
		m->count--;
		return;
	}
	mount_seq_write_begin();
	// The doomed test keeps a reference taken and dropped during the cleanup from starting a
	// second one.
	if (--m->count > 0 || (m->mnt.flags & mount_flag::doomed)) {
		mount_seq_write_end();
		return;
	}
	m->mnt.flags |= mount_flag::doomed;
	// Off the superblock's list before the cleanup, so that mounts_prepare_readonly cannot walk
	// onto a record about to be freed.
	list_del_init(&m->sb_link);
	mount_seq_write_end();
	if (m->mnt.flags & mount_flag::internal)
		mount_cleanup(m);
	else
		mount_release_defer(m);
}

void
mntput(vfsmount *m)
{
	if (!m)
		return;
	mount *mnt = real_mount(m);
	// An ordinary put counts as use and clears the expiry mark; callers whose put is not use call
	// mount_put_no_expire.
	mnt->expiry_mark = 0;
	mount_put_no_expire(mnt);
}

// ---- Write access ----

int
__mnt_is_readonly(vfsmount *m)
{
	return (m->flags & mount_flag::readonly) || (m->sb->flags & SB_RDONLY) ? 1 : 0;
}

// A read-only change sets write_hold only between two steps that never sleep, and this is
// a single processor without kernel preemption, so no writer can find it set: no wait.
int
mount_want_write_raw(vfsmount *m)
{
	mount *mnt = real_mount(m);
	mnt->writers++;
	if (m->sb->readonly_remount || __mnt_is_readonly(m)) {
		mnt->writers--;
		return -EROFS;
	}
	return 0;
}

void
mount_drop_write_raw(vfsmount *m)
{
	real_mount(m)->writers--;
}

int
mnt_want_write(vfsmount *m)
{
	superblock *sb = m->sb;
	(void)__sb_start_write(sb, SB_FREEZE_WRITE, true);
	// Tested after the freeze protection, which may wait for a thaw; the mount can have become
	// read-only in the meantime.
	int err = mount_want_write_raw(m);
	if (err)
		__sb_end_write(sb, SB_FREEZE_WRITE);
	return err;
}

void
mnt_drop_write(vfsmount *m)
{
	mount_drop_write_raw(m);
	__sb_end_write(m->sb, SB_FREEZE_WRITE);
}

// For a caller that already has write access: its count holds off a read-only change, so
// readonly_remount is not consulted.
int
mnt_clone_write(vfsmount *m)
{
	if (__mnt_is_readonly(m))
		return -EROFS;
	real_mount(m)->writers++;
	return 0;
}

int
mnt_want_write_file(file *f)
{
	vfsmount *m = f->f_path.mnt;
	(void)__sb_start_write(m->sb, SB_FREEZE_WRITE, true);
	// A file opened for writing already has its writer counted on this mount, so the shorter check
	// will do.
	int err = (f->mode & mode_writer) ? mnt_clone_write(m) : mount_want_write_raw(m);
	if (err)
		__sb_end_write(m->sb, SB_FREEZE_WRITE);
	return err;
}

void
mnt_drop_write_file(file *f)
{
	mnt_drop_write(f->f_path.mnt);
}

int
mounts_prepare_readonly(superblock *sb)
{
	if (atomic_read(&sb->remove_count))
		return -EBUSY;
	int err = 0;
	mount_seq_write_begin();
	mount *m;
	list_for_each_entry(m, &sb->mounts, sb_link) {
		if (m->mnt.flags & mount_flag::readonly)
			continue;
		m->mnt.flags |= mount_flag::write_hold;
		if (m->writers > 0) {
			err = -EBUSY;
			break;
		}
	}
	if (!err && !atomic_read(&sb->remove_count))
		sb->readonly_remount = 1;
	// Clears the hold on all mounts of the superblock, marked or not, so the loop above may stop
	// at the first busy one without noting how far it got.
	list_for_each_entry(m, &sb->mounts, sb_link)
		m->mnt.flags &= ~mount_flag::write_hold;
	mount_seq_write_end();
	return err;
}

int
mount_make_readonly(mount *m)
{
	int err = 0;
	mount_seq_write_begin();
	m->mnt.flags |= mount_flag::write_hold;
	if (m->writers > 0)
		err = -EBUSY;
	else
		m->mnt.flags |= mount_flag::readonly;
	m->mnt.flags &= ~mount_flag::write_hold;
	mount_seq_write_end();
	return err;
}

void
mount_make_writable(mount *m)
{
	mount_seq_write_begin();
	m->mnt.flags &= ~mount_flag::readonly;
	mount_seq_write_end();
}

// ---- Creation ----

void
mount_sb_link(mount *m)
{
	mount_seq_write_begin();
	list_add_tail(&m->sb_link, &m->mnt.sb->mounts);
	mount_seq_write_end();
}

vfsmount *
mount_create_root(dentry *root, const char *devname)
{
	mount *m = mount_alloc(devname);
	if (!m)
		return nullptr;
	m->mountpoint = root;
	m->mnt.root = dget(root);
	m->mnt.sb = root->sb;
	// mount_cleanup will drop an active reference, so this mount needs one of its own;
	// vfs_kern_mount is handed one instead.
	atomic_inc(&root->sb->active_count);
	mount_sb_link(m);
	return &m->mnt;
}

vfsmount *
vfs_kern_mount(fs_type *type, int flags, const char *name, void *data)
{
	if (!type)
		return ERR_PTR<vfsmount>(-ENODEV);
	mount *m = mount_alloc(name);
	if (!m)
		return ERR_PTR<vfsmount>(-ENOMEM);
	if (u32(flags) & MOUNT_KERNMOUNT)
		m->mnt.flags = mount_flag::internal;
	// The type's mount hands over a root reference and an active superblock reference,
	// which the mount keeps.
	dentry *root = fs_type_mount_root(type, flags, name, data);
	if (IS_ERR(root)) {
		// Root and superblock are not set yet, so the record is freed directly and mount_cleanup
		// is not used.
		mount_free_unused(m);
		return ERR_PTR<vfsmount>(PTR_ERR(root));
	}
	m->mnt.root = root;
	m->mnt.sb = root->sb;
	m->mountpoint = root;
	mount_sb_link(m);
	return &m->mnt;
}

vfsmount *
kern_mount_data(fs_type *type, void *data)
{
	vfsmount *m = vfs_kern_mount(type, int(MOUNT_KERNMOUNT), type ? type->name : nullptr,
				     data);
	if (!IS_ERR(m))
		real_mount(m)->ns = mount_ns_internal();
	return m;
}

void
kern_unmount(vfsmount *m)
{
	if (!m || IS_ERR(m))
		return;
	// The order matters: with ns still set, the put would merely lower the count. The grace period
	// lets lock-free walks that saw the old value finish. The mount is flagged internal, so a last
	// put cleans it up at once.
	real_mount(m)->ns = nullptr;
	synchronize_rcu();
	mntput(m);
}

} // namespace kernel
