// Symbolic-link targets: stored in the inode table right after the link's inode, read into
// the link's page cache page by page; the VFS follows links from page 0.
#include <asm/mm/cacheflush.h>
#include <kernel/mm/page.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>

#include "squashfs.h"

namespace kernel {

namespace {

void
symlink_read_error(inode *node)
{
	squashfs_inode_ext *ext = squashfs_i(node);
	printk(KERN_ERR "SQUASHFS error: Unable to read symlink [%llx:%x]\n",
	       (unsigned long long)ext->start, unsigned(ext->offset));
}

// Copies this page's part of the target: false after a read error.
bool
symlink_page_fill(inode *node, page *pg, char *pageaddr)
{
	superblock *sb = node->sb;
	squashfs_sb_info *msblk = squashfs_sb(sb);
	squashfs_inode_ext *ext = squashfs_i(node);
	s64 index = s64(pg->index) << SQUASHFS_PAGE_SHIFT;
	u64 block = ext->start;
	int offset = ext->offset;
	int length = int(node->size - index < SQUASHFS_PAGE_SIZE ? node->size - index : SQUASHFS_PAGE_SIZE);

	if (length <= 0) {
		memset(pageaddr, 0, SQUASHFS_PAGE_SIZE);
		return true;
	}
	if (index && squashfs_meta_read(sb, nullptr, &block, &offset, int(index)) < 0) {
		symlink_read_error(node);
		return false;
	}
	for (int bytes = 0, copied; bytes < length; offset = 0, bytes += copied) {
		squashfs_cache_slot *slot = squashfs_cache_lookup(sb, msblk->block_cache, block, 0);
		if (slot->error) {
			symlink_read_error(node);
			squashfs_cache_release(slot);
			return false;
		}
		copied = squashfs_cache_copy_out(pageaddr + bytes, slot, offset, length - bytes);
		if (copied == length - bytes)
			memset(pageaddr + length, 0, SQUASHFS_PAGE_SIZE - size_t(length));
		else
			block = slot->next_index;
		squashfs_cache_release(slot);
	}
	return true;
}

} // namespace

int
squashfs_link_readpage(file *, page *pg)
{
	inode *node = static_cast<address_space *>(pg->mapping)->host;
	if (symlink_page_fill(node, pg, static_cast<char *>(page_address(pg)))) {
		flush_dcache_page(pg);
		page_flag_set(pg, PG_uptodate);
	} else {
		page_flag_set(pg, PG_error);
	}
	unlock_page(pg);
	return 0;
}

const mapping_operations squashfs_symlink_aops = {
	.readpage = squashfs_link_readpage,
};

} // namespace kernel
