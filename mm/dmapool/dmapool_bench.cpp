// The cost of one DMA-pool block taken and given back once the pool has its page.
#include <kernel/kbench.h>
#include <kernel/mm/slab/dmapool.h>

namespace kernel {

namespace {

constexpr u32 rounds = 1000;

KBENCH(dma_pool_alloc_free_64_bytes, "pair")
{
	dma_pool *pool = dma_pool_create("kbench", nullptr, 64, 16, 0);
	if (!pool)
		return 0;
	u32 done = 0;
	for (u32 i = 0; i < rounds; i++) {
		dma_addr_t dma;
		void *block = dma_pool_alloc(pool, GFP_KERNEL, &dma);
		if (!block)
			break;
		dma_pool_free(pool, block, dma);
		done++;
	}
	dma_pool_destroy(pool);
	return done;
}

} // namespace

} // namespace kernel
