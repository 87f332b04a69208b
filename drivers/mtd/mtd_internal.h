// What the registry and the class "mtd" share inside drivers/mtd.
#pragma once

namespace kernel {

struct mtd_device;

// The class and its two devices per MTD device; add returns 0 or an error.
[[nodiscard]] int mtd_class_init();
[[nodiscard]] int mtd_sysfs_add(mtd_device *mtd);
void mtd_sysfs_remove(mtd_device *mtd);

} // namespace kernel
