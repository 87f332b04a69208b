// A kfifo's spans as scatter lists on the board, over real pages.
#include <kernel/ktest.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/kfifo_dma.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/scatterlist.h>

namespace kernel {

KTEST(kfifo, dma_lists_split_at_the_buffer_end_and_keep_records_whole)
{
	const unsigned long block = __get_free_pages(GFP_KERNEL, 1);
	KTEST_ASSERT(block != 0);
	u8 *low = reinterpret_cast<u8 *>(block);
	kfifo fifo;
	KTEST_EXPECT_EQ(__kfifo_init(&fifo, low, 2 * PAGE_SIZE, 1), 0);
	scatterlist sg[4];
	sg_init_table(sg, 4);
	// All of a contiguous buffer, free from count 0: one entry.
	KTEST_EXPECT_EQ(__kfifo_dma_in_prepare(&fifo, sg, 4, 3 * PAGE_SIZE), 1u);
	KTEST_EXPECT_EQ(sg[0].length, u32(2 * PAGE_SIZE));
	// Used data wrapping at the end: the tail, then the head.
	fifo.in = fifo.out = u32(2 * PAGE_SIZE - 100);
	fifo.in += 300;
	KTEST_EXPECT_EQ(__kfifo_dma_out_prepare(&fifo, sg, 4, 1000), 2u);
	KTEST_EXPECT_EQ(sg[0].length, 100u);
	KTEST_EXPECT_EQ(sg[0].offset, u32(PAGE_SIZE - 100));
	KTEST_EXPECT_EQ(sg[1].length, 200u);
	KTEST_EXPECT_EQ(sg[1].offset, 0u);
	// One entry allowed: only the tail is described.
	KTEST_EXPECT_EQ(__kfifo_dma_out_prepare(&fifo, sg, 1, 1000), 1u);
	// A record prepared for writing sits after its prefix and must fit.
	fifo.in = fifo.out = 0;
	KTEST_EXPECT_EQ(__kfifo_dma_in_prepare_r(&fifo, sg, 4, 10, 2), 1u);
	KTEST_EXPECT_EQ(sg[0].offset, 2u);
	KTEST_EXPECT_EQ(sg[0].length, 10u);
	KTEST_EXPECT_EQ(__kfifo_dma_out_prepare_r(&fifo, sg, 4, 10, 2), 0u);
	__kfifo_dma_in_finish_r(&fifo, 10, 2);
	KTEST_EXPECT_EQ(__kfifo_dma_out_prepare_r(&fifo, sg, 4, 10, 2), 1u);

	free_pages(block, 1);
}

} // namespace kernel
