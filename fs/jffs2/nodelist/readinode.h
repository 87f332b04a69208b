// Reading an inode back from its nodes on flash: the chain walk, the fragment tree and the
// directory-entry list it builds, and reading file data through the decompressors.
#pragma once

#include <kernel/types.h>

#include "nodelist.h"

namespace kernel {

// The caller holds f->sem, which is held again on return whatever the result. On success f
// holds the fragment tree, metadata node, entries and a symbolic link's target, and *latest
// the newest inode record (or faked directory modes).
[[nodiscard]] int jffs2_do_read_inode(jffs2_mount_state *c, jffs2_inode_state *f, u32 ino,
				      jffs2_raw_inode *latest);
[[nodiscard]] int jffs2_do_read_inode_internal(jffs2_mount_state *c, jffs2_inode_state *f,
					       jffs2_raw_inode *latest);
// Reads an inode into a throw-away state to check its data CRCs.
[[nodiscard]] int jffs2_inode_crc_check(jffs2_mount_state *c, jffs2_inode_cache *ic);
// Frees an inode's in-memory state; a deleted inode's nodes become obsolete.
void jffs2_inode_state_clear(jffs2_mount_state *c, jffs2_inode_state *f);

// len bytes from offset ofs inside the node's data.
[[nodiscard]] int jffs2_dnode_read(jffs2_mount_state *c, jffs2_inode_state *f,
				   jffs2_full_dnode *fd, u8 *buf, u32 ofs, u32 len);
// Always fills len bytes: zeros where the file stores nothing.
[[nodiscard]] int jffs2_inode_range_read(jffs2_mount_state *c, jffs2_inode_state *f, u8 *buf,
					 u32 offset, u32 len);

} // namespace kernel
