// Attribute copies for stacked file systems: the upper inode mirrors the lower one.
#include <kernel/fs/fs_stack.h>
#include <kernel/fs/inode.h>

namespace kernel {

void
fsstack_copy_inode_size(inode *upper, const inode *lower)
{
	upper->size = lower->size;
	upper->blocks = lower->blocks;
}

void
fsstack_copy_attr_all(inode *upper, const inode *lower)
{
	upper->i_mode = lower->i_mode;
	upper->uid = lower->uid;
	upper->gid = lower->gid;
	upper->rdev = lower->rdev;
	upper->atime = lower->atime;
	upper->mtime = lower->mtime;
	upper->ctime = lower->ctime;
	upper->blkbits = lower->blkbits;
	upper->flags = lower->flags;
	// Through the link-count setter, so the superblock's count of unlinked inodes stays.
	set_nlink(upper, lower->nlink);
}

} // namespace kernel
