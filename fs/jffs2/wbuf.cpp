// Flash input and output. The board's NOR flash programs single bits, so no write buffer
// is set up: every node goes straight to the device, after the summary collector of
// nextblock has seen it, and every read comes straight from it.
#include <kernel/errno.h>
#include <kernel/printk.h>

#include "debug.h"
#include "jffs2_internal.h"
#include "summary.h"

namespace kernel {

int
jffs2_flash_read(jffs2_mount_state *c, u32 offset, size_t len, size_t *retlen, u8 *buf)
{
	return mtd_read(c->mtd, offset, len, retlen, buf);
}

int
jffs2_mtd_writev_sum(jffs2_mount_state *c, const mtd_vec *vecs, unsigned long count, u32 to,
		     size_t *retlen)
{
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
		   size_t *retlen, u32)
{
	return jffs2_mtd_writev_sum(c, vecs, count, to, retlen);
}

int
jffs2_flash_write(jffs2_mount_state *c, u32 offset, size_t len, size_t *retlen, const u8 *buf)
{
	return jffs2_mtd_write_sum(c, offset, len, retlen, buf);
}

// Nothing is ever held back without a write buffer.
int
jffs2_wbuf_pad_flush(jffs2_mount_state *)
{
	return 0;
}

int
jffs2_wbuf_flush_ino(jffs2_mount_state *, u32)
{
	return 0;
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
