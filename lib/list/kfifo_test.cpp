// kfifo on the board over a caller's buffer: wrap-around, records and allocation.
#include <uapi/errno.h>
#include <kernel/ktest.h>
#include <lib/list/kfifo.h>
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
	// Both indices stand at 6 here, so the five elements fill slots 6, 7, 0, 1 and 2: in[1] lands
	// in buffer[7] and in[2] in buffer[0].
	KTEST_EXPECT_EQ(__kfifo_in(&fifo, in, 5), 5u);
	KTEST_EXPECT_EQ(buffer[7], 2u);
	KTEST_EXPECT_EQ(buffer[0], 3u);
	KTEST_EXPECT_EQ(__kfifo_out(&fifo, out, 8), 5u);
	KTEST_EXPECT_EQ(memcmp(in, out, 5 * 4), 0);
	// Starting two short of 2^32 makes the index itself overflow during the insert; the fifo must
	// still count eight elements, hence full, and take no ninth.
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
	// One length byte precedes the three data bytes.
	KTEST_EXPECT_EQ(kfifo_used(&fifo), 4u);
	KTEST_EXPECT_EQ(buffer[0], 3);
	char out[4];
	// A short read drops the rest of the record: two bytes come out, yet all four are consumed.
	KTEST_EXPECT_EQ(__kfifo_out_r(&fifo, out, 2, 1), 2u);
	KTEST_EXPECT_EQ(kfifo_used(&fifo), 0u);
	// With its length byte the record needs 17 bytes of 16, so it is refused whole, not truncated.
	KTEST_EXPECT_EQ(__kfifo_in_r(&fifo, "0123456789abcdef", 16, 1), 0u);
	KTEST_EXPECT_EQ(kfifo_used(&fifo), 0u);
}

KTEST(kfifo, alloc_rounds_up_to_a_power_of_two_and_refuses_one_slot)
{
	kfifo fifo;
	KTEST_EXPECT_EQ(__kfifo_alloc(&fifo, 24, 4, GFP_KERNEL), 0);
	// 24 elements round up to 32.
	KTEST_EXPECT_EQ(fifo.mask, 31u);
	static const u32 words[40] = {};
	KTEST_EXPECT_EQ(__kfifo_in(&fifo, words, 40), 32u);
	__kfifo_free(&fifo);
	KTEST_EXPECT(fifo.data == nullptr);
	KTEST_EXPECT_EQ(__kfifo_alloc(&fifo, 1, 1, GFP_KERNEL), -EINVAL);
}

} // namespace kernel
