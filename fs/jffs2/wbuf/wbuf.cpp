// Flash input and output. The board's NOR flash programs single bits, so it gets no write
// buffer: every node goes straight to the device, after the summary collector of nextblock
// has seen it, and every read comes straight from it. Flash that writes whole pages gets a
// buffer of one page (wbuf.h): nodes collect in it, whole pages of a long node go straight
// to the device, and reads see what is still buffered.
#include <kernel/errno.h>
#include <kernel/fs/super.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/printk/printk.h>
#include <kernel/time/time.h>
#include <lib/err.h>
#include <lib/string.h>

#include "../debug.h"
#include "../jffs2_internal.h"
#include "../scan/summary.h"
#include "wbuf.h"

namespace kernel {

namespace {

// The pending list after an allocation failure: every inode counts as pending.
jffs2_inodirty inodirty_all;

u32
page_start(const jffs2_mount_state *c, u32 ofs)
{
	return ofs - ofs % c->wbuf_pagesize;
}

u32
sector_start(const jffs2_mount_state *c, u32 ofs)
{
	return ofs - ofs % c->sector_size;
}

bool
wbuf_pending_for_ino(const jffs2_mount_state *c, u32 ino)
{
	const jffs2_inodirty *it = c->wbuf_inodes;
	if (it == &inodirty_all || (it && !ino))
		return true;
	for (; it; it = it->next)
		if (it->ino == ino)
			return true;
	return false;
}

void
wbuf_inodes_clear(jffs2_mount_state *c)
{
	jffs2_inodirty *it = c->wbuf_inodes;
	c->wbuf_inodes = nullptr;
	if (it == &inodirty_all)
		return;
	while (it) {
		jffs2_inodirty *next = it->next;
		kfree(it);
		it = next;
	}
}

bool
mounted_read_only(const jffs2_mount_state *c)
{
	return c->sb && (c->sb->flags & SB_RDONLY);
}

void
wbuf_dirties_inode(jffs2_mount_state *c, u32 ino)
{
	if (!mounted_read_only(c))
		(void)queue_delayed_work(system_long_wq, &c->wbuf_dwork,
					 msecs_to_jiffies(unsigned(dirty_writeback_interval) * 10));
	if (c->wbuf_inodes == &inodirty_all || wbuf_pending_for_ino(c, ino))
		return;
	auto *entry = static_cast<jffs2_inodirty *>(kmalloc(sizeof(jffs2_inodirty), GFP_KERNEL));
	if (!entry) {
		wbuf_inodes_clear(c);
		c->wbuf_inodes = &inodirty_all;
		return;
	}
	entry->ino = ino;
	entry->next = c->wbuf_inodes;
	c->wbuf_inodes = entry;
}

// Blocks that went wholly dirty while the buffer held nodes may be erased now.
// erase_completion_lock held.
void
wbuf_blocks_refile(jffs2_mount_state *c)
{
	for (unsigned long n = 0; !list_empty(&c->erasable_pending_wbuf_list); n++) {
		jffs2_block *jeb = list_first_entry(&c->erasable_pending_wbuf_list, jffs2_block,
						    list);
		list_del(&jeb->list);
		jffs2_emptied_block_file(c, jeb, n);
	}
}

// Rounds the buffer up to a word and zero-fills the rest of the page, with a padding node
// where one fits.
void
wbuf_pad(jffs2_mount_state *c)
{
	c->wbuf_len = jffs2_pad(c->wbuf_len);
	memset(c->wbuf + c->wbuf_len, 0, c->wbuf_pagesize - c->wbuf_len);
	if (c->wbuf_len + sizeof(jffs2_node_header) >= c->wbuf_pagesize)
		return;
	jffs2_node_header padding;
	jffs2_header_fill(&padding, JFFS2_NODETYPE_PADDING, c->wbuf_pagesize - c->wbuf_len);
	memcpy(c->wbuf + c->wbuf_len, &padding, sizeof padding);
}

int
wbuf_page_write(jffs2_mount_state *c)
{
	size_t retlen = 0;
	int ret = mtd_write(c->mtd, c->wbuf_ofs, c->wbuf_pagesize, &retlen, c->wbuf);
	if (ret) {
		printk(KERN_WARNING "jffs2: jffs2_flush_wbuf(): Write failed with %d\n", ret);
		return ret;
	}
	if (retlen != c->wbuf_pagesize) {
		printk(KERN_WARNING "jffs2: jffs2_flush_wbuf(): Write was short: %zd instead of "
				    "%d\n",
		       ssize_t(retlen), int(c->wbuf_pagesize));
		return -EIO;
	}
	return 0;
}

// The padding written with the page is an obsolete node, its space wasted.
void
wbuf_padding_account(jffs2_mount_state *c, jffs2_block *jeb)
{
	u32 waste = c->wbuf_pagesize - c->wbuf_len;
	if (jeb->free_size < waste) {
		printk(KERN_CRIT "jffs2: jffs2_flush_wbuf(): Accounting error. wbuf at 0x%08x has "
				 "0x%03x bytes, 0x%03x left.\n",
		       c->wbuf_ofs, c->wbuf_len, waste);
		printk(KERN_CRIT "jffs2: jffs2_flush_wbuf(): But free_size for block at 0x%08x is "
				 "only 0x%08x\n",
		       jeb->offset, jeb->free_size);
		jffs2_bug();
	}
	jffs2_link_wasted(c, jeb, c->wbuf_ofs + c->wbuf_len, waste);
}

// Copies what fits into the buffer; nothing when the buffer is empty and a whole page or
// more is offered, since whole pages go straight to the device.
size_t
wbuf_fill(jffs2_mount_state *c, const u8 *buf, size_t len)
{
	if (len && !c->wbuf_len && len >= c->wbuf_pagesize)
		return 0;
	size_t room = c->wbuf_pagesize - c->wbuf_len;
	if (len > room)
		len = room;
	memcpy(c->wbuf + c->wbuf_len, buf, len);
	c->wbuf_len += u32(len);
	return len;
}

int
wbuf_fill_and_flush(jffs2_mount_state *c, const u8 *buf, size_t len, size_t *done)
{
	*done = wbuf_fill(c, buf, len);
	if (c->wbuf_len != c->wbuf_pagesize)
		return 0;
	return jffs2_flush_wbuf(c, JFFS2_NOPAD);
}

// Places the buffer at the page of to; a buffer of another erase block is flushed first.
int
wbuf_place(jffs2_mount_state *c, u32 to)
{
	if (c->wbuf_ofs == ~0u) {
		c->wbuf_ofs = page_start(c, to);
		c->wbuf_len = to % c->wbuf_pagesize;
		memset(c->wbuf, 0xff, c->wbuf_pagesize);
	}
	if (sector_start(c, to) != sector_start(c, c->wbuf_ofs)) {
		if (c->wbuf_len) {
			int ret = jffs2_flush_wbuf(c, JFFS2_PAD);
			if (ret)
				return ret;
		}
		c->wbuf_ofs = page_start(c, to);
		c->wbuf_len = to % c->wbuf_pagesize;
	}
	if (to != jffs2_pad(c->wbuf_ofs + c->wbuf_len)) {
		printk(KERN_CRIT "jffs2: %s(): Non-contiguous write to %08lx\n", "jffs2_flash_writev",
		       static_cast<unsigned long>(to));
		if (c->wbuf_len)
			printk(KERN_CRIT "jffs2: wbuf was previously %08x-%08x\n", c->wbuf_ofs,
			       c->wbuf_ofs + c->wbuf_len);
		jffs2_bug();
	}
	if (c->wbuf_len == to % c->wbuf_pagesize)
		return 0;
	// The alignment padding reached the page end: the page is complete.
	c->wbuf_len = to % c->wbuf_pagesize;
	if (c->wbuf_len)
		return 0;
	c->wbuf_len = c->wbuf_pagesize;
	return jffs2_flush_wbuf(c, JFFS2_NOPAD);
}

enum class vec_result { done, flush_failed, direct_failed };

// One vector: its head into the buffer, its whole pages straight to the device, its tail
// into the buffer. *to advances past what was taken.
vec_result
wbuf_write_vec(jffs2_mount_state *c, const mtd_vec *vec, u32 *to, int *err)
{
	auto *v = static_cast<const u8 *>(vec->base);
	size_t left = vec->len;
	size_t done;
	if ((*err = wbuf_fill_and_flush(c, v, left, &done)))
		return vec_result::flush_failed;
	v += done;
	left -= done;
	*to += u32(done);
	if (left >= c->wbuf_pagesize) {
		size_t pages = left - left % c->wbuf_pagesize;
		size_t retlen = 0;
		*err = mtd_write(c->mtd, *to, pages, &retlen, v);
		if (*err || retlen != pages) {
			if (!*err)
				*err = -EIO;
			return vec_result::direct_failed;
		}
		v += pages;
		left -= pages;
		*to += u32(pages);
		c->wbuf_ofs = *to;
	}
	if ((*err = wbuf_fill_and_flush(c, v, left, &done)))
		return vec_result::flush_failed;
	*to += u32(done);
	return vec_result::done;
}

int
buffered_writev(jffs2_mount_state *c, const mtd_vec *vecs, unsigned long count, u32 to,
		size_t *retlen, u32 ino)
{
	mutex_guard guard(&c->wbuf_sem);
	*retlen = 0;
	int ret = wbuf_place(c, to);
	u32 at = to;
	for (unsigned long i = 0; !ret && i < count; i++) {
		vec_result r = wbuf_write_vec(c, &vecs[i], &at, &ret);
		if (r == vec_result::direct_failed) {
			spin_lock(&c->erase_completion_lock);
			jffs2_block_refile(c, jffs2_block_of(c, at), true);
			spin_unlock(&c->erase_completion_lock);
		}
	}
	if (ret)
		return ret;
	*retlen = at - to;
	ret = jffs2_sum_add_kvec(c, vecs, count, to);
	if (!ret && c->wbuf_len && ino)
		wbuf_dirties_inode(c, ino);
	return ret;
}

int
buffered_read(jffs2_mount_state *c, u32 ofs, size_t len, size_t *retlen, u8 *buf)
{
	mutex_lock(&c->wbuf_sem);
	int ret = mtd_read(c->mtd, ofs, len, retlen, buf);
	// Bad data is found by the node CRCs; the rest of the read is still useful.
	if ((ret == -EBADMSG || ret == -EUCLEAN) && *retlen == len) {
		if (ret == -EBADMSG)
			printk(KERN_WARNING "jffs2: mtd->read(0x%zx bytes from 0x%llx) returned ECC "
					    "error\n",
			       len, static_cast<unsigned long long>(ofs));
		ret = 0;
	}
	// The buffered bytes are newer than the flash under them.
	if (c->wbuf_len && sector_start(c, ofs) == sector_start(c, c->wbuf_ofs)) {
		size_t in_buf = 0, in_read = 0, n = 0;
		if (ofs >= c->wbuf_ofs) {
			in_buf = ofs - c->wbuf_ofs;
			if (in_buf < c->wbuf_len)
				n = c->wbuf_len - in_buf;
		} else {
			in_read = c->wbuf_ofs - ofs;
			if (in_read < len)
				n = c->wbuf_len;
		}
		if (n > len - in_read)
			n = len - in_read;
		memcpy(buf + in_read, c->wbuf + in_buf, n);
	}
	mutex_unlock(&c->wbuf_sem);
	return ret;
}

// Flushes with padding, once more when the recovery left nodes in the buffer.
int
pad_flush_retried(jffs2_mount_state *c)
{
	mutex_lock(&c->wbuf_sem);
	int ret = jffs2_flush_wbuf(c, JFFS2_PAD);
	if (ret)
		ret = jffs2_flush_wbuf(c, JFFS2_PAD);
	mutex_unlock(&c->wbuf_sem);
	return ret;
}

} // namespace

int
jffs2_flash_read(jffs2_mount_state *c, u32 offset, size_t len, size_t *retlen, u8 *buf)
{
	if (!jffs2_is_writebuffered(c))
		return mtd_read(c->mtd, offset, len, retlen, buf);
	return buffered_read(c, offset, len, retlen, buf);
}

int
jffs2_mtd_writev_sum(jffs2_mount_state *c, const mtd_vec *vecs, unsigned long count, u32 to,
		     size_t *retlen)
{
	if (jffs2_is_writebuffered(c))
		return mtd_writev(c->mtd, vecs, count, to, retlen);
	// A node the summary cannot describe must not reach the flash.
	int ret = jffs2_sum_add_kvec(c, vecs, count, to);
	if (ret)
		return ret;
	return mtd_writev(c->mtd, vecs, count, to, retlen);
}

int
jffs2_mtd_write_sum(jffs2_mount_state *c, u32 offset, size_t len, size_t *retlen,
		    const u8 *buf)
{
	int ret = mtd_write(c->mtd, offset, len, retlen, buf);
	mtd_vec vec = {buf, len};
	int sum = jffs2_sum_add_kvec(c, &vec, 1, offset);
	return sum ? sum : ret;
}

int
jffs2_flash_writev(jffs2_mount_state *c, const mtd_vec *vecs, unsigned long count, u32 to,
		   size_t *retlen, u32 ino)
{
	if (!jffs2_is_writebuffered(c))
		return jffs2_mtd_writev_sum(c, vecs, count, to, retlen);
	return buffered_writev(c, vecs, count, to, retlen, ino);
}

int
jffs2_flash_write(jffs2_mount_state *c, u32 offset, size_t len, size_t *retlen, const u8 *buf)
{
	if (!jffs2_is_writebuffered(c))
		return jffs2_mtd_write_sum(c, offset, len, retlen, buf);
	mtd_vec vec = {buf, len};
	return jffs2_flash_writev(c, &vec, 1, offset, retlen, 0);
}

int
jffs2_flush_wbuf(jffs2_mount_state *c, int pad)
{
	if (!jffs2_is_writebuffered(c))
		return 0;
	if (!mutex_is_locked(&c->alloc_sem)) {
		printk(KERN_CRIT "jffs2: jffs2_flush_wbuf() called with alloc_sem not locked!\n");
		jffs2_bug();
	}
	if (!c->wbuf_len) {
		// Nothing is buffered (a recovery may have written whole pages itself): blocks
		// waiting for the buffer have nothing left to wait for.
		spin_lock(&c->erase_completion_lock);
		wbuf_blocks_refile(c);
		spin_unlock(&c->erase_completion_lock);
		return 0;
	}
	jffs2_block *jeb = jffs2_block_of(c, c->wbuf_ofs);
	u32 outstanding = c->nextblock ? c->nextblock->allocated_refs : 0;
	if (jffs2_node_refs_reserve(c, jeb, outstanding + 1))
		return -ENOMEM;
	if (pad)
		wbuf_pad(c);
	int ret = wbuf_page_write(c);
	if (ret) {
		jffs2_wbuf_recover(c);
		return ret;
	}
	spin_lock(&c->erase_completion_lock);
	if (pad)
		wbuf_padding_account(c, jeb);
	wbuf_blocks_refile(c);
	wbuf_inodes_clear(c);
	spin_unlock(&c->erase_completion_lock);
	memset(c->wbuf, 0xff, c->wbuf_pagesize);
	c->wbuf_ofs += c->wbuf_pagesize;
	c->wbuf_len = 0;
	return 0;
}

int
jffs2_wbuf_pad_flush(jffs2_mount_state *c)
{
	if (!jffs2_is_writebuffered(c))
		return 0;
	return pad_flush_retried(c);
}

int
jffs2_wbuf_flush_ino(jffs2_mount_state *c, u32 ino)
{
	if (!jffs2_is_writebuffered(c))
		return 0;
	mutex_lock(&c->alloc_sem);
	if (!wbuf_pending_for_ino(c, ino)) {
		mutex_unlock(&c->alloc_sem);
		return 0;
	}
	u32 old_ofs = c->wbuf_ofs;
	u32 old_len = c->wbuf_len;
	int ret = 0;
	if (c->unchecked_size) {
		// The collector cannot run before the CRC check is done: pad instead.
		ret = pad_flush_retried(c);
	} else {
		// Collecting pushes the page out with useful nodes rather than padding.
		while (old_len && old_ofs == c->wbuf_ofs) {
			mutex_unlock(&c->alloc_sem);
			ret = jffs2_garbage_collect_pass(c);
			mutex_lock(&c->alloc_sem);
			if (ret) {
				ret = pad_flush_retried(c);
				break;
			}
		}
	}
	mutex_unlock(&c->alloc_sem);
	return ret;
}

void
jffs2_flash_cleanup(jffs2_mount_state *c)
{
	if (!jffs2_is_writebuffered(c))
		return;
	cancel_delayed_work_sync(&c->wbuf_dwork);
	wbuf_inodes_clear(c);
	kfree(c->wbuf);
	c->wbuf = nullptr;
	kfree(c->oobbuf);
	c->oobbuf = nullptr;
	c->wbuf_pagesize = 0;
	c->wbuf_len = 0;
}

void
jffs2_wbuf_delayed_flush(work_struct *work)
{
	auto *c = container_of(work, jffs2_mount_state, wbuf_dwork.work);
	if (!mounted_read_only(c))
		(void)jffs2_wbuf_flush_ino(c, 0);
}

namespace {

bool
block_accounting_holds(jffs2_mount_state *c, jffs2_block *jeb)
{
	u32 sum = jeb->free_size + jeb->dirty_size + jeb->used_size + jeb->wasted_size +
		  jeb->unchecked_size;
	if (sum == c->sector_size)
		return true;
	int pid = jffs2_current_pid();
	const char *fn = "__jffs2_dbg_acct_sanity_check_nolock";
	printk(KERN_ERR "jffs2: error: (%d) %s: eeep, space accounting for block at 0x%08x is "
			"screwed.\n",
	       pid, fn, jeb->offset);
	printk(KERN_ERR "jffs2: error: (%d) %s: free %#08x + dirty %#08x + used %#08x + wasted "
			"%#08x + unchecked %#08x != total %#08x.\n",
	       pid, fn, jeb->free_size, jeb->dirty_size, jeb->used_size, jeb->wasted_size,
	       jeb->unchecked_size, c->sector_size);
	return false;
}

bool
mount_accounting_holds(jffs2_mount_state *c)
{
	u32 sum = c->free_size + c->dirty_size + c->used_size + c->erasing_size + c->bad_size +
		  c->wasted_size + c->unchecked_size;
	if (sum == c->flash_size)
		return true;
	int pid = jffs2_current_pid();
	const char *fn = "__jffs2_dbg_acct_sanity_check_nolock";
	printk(KERN_ERR "jffs2: error: (%d) %s: eeep, space accounting superblock info is "
			"screwed.\n",
	       pid, fn);
	printk(KERN_ERR "jffs2: error: (%d) %s: free %#08x + dirty %#08x + used %#08x + erasing "
			"%#08x + bad %#08x + wasted %#08x + unchecked %#08x != total %#08x.\n",
	       pid, fn, c->free_size, c->dirty_size, c->used_size, c->erasing_size, c->bad_size,
	       c->wasted_size, c->unchecked_size, c->flash_size);
	return false;
}

} // namespace

void
__jffs2_dbg_acct_sanity_check_nolock(jffs2_mount_state *c, jffs2_block *jeb)
{
	if ((jeb && !block_accounting_holds(c, jeb)) || !mount_accounting_holds(c))
		jffs2_bug();
}

void
__jffs2_dbg_acct_sanity_check(jffs2_mount_state *c, jffs2_block *jeb)
{
	spin_lock(&c->erase_completion_lock);
	__jffs2_dbg_acct_sanity_check_nolock(c, jeb);
	spin_unlock(&c->erase_completion_lock);
}

} // namespace kernel
