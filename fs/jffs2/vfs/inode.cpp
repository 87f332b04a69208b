// Inodes in the VFS: reading one (its attributes from the newest inode node, its link count
// from the inode cache, a device inode's number from its metadata node, its operations by
// type), creating one, attribute changes, and what the collector fetches.
#include <kernel/cred/cred.h>
#include <kernel/device/cdev.h>
#include <kernel/errno.h>
#include <kernel/fs/attr.h>
#include <kernel/mm/page.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/task_state.h>
#include <kernel/time/timekeeping.h>
#include <lib/digest/crc32.h>
#include <lib/err.h>
#include <lib/string.h>

#include "../debug.h"
#include "../jffs2_internal.h"
#include "../nodelist/readinode.h"
#include "../ops.h"
#include "../super.h"
#include "../write.h"

namespace kernel {

namespace {

void
inode_state_init(jffs2_inode_state *f)
{
	f->highest_version = 0;
	f->fragtree = {};
	f->metadata = nullptr;
	f->dents = nullptr;
	f->target = nullptr;
	f->inocache = nullptr;
	f->flags = 0;
	f->usercompr = 0;
}

void
attributes_take(inode *node, const jffs2_raw_inode *ri, const jffs2_inode_state *f)
{
	node->i_mode = u16(ri->mode);
	node->uid = ri->uid;
	node->gid = ri->gid;
	node->size = ri->isize;
	node->atime = {s32(ri->atime), 0};
	node->mtime = {s32(ri->mtime), 0};
	node->ctime = {s32(ri->ctime), 0};
	set_nlink(node, f->inocache->pino_nlink);
	node->blocks = (u64(node->size) + 511) / 512;
}

// Two on-flash encodings: 16 bits (major 15-8, minor 7-0) or 32 bits (minor 7-0, major
// 19-8, minor high bits 31-20).
int
device_number_read(jffs2_mount_state *c, jffs2_inode_state *f, inode *node, u32 *dev)
{
	u32 size = f->metadata ? f->metadata->size : 0;
	if (size != 2 && size != 4) {
		printk(KERN_NOTICE "jffs2: Device node has strange size %d\n", int(size));
		return -EIO;
	}
	u8 raw[4] = {};
	int err = jffs2_dnode_read(c, f, f->metadata, raw, 0, size);
	if (err) {
		printk(KERN_NOTICE "jffs2: Read device numbers for inode %lu failed\n",
		       (unsigned long)node->ino);
		return err;
	}
	u32 v = raw[0] | raw[1] << 8 | u32(raw[2]) << 16 | u32(raw[3]) << 24;
	if (size == 2)
		*dev = MKDEV(v >> 8 & 0xff, v & 0xff);
	else
		*dev = MKDEV(v >> 8 & 0xfff, (v & 0xff) | (v >> 12 & 0xfff00));
	return 0;
}

u32
directory_nlink(const jffs2_inode_state *f, u32 ino)
{
	u32 n = 2;
	for (const jffs2_dirent_entry *fd = f->dents; fd; fd = fd->next)
		if (fd->type == JFFS2_DT_DIR && fd->ino)
			n++;
	return ino == JFFS2_ROOT_INO ? n + 1 : n;
}

// Type-specific set-up: the operation tables, a directory's link count, a device's number.
int
inode_type_setup(jffs2_mount_state *c, jffs2_inode_state *f, inode *node)
{
	u32 dev = 0;
	switch (node->i_mode & S_IFMT) {
	case S_IFLNK:
		node->iops = &jffs2_symlink_inode_operations;
		return 0;
	case S_IFREG:
		node->iops = &jffs2_file_inode_operations;
		node->fops = &jffs2_file_operations;
		node->mapping->a_ops = &jffs2_file_address_operations;
		return 0;
	case S_IFDIR:
		node->iops = &jffs2_dir_inode_operations;
		node->fops = &jffs2_dir_operations;
		set_nlink(node, directory_nlink(f, node->ino));
		return 0;
	case S_IFBLK:
	case S_IFCHR: {
		int err = device_number_read(c, f, node, &dev);
		if (err)
			return err;
		[[fallthrough]];
	}
	case S_IFSOCK:
	case S_IFIFO:
		node->iops = &jffs2_file_inode_operations;
		init_special_inode(node, node->i_mode, dev);
		return 0;
	default:
		printk(KERN_WARNING "%s(): Bogus i_mode %o for ino %lu\n", "jffs2_iget",
		       node->i_mode, (unsigned long)node->ino);
		return 0;
	}
}

} // namespace

inode *
jffs2_iget(superblock *sb, u32 ino)
{
	inode *node = iget_locked(sb, ino);
	if (!node)
		return ERR_PTR<inode>(-ENOMEM);
	if (!(node->state & inode_state::new_))
		return node;
	jffs2_mount_state *c = jffs2_mount_of(sb);
	jffs2_inode_state *f = jffs2_state_of(node);
	inode_state_init(f);
	mutex_lock(&f->sem);
	jffs2_raw_inode latest;
	int err = jffs2_do_read_inode(c, f, ino, &latest);
	if (err) {
		mutex_unlock(&f->sem);
		iget_failed(node);
		return ERR_PTR<inode>(err);
	}
	attributes_take(node, &latest, f);
	err = inode_type_setup(c, f, node);
	mutex_unlock(&f->sem);
	// Eviction of the failed inode clears its jffs2 state.
	if (err) {
		iget_failed(node);
		return ERR_PTR<inode>(err);
	}
	unlock_new_inode(node);
	return node;
}

} // namespace kernel

namespace kernel {

namespace {

// Sleeps until the next change of inode-cache states, unless ino's cache is gone or checked
// absent; the collector then looks again on its next pass.
void
inocache_wait_once(jffs2_mount_state *c, u32 ino)
{
	wait_queue_entry wait = {};
	prepare_to_wait(&c->inocache_wq, &wait, TASK_UNINTERRUPTIBLE);
	spin_lock(&c->inocache_lock);
	jffs2_inode_cache *ic = jffs2_inode_cache_find(c, ino);
	bool sleep = ic && ic->state != INO_STATE_CHECKEDABSENT;
	spin_unlock(&c->inocache_lock);
	if (sleep)
		schedule();
	finish_wait(&c->inocache_wq, &wait);
}

int
same_ino(inode *node, void *ino)
{
	return node->ino == *static_cast<u32 *>(ino);
}

} // namespace

jffs2_inode_state *
jffs2_gc_fetch_inode(jffs2_mount_state *c, u32 ino, bool unlinked)
{
	inode *node;
	if (unlinked) {
		// Its last name is gone: only an inode still in core may be used; reading it
		// again would find no link to it.
		node = ilookup(c->sb, ino);
		if (!node) {
			inocache_wait_once(c, ino);
			return nullptr;
		}
	} else {
		// An inode being set up may be waiting for alloc_sem, which the caller holds:
		// pass it by this time rather than wait for it.
		node = ilookup5_nowait(c->sb, ino, same_ino, &ino);
		if (node && (node->state & inode_state::new_)) {
			iput(node);
			return nullptr;
		}
		if (!node)
			node = jffs2_iget(c->sb, ino);
		if (IS_ERR(node))
			return ERR_PTR<jffs2_inode_state>(PTR_ERR(node));
	}
	if (is_bad_inode(node)) {
		printk(KERN_NOTICE "jffs2: Eep. read_inode() failed for ino #%u. unlinked %d\n", ino,
		       int(unlinked));
		iput(node);
		return ERR_PTR<jffs2_inode_state>(-EIO);
	}
	return jffs2_state_of(node);
}

void
jffs2_gc_release_inode(jffs2_mount_state *, jffs2_inode_state *f)
{
	iput(jffs2_vfs_inode(f));
}

} // namespace kernel

// Creating inodes and changing their attributes: each change is one inode node carrying the
// attributes (and, for devices and links, the metadata they are read back from).
namespace kernel {

// Unchecked: the new inode's sem is left held on success only, and it is the returned
// inode's; callers assert it.
inode *
jffs2_new_inode(inode *dir, u16 mode, jffs2_raw_inode *ri) NO_THREAD_SAFETY_ANALYSIS
{
	superblock *sb = dir->sb;
	inode *node = new_inode(sb);
	if (!node)
		return ERR_PTR<inode>(-ENOMEM);
	jffs2_inode_state *f = jffs2_state_of(node);
	inode_state_init(f);
	mutex_lock(&f->sem);
	memset(ri, 0, sizeof *ri);
	const cred *who = current_cred();
	ri->uid = u16(who->fs_uid);
	if (dir->i_mode & S_ISGID) {
		ri->gid = u16(dir->gid);
		if (S_ISDIR(mode))
			mode |= S_ISGID;
	} else {
		ri->gid = u16(who->fs_gid);
	}
	int err = jffs2_new_ino_setup(jffs2_mount_of(sb), f, mode, ri);
	if (err) {
		mutex_unlock(&f->sem);
		make_bad_inode(node);
		iput(node);
		return ERR_PTR<inode>(err);
	}
	set_nlink(node, 1);
	node->ino = ri->ino;
	node->i_mode = u16(ri->mode);
	node->uid = ri->uid;
	node->gid = ri->gid;
	u32 now = u32(get_seconds());
	node->atime = node->mtime = node->ctime = {s32(now), 0};
	ri->atime = ri->mtime = ri->ctime = now;
	node->blocks = 0;
	node->size = 0;
	if (insert_inode_locked(node) < 0) {
		mutex_unlock(&f->sem);
		make_bad_inode(node);
		iput(node);
		return ERR_PTR<inode>(-EINVAL);
	}
	return node;
}

namespace {

// What a device or link node carries besides the attributes, rewritten with every change.
struct inode_metadata {
	u8 dev[4];
	u8 *data = nullptr;
	u32 len = 0;
	bool allocated = false;

	~inode_metadata()
	{
		if (allocated)
			kfree(data);
	}
};

int
metadata_take(jffs2_mount_state *c, jffs2_inode_state *f, const inode *node,
	       inode_metadata *md)
{
	if (S_ISBLK(node->i_mode) || S_ISCHR(node->i_mode)) {
		md->len = jffs2_encode_dev(md->dev, node->rdev);
		md->data = md->dev;
		return 0;
	}
	if (!S_ISLNK(node->i_mode))
		return 0;
	mutex_lock(&f->sem);
	md->len = f->metadata ? f->metadata->size : 0;
	int err = 0;
	if (md->len) {
		md->data = static_cast<u8 *>(kmalloc(md->len, GFP_KERNEL));
		md->allocated = md->data;
		err = md->data ? jffs2_dnode_read(c, f, f->metadata, md->data, 0, md->len)
			       : -ENOMEM;
	}
	mutex_unlock(&f->sem);
	return err;
}

template <typename T>
T
attr_or(u32 valid, u32 bit, T given, T current)
{
	return valid & bit ? given : current;
}

// The record of the attribute node; a growing size makes it a hole node from the old end.
void
setattr_record_fill(jffs2_raw_inode *ri, const inode *node, jffs2_inode_state *f,
		    const attr_change *change, const inode_metadata &md)
{
	u32 v = change->valid;
	memset(ri, 0, sizeof *ri);
	jffs2_header_fill(&ri->header, JFFS2_NODETYPE_INODE, sizeof *ri + md.len);
	ri->ino = node->ino;
	ri->version = ++f->highest_version;
	ri->uid = u16(attr_or(v, ATTR_UID, change->uid, node->uid));
	ri->gid = u16(attr_or(v, ATTR_GID, change->gid, node->gid));
	ri->mode = attr_or(v, ATTR_MODE, change->mode, node->i_mode);
	ri->isize = u32(attr_or(v, ATTR_SIZE, change->size, node->size));
	ri->atime = u32(attr_or(v, ATTR_ATIME, change->atime, node->atime).tv_sec);
	ri->mtime = u32(attr_or(v, ATTR_MTIME, change->mtime, node->mtime).tv_sec);
	ri->ctime = u32(attr_or(v, ATTR_CTIME, change->ctime, node->ctime).tv_sec);
	ri->csize = ri->dsize = md.len;
	ri->compr = JFFS2_COMPR_NONE;
	if ((v & ATTR_SIZE) && change->size > node->size) {
		ri->compr = JFFS2_COMPR_ZERO;
		ri->dsize = u32(change->size - node->size);
		ri->offset = u32(node->size);
	}
	ri->node_crc = jffs2_node_crc(ri, offsetof(jffs2_raw_inode, data_crc));
	ri->data_crc = md.len ? crc32_le(0, md.data, md.len) : 0;
}

// The node is written: the inode and its fragments follow it, or nothing changes (the node
// is dropped) when the fragments cannot grow. f->sem held.
int
setattr_apply(jffs2_mount_state *c, jffs2_inode_state *f, inode *node,
	      const attr_change *change, const jffs2_raw_inode *ri, jffs2_full_dnode *fn)
{
	bool sized = change->valid & ATTR_SIZE;
	bool grows = sized && node->size < change->size;
	if (grows && jffs2_fragtree_add_dnode(c, f, fn)) {
		jffs2_mark_node_obsolete(c, fn->raw);
		jffs2_free_full_dnode(fn);
		return -ENOMEM;
	}
	node->atime = {s32(ri->atime), 0};
	node->mtime = {s32(ri->mtime), 0};
	node->ctime = {s32(ri->ctime), 0};
	node->i_mode = u16(ri->mode);
	node->uid = ri->uid;
	node->gid = ri->gid;
	jffs2_full_dnode *old_metadata = f->metadata;
	if (sized && node->size > change->size)
		(void)jffs2_fragtree_truncate(c, &f->fragtree, u32(change->size));
	if (grows) {
		node->size = change->size;
		node->blocks = (u64(node->size) + 511) >> 9;
		f->metadata = nullptr;
	} else {
		f->metadata = fn;
	}
	if (old_metadata) {
		jffs2_mark_node_obsolete(c, old_metadata->raw);
		jffs2_free_full_dnode(old_metadata);
	}
	return 0;
}

} // namespace

int
jffs2_do_setattr(inode *node, const attr_change *change)
{
	jffs2_mount_state *c = jffs2_mount_of(node->sb);
	jffs2_inode_state *f = jffs2_state_of(node);
	inode_metadata md;
	int err = metadata_take(c, f, node, &md);
	if (err)
		return err;
	jffs2_raw_inode *ri = jffs2_alloc_raw_inode();
	if (!ri)
		return -ENOMEM;
	u32 alloclen;
	err = jffs2_reserve_space(c, sizeof *ri + md.len, &alloclen, ALLOC_NORMAL,
				  JFFS2_SUMMARY_INODE_SIZE);
	if (err) {
		jffs2_free_raw_inode(ri);
		return err;
	}
	mutex_lock(&f->sem);
	setattr_record_fill(ri, node, f, change, md);
	// Cutting to 0 obsoletes every earlier node: it may use the deletion reserve.
	bool to_zero = (change->valid & ATTR_SIZE) && !change->size;
	jffs2_full_dnode *fn = jffs2_write_dnode(c, f, ri, md.data, md.len,
						 to_zero ? ALLOC_DELETION : ALLOC_NORMAL);
	if (IS_ERR(fn)) {
		jffs2_reservation_complete(c);
		jffs2_free_raw_inode(ri);
		mutex_unlock(&f->sem);
		return int(PTR_ERR(fn));
	}
	err = setattr_apply(c, f, node, change, ri, fn);
	jffs2_free_raw_inode(ri);
	mutex_unlock(&f->sem);
	jffs2_reservation_complete(c);
	if (err)
		return err;
	// Without f->sem: readers holding page locks may be waiting for it. i_mutex keeps
	// writers from growing the file meanwhile.
	if ((change->valid & ATTR_SIZE) && node->size > change->size) {
		truncate_setsize(node, change->size);
		node->blocks = (u64(node->size) + 511) >> 9;
	}
	return 0;
}

int
jffs2_setattr(dentry *d, attr_change *change)
{
	int err = inode_change_ok(d->inode, change);
	if (err)
		return err;
	return jffs2_do_setattr(d->inode, change);
}

void
jffs2_dirty_inode(inode *node, int)
{
	if (!(node->state & inode_state::dirty_datasync))
		return;
	attr_change change = {};
	change.valid = ATTR_MODE | ATTR_UID | ATTR_GID | ATTR_ATIME | ATTR_MTIME | ATTR_CTIME;
	change.mode = node->i_mode;
	change.uid = node->uid;
	change.gid = node->gid;
	change.atime = node->atime;
	change.mtime = node->mtime;
	change.ctime = node->ctime;
	(void)jffs2_do_setattr(node, &change);
}

u8 *
jffs2_gc_fetch_page(jffs2_mount_state *, jffs2_inode_state *f, u32 offset, void **pg)
{
	inode *node = jffs2_vfs_inode(f);
	page *p = read_cache_page(node->mapping, offset >> PAGE_CACHE_SHIFT,
				  jffs2_page_fill_unlock, node);
	if (IS_ERR(p))
		return ERR_PTR<u8>(PTR_ERR(p));
	*pg = p;
	return static_cast<u8 *>(page_address(p));
}

void
jffs2_gc_release_page(jffs2_mount_state *, u8 *, void **pg)
{
	put_page(static_cast<page *>(*pg));
}

} // namespace kernel
