// The write buffer of flash that writes whole pages (NAND, DataFlash, NOR that cannot
// program single bits): node bytes collect in one page that is written when full, padded
// when a block changes or on sync. NAND keeps its cleanmarker out of band. Unbuffered flash
// (the board's bit-programmable NOR) gets no buffer, and the flushes do nothing on it.
#pragma once

#include <kernel/mtd/mtd.h>
#include <kernel/types.h>

#include "../nodelist/nodelist.h"

namespace kernel {

// Flush modes: the page is exactly full, or its rest is padded (accounted as wasted).
constexpr int JFFS2_NOPAD = 0;
constexpr int JFFS2_PAD = 1;

// The out-of-band cleanmarker: magic, cleanmarker type, totlen 8.
struct jffs2_oob_cleanmarker {
	u16 magic;
	u16 nodetype;
	u32 totlen;
};
static_assert(sizeof(jffs2_oob_cleanmarker) == 8, "the on-flash OOB marker");

// One inode with bytes in the write buffer.
struct jffs2_inodirty {
	u32 ino;
	jffs2_inodirty *next;
};

inline bool
jffs2_is_writebuffered(const jffs2_mount_state *c)
{
	return c->wbuf != nullptr;
}

inline bool
jffs2_wbuf_dirty(const jffs2_mount_state *c)
{
	return c->wbuf && c->wbuf_len;
}

// NAND whose set-up found out-of-band room: its cleanmarker lives there.
inline bool
jffs2_cleanmarker_oob(const jffs2_mount_state *c)
{
	return c->mtd->type == MTD_NANDFLASH && c->oobavail;
}

// The set-up by device type at mount (sizes, cleanmarker size, the buffer) and its release.
[[nodiscard]] int jffs2_flash_setup(jffs2_mount_state *c);
void jffs2_flash_cleanup(jffs2_mount_state *c);

// The delayed flush work: writes a buffer holding inodes' bytes unless mounted read-only.
void jffs2_wbuf_delayed_flush(work_struct *work);
// Writes the buffer out; alloc_sem and wbuf_sem held.
[[nodiscard]] int jffs2_flush_wbuf(jffs2_mount_state *c, int pad);
// After a failed page write: moves the buffer's live nodes to a fresh block.
void jffs2_wbuf_recover(jffs2_mount_state *c);
// Files a block that failed a write on the bad-used list (or, empty, for erasing);
// erase_completion_lock held.
void jffs2_block_refile(jffs2_mount_state *c, jffs2_block *jeb, bool allow_empty);

// NAND out-of-band operations. The tests return 0 (as expected), 1 (not) or an error.
[[nodiscard]] int jffs2_oob_empty_test(jffs2_mount_state *c, jffs2_block *jeb, int mode);
[[nodiscard]] int jffs2_oob_cleanmarker_test(jffs2_mount_state *c, jffs2_block *jeb);
[[nodiscard]] int jffs2_oob_cleanmarker_write(jffs2_mount_state *c, jffs2_block *jeb);
// Counts an erase failure: 0 to try the block again, 1 once marked bad, or an error.
[[nodiscard]] int jffs2_bad_block_count(jffs2_mount_state *c, jffs2_block *jeb,
					u32 bad_offset);
// The block scan on NAND: bad blocks and the out-of-band cleanmarker decide empty blocks.
[[nodiscard]] int jffs2_nand_scan_eraseblock(jffs2_mount_state *c, jffs2_block *jeb, u8 *buf,
					     u32 buf_size, jffs2_summary *s);

} // namespace kernel
