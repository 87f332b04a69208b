// Extended attributes of jffs2: datums (a name and value, shared) and references (one datum
// attached to one inode), each a node on flash, kept under the mount's xattr_sem.
#pragma once

#include <kernel/types.h>

#include "nodelist.h"

namespace kernel {

struct xattr_handler;

// The mount's xattr state: set up before the scan, built after it, cleared at unmount or a
// failed mount.
void jffs2_init_xattr_subsystem(jffs2_mount_state *c);
[[nodiscard]] int jffs2_build_xattr_subsystem(jffs2_mount_state *c);
void jffs2_clear_xattr_subsystem(jffs2_mount_state *c);

// An inode going away: with link count 0 its references are deleted on flash; when its
// cache is freed they are dropped from memory.
void jffs2_xattr_delete_inode(jffs2_mount_state *c, jffs2_inode_cache *ic);
void jffs2_xattr_free_inode(jffs2_mount_state *c, jffs2_inode_cache *ic);

// For the garbage collector: rewrite the owner of ref elsewhere (or just obsolete ref); and
// check the datums not yet checked (1 when none remains).
[[nodiscard]] int jffs2_garbage_collect_xattr_datum(jffs2_mount_state *c,
						    jffs2_xattr_datum *xd, jffs2_node_ref *ref);
[[nodiscard]] int jffs2_garbage_collect_xattr_ref(jffs2_mount_state *c, jffs2_xattr_ref *xr,
						  jffs2_node_ref *ref);
[[nodiscard]] int jffs2_xattr_verify_unchecked(jffs2_mount_state *c);
// An owner whose last node went with an erased block.
void jffs2_release_xattr_datum(jffs2_mount_state *c, jffs2_xattr_datum *xd);
void jffs2_release_xattr_ref(jffs2_mount_state *c, jffs2_xattr_ref *xr);

// The handlers a jffs2 superblock lists: "user.", "trusted." and "security.".
extern const xattr_handler *const jffs2_xattr_handlers[];

} // namespace kernel
