// Declared coherent memory over pages taken from the allocator (their uncached view is the
// "device" region): page-granular blocks, one area per device, exclusive areas, releases
// outside the area, managed buffers released exactly once, and a managed free of a buffer
// no record holds, which must free nothing.
#include <kernel/device/device.h>
#include <kernel/device/devres.h>
#include <kernel/device/dma_coherent.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/page_alloc.h>
#include <lib/bitmap.h>
#include <lib/err.h>
#include <lib/find_bit.h>

namespace kernel {

namespace {

constexpr unsigned AREA_ORDER = 3;	// 8 pages

// A bare device and eight free pages whose physical range it may declare.
struct area_fixture {
	device dev = {};
	unsigned long pages = __get_free_pages(GFP_KERNEL, AREA_ORDER);
	u32 phys = u32(pages) - 0x80000000u;
	area_fixture() { device_initialize(&dev); }
	~area_fixture()
	{
		(void)devres_drop_all(&dev);
		dma_release_declared_memory(&dev);
		free_pages(pages, AREA_ORDER);
	}
	int declare(int flags)
	{
		return dma_declare_coherent_memory(&dev, phys, 0x10000000, 8 * 4096, flags);
	}
	int page_of(const void *vaddr) const
	{
		return int((uintptr_t(vaddr) - uintptr_t(dev.dma_mem->virt_base)) / 4096);
	}
};

} // namespace

KTEST(dma_coherent, declared_area_serves_whole_aligned_blocks)
{
	area_fixture fx;
	KTEST_ASSERT(fx.pages);
	KTEST_EXPECT_EQ(fx.declare(0), 0);
	KTEST_EXPECT_EQ(fx.declare(DMA_MEMORY_MAP), DMA_MEMORY_MAP);
	dma_coherent_mem *first = fx.dev.dma_mem;
	KTEST_EXPECT_EQ(fx.declare(DMA_MEMORY_IO), 0);
	KTEST_EXPECT(fx.dev.dma_mem == first);

	dma_addr_t handle = 0;
	void *one = nullptr, *two = nullptr;
	KTEST_EXPECT(dma_alloc_from_coherent(&fx.dev, 1, &handle, &one));
	KTEST_EXPECT_EQ(fx.page_of(one), 0);
	KTEST_EXPECT_EQ(handle, 0x10000000u);
	KTEST_EXPECT(dma_alloc_from_coherent(&fx.dev, 5000, &handle, &two));
	KTEST_EXPECT_EQ(fx.page_of(two), 2);	// two pages, naturally aligned
	KTEST_EXPECT_EQ(handle, 0x10002000u);
	KTEST_EXPECT(!test_bit(1, first->bitmap));

	// Larger than the area: not served; the caller falls back.
	void *big = reinterpret_cast<void *>(1);
	KTEST_EXPECT(!dma_alloc_from_coherent(&fx.dev, 9 * 4096, &handle, &big));
	KTEST_EXPECT(big == nullptr);

	// Outside the area: not ours, nothing changes.
	int outside;
	KTEST_EXPECT(!dma_release_from_coherent(&fx.dev, 0, &outside));
	KTEST_EXPECT(test_bit(0, first->bitmap));
	KTEST_EXPECT(dma_release_from_coherent(&fx.dev, 1, two));
	KTEST_EXPECT(!test_bit(2, first->bitmap));

	// Marking an occupied block fails; a free one is reserved.
	KTEST_EXPECT_EQ(PTR_ERR(dma_mark_declared_memory_occupied(&fx.dev, 0x10000000, 10)), -EBUSY);
	void *marked = dma_mark_declared_memory_occupied(&fx.dev, 0x10004000, 4096);
	KTEST_EXPECT_EQ(fx.page_of(marked), 4);
	KTEST_EXPECT(test_bit(4, first->bitmap));
}

KTEST(dma_coherent, exclusive_area_refuses_instead_of_falling_back)
{
	area_fixture fx;
	KTEST_ASSERT(fx.pages);
	KTEST_EXPECT_EQ(fx.declare(DMA_MEMORY_MAP | DMA_MEMORY_EXCLUSIVE), DMA_MEMORY_MAP);
	dma_addr_t handle;
	void *big = reinterpret_cast<void *>(1);
	KTEST_EXPECT(dma_alloc_from_coherent(&fx.dev, 9 * 4096, &handle, &big));
	KTEST_EXPECT(big == nullptr);
	KTEST_EXPECT(dmam_alloc_coherent(&fx.dev, 9 * 4096, &handle, GFP_KERNEL) == nullptr);
	device bare = {};
	device_initialize(&bare);
	KTEST_EXPECT_EQ(PTR_ERR(dma_mark_declared_memory_occupied(&bare, 0x10000000, 1)), -EINVAL);
	KTEST_EXPECT(!dma_alloc_from_coherent(&bare, 1, &handle, &big));
}

KTEST(dma_coherent, managed_buffers_go_back_once)
{
	area_fixture fx;
	KTEST_ASSERT(fx.pages);
	KTEST_EXPECT_EQ(dmam_declare_coherent_memory(&fx.dev, fx.phys, 0x10000000, 8 * 4096,
						     DMA_MEMORY_MAP),
			DMA_MEMORY_MAP);
	dma_addr_t handle;
	void *a = dmam_alloc_coherent(&fx.dev, 4096, &handle, GFP_KERNEL);
	void *b = dmam_alloc_coherent(&fx.dev, 4096, &handle, GFP_KERNEL);
	KTEST_ASSERT(a && b);
	u32 *bitmap = fx.dev.dma_mem->bitmap;
	KTEST_EXPECT(test_bit(0, bitmap) && test_bit(1, bitmap));
	dmam_free_coherent(&fx.dev, 4096, a, 0x10000000);
	KTEST_EXPECT(!test_bit(0, bitmap));
	// The rest (b and the declaration) go with the driver's resources, once.
	KTEST_EXPECT_EQ(devres_drop_all(&fx.dev), 2);
	KTEST_EXPECT(fx.dev.dma_mem == nullptr);
	KTEST_EXPECT_EQ(devres_drop_all(&fx.dev), 0);
}

KTEST(driver_extras_misuse, managed_free_of_a_stranger_frees_nothing)
{
	if (!ktest_named_alone("driver_extras_misuse"))
		return;
	area_fixture fx;
	KTEST_ASSERT(fx.pages);
	KTEST_EXPECT_EQ(fx.declare(DMA_MEMORY_MAP), DMA_MEMORY_MAP);
	dma_addr_t handle;
	void *plain = nullptr;
	KTEST_EXPECT(dma_alloc_from_coherent(&fx.dev, 4096, &handle, &plain));
	const u32 mark = ktest_log_mark();
	dmam_free_coherent(&fx.dev, 4096, plain, handle);
	KTEST_EXPECT(ktest_logged_since(mark, "drivers/base/dma-mapping"));
	KTEST_EXPECT(test_bit(0, fx.dev.dma_mem->bitmap));
}

} // namespace kernel
