// Mounting a kernfs hierarchy: one superblock per (hierarchy, tag), found again by later
// mounts, whose root dentry stands for the hierarchy's root node. The mount info of each
// superblock sits on its hierarchy's list, which notifications walk.
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/libfs.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fs/super.h>
#include <kernel/fstypes/kernfs.h>
#include <kernel/mm/slab/slab.h>
#include <lib/err.h>

#include "kernfs_internal.h"

namespace kernel {

namespace {

int
kernfs_sop_remount_fs(superblock *sb, int *flags, char *data)
{
	// A hierarchy without the hook accepts a remount with any options: 0 comes back and the data
	// goes unread.
	kernfs_hierarchy *root = kernfs_info(sb)->root;
	if (root->dir_ops && root->dir_ops->remount_fs)
		return root->dir_ops->remount_fs(root, flags, data);
	return 0;
}

int
kernfs_sop_show_options(seq_file *sf, dentry *d)
{
	kernfs_hierarchy *root = kernfs_info(d->sb)->root;
	if (root->dir_ops && root->dir_ops->show_options)
		return root->dir_ops->show_options(sf, root);
	return 0;
}

const superblock_operations kernfs_sops = {
	.drop_inode = generic_delete_inode,
	.evict_inode = kernfs_evict_inode,
	.statfs = simple_statfs,
	.remount_fs = kernfs_sop_remount_fs,
	.show_options = kernfs_sop_show_options,
};

// Both fields must match, so one hierarchy mounted under two tags gets two superblocks, while a
// second mount with the same pair finds the first.
int
kernfs_test_super(superblock *sb, void *data)
{
	const kernfs_mount_info *mine = kernfs_info(sb);
	const auto *wanted = static_cast<const kernfs_mount_info *>(data);
	return mine->root == wanted->root && mine->ns == wanted->ns;
}

int
kernfs_set_super(superblock *sb, void *data)
{
	// The info is attached only on success; after a failure it still belongs to
	// kernfs_mount_instance, which frees it.
	const int err = set_anon_super(sb, data);
	if (!err)
		sb->fs_info = data;
	return err;
}

int
kernfs_fill_super(superblock *sb, u32 magic)
{
	kernfs_mount_info *info = kernfs_info(sb);
	sb->blocksize = 4096;
	sb->blocksize_bits = 12;
	sb->magic = magic;
	sb->sops = &kernfs_sops;
	sb->time_gran = 1;
	sb->default_dentry_ops = &kernfs_dentry_ops;

	mutex_lock(&kernfs_mutex);
	inode *node = kernfs_inode_get(sb, info->root->kn);
	mutex_unlock(&kernfs_mutex);
	if (!node)
		return -ENOMEM;
	// d_make_root consumes the inode reference even when it fails, so no iput is needed on the
	// error path.
	dentry *root = d_make_root(node);
	if (!root)
		return -ENOMEM;
	// The root dentry's pointer to the node carries its own reference.
	kernfs_get(info->root->kn);
	root->fsdata = info->root->kn;
	sb->root = root;
	return 0;
}

} // namespace

dentry *
kernfs_mount_instance(fs_type *type, int flags, kernfs_hierarchy *root, u32 magic,
		      bool *new_sb, const void *ns)
{
	if (new_sb)
		*new_sb = false;
	auto *info = static_cast<kernfs_mount_info *>(kzalloc(sizeof(kernfs_mount_info), GFP_KERNEL));
	if (!info)
		return ERR_PTR<dentry>(-ENOMEM);
	info->root = root;
	info->ns = ns;
	// A self-linked entry lets kernfs_superblock_kill unlink the info even if filling failed
	// before it was listed.
	list_init(&info->link);

	superblock *sb = sget(type, kernfs_test_super, kernfs_set_super, flags, info);
	if (IS_ERR(sb)) {
		kfree(info);
		return ERR_PTR<dentry>(PTR_ERR(sb));
	}
	// An existing superblock keeps its own info; this one served only as the search key and is not
	// touched again.
	if (kernfs_info(sb) != info)
		kfree(info);
	// A null root marks a new superblock, since kernfs_fill_super sets it last.
	if (!sb->root) {
		// From here on the superblock owns the info: killing it frees both.
		if (new_sb)
			*new_sb = true;
		info->sb = sb;
		const int err = kernfs_fill_super(sb, magic);
		if (err) {
			deactivate_locked_super(sb);
			return ERR_PTR<dentry>(err);
		}
		sb->flags |= SB_ACTIVE;
		mutex_lock(&kernfs_mutex);
		// Listed only once filled, so a notification walking the list never meets a half-built
		// superblock.
		list_add(&info->link, &root->supers);
		mutex_unlock(&kernfs_mutex);
	}
	return dget(sb->root);
}

void
kernfs_superblock_kill(superblock *sb)
{
	kernfs_mount_info *info = kernfs_info(sb);
	// Unlinking comes first, so notifications stop looking up inodes here before teardown. The
	// info is freed last because kernfs_test_super may read it until kill_anon_super takes the
	// superblock out of sget's reach.
	mutex_lock(&kernfs_mutex);
	list_del_init(&info->link);
	mutex_unlock(&kernfs_mutex);
	kill_anon_super(sb);
	kfree(info);
}

const void *
kernfs_superblock_tag(superblock *sb)
{
	return kernfs_info(sb)->ns;
}

} // namespace kernel
