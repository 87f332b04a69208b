// The board's NOR flash: 8 MiB on the memory bus at physical 0x10000000 with a 16-bit data
// path. At start-up the window is mapped uncached and probed for CFI chips, the root image
// is located inside the kernel partition (which may rewrite the boot loader's header), and
// the partitions are registered; "rootfs" is then split into "rootfs" and "rootfs_data".
//
// Bytes 0 to 0x1ffff hold the boot loader and belong to no partition. "vemlo" runs to the
// end of the flash and so contains "rootfs", which contains "rootfs_data".
#include <asm/mm/ioremap.h>
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/mtd/mtd.h>
#include <kernel/mtd/mtd_chips.h>
#include <kernel/mtd/mtd_map.h>
#include <kernel/mtd/mtd_partitions.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>

#include "nor_map.h"

namespace kernel {

namespace {

constexpr u32 NOR_PHYS = 0x10000000;
constexpr u32 NOR_SIZE = 0x800000;

flash_map nor_flash = {
	.name = "adm8668-nor",
	.size = NOR_SIZE,
	.phys_addr = NOR_PHYS,
	.virt_addr = nullptr,
	.cached_addr = nullptr,
	.swap = 0,
	.bank_width = 2,
};

// Rows 0 and 1 are rewritten at start-up once the root image has been found.
mtd_partition_entry nor_partitions[NOR_ROWS] = {
	{.name = "vemlo", .size = 0x7c0000, .offset = 0x40000},
	{.name = "rootfs", .size = 0x140000, .offset = 0xe0000},
	{.name = "uboot_env", .size = 0x20000, .offset = 0x20000},
};

__init void
nor_unmap()
{
	iounmap(nor_flash.virt_addr);
	nor_flash.virt_addr = nullptr;
}

__init int
nor_map_init()
{
	nor_flash.virt_addr = ioremap_nocache(NOR_PHYS, NOR_SIZE);
	if (!nor_flash.virt_addr) {
		printk(KERN_ERR "Failed to ioremap\n");
		return -EIO;
	}
	simple_map_init(&nor_flash);
	mtd_device *mtd = do_map_probe("cfi_probe", &nor_flash);
	if (!mtd) {
		printk(KERN_ERR "cfi_probe failed\n");
		nor_unmap();
		return -ENXIO;
	}
	mtd->owner = nullptr;
	const int rows = nor_layout_update(mtd, u32(mtd->size));
	const int err = mtd_device_parse_register(mtd, nullptr, nullptr, nor_partitions, rows);
	if (!err)
		return 0;
	printk(KERN_ERR "Flash: mtd_device_register failed\n");
	map_destroy(mtd);
	nor_unmap();
	return err;
}
device_initcall(nor_map_init);

} // namespace

__init int
nor_layout_update(mtd_device *mtd, u32 flash_size)
{
	return nor_layout_apply(mtd, flash_size, nor_partitions,
				static_cast<const u8 *>(nor_flash.virt_addr));
}

} // namespace kernel
