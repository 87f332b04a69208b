// The device-number map: ranges of device numbers, each with a probe that answers the object
// serving a number and a lock step that takes a reference on it. A lookup tries the narrowest
// range holding the number first; a probe that answers nothing (after loading a module, say)
// makes the lookup start over with the ranges narrower than that one. Every number but 0
// reaches the map's base probe, which covers them all.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct module;
struct mutex;
struct devt_map;

// The object serving dev, with a reference, or null; index gets dev's offset in the range.
using devt_probe = void *(*)(u32 dev, int *index, void *data);
// 0 when the range may be probed now, negative to refuse (nothing wider is tried then).
using devt_lock = int (*)(u32 dev, void *data);

// A map whose every number first reaches base; lock guards the map. Null without memory.
[[nodiscard]] devt_map *devt_map_create(devt_probe base, mutex *lock);
// Adds [first, first + count) served by probe: 0 or -ENOMEM. May sleep.
[[nodiscard]] int devt_map_add(devt_map *map, u32 first, unsigned count, module *owner,
			       devt_probe probe, devt_lock lock, void *data);
// Removes the range added with exactly this first number and count.
void devt_map_remove(devt_map *map, u32 first, unsigned count);
// The referenced object serving dev, or null. Sleeps (probes may load modules).
[[nodiscard]] void *devt_map_lookup(devt_map *map, u32 dev, int *index);

} // namespace kernel
