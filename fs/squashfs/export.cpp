// The export table: the inode reference of every inode number, 1024 to a metadata block,
// so that a file handle (an inode number) can be turned back into an inode. Handles of
// type 1 hold the inode's number and generation, type 2 also the parent's.
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>

#include "squashfs.h"

namespace kernel {

namespace {

constexpr u32 REF_BYTES = sizeof(squashfs_inode_ref);

// The reference of inode number ino_num, or a negative error.
s64
export_inode_ref(superblock *sb, u32 ino_num)
{
	squashfs_sb_info *msblk = squashfs_sb(sb);
	// Numbers run from 1 to the inode count; the index holds no more.
	if (ino_num == 0 || ino_num > msblk->inodes)
		return -ENOENT;
	s64 ref;
	int err = squashfs_table_entry_read(sb, msblk->inode_lookup_table, u64(ino_num - 1) * REF_BYTES,
					    &ref, sizeof(ref));
	if (err < 0)
		return err;
	return ref;
}

dentry *
export_inode_get(superblock *sb, u32 ino_num)
{
	s64 ref = export_inode_ref(sb, ino_num);
	if (ref < 0)
		return ERR_PTR<dentry>(-ENOENT);
	return d_obtain_alias(squashfs_iget(sb, squashfs_inode_ref(ref), ino_num));
}

} // namespace

const squashfs_export_operations squashfs_export_ops = {
	.fh_to_dentry = squashfs_export_fh_dentry,
	.fh_to_parent = squashfs_export_fh_parent,
	.get_parent = squashfs_export_parent,
};

u64 *
squashfs_lookup_table_load(superblock *sb, u64 lookup_table_start, u64 next_table, u32 inodes)
{
	return squashfs_index_load(sb, lookup_table_start, next_table, inodes, REF_BYTES);
}

dentry *
squashfs_export_fh_dentry(superblock *sb, const u32 *fh, int fh_len, int fh_type)
{
	if ((fh_type != 1 && fh_type != 2) || fh_len < 2)
		return nullptr;
	return export_inode_get(sb, fh[0]);
}

dentry *
squashfs_export_fh_parent(superblock *sb, const u32 *fh, int fh_len, int fh_type)
{
	if (fh_type != 2 || fh_len < 4)
		return nullptr;
	return export_inode_get(sb, fh[2]);
}

dentry *
squashfs_export_parent(dentry *child)
{
	inode *node = child->inode;
	return export_inode_get(node->sb, u32(squashfs_i(node)->parent));
}

} // namespace kernel
