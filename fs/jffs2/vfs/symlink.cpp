// Symbolic links: the target is kept in memory for as long as the inode is, read from the
// link's only node when the inode is read, so following a link never touches the flash.
#include <kernel/errno.h>
#include <kernel/fs/name_ops.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/xattr.h>
#include <kernel/printk/printk.h>
#include <lib/err.h>

#include "../ops.h"
#include "../xattr/xattr.h"
#include "../super.h"

namespace kernel {

namespace {

// No sem: the target never changes while the inode exists.
void *
jffs2_follow_link(dentry *d, path_walk_state *walk)
{
	char *target = jffs2_state_of(d->inode)->target;
	if (!target) {
		printk(KERN_ERR "jffs2: %s(): can't find symlink target\n", "jffs2_follow_link");
		walk->saved_links[walk->depth] = ERR_PTR(-EIO);
	} else {
		walk->saved_links[walk->depth] = target;
	}
	return nullptr;
}

} // namespace

const inode_operations jffs2_symlink_inode_operations = {
	.follow_link = jffs2_follow_link,
	.readlink = generic_readlink,
	.setattr = jffs2_setattr,
	.setxattr = generic_setxattr,
	.getxattr = generic_getxattr,
	.listxattr = jffs2_xattr_list,
	.removexattr = generic_removexattr,
};

} // namespace kernel
