// What the watchdog core's registration and its device files share.
#pragma once

#include <kernel/device/classes/watchdog.h>

namespace kernel {

// The reserved character numbers: 32 minors from 0 under one major.
extern u32 watchdog_devt;

// The device file of a watchdog (and, for id 0, the misc device): 0 or an error.
[[nodiscard]] int watchdog_dev_register(watchdog_device *wdd);
void watchdog_dev_unregister(watchdog_device *wdd);

// Atomic bit operations on state_bits (interrupts off on this processor).
bool watchdog_test_and_set(watchdog_device *wdd, unsigned bit);
bool watchdog_test_and_clear(watchdog_device *wdd, unsigned bit);
void watchdog_set(watchdog_device *wdd, unsigned bit);
void watchdog_clear(watchdog_device *wdd, unsigned bit);
bool watchdog_test(const watchdog_device *wdd, unsigned bit);

} // namespace kernel
