// What the block translation layer's files share inside drivers/mtd: the device references
// taken from a disk, the disk operations and the request path.
#pragma once

#include <kernel/mtd/blktrans.h>

namespace kernel {

struct block_driver_operations;
struct block_queue;
struct gendisk;

// The device behind a disk with one more reference, or null once it is gone. Sleeps.
[[nodiscard]] mtd_blktrans_dev *blktrans_ref_get(gendisk *disk);
// Drops a reference; the last frees the device with its disk and queue. Sleeps.
void blktrans_ref_put(mtd_blktrans_dev *dev);
// One more reference on a device the caller already holds one on.
void blktrans_ref_hold(mtd_blktrans_dev *dev);

extern const block_driver_operations mtd_blktrans_ops;

// The queue's request function (queue lock held) and the device's worker.
void mtd_blktrans_request(block_queue *queue);
void mtd_blktrans_work(work_struct *work);

} // namespace kernel
