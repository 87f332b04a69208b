// Device properties: without a firmware description no device has any.
#include <kernel/device/property.h>
#include <kernel/errno.h>

namespace kernel {

// Answers each property query without looking at the device or the name: the presence test says
// false and the readers return -ENXIO, leaving the caller's buffer untouched, so callers must
// bring their own defaults.
bool
device_property_present(device *, const char *)
{
	return false;
}

int
device_property_read_u8_array(device *, const char *, u8 *, size_t)
{
	return -ENXIO;
}

int
device_property_read_u16_array(device *, const char *, u16 *, size_t)
{
	return -ENXIO;
}

int
device_property_read_u32_array(device *, const char *, u32 *, size_t)
{
	return -ENXIO;
}

int
device_property_read_u64_array(device *, const char *, u64 *, size_t)
{
	return -ENXIO;
}

int
device_property_read_string_array(device *, const char *, const char **, size_t)
{
	return -ENXIO;
}

int
device_property_read_string(device *, const char *, const char **)
{
	return -ENXIO;
}

} // namespace kernel
