// What the board's NOR flash start-up and its tests share: the search for the root image,
// the partition rows it rewrites and the boot-loader header update.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct mtd_device;
struct mtd_partition_entry;

// Rows of the board's table, in order.
constexpr int NOR_ROW_KERNEL = 0;	// "vemlo", starting with the boot-loader header
constexpr int NOR_ROW_ROOTFS = 1;
constexpr int NOR_ROW_ENV = 2;
constexpr int NOR_ROWS = 3;

// Finds the squashfs image inside the kernel partition, rewrites rows 0 and 1 of the table,
// and rewrites the header when its data size no longer reaches the image; the header's data
// CRC is taken from window, the flash as the processor sees it. Returns the rows to register.
// Sleeps.
[[nodiscard]] int nor_layout_apply(mtd_device *mtd, u32 flash_size, mtd_partition_entry *rows,
				   const u8 *window);
// The board's table and mapped window.
[[nodiscard]] int nor_layout_update(mtd_device *mtd, u32 flash_size);
// Erases [offset, offset + length) and writes buf over it: 0, or the erase or write error
// (-EIO for a failed erase or a short write). Sleeps.
[[nodiscard]] int nor_erase_write(mtd_device *mtd, u32 offset, s32 length, const u8 *buf);

} // namespace kernel
