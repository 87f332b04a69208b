// What the hardware RNG core shows its own tests: the misc entry of /dev/hwrng, its two
// files, and the fill thread (null when none runs).
#pragma once

#include <kernel/device/miscdevice.h>

namespace kernel {

struct device_file;
struct task_struct;

extern misc_entry rng_miscdev;
extern const device_file rng_current_file;
extern const device_file rng_available_file;
[[nodiscard]] task_struct *hwrng_fill_task();

} // namespace kernel
