// For stacked file systems: keeping an upper inode's attributes equal to the lower one's.
#pragma once

namespace kernel {

struct inode;

// Size and block count.
void fsstack_copy_inode_size(inode *upper, const inode *lower);
// Mode, owner, group, device number, the three times, block-size bits, inode flags and the
// link count.
void fsstack_copy_attr_all(inode *upper, const inode *lower);

} // namespace kernel
