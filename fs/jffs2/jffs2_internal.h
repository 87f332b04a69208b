// The jffs2 engine below the inode layer: space reservation and accounting (nodemgmt.cpp),
// the mount scan (scan.cpp) and build (build.cpp), erasing (erase.cpp) and the flash
// input and output on unbuffered NOR (wbuf.cpp).
#pragma once

#include <kernel/mtd/mtd.h>
#include <kernel/types.h>

#include "nodelist/nodelist.h"

namespace kernel {

// Reservation priorities.
constexpr int ALLOC_NORMAL = 0;
constexpr int ALLOC_DELETION = 1;
constexpr int ALLOC_GC = 2;
constexpr int ALLOC_NORETRY = 3;

// Summary sizes a writer asks for, per node kind; JFFS2_SUMMARY_DISABLED asks for none.
constexpr u32 JFFS2_SUMMARY_INODE_SIZE = sizeof(jffs2_sum_inode);
constexpr u32 JFFS2_SUMMARY_XATTR_SIZE = sizeof(jffs2_sum_xattr);
constexpr u32 JFFS2_SUMMARY_XREF_SIZE = sizeof(jffs2_sum_xref);
constexpr u32
jffs2_summary_dirent_size(u32 name_len)
{
	return sizeof(jffs2_sum_dirent) + name_len;
}

// A block's wasted space counted as dirty again (block and mount).
inline void
jffs2_wasted_to_dirty(jffs2_mount_state *c, jffs2_block *jeb)
{
	jeb->dirty_size += jeb->wasted_size;
	c->dirty_size += jeb->wasted_size;
	c->wasted_size -= jeb->wasted_size;
	jeb->wasted_size = 0;
}

// An obsolete node of len bytes at ofs that no one will collect: its space is wasted, not
// dirty. One ref slot must be reserved.
inline void
jffs2_link_wasted(jffs2_mount_state *c, jffs2_block *jeb, u32 ofs, u32 len)
{
	jffs2_link_node_ref(c, jeb, ofs | REF_OBSOLETE, len, nullptr);
	jeb->dirty_size -= len;
	c->dirty_size -= len;
	jeb->wasted_size += len;
	c->wasted_size += len;
}

// Space reservation; on success alloc_sem is held until jffs2_reservation_complete.
[[nodiscard]] int jffs2_reserve_space(jffs2_mount_state *c, u32 minsize, u32 *len, int prio,
				      u32 sumsize) TRY_ACQUIRE(0, c->alloc_sem);
// For the collector, which holds alloc_sem already and may dig into the reserves.
[[nodiscard]] int jffs2_reserve_space_gc(jffs2_mount_state *c, u32 minsize, u32 *len,
					 u32 sumsize);
// Records a node just written at nextblock's write position; an error pointer when it lies
// elsewhere.
jffs2_node_ref *jffs2_node_ref_add_written(jffs2_mount_state *c, u32 offset_state, u32 len,
					   void *owner);
void jffs2_reservation_complete(jffs2_mount_state *c) RELEASE(c->alloc_sem);
[[nodiscard]] bool jffs2_gc_thread_should_wake(jffs2_mount_state *c);
void jffs2_next_block_close(jffs2_mount_state *c, jffs2_block *jeb);
// Files a block without live nodes for erasing (n varies the one-in-128 that waits on the
// erasable list across a batch); erase_completion_lock held.
void jffs2_emptied_block_file(jffs2_mount_state *c, jffs2_block *jeb, unsigned long n);
// The bytes ordinary writers may still use before they reach the reserved pool; negative
// once they are inside it.
[[nodiscard]] s64 jffs2_reserve_pool_avail(const jffs2_mount_state *c);

// Wakes the collector thread when it has work.
void jffs2_gc_trigger(jffs2_mount_state *c);
// One pass of the garbage collector.
[[nodiscard]] int jffs2_garbage_collect_pass(jffs2_mount_state *c);

// Erasing: runs the erase queue until count blocks were erased and checked (or none waits).
int jffs2_erase_pending_run(jffs2_mount_state *c, int count);
void jffs2_erase_block(jffs2_mount_state *c, jffs2_block *jeb);
void jffs2_block_erase_failed(jffs2_mount_state *c, jffs2_block *jeb, u32 bad_offset);
// Unlinks every ref of ref's owner that lies in jeb from the owner's chain.
void jffs2_remove_node_refs_from_ino_list(jffs2_mount_state *c, jffs2_node_ref *ref,
					  jffs2_block *jeb);

// Flash input and output. Without a write buffer every write goes straight to the device.
[[nodiscard]] int jffs2_flash_read(jffs2_mount_state *c, u32 offset, size_t len,
				   size_t *retlen, u8 *buf);
[[nodiscard]] int jffs2_flash_write(jffs2_mount_state *c, u32 offset, size_t len,
				    size_t *retlen, const u8 *buf);
[[nodiscard]] int jffs2_mtd_writev_sum(jffs2_mount_state *c, const mtd_vec *vecs,
				       unsigned long count, u32 to, size_t *retlen);
[[nodiscard]] int jffs2_mtd_write_sum(jffs2_mount_state *c, u32 offset, size_t len,
				      size_t *retlen, const u8 *buf);
int jffs2_wbuf_pad_flush(jffs2_mount_state *c);
int jffs2_wbuf_flush_ino(jffs2_mount_state *c, u32 ino);
// Space accounting checks; a mismatch halts the kernel.
void __jffs2_dbg_acct_sanity_check_nolock(jffs2_mount_state *c, jffs2_block *jeb);
void __jffs2_dbg_acct_sanity_check(jffs2_mount_state *c, jffs2_block *jeb);

// The mount scan and build.
[[nodiscard]] int jffs2_scan_medium(jffs2_mount_state *c);
[[nodiscard]] int jffs2_scan_eraseblock(jffs2_mount_state *c, jffs2_block *jeb, u8 *buf,
					u32 buf_size, jffs2_summary *s);
[[nodiscard]] int jffs2_build_filesystem(jffs2_mount_state *c);
// The mount step: the block array, the lists, the scan and build, the thresholds. On
// failure everything is freed again and the result is -EIO.
[[nodiscard]] int jffs2_mount_scan_build(jffs2_mount_state *c);
// Frees what the mount step built.
void jffs2_mount_state_release(jffs2_mount_state *c);

} // namespace kernel
