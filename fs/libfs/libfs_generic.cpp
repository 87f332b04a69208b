// The simple library's generic operations that reach outside the dentry cache: attributes
// with the page-cache size, the pinned internal mount of a pseudo file system, and the
// fsync of file systems whose metadata lives in buffers of a block device.
//
// Locks: simple_pin_lock around the recorded mount and its count (the mount itself is made
// outside it); i_mutex around the buffers an fsync writes.
#include <kernel/block/blkdev.h>
#include <kernel/block/buffer_head.h>
#include <kernel/file/file.h>
#include <kernel/fs/fs_writeback.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/libfs.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/stat.h>
#include <kernel/fs/super.h>
#include <kernel/locking/mutex.h>
#include <kernel/pagecache/pagemap.h>
#include <lib/err.h>

namespace kernel {

namespace {

mutex simple_pin_lock = MUTEX_INITIALIZER(simple_pin_lock);

} // namespace

int
simple_getattr(vfsmount *, dentry *d, file_attrs *attrs)
{
	inode *node = d->inode;
	generic_fillattr(node, attrs);
	attrs->blocks = u64(node->mapping->nrpages) * 8;
	return 0;
}

int
simple_pin_fs(fs_type *type, vfsmount **mount, int *count)
{
	vfsmount *made = nullptr;
	mutex_lock(&simple_pin_lock);
	if (!*mount) {
		mutex_unlock(&simple_pin_lock);
		made = vfs_kern_mount(type, int(SB_KERNMOUNT), type->name, nullptr);
		if (IS_ERR(made))
			return int(PTR_ERR(made));
		mutex_lock(&simple_pin_lock);
		// Mounting slept: another caller may have recorded one meanwhile.
		if (!*mount)
			*mount = made;
	}
	(void)mntget(*mount);
	++*count;
	mutex_unlock(&simple_pin_lock);
	mntput(made);
	return 0;
}

void
simple_release_fs(vfsmount **mount, int *count)
{
	mutex_lock(&simple_pin_lock);
	vfsmount *m = *mount;
	if (!--*count)
		*mount = nullptr;
	mutex_unlock(&simple_pin_lock);
	mntput(m);
}

int
__generic_file_fsync(file *f, s64 start, s64 end, int datasync)
{
	inode *node = f->mapping ? f->mapping->host : f->inode;
	int err = filemap_write_and_wait_range(node->mapping, start, end);
	if (err)
		return err;
	mutex_lock(&node->i_mutex);
	err = sync_mapping_buffers(node->mapping);
	// A data-only sync may skip metadata changes that do not affect reading the data.
	const bool metadata = (node->state & inode_state::dirty_all) &&
			      !(datasync && !(node->state & inode_state::dirty_datasync));
	if (metadata) {
		const int meta = sync_inode_metadata(node, 1);
		if (!err)
			err = meta;
	}
	mutex_unlock(&node->i_mutex);
	return err;
}

int
generic_file_fsync(file *f, s64 start, s64 end, int datasync)
{
	const int err = __generic_file_fsync(f, start, end, datasync);
	if (err)
		return err;
	superblock *sb = f->inode->sb;
	return sb->bdev ? blkdev_issue_flush(static_cast<bdev *>(sb->bdev), GFP_KERNEL, nullptr) : 0;
}

} // namespace kernel
