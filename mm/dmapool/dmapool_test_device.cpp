// A device of the test images with DMA pools, so that a program can read a "pools" file: the
// platform device "ktest-dma" with a pool of 64-byte descriptors, three of them handed
// out, and an unused pool of 3000-byte command blocks made after it.
#include <kernel/device/platform_device.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/slab/dmapool.h>
#include <kernel/printk/printk.h>
#include <lib/err.h>

namespace kernel {

namespace {

int
dmapool_test_device_add()
{
	platform_device_description info = {};
	info.name = "ktest-dma";
	info.id = PLATFORM_DEVID_NONE;
	info.dma_mask = 0xffffffff;
	platform_device *pdev = platform_device_register_full(&info);
	if (IS_ERR(pdev))
		return int(PTR_ERR(pdev));
	dma_pool *descriptors = dma_pool_create("ktest-desc", &pdev->dev, 60, 16, 0);
	dma_pool *commands = dma_pool_create("ktest-cmd", &pdev->dev, 3000, 0, 0);
	bool ok = descriptors && commands;
	for (int i = 0; ok && i < 3; i++) {
		dma_addr_t dma;
		ok = dma_pool_alloc(descriptors, GFP_KERNEL, &dma) != nullptr;
	}
	if (!ok)
		printk(KERN_ERR "ktest-dma: the pools could not be made\n");
	return 0;
}

} // namespace

late_initcall(dmapool_test_device_add);

} // namespace kernel
