// tmpfs symlinks whose body does not fit the inode record: the text (with its terminator)
// lives in page 0 of the symlink's own page cache, which following the link pins.
#include <kernel/errno.h>
#include <kernel/fs/name_ops.h>
#include <kernel/fs/namei.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/writeback.h>
#include <lib/err.h>
#include <lib/string.h>

#include "shmem_internal.h"

namespace kernel {

namespace {

void *
shmem_follow_long_symlink(dentry *d, path_walk_state *walk)
{
	page *pg = nullptr;
	inode *node = d->inode;
	int err = shmem_page_get(node, 0, &pg, SHMEM_GET_READ, mapping_gfp_mask(node->mapping),
				 nullptr);
	if (!err && !pg)
		err = -EIO;	// the body was written at creation; a hole means it is lost
	if (err) {
		walk->saved_links[walk->depth] = ERR_PTR(err);
		return nullptr;
	}
	unlock_page(pg);
	walk->saved_links[walk->depth] = page_address(pg);
	return pg;
}

void
shmem_put_long_symlink(dentry *, path_walk_state *, void *cookie)
{
	if (cookie)
		put_page(static_cast<page *>(cookie));
}

} // namespace

const inode_operations shmem_long_symlink_operations = {
	.follow_link = shmem_follow_long_symlink,
	.readlink = generic_readlink,
	.put_link = shmem_put_long_symlink,
};

int
shmem_long_symlink_write(inode *node, const char *target, size_t len)
{
	node->mapping->a_ops = &shmem_mapping_operations;
	node->mapping->flags = GFP_HIGHUSER_MOVABLE;
	node->iops = &shmem_long_symlink_operations;
	page *pg = nullptr;
	int err = shmem_page_get(node, 0, &pg, SHMEM_GET_WRITE, mapping_gfp_mask(node->mapping),
				 nullptr);
	if (err)
		return err;
	char *base = static_cast<char *>(page_address(pg));
	memcpy(base, target, len);
	memset(base + len, 0, SHMEM_PAGE_SIZE - len);
	page_flag_set(pg, PG_uptodate);
	(void)set_page_dirty(pg);
	unlock_page(pg);
	put_page(pg);
	return 0;
}

} // namespace kernel
