// What the files of this folder share about backing devices.
#pragma once

#include <kernel/pagecache/backing_dev.h>

namespace kernel {

// Whether bdi_init ran on the device (its list link is set).
[[nodiscard]] bool bdi_set_up(const backing_dev_info *bdi);
// bdi_init of the default and no-op devices, from the start routine.
void bdi_builtin_devices_setup();
// The device's "bdi" class device (named dev_name, under parent) and debugfs files: 0 or
// the class device's error. Before the class exists the device shows nowhere. May sleep.
[[nodiscard]] int bdi_sysfs_add(backing_dev_info *bdi, device *parent);
void bdi_sysfs_remove(backing_dev_info *bdi);
// The sum of every device's min_ratio.
extern unsigned int bdi_min_ratio_sum;

} // namespace kernel
