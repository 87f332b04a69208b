// Services of other subsystems that DMA pools call while they may not be linked into the
// kernel yet: the device model's error report and resources. Each is referenced weakly;
// the wrappers say what happens without it, and none pretends the service ran.
#pragma once

#include <stdarg.h>

#include <kernel/gfp.h>
#include <kernel/printk.h>
#include <lib/vsprintf.h>

namespace kernel {

struct device;

[[gnu::weak]] void dev_err(const device *dev, const char *fmt, ...);
[[gnu::weak]] void *devres_alloc(void (*release)(device *dev, void *res), size_t size,
				 gfp_t gfp);
[[gnu::weak]] void devres_add(device *dev, void *res);
[[gnu::weak]] void devres_free(void *res);
[[gnu::weak]] int devres_destroy(device *dev, void (*release)(device *dev, void *res),
				 int (*match)(device *dev, void *res, void *data), void *data);

namespace dmapool_services {

// The device's error report, or a plain error-level message without the device model.
inline void
report(device *dev, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

inline void
report(device *dev, const char *fmt, ...)
{
	char text[160];
	va_list args;
	va_start(args, fmt);
	vsnprintf(text, sizeof(text), fmt, args);
	va_end(args);
	if (dev && dev_err)
		dev_err(dev, "%s", text);
	else
		printk(KERN_ERR "%s", text);
}

// Without the device model no device can go away, so nothing could free a managed pool.
inline bool
device_resources_present()
{
	return devres_alloc && devres_add && devres_free && devres_destroy;
}

} // namespace dmapool_services

} // namespace kernel
