// Symbolic links whose body lives in page 0 of the link's page cache, NUL-terminated.
#pragma once

#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>

namespace kernel {

struct dentry;
struct inode;
struct inode_operations;
struct path_walk_state;

// follow_link = page_follow_link_light, readlink = generic_readlink, put_link =
// page_put_link.
extern const inode_operations page_symlink_inode_operations;

// Writes the body (len counts the NUL) into the inode's page cache: 0 or an error.
[[nodiscard]] int page_symlink(inode *node, const char *target, int len);
[[nodiscard]] int __page_symlink(inode *node, const char *target, int len, int nofs);
// The body as the walk's link; the page is the cookie (an error pointer on failure).
[[nodiscard]] void *page_follow_link_light(dentry *d, path_walk_state *walk);
void page_put_link(dentry *d, path_walk_state *walk, void *cookie);
[[nodiscard]] int page_readlink(dentry *d, char *user_buffer, int length);

} // namespace kernel
