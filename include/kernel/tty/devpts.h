// devpts: the file system of pseudo-terminal slaves. The kernel mounts its single instance at
// start-up; every "devpts" mount from user space shows that same instance and applies its
// options to it. Each pair opened through /dev/ptmx takes an index here and its slave shows
// as the character-device node named by the index ("0", "1", ...).
//
// Everything here runs in process context and may sleep. Index allocation, release and the
// count are serialised by devpts' own mutex; node creation and removal by the root
// directory's i_mutex. The pseudo-terminal driver is the only caller.
#pragma once

#include <kernel/types.h>
#include <uapi/fs/magic.h>

namespace kernel {

struct inode;

constexpr u16 DEVPTS_DEFAULT_MODE = 0600;
// Indexes are device minors of the slave major: 20 bits.
constexpr int NR_UNIX98_PTY_MAX = 1 << 20;

// The options of the instance: new slave nodes get this owner, group and mode.
struct devpts_mount_options {
	bool uid_set;
	bool gid_set;
	u32 uid;
	u32 gid;
	u16 mode;
	int max;	// indexes are below this; not changeable
};

// The sysctls kernel.pty.max, kernel.pty.reserve and kernel.pty.nr.
extern int pty_limit;
extern int pty_reserve;
extern int pty_count;

// The lowest free index, counted in kernel.pty.nr: the index, -ENOMEM, -ENOSPC at
// kernel.pty.max (or past the max index count), -EIO when the allocator fails otherwise.
[[nodiscard]] int devpts_index_alloc(inode *ptmx_inode);
// Returns the index and lowers the count.
void devpts_index_free(inode *ptmx_inode, int idx);

// Makes the slave node "<index>" for device dev, with private pointer priv: the inode, or
// an error pointer (-ENOMEM). The node's dentry keeps a reference until removal.
[[nodiscard]] inode *devpts_pty_inode_create(inode *ptmx_inode, u32 dev, int idx, void *priv);
// The private pointer of a slave node of devpts, or null (a node elsewhere, or one whose
// name is gone). Not for the /dev/ptmx inode.
[[nodiscard]] void *devpts_pty_priv(inode *pts_inode);
// Removes the slave node; its inode goes with its last reference.
void devpts_pty_inode_remove(inode *pts_inode);

// An active reference on the instance and a reference on the /dev/ptmx inode; put drops
// both, the inode first.
void devpts_sb_get(inode *ptmx_inode);
void devpts_sb_put(inode *ptmx_inode);

} // namespace kernel
