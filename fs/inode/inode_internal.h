// What the inode-cache files share among themselves.
#pragma once

namespace kernel {

struct inode;

// Evicts an inode already marked freeing and off the LRU, then frees it. May sleep.
void inode_evict(inode *node);

} // namespace kernel
