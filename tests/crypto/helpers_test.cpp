// The mode helpers: constant-time comparison, XOR on unaligned buffers, counter increment with
// carries, and the request queue with its backlog.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <crypto/helpers.h>

#include "kernel_errno.h"

namespace {

// Each test hands one helper inputs built on the spot and compares the outcome with a value worked
// out separately. The buffer tests choose lengths and offsets that miss word boundaries, where
// word-wise code has to fall back to smaller steps. The queue test follows four requests in and
// out again, telling them apart by address alone. Nothing is shared between the tests, so their
// order does not matter.
TEST(crypto_helpers, memneq_sees_every_byte)
{
	kernel::u8 a[16] = {}, b[16] = {};
	EXPECT_EQ(kernel::__crypto_memneq(a, b, 16), 0u);
	b[15] = 1;
	EXPECT_NE(kernel::__crypto_memneq(a, b, 16), 0u);
	// Only byte 15 differs, so a compare of 15 bytes has to stop just short of it.
	EXPECT_EQ(kernel::__crypto_memneq(a, b, 15), 0u);
	b[0] = 0x80;
	EXPECT_NE(kernel::__crypto_memneq(a, b, 7), 0u);
}

TEST(crypto_helpers, xor_at_any_alignment_and_length)
{
	for (unsigned offset = 0; offset < 4; offset++) {
		for (unsigned size : {0u, 1u, 3u, 4u, 7u, 16u, 17u}) {
			kernel::u8 dst[32], src[32], expected[32];
			for (unsigned i = 0; i < 32; i++) {
				dst[i] = kernel::u8(i * 7);
				src[i] = kernel::u8(0xa5 ^ i);
				expected[i] = dst[i];
			}
			// The source starts one byte later than the destination, so the two are never equally
			// aligned. The largest case writes dst[3..19] and reads src[4..20]; comparing all 32
			// bytes then also catches a write outside the range.
			for (unsigned i = 0; i < size; i++)
				expected[offset + i] ^= src[offset + 1 + i];
			kernel::crypto_xor(dst + offset, src + offset + 1, size);
			EXPECT_EQ(std::memcmp(dst, expected, 32), 0) << offset << " " << size;
		}
	}
}

TEST(crypto_helpers, increment_carries_through_big_endian_words_and_bytes)
{
	struct increment_case {
		std::vector<kernel::u8> before, after;
	};
	// The five-byte cases carry out of the last four bytes into a lone leading byte, or wrap to
	// all zeros.
	const increment_case cases[] = {
		{{0x00, 0xff, 0xff}, {0x01, 0x00, 0x00}},
		{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff},
		 {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
		{{0x12, 0x34, 0x56, 0x78}, {0x12, 0x34, 0x56, 0x79}},
		{{0xff, 0xff, 0xff, 0xff, 0xff}, {0, 0, 0, 0, 0}},
		{{0x01, 0xff, 0xff, 0xff, 0xff}, {0x02, 0, 0, 0, 0}},
	};
	for (const auto &c : cases) {
		// One byte off a word boundary, so the word steps are unaligned.
		std::vector<kernel::u8> buffer(c.before.size() + 1);
		std::memcpy(buffer.data() + 1, c.before.data(), c.before.size());
		kernel::crypto_inc(buffer.data() + 1, unsigned(c.before.size()));
		EXPECT_EQ(std::vector<kernel::u8>(buffer.begin() + 1, buffer.end()), c.after);
	}
}

TEST(crypto_helpers, a_full_queue_backlogs_only_who_may_wait)
{
	kernel::crypto_request_queue queue;
	kernel::crypto_init_queue(&queue, 2);
	// These addresses are mere tags to compare and point at no transform.
	kernel::crypto_tfm *tfm_a = reinterpret_cast<kernel::crypto_tfm *>(0x1000);
	kernel::crypto_tfm *tfm_b = reinterpret_cast<kernel::crypto_tfm *>(0x2000);
	kernel::crypto_request_head r[4] = {};
	for (auto &req : r)
		req.tfm = tfm_a;
	r[3].flags = kernel::CRYPTO_TFM_REQ_MAY_BACKLOG;
	r[3].tfm = tfm_b;

	EXPECT_EQ(kernel::crypto_enqueue_request(&queue, &r[0]), -kEINPROGRESS);
	EXPECT_EQ(kernel::crypto_enqueue_request(&queue, &r[1]), -kEINPROGRESS);
	EXPECT_EQ(kernel::crypto_enqueue_request(&queue, &r[2]), -kEBUSY);
	EXPECT_EQ(queue.qlen, 2u);
	EXPECT_EQ(kernel::crypto_tfm_in_queue(&queue, tfm_b), 0);
	// The result equals that of the refused r[2]; only qlen rising to 3 shows that r[3] was kept.
	EXPECT_EQ(kernel::crypto_enqueue_request(&queue, &r[3]), -kEBUSY);
	EXPECT_EQ(queue.qlen, 3u);
	EXPECT_EQ(queue.backlog, &r[3].list);
	EXPECT_EQ(kernel::crypto_tfm_in_queue(&queue, tfm_b), 1);

	EXPECT_EQ(kernel::crypto_dequeue_request(&queue), &r[0]);
	EXPECT_EQ(kernel::crypto_dequeue_request(&queue), &r[1]);
	EXPECT_EQ(kernel::crypto_dequeue_request(&queue), &r[3]);
	// An empty backlog is marked by pointing at the list head itself, not by null.
	EXPECT_EQ(queue.backlog, &queue.list);
	EXPECT_EQ(kernel::crypto_dequeue_request(&queue), nullptr);
}

} // namespace
