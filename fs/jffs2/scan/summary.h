// Erase-block summaries: while nodes are written into nextblock a short record of each is
// collected; when the block is closed the records are written as one summary node filling
// the rest of the block, so the next mount rebuilds the block's refs from it alone.
#pragma once

#include <kernel/mtd/mtd.h>
#include <kernel/types.h>

#include "../nodelist/nodelist.h"

namespace kernel {

// A collected record: the on-flash record follows the link.
struct jffs2_sum_record {
	jffs2_sum_record *next;
	u8 data[];
};

// The collected size that means "this block gets no summary".
constexpr u32 JFFS2_SUMMARY_DISABLED = 0xffffffff;

// One per mount (with the write buffer) and one of the scan's own (buffer null).
struct jffs2_summary {
	u32 sum_size;
	u32 sum_num;
	u32 sum_padded;
	jffs2_sum_record *sum_list_head;
	jffs2_sum_record *sum_list_tail;
	u8 *sum_buf;
};

// Collection state of the mount and its release.
[[nodiscard]] int jffs2_sum_init(jffs2_mount_state *c);
void jffs2_sum_exit(jffs2_mount_state *c);

void jffs2_sum_reset_collected(jffs2_summary *s);
void jffs2_sum_disable_collecting(jffs2_summary *s);
[[nodiscard]] bool jffs2_sum_is_disabled(const jffs2_summary *s);
// The scan's collection becomes the mount's (a block becomes nextblock).
void jffs2_sum_move_collected(jffs2_mount_state *c, jffs2_summary *s);
// The on-flash size of a record by its type, or 0 for a type summaries do not describe.
[[nodiscard]] u32 jffs2_sum_record_size(const void *record);

// Collectors of the mount scan; offset is the node's offset inside its block.
[[nodiscard]] int jffs2_sum_add_inode_mem(jffs2_summary *s, const jffs2_raw_inode *ri, u32 offset);
[[nodiscard]] int jffs2_sum_add_dirent_mem(jffs2_summary *s, const jffs2_raw_dirent *rd,
					   u32 offset);
[[nodiscard]] int jffs2_sum_add_xattr_mem(jffs2_summary *s, const jffs2_xattr_node *rx,
					  u32 offset);
[[nodiscard]] int jffs2_sum_add_xref_mem(jffs2_summary *s, const jffs2_xref_node *rr, u32 offset);
void jffs2_sum_add_padding_mem(jffs2_summary *s, u32 size);

// The writer's collector, for every node written at flash offset to.
[[nodiscard]] int jffs2_sum_add_kvec(jffs2_mount_state *c, const mtd_vec *vecs,
				     unsigned long count, u32 to);

// Writes nextblock's summary; called with erase_completion_lock held, which it drops around
// the flash write.
int jffs2_sum_write_sumnode(jffs2_mount_state *c) REQUIRES(c->erase_completion_lock);

// Rebuilds a block from the summary node at its end (len bytes from the marker's offset to
// the block end): the block state, 0 to scan the block node by node, or a negative error.
[[nodiscard]] int jffs2_sum_scan_sumnode(jffs2_mount_state *c, jffs2_block *jeb,
					 const u8 *summary, u32 len);

// Flash write of the write-buffer code (wbuf.cpp).
int jffs2_flash_writev(jffs2_mount_state *c, const mtd_vec *vecs, unsigned long count, u32 to,
		       size_t *retlen, u32 ino);

} // namespace kernel
