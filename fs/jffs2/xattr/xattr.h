// Extended attributes of jffs2: datums (a name and value, shared) and references (one datum
// attached to one inode), each a node on flash, kept under the mount's xattr_sem.
#pragma once

#include <stddef.h>

#include <kernel/types.h>

#include "../nodelist/nodelist.h"

namespace kernel {

struct dentry;
struct inode;
struct xattr_prefix_handler;

// Name-space indexes stored in a datum node; only these two have handlers.
constexpr u16 JFFS2_XPREFIX_USER = 1;
constexpr u16 JFFS2_XPREFIX_TRUSTED = 5;
// Bit 0 of a reference's sequence number: the reference is deleted.
constexpr u32 XREF_DELETE_MARKER = 0x00000001;

// The mount's xattr state: set up before the scan, built after it, cleared at unmount or a
// failed mount.
void jffs2_init_xattr_subsystem(jffs2_mount_state *c);
[[nodiscard]] int jffs2_build_xattr_subsystem(jffs2_mount_state *c);
void jffs2_clear_xattr_subsystem(jffs2_mount_state *c);
// For the scan: the datum of xid, made with version when it is new; an error pointer when
// allocation fails.
jffs2_xattr_datum *jffs2_setup_xattr_datum(jffs2_mount_state *c, u32 xid, u32 version);

// An inode going away: with link count 0 its references are deleted (the collector and
// the erasing of their blocks clear them from flash); when its cache is freed they are
// dropped from memory.
void jffs2_xattr_delete_inode(jffs2_mount_state *c, jffs2_inode_cache *ic);
void jffs2_xattr_free_inode(jffs2_mount_state *c, jffs2_inode_cache *ic);
// Loads the inode's datums and drops duplicate references, once per mount.
[[nodiscard]] int jffs2_inode_xattr_check(jffs2_mount_state *c, jffs2_inode_cache *ic);

// For the garbage collector: rewrite the owner of ref elsewhere (or just obsolete ref); and
// check the datums not yet checked (1 when none remains).
[[nodiscard]] int jffs2_garbage_collect_xattr_datum(jffs2_mount_state *c,
						    jffs2_xattr_datum *xd, jffs2_node_ref *ref);
[[nodiscard]] int jffs2_garbage_collect_xattr_ref(jffs2_mount_state *c, jffs2_xattr_ref *xr,
						  jffs2_node_ref *ref);
[[nodiscard]] int jffs2_xattr_verify_unchecked(jffs2_mount_state *c);
// An owner whose last node went with an erased block; erase_completion_lock held.
void jffs2_release_xattr_datum(jffs2_mount_state *c, jffs2_xattr_datum *xd);
void jffs2_release_xattr_ref(jffs2_mount_state *c, jffs2_xattr_ref *xr);

// The attribute operations of one name space: the value's length, -ERANGE, -ENODATA; and
// set (a null value removes), with XATTR_CREATE / XATTR_REPLACE.
[[nodiscard]] int jffs2_xattr_get(inode *node, u16 xprefix, const char *xname, char *buffer,
				  size_t size);
[[nodiscard]] int do_jffs2_setxattr(inode *node, u16 xprefix, const char *xname,
				    const char *buffer, size_t size, int flags);
// The inode's listxattr operation: every name with its prefix and a NUL.
[[nodiscard]] long jffs2_xattr_list(dentry *d, char *buffer, size_t size);

// The handlers a jffs2 superblock lists, null-ended: "user." and "trusted.".
extern const xattr_prefix_handler *const jffs2_xattr_handlers[];
// The handler of a name-space index, or null.
const xattr_prefix_handler *jffs2_xprefix_to_handler(u16 xprefix);

} // namespace kernel
