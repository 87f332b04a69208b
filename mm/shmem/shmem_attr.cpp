// tmpfs attribute changes. A size change of a regular file obeys the shrink and grow seals,
// moves the file's committed-memory charge by the difference in pages, and on shrinking
// takes the pages beyond the new size out of every mapping (private copies too) and out of
// the file.
#include <kernel/errno.h>
#include <kernel/fs/attr.h>
#include <kernel/fs/dcache/dentry.h>
#include <kernel/pagecache/pagemap.h>

#include "shmem_internal.h"

namespace kernel {

namespace {

// Moves a size-charged file's charge from its old size to its new one: 0 or -ENOMEM.
int
size_recharge(u32 flags, s64 old_size, s64 new_size)
{
	if (flags & SHMEM_NORESERVE)
		return 0;
	const long old_pages = long((u64(old_size) + SHMEM_PAGE_SIZE - 1) >> SHMEM_PAGE_SHIFT);
	const long new_pages = long((u64(new_size) + SHMEM_PAGE_SIZE - 1) >> SHMEM_PAGE_SHIFT);
	if (new_pages > old_pages)
		return shmem_size_charge(flags, s64(new_pages - old_pages) << SHMEM_PAGE_SHIFT);
	if (new_pages < old_pages)
		shmem_size_uncharge(flags, s64(old_pages - new_pages) << SHMEM_PAGE_SHIFT);
	return 0;
}

int
size_change(inode *node, s64 new_size)
{
	const s64 old_size = node->size;
	const u32 seals = SHMEM_I(node)->seals;
	if ((new_size < old_size && (seals & F_SEAL_SHRINK)) ||
	    (new_size > old_size && (seals & F_SEAL_GROW)))
		return -EPERM;
	if (new_size != old_size) {
		int err = size_recharge(SHMEM_I(node)->flags, old_size, new_size);
		if (err)
			return err;
		node->size = new_size;
		timespec now = current_fs_time(node->sb);
		node->ctime = node->mtime = now;
	}
	if (new_size <= old_size) {
		const s64 hole_begin = s64(u64(new_size + SHMEM_PAGE_SIZE - 1) &
					   ~u64(SHMEM_PAGE_SIZE - 1));
		// Zapped before and after the truncation: a fault in between may have mapped a
		// page the truncation then removed.
		if (old_size > hole_begin)
			unmap_mapping_range(node->mapping, hole_begin, 0, 1);
		if (SHMEM_I(node)->allocated_pages)
			shmem_truncate_range(node, new_size, -1);
		if (old_size > hole_begin)
			unmap_mapping_range(node->mapping, hole_begin, 0, 1);
	}
	return 0;
}

} // namespace

int
shmem_set_attributes(dentry *d, attr_change *change)
{
	inode *node = d->inode;
	int err = inode_change_ok(node, change);
	if (err)
		return err;
	if (S_ISREG(node->i_mode) && (change->valid & ATTR_SIZE)) {
		err = size_change(node, change->size);
		if (err)
			return err;
	}
	setattr_copy(node, change);
	return 0;
}

const inode_operations shmem_file_inode_operations = {
	.setattr = shmem_set_attributes,
	.setxattr = shmem_setxattr,
	.getxattr = shmem_getxattr,
	.listxattr = shmem_listxattr,
	.removexattr = shmem_removexattr,
};

} // namespace kernel
