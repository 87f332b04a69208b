// Services of parts of the kernel that are not built yet, referenced weakly; each caller
// tests for null and says what happens without the service.
#pragma once

#include <kernel/dma_addr.h>
#include <kernel/types.h>

namespace kernel {

struct device;

// Page-fault disabling of the scheduler's preemption count; without it the sections it
// would guard run with faults enabled, like any other kernel code.
[[gnu::weak]] void pagefault_disable();
[[gnu::weak]] void pagefault_enable();

// A device's declared coherent memory; without the device model no device has one.
[[gnu::weak]] bool dma_alloc_from_coherent(device *dev, size_t size, dma_addr_t *handle,
					   void **ret);
[[gnu::weak]] bool dma_release_from_coherent(device *dev, int order, void *vaddr);

// The "legacy_va_layout" setting of the "vm" table; without it the legacy layout comes only
// on request.
[[gnu::weak]] extern int sysctl_legacy_va_layout;

namespace mm_services {

inline void
faults_off()
{
	if (pagefault_disable)
		pagefault_disable();
}

inline void
faults_on()
{
	if (pagefault_enable)
		pagefault_enable();
}

} // namespace mm_services

} // namespace kernel
