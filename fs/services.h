// Services of subsystems that are not built yet, referenced weakly: each is tested for null
// before the call, and the file-system core goes on without it (no inode writeback, no
// block devices or sockets, no module loader).
#pragma once

#include <kernel/cdev.h>
#include <kernel/pipe_fs.h>
#include <kernel/types.h>

namespace kernel {

struct inode;
struct address_space;
struct file_operations;
struct module;

// Module references: built-in owners (null) need none.
[[gnu::weak]] bool try_module_get(module *mod);
[[gnu::weak]] void module_put(module *mod);

inline bool
fs_module_get(module *mod)
{
	return !mod || !try_module_get || try_module_get(mod);
}

inline void
fs_module_put(module *mod)
{
	if (mod && module_put)
		module_put(mod);
}

// Writeback: waits for a running write-out; writes the inode now (sync 1: and waits).
[[gnu::weak]] void inode_wait_for_writeback(inode *node);
[[gnu::weak]] int write_inode_now(inode *node, int sync);
// Device inodes: the block-device code forgets an evicted node.
[[gnu::weak]] void bd_forget(inode *node);
// Open operations of device nodes, FIFOs and socket nodes.
[[gnu::weak]] extern const file_operations def_blk_fops;
[[gnu::weak]] extern const file_operations bad_sock_fops;

} // namespace kernel
