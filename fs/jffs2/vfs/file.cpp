// Regular files: the page cache in front of the fragment tree. Reads fill whole pages from
// the nodes; writes go straight to flash at write end (pages are never dirty), so the page
// cache holds only clean copies. Lock order: alloc_sem, the page lock, then f->sem.
#include <asm/mm/cacheflush.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/attr.h>
#include <kernel/fs/xattr.h>
#include <kernel/mm/page.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/time/timekeeping.h>
#include <lib/err.h>
#include <lib/string.h>

#include "../jffs2_internal.h"
#include "../nodelist/readinode.h"
#include "../ops.h"
#include "../super.h"
#include "../write.h"
#include "../xattr/xattr.h"

namespace kernel {

namespace {

int
jffs2_file_readpage(file *, page *pg)
{
	inode *node = static_cast<address_space *>(pg->mapping)->host;
	jffs2_inode_state *f = jffs2_state_of(node);
	mutex_lock(&f->sem);
	int err = jffs2_page_fill_unlock(node, pg);
	mutex_unlock(&f->sem);
	return err;
}

// The attribute fields of a record for node, stamped now.
void
inode_record_attributes(jffs2_raw_inode *ri, const inode *node)
{
	ri->ino = node->ino;
	ri->mode = node->i_mode;
	ri->uid = u16(node->uid);
	ri->gid = u16(node->gid);
	ri->atime = ri->mtime = ri->ctime = u32(get_seconds());
}

// A write that starts past the end of file: a hole node from the old end up to the page
// the write starts in, so the bytes between read as zeros.
int
hole_write(jffs2_mount_state *c, jffs2_inode_state *f, inode *node, u32 pageofs)
{
	u32 alloclen;
	int err = jffs2_reserve_space(c, sizeof(jffs2_raw_inode), &alloclen, ALLOC_NORMAL,
				      JFFS2_SUMMARY_INODE_SIZE);
	if (err)
		return err;
	mutex_guard guard(&f->sem);
	u32 oldsize = u32(node->size);
	jffs2_raw_inode ri = {};
	jffs2_header_fill(&ri.header, JFFS2_NODETYPE_INODE, sizeof ri);
	inode_record_attributes(&ri, node);
	ri.version = ++f->highest_version;
	ri.isize = oldsize > pageofs ? oldsize : pageofs;
	ri.offset = oldsize;
	ri.dsize = pageofs - oldsize;
	ri.compr = JFFS2_COMPR_ZERO;
	ri.node_crc = jffs2_node_crc(&ri, offsetof(jffs2_raw_inode, data_crc));
	jffs2_full_dnode *fn = jffs2_write_dnode(c, f, &ri, nullptr, 0, ALLOC_NORMAL);
	if (IS_ERR(fn)) {
		jffs2_reservation_complete(c);
		return int(PTR_ERR(fn));
	}
	err = jffs2_fragtree_add_dnode(c, f, fn);
	if (err) {
		// The attribute node stays: without it a file that held no data yet would
		// have no node left on flash.
		jffs2_mark_node_obsolete(c, fn->raw);
		jffs2_free_full_dnode(fn);
	} else if (f->metadata) {
		jffs2_mark_node_obsolete(c, f->metadata->raw);
		jffs2_free_full_dnode(f->metadata);
		f->metadata = nullptr;
	}
	jffs2_reservation_complete(c);
	if (!err)
		node->size = pageofs;
	return err;
}

int
jffs2_file_write_begin(file *, address_space *mapping, s64 pos, unsigned, unsigned flags,
		       page **pagep, void **)
{
	inode *node = mapping->host;
	jffs2_inode_state *f = jffs2_state_of(node);
	jffs2_mount_state *c = jffs2_mount_of(node->sb);
	unsigned long index = static_cast<unsigned long>(u64(pos) >> PAGE_CACHE_SHIFT);
	u32 pageofs = u32(index << PAGE_CACHE_SHIFT);
	// The hole goes first, before the page is locked: its reservation may run the
	// collector, which may need this very page.
	if (pageofs > node->size) {
		int err = hole_write(c, f, node, pageofs);
		if (err)
			return err;
	}
	// Until the page is up to date the collector must not look for it: it would wait
	// for the page lock while holding alloc_sem.
	mutex_lock(&c->alloc_sem);
	page *pg = grab_cache_page_write_begin(mapping, index, flags);
	if (!pg) {
		mutex_unlock(&c->alloc_sem);
		return -ENOMEM;
	}
	int err = 0;
	if (!page_flag_test(pg, PG_uptodate)) {
		mutex_lock(&f->sem);
		err = jffs2_page_fill(f, pg);
		mutex_unlock(&f->sem);
	}
	mutex_unlock(&c->alloc_sem);
	if (err) {
		unlock_page(pg);
		put_page(pg);
		return err;
	}
	*pagep = pg;
	return 0;
}

int
jffs2_file_write_end(file *, address_space *mapping, s64 pos, unsigned, unsigned copied,
		     page *pg, void *)
{
	inode *node = mapping->host;
	jffs2_inode_state *f = jffs2_state_of(node);
	jffs2_mount_state *c = jffs2_mount_of(node->sb);
	// Write begin left it up to date, so the collector never waits for its lock.
	if (!page_flag_test(pg, PG_uptodate))
		jffs2_bug();
	u32 start = u32(pos & (PAGE_CACHE_SIZE - 1));
	u32 end = start + copied;
	// A write reaching the page's end writes the whole page: many small appends then
	// end up as page-sized nodes rather than a trail of tiny ones.
	u32 aligned_start = end == PAGE_CACHE_SIZE ? 0 : start & ~3u;
	// Nodes cut off by a truncation stay on flash and come back at the next mount under
	// a larger size: the bytes between the old end of file and the write (zeros in the
	// page) are written too. Write begin's hole already covers the pages before this one.
	u32 pageofs = u32(pg->index << PAGE_CACHE_SHIFT);
	if (pos > node->size) {
		u32 old_end = node->size > pageofs ? u32(node->size) - pageofs : 0;
		if ((old_end & ~3u) < aligned_start)
			aligned_start = old_end & ~3u;
	}

	jffs2_raw_inode *ri = jffs2_alloc_raw_inode();
	if (!ri) {
		unlock_page(pg);
		put_page(pg);
		return -ENOMEM;
	}
	memset(ri, 0, sizeof *ri);
	inode_record_attributes(ri, node);
	ri->isize = u32(node->size);
	u32 written = 0;
	int err = jffs2_write_inode_range(c, f, ri,
					  static_cast<u8 *>(page_address(pg)) + aligned_start,
					  pageofs + aligned_start,
					  end - aligned_start, &written);
	if (err)
		page_flag_set(pg, PG_error);
	// The bytes before start were rewritten only for alignment.
	u32 lead = start - aligned_start;
	written -= written < lead ? written : lead;
	if (written && pos + written > node->size) {
		node->size = pos + written;
		node->blocks = (u64(node->size) + 511) >> 9;
		node->ctime = node->mtime = {s32(ri->ctime), 0};
	}
	jffs2_free_raw_inode(ri);
	if (start + written < end) {
		// The cache holds more than the flash: read the page again next time.
		page_flag_set(pg, PG_error);
		page_flag_clear(pg, PG_uptodate);
	}
	unlock_page(pg);
	put_page(pg);
	return written ? int(written) : err;
}

} // namespace

int
jffs2_page_fill(jffs2_inode_state *f, page *pg)
{
	if (!page_flag_test(pg, PG_locked))
		jffs2_bug();
	jffs2_mount_state *c = jffs2_mount_of(jffs2_vfs_inode(f)->sb);
	// f->sem, or the collector's alloc_sem, keeps the inode's nodes still.
	if (!mutex_is_locked(&f->sem))
		lock_assert_held(&c->alloc_sem);
	int err = jffs2_inode_range_read(c, f, static_cast<u8 *>(page_address(pg)),
					 u32(pg->index << PAGE_CACHE_SHIFT), PAGE_CACHE_SIZE);
	if (err) {
		page_flag_clear(pg, PG_uptodate);
		page_flag_set(pg, PG_error);
	} else {
		page_flag_set(pg, PG_uptodate);
		page_flag_clear(pg, PG_error);
	}
	flush_dcache_page(pg);
	return err;
}

int
jffs2_page_fill_unlock(void *data, page *pg)
{
	int err = jffs2_page_fill(jffs2_state_of(static_cast<inode *>(data)), pg);
	unlock_page(pg);
	return err;
}

int
jffs2_file_fsync(file *filp, s64 start, s64 end, int)
{
	inode *node = filp->inode;
	int err = filemap_write_and_wait_range(node->mapping, start, end);
	if (err)
		return err;
	mutex_lock(&node->i_mutex);
	(void)jffs2_wbuf_flush_ino(jffs2_mount_of(node->sb), node->ino);
	mutex_unlock(&node->i_mutex);
	return 0;
}

long
jffs2_file_ioctl(file *, unsigned, unsigned long)
{
	return -ENOTTY;
}

const file_operations jffs2_file_operations = {
	.llseek = generic_file_llseek,
	.read_iter = generic_file_read_iter,
	.write_iter = generic_file_write_iter,
	.unlocked_ioctl = jffs2_file_ioctl,
	// Pages are written at write end only, so shared writable mappings are refused.
	.mmap = generic_file_readonly_mmap,
	.open = generic_file_open,
	.fsync = jffs2_file_fsync,
};

const inode_operations jffs2_file_inode_operations = {
	.setattr = jffs2_setattr,
	.setxattr = generic_setxattr,
	.getxattr = generic_getxattr,
	.listxattr = jffs2_xattr_list,
	.removexattr = generic_removexattr,
};

const mapping_operations jffs2_file_address_operations = {
	.readpage = jffs2_file_readpage,
	.write_begin = jffs2_file_write_begin,
	.write_end = jffs2_file_write_end,
};

} // namespace kernel
