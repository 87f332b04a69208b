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

} // namespace kernel
