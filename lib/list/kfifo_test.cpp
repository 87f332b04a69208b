// kfifo on the board over a caller's buffer: wrap-around, records, allocation, and the
// scatter lists a device would transfer through, over real pages.
#include <uapi/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <lib/list/kfifo.h>
#include <lib/scatterlist.h>
#include <lib/string.h>

namespace kernel {

KTEST(kfifo, elements_wrap_around)
{
	u32 buffer[8];
	kfifo fifo;
	KTEST_EXPECT_EQ(__kfifo_init(&fifo, buffer, sizeof(buffer), 4), 0);
	u32 in[8] = {1, 2, 3, 4, 5, 6, 7, 8}, out[8];
	KTEST_EXPECT_EQ(__kfifo_in(&fifo, in, 6), 6u);
	KTEST_EXPECT_EQ(__kfifo_out(&fifo, out, 6), 6u);
	KTEST_EXPECT_EQ(__kfifo_in(&fifo, in, 5), 5u);
	KTEST_EXPECT_EQ(buffer[7], 2u);
	KTEST_EXPECT_EQ(buffer[0], 3u);
	KTEST_EXPECT_EQ(__kfifo_out(&fifo, out, 8), 5u);
	KTEST_EXPECT_EQ(memcmp(in, out, 5 * 4), 0);
	fifo.in = fifo.out = 0xfffffffeu;
	KTEST_EXPECT_EQ(__kfifo_in(&fifo, in, 8), 8u);
	KTEST_EXPECT_EQ(__kfifo_in(&fifo, in, 1), 0u);
	KTEST_EXPECT_EQ(__kfifo_out(&fifo, out, 8), 8u);
	KTEST_EXPECT_EQ(memcmp(in, out, 8 * 4), 0);
}

KTEST(kfifo, records)
{
	u8 buffer[16];
	kfifo fifo;
	KTEST_EXPECT_EQ(__kfifo_init(&fifo, buffer, sizeof(buffer), 1), 0);
	KTEST_EXPECT_EQ(__kfifo_in_r(&fifo, "abc", 3, 1), 3u);
	KTEST_EXPECT_EQ(kfifo_used(&fifo), 4u);
	KTEST_EXPECT_EQ(buffer[0], 3);
	char out[4];
	KTEST_EXPECT_EQ(__kfifo_out_r(&fifo, out, 2, 1), 2u);
	KTEST_EXPECT_EQ(kfifo_used(&fifo), 0u);
	KTEST_EXPECT_EQ(__kfifo_in_r(&fifo, "0123456789abcdef", 16, 1), 0u);
	KTEST_EXPECT_EQ(kfifo_used(&fifo), 0u);
}

KTEST(kfifo, alloc_rounds_up_to_a_power_of_two_and_refuses_one_slot)
{
	kfifo fifo;
	KTEST_EXPECT_EQ(__kfifo_alloc(&fifo, 24, 4, GFP_KERNEL), 0);
	KTEST_EXPECT_EQ(fifo.mask, 31u);
	static const u32 words[40] = {};
	KTEST_EXPECT_EQ(__kfifo_in(&fifo, words, 40), 32u);
	__kfifo_free(&fifo);
	KTEST_EXPECT(fifo.data == nullptr);
	KTEST_EXPECT_EQ(__kfifo_alloc(&fifo, 1, 1, GFP_KERNEL), -EINVAL);
}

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
