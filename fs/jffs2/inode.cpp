// Reading an inode into the VFS: its attributes from the newest inode node, its link count
// from the inode cache, a device inode's number from its metadata node.
#include <kernel/cdev.h>
#include <kernel/err.h>
#include <kernel/errno.h>
#include <kernel/printk.h>
#include <kernel/sched_sleep.h>
#include <kernel/task_state.h>

#include "debug.h"
#include "readinode.h"
#include "super.h"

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

// Type-specific set-up; the operations of files, directories and links are installed by
// their own code.
int
inode_type_setup(jffs2_mount_state *c, jffs2_inode_state *f, inode *node)
{
	u32 dev = 0;
	switch (node->i_mode & S_IFMT) {
	case S_IFLNK:
	case S_IFREG:
		return 0;
	case S_IFDIR:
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
