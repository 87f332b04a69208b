// The node writers every change goes through: the start of a new inode, one inode node, one
// directory-entry node, a run of file data cut at page boundaries, and the three entry
// changes the directory operations build on. Each writer works inside a space reservation
// (alloc_sem held) and takes the inode's sem after reserving, never before.
#pragma once

#include <kernel/types.h>

#include "nodelist/nodelist.h"

namespace kernel {

// jffs2_pad (jffs2_fs.h) gives the flash space a node of n bytes occupies.

// Gives f a new inode number and inode cache (link count 1) and fills ri's header and mode.
[[nodiscard]] int jffs2_new_ino_setup(jffs2_mount_state *c, jffs2_inode_state *f, u32 mode,
				      jffs2_raw_inode *ri);
// One inode node with datalen bytes of data (data may be null); f->sem held. Returns the
// live node or an error pointer. alloc_mode is one of ALLOC_NORMAL .. ALLOC_NORETRY.
jffs2_full_dnode *jffs2_write_dnode(jffs2_mount_state *c, jffs2_inode_state *f,
				    jffs2_raw_inode *ri, const u8 *data, u32 datalen,
				    int alloc_mode);
// Fills a directory-entry record of dir_f naming ino (0: a deletion) with the directory's
// next version and both CRCs; dir_f->sem held.
void jffs2_dirent_record_fill(jffs2_raw_dirent *rd, jffs2_inode_state *dir_f, u32 ino,
			      u32 mctime, u8 type, const u8 *name, u32 namelen);
// One directory-entry node naming namelen bytes; the directory's sem held.
jffs2_dirent_entry *jffs2_write_dirent(jffs2_mount_state *c, jffs2_inode_state *f,
				       jffs2_raw_dirent *rd, const u8 *name, u32 namelen,
				       int alloc_mode);
// Writes len bytes at offset; f->sem not held. *retlen holds the bytes written whatever
// the result.
[[nodiscard]] int jffs2_write_inode_range(jffs2_mount_state *c, jffs2_inode_state *f,
					  jffs2_raw_inode *ri, const u8 *buf, u32 offset,
					  u32 writelen, u32 *retlen);
// The new inode's first node and its name in dir_f.
[[nodiscard]] int jffs2_create_entry(jffs2_mount_state *c, jffs2_inode_state *dir_f,
				     jffs2_inode_state *f, jffs2_raw_inode *ri, const u8 *name,
				     u32 namelen);
// Writes a deletion entry; dead_f (may be null) loses a link.
[[nodiscard]] int jffs2_unlink_entry(jffs2_mount_state *c, jffs2_inode_state *dir_f,
				     const u8 *name, u32 namelen, jffs2_inode_state *dead_f,
				     u32 time);
// Writes an entry naming an existing inode.
[[nodiscard]] int jffs2_link_entry(jffs2_mount_state *c, jffs2_inode_state *dir_f, u32 ino,
				   u8 type, const u8 *name, u32 namelen, u32 time);

} // namespace kernel
