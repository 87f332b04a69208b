// What the block-device files share: the global lock of claims and node lists, the page
// cache operations of every device, and reaching a device from its device-node inode.
#pragma once

#include <kernel/block/block_device.h>
#include <kernel/locking/spinlock.h>
#include <kernel/pagecache/address_space.h>
#include <kernel/sched/wait.h>

namespace kernel {

struct inode;

extern spinlock bdev_lock;
// Claimers of a whole disk wait here while another claim on it is in progress.
extern wait_queue_head bdev_claim_wait;
extern const mapping_operations def_blk_aops;

// The device a device-node inode names, with a reference; the node then points at it and
// shares its page cache. Null without memory.
[[nodiscard]] bdev *bdev_of_node(inode *node);

} // namespace kernel
