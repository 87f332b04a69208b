// kernfs inodes: made on demand for a node of a mounted hierarchy (one per superblock and
// inode number), kept in step with the node's mode and attributes under the kernfs mutex,
// and the attribute, permission and extended-attribute operations common to every kind.
// The inode holds a base reference on its node until it is evicted.
#include <kernel/fs/attr.h>
#include <kernel/pagecache/backing_dev.h>
#include <kernel/errno.h>
#include <kernel/fs/inode.h>
#include <kernel/fstypes/kernfs.h>
#include <kernel/fs/libfs.h>
#include <kernel/fs/libfs_pages.h>
#include <kernel/fs/name_ops.h>
#include <kernel/fs/namei.h>
#include <kernel/printk/panic.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/fs/stat.h>
#include <lib/compiler.h>
#include <lib/string.h>

#include "kernfs_internal.h"

namespace kernel {

namespace {

// kernfs files keep nothing in the page cache that would need writing back.
backing_dev_info kernfs_bdi;

const mapping_operations kernfs_aops = {
	.readpage = simple_readpage,
	.write_begin = simple_write_begin,
	.write_end = simple_write_end,
};

// Valid from kernfs_init_inode until eviction, as the inode's reference keeps the node alive for
// that time.
kernfs_node *
inode_node(const inode *node)
{
	return static_cast<kernfs_node *>(node->private_data);
}

// Fills an inode that iget_locked returned new and still locked. The node reference taken here is
// dropped in kernfs_evict_inode.
void
kernfs_init_inode(kernfs_node *kn, inode *node)
{
	kernfs_get(kn);
	node->private_data = kn;
	node->mapping->a_ops = &kernfs_aops;
	node->mapping->bdi = &kernfs_bdi;
	node->iops = &kernfs_inode_ops;
	node->i_mode = kn->mode;
	const timespec now = current_fs_time(node->sb);
	// The current time is only a default. The refresh that follows replaces it when the node has
	// an attributes record, so the order matters.
	node->atime = node->mtime = node->ctime = now;
	kernfs_inode_refresh(kn, node);
	switch (kernfs_type(kn)) {
	case kernfs_flag::dir:
		node->iops = &kernfs_dir_inode_ops;
		node->fops = &kernfs_dir_fops;
		break;
	case kernfs_flag::file:
		node->size = kn->file.size;
		node->fops = &kernfs_file_fops;
		break;
	case kernfs_flag::link:
		// Directories and links replace the common inode operations set above, while files keep
		// them.
		node->iops = &kernfs_symlink_inode_ops;
		break;
	default:
		panic("kernfs: node '%s' of unknown kind %#x", kn->name, kernfs_type(kn));
	}
	// Unlocking comes last: another lookup of the same inode number waits until then, so it does
	// not see a half-filled inode.
	unlock_new_inode(node);
}

bool
name_has_prefix(const char *name, const char *prefix)
{
	return !strncmp(name, prefix, strlen(prefix));
}

} // namespace

int
kernfs_iop_setattr(dentry *d, attr_change *change)
{
	kernfs_node *kn = kernfs_dentry_node(d);
	if (!kn)
		return -EINVAL;
	inode *node = d->inode;
	mutex_lock(&kernfs_mutex);
	int err = inode_change_ok(node, change);
	// The change is recorded on the node before it is copied to the inode. The node is the lasting
	// source, and a later refresh would undo a change made to the inode alone. If the check or the
	// recording fails, the inode stays as it was.
	if (!err)
		err = kernfs_setattr_locked(kn, change);
	if (!err)
		setattr_copy(node, change);
	mutex_unlock(&kernfs_mutex);
	return err;
}

int
kernfs_iop_getattr(vfsmount *, dentry *d, file_attrs *attrs)
{
	inode *node = d->inode;
	mutex_lock(&kernfs_mutex);
	// Attributes may have changed on the node since the inode was filled, so they are copied again
	// before being reported.
	kernfs_inode_refresh(inode_node(node), node);
	mutex_unlock(&kernfs_mutex);
	generic_fillattr(node, attrs);
	return 0;
}

int
kernfs_iop_permission(inode *node, int mask)
{
	// The mutex below can sleep, which a non-blocking path walk must not do. -ECHILD makes the VFS
	// repeat the walk in its blocking mode.
	if (mask & MAY_NOT_BLOCK)
		return -ECHILD;
	mutex_lock(&kernfs_mutex);
	kernfs_inode_refresh(inode_node(node), node);
	mutex_unlock(&kernfs_mutex);
	return generic_permission(node, mask);
}

// Extended attributes: "trusted." names are kept on the node, "security." ones are not
// supported, and no other name space exists here.
int
kernfs_iop_setxattr(dentry *d, const char *name, const void *value, size_t size, int flags)
{
	kernfs_node_attrs *attrs = kernfs_attrs_get(kernfs_dentry_node(d));
	if (!attrs)
		return -ENOMEM;
	// For example, "security.x" gives -EOPNOTSUPP, "user.x" gives -EINVAL, and "trusted.x" goes on
	// to be stored.
	if (name_has_prefix(name, "security."))
		return -EOPNOTSUPP;
	if (!name_has_prefix(name, "trusted."))
		return -EINVAL;
	return kernfs_xattr_set(attrs, name, value, size, flags);
}

long
kernfs_iop_getxattr(dentry *d, const char *name, void *value, size_t size)
{
	kernfs_node_attrs *attrs = kernfs_attrs_get(kernfs_dentry_node(d));
	if (!attrs)
		return -ENOMEM;
	return kernfs_xattr_get(attrs, name, value, size);
}

long
kernfs_iop_listxattr(dentry *d, char *list, size_t size)
{
	kernfs_node_attrs *attrs = kernfs_attrs_get(kernfs_dentry_node(d));
	if (!attrs)
		return -ENOMEM;
	return kernfs_xattr_list(attrs, list, size);
}

int
kernfs_iop_removexattr(dentry *d, const char *name)
{
	kernfs_node_attrs *attrs = kernfs_attrs_get(kernfs_dentry_node(d));
	if (!attrs)
		return -ENOMEM;
	return kernfs_xattr_remove(attrs, name);
}

__init int
kernfs_inode_setup()
{
	kernfs_bdi.name = "kernfs";
	// Zero pages turns readahead off for these inodes.
	kernfs_bdi.ra_pages = 0;
	kernfs_bdi.capabilities = BDI_CAP_NO_ACCT_AND_WRITEBACK;
	if (bdi_init(&kernfs_bdi))
		panic("failed to init kernfs_bdi");
	return 0;
}

const inode_operations kernfs_inode_ops = {
	.permission = kernfs_iop_permission,
	.setattr = kernfs_iop_setattr,
	.getattr = kernfs_iop_getattr,
	.setxattr = kernfs_iop_setxattr,
	.getxattr = kernfs_iop_getxattr,
	.listxattr = kernfs_iop_listxattr,
	.removexattr = kernfs_iop_removexattr,
};

inode *
kernfs_inode_get(superblock *sb, kernfs_node *kn)
{
	// The result is an existing inode, a new locked one, or null when memory runs out. Only a new
	// one is filled, so the node reference is taken once per inode and not once per lookup.
	inode *node = iget_locked(sb, kn->ino);
	if (node && (node->state & inode_state::new_))
		kernfs_init_inode(kn, node);
	return node;
}

// Copies from the node to the inode, never back. Without an attributes record the owner, group and
// times already in the inode stay; the mode comes from the node itself in both cases.
void
kernfs_inode_refresh(kernfs_node *kn, inode *node)
{
	node->i_mode = kn->mode;
	if (const kernfs_node_attrs *attrs = kn->attrs) {
		node->uid = attrs->uid;
		node->gid = attrs->gid;
		node->atime = attrs->atime;
		node->mtime = attrs->mtime;
		node->ctime = attrs->ctime;
	}
	// The two extra links are the directory's entry in its parent and its own ".", so three
	// subdirectories give a count of 5.
	if (kernfs_type(kn) == kernfs_flag::dir)
		set_nlink(node, kn->dir.subdirs + 2);
}

void
kernfs_evict_inode(inode *node)
{
	kernfs_node *kn = inode_node(node);
	truncate_inode_pages(&node->data, 0);
	clear_inode(node);
	// This may be the last reference and free the node, so it is dropped once the inode has been
	// cleared.
	kernfs_put(kn);
}

} // namespace kernel
