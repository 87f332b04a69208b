// What the registry and the class "mtd" share inside drivers/mtd.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct backing_dev_info;
struct mtd_device;

// The class and its two devices per MTD device; add returns 0 or an error.
[[nodiscard]] int mtd_class_init();
void mtd_class_exit();
[[nodiscard]] int mtd_sysfs_add(mtd_device *mtd);
void mtd_sysfs_remove(mtd_device *mtd);

// The backing devices "mtd-unmap", "mtd-romap" and "mtd-rwmap": 0 or an error with none
// left registered; and the one for a device kind.
[[nodiscard]] int mtd_bdi_init();
void mtd_bdi_exit();
backing_dev_info *mtd_bdi_for(u8 type);

// The character devices (major 90) and their internal file system, the last step of the
// core's start-up: 0 or an error.
[[nodiscard]] int init_mtdchar();

// Issues the erase request (mtd, addr and len set) and sleeps until the chip is done: 0,
// -EIO when the chip reported failure (fail_address then tells where), or mtd_erase's
// refusal.
struct erase_info;
[[nodiscard]] int mtd_erase_and_wait(erase_info *instr);

} // namespace kernel
