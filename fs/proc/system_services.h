// Services of subsystems that are not built yet and that the system files of /proc would
// print: the block layer's device list and the swap totals. They are referenced weakly and
// tested for null; without them the files show what a system without them has (no block
// devices, no swap).
#pragma once

#include <kernel/seq_file.h>

namespace kernel {

// The block-device lines of /proc/devices for one major-number bucket.
[[gnu::weak]] void blkdev_major_show(seq_file *m, unsigned index);

// Swap totals in pages.
[[gnu::weak]] extern long nr_swap_pages;
[[gnu::weak]] extern long total_swap_pages;

} // namespace kernel
