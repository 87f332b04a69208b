// Device properties. This system has no firmware description of devices, so every
// property is absent: reads fail with -ENXIO and leave their outputs alone.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct device;

[[nodiscard]] bool device_property_present(device *dev, const char *name);
[[nodiscard]] int device_property_read_u8_array(device *dev, const char *name, u8 *val,
						size_t count);
[[nodiscard]] int device_property_read_u16_array(device *dev, const char *name, u16 *val,
						 size_t count);
[[nodiscard]] int device_property_read_u32_array(device *dev, const char *name, u32 *val,
						 size_t count);
[[nodiscard]] int device_property_read_u64_array(device *dev, const char *name, u64 *val,
						 size_t count);
[[nodiscard]] int device_property_read_string_array(device *dev, const char *name,
						    const char **val, size_t count);
[[nodiscard]] int device_property_read_string(device *dev, const char *name, const char **val);

} // namespace kernel
