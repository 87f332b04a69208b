// Services of other subsystems that DMA pools call while they may not be linked into the
// kernel yet: coherent memory, the device model's error report and resources, and the
// sleeping mutex. Each is referenced weakly; the wrappers say what happens without it, and
// none pretends the service ran.
#pragma once

#include <stdarg.h>

#include <asm/dma_mapping.h>
#include <kernel/gfp.h>
#include <kernel/mutex.h>
#include <kernel/printk.h>
#include <lib/vsprintf.h>

namespace kernel {

struct device;

[[gnu::weak]] void *mips_dma_alloc_coherent(device *dev, size_t size, dma_addr_t *handle,
					    gfp_t flags, unsigned long attrs);
[[gnu::weak]] void mips_dma_free_coherent(device *dev, size_t size, void *vaddr,
					  dma_addr_t handle, unsigned long attrs);
[[gnu::weak]] void dev_err(const device *dev, const char *fmt, ...);
[[gnu::weak]] void *devres_alloc(void (*release)(device *dev, void *res), size_t size,
				 gfp_t gfp);
[[gnu::weak]] void devres_add(device *dev, void *res);
[[gnu::weak]] void devres_free(void *res);
[[gnu::weak]] int devres_destroy(device *dev, void (*release)(device *dev, void *res),
				 int (*match)(device *dev, void *res, void *data), void *data);
[[gnu::weak]] void mutex_lock(mutex *lock);
[[gnu::weak]] void mutex_unlock(mutex *lock);

namespace dmapool_services {

// Without the DMA code there is no coherent memory: no pool page can be made.
inline void *
coherent_alloc(device *dev, size_t size, dma_addr_t *handle, gfp_t gfp)
{
	return mips_dma_alloc_coherent ? mips_dma_alloc_coherent(dev, size, handle, gfp, 0)
				       : nullptr;
}

inline void
coherent_free(device *dev, size_t size, void *vaddr, dma_addr_t handle)
{
	mips_dma_free_coherent(dev, size, vaddr, handle, 0);
}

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

inline void
lock(mutex *m)
{
	if (mutex_lock)
		mutex_lock(m);
}

inline void
unlock(mutex *m)
{
	if (mutex_unlock)
		mutex_unlock(m);
}

} // namespace dmapool_services

} // namespace kernel
