// Services of subsystems that are not built yet, referenced weakly: each is tested for null
// before the call, and the file-system core goes on without it (no page cache, no
// writeback, no device inodes, no module loader requests beyond what exists).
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

// Page cache: every page of the mapping goes; the clean pages of a range go.
[[gnu::weak]] void truncate_inode_pages_final(address_space *mapping);
[[gnu::weak]] unsigned long invalidate_mapping_pages(address_space *mapping,
						      unsigned long start, unsigned long end);
// A new size for the inode and its page cache (pages past the end go).
[[gnu::weak]] void truncate_setsize(inode *node, s64 size);
// Writes a symlink's target (with its NUL) into the inode's page cache: 0 or error.
[[gnu::weak]] int page_symlink(inode *node, const char *target, int len);
// Writeback: waits for a running write-out; writes the inode now (sync 1: and waits).
[[gnu::weak]] void inode_wait_for_writeback(inode *node);
[[gnu::weak]] int write_inode_now(inode *node, int sync);
// Device inodes: the block-device code forgets an evicted node.
[[gnu::weak]] void bd_forget(inode *node);
// Open operations of device nodes, FIFOs and socket nodes.
[[gnu::weak]] extern const file_operations def_blk_fops;
[[gnu::weak]] extern const file_operations bad_sock_fops;

// Access-time updates: without them reading a link's body leaves its access time alone.
struct path;
[[gnu::weak]] void touch_atime(const path *p);
// Modification-time updates of written files: without them the times stay.
struct file;
[[gnu::weak]] int file_update_time(file *f);

} // namespace kernel
