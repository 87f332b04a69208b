// Deferred probing as binding (dd.cpp) and device removal see it.
#pragma once

namespace kernel {

struct device;

// Puts the device at the tail of the pending list unless it is on a deferred list already.
void driver_deferred_probe_add(device *dev);
// Moves every pending device to the active list and queues the worker; nothing while
// deferred probing is not enabled yet.
void driver_deferred_probe_trigger();
// Incremented by every trigger: a probe compares it before and after to see bindings that
// happened while it ran.
[[nodiscard]] int driver_deferred_probe_trigger_count();

} // namespace kernel
