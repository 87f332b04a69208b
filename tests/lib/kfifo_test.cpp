// kfifo: set-up, wrap-around of the buffer and of the free-running counters, record FIFOs
// with both prefix widths, and copies from and to user memory with faults.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include <kernel/uaccess/user_ptr.h>
#include <lib/list/kfifo.h>

#include "host_env.h"
#include "kernel_errno.h"

namespace {

kernel::user_ptr<const void>
user(const void *p)
{
	// Host memory stands in for user memory: only the type of the address changes.
	return kernel::user_ptr<const void>(reinterpret_cast<kernel::uintptr_t>(p));
}

class KfifoTest : public ::testing::Test {
protected:
	void SetUp() override { host_double::reset_env(); }
	// Tests that use __kfifo_alloc() must free what they got; those that pass their own buffer
	// allocate nothing here.
	void TearDown() override { EXPECT_EQ(host_double::live_allocations, 0); }
};

TEST_F(KfifoTest, AllocRoundsUpAndFreeClears)
{
	kernel::kfifo fifo;
	ASSERT_EQ(kernel::__kfifo_alloc(&fifo, 5, 4, kernel::GFP_KERNEL), 0);
	// 5 elements round up to 8, and 8 * 4 bytes make 32. The mask is the element count less one.
	EXPECT_EQ(host_double::last_alloc_size, 32u);
	EXPECT_EQ(fifo.mask, 7u);
	EXPECT_EQ(fifo.esize, 4u);
	kernel::__kfifo_free(&fifo);
	EXPECT_EQ(fifo.data, nullptr);
	// The OR is zero only if all four fields are.
	EXPECT_EQ(fifo.mask | fifo.esize | fifo.in | fifo.out, 0u);

	// A size that is already a power of two is kept, not doubled.
	ASSERT_EQ(kernel::__kfifo_alloc(&fifo, 8, 1, kernel::GFP_KERNEL), 0);
	EXPECT_EQ(fifo.mask, 7u);
	kernel::__kfifo_free(&fifo);

	// A FIFO needs at least two elements. The refusal also leaves the fields cleared, so no stale
	// buffer can be used by mistake.
	for (unsigned size : {0u, 1u}) {
		EXPECT_EQ(kernel::__kfifo_alloc(&fifo, size, 1, kernel::GFP_KERNEL), -kEINVAL);
		EXPECT_EQ(fifo.data, nullptr);
		EXPECT_EQ(fifo.mask, 0u);
	}
	host_double::fail_alloc_after = 0;
	EXPECT_EQ(kernel::__kfifo_alloc(&fifo, 16, 1, kernel::GFP_KERNEL), -kENOMEM);
	EXPECT_EQ(fifo.mask, 0u);
	// A byte count that would wrap is refused, not allocated short.
	host_double::reset_env();
	EXPECT_EQ(kernel::__kfifo_alloc(&fifo, 0x40000000, ~kernel::size_t(0) / 2, kernel::GFP_KERNEL), -kENOMEM);
	EXPECT_EQ(host_double::live_allocations, 0);
}

TEST_F(KfifoTest, InitUsesAPowerOfTwoThatFitsTheBuffer)
{
	kernel::kfifo fifo;
	std::vector<kernel::u8> buffer(100);
	// A caller's buffer cannot grow, so the size rounds down: of 100 bytes 64 are used.
	ASSERT_EQ(kernel::__kfifo_init(&fifo, buffer.data(), 100, 1), 0);
	EXPECT_EQ(fifo.mask, 63u);
	ASSERT_EQ(kernel::__kfifo_init(&fifo, buffer.data(), 100, 12), 0);	// 8 elements
	EXPECT_EQ(fifo.mask, 7u);
	// 7 bytes hold one whole element of 4, which is fewer than two.
	EXPECT_EQ(kernel::__kfifo_init(&fifo, buffer.data(), 7, 4), -kEINVAL);
	EXPECT_EQ(fifo.mask, 0u);
	// An element size of zero has to be refused before the buffer size is divided by it.
	EXPECT_EQ(kernel::__kfifo_init(&fifo, buffer.data(), 100, 0), -kEINVAL);

	// Filling the rounded-down FIFO never writes past the caller's buffer (ASan watches).
	std::vector<kernel::u8> exact(100);
	ASSERT_EQ(kernel::__kfifo_init(&fifo, exact.data(), 100, 1), 0);
	std::vector<kernel::u8> src(200, 0x77);
	// 200 bytes are offered and 64 taken. A short count is the normal answer when space runs out,
	// and a full FIFO returns 0.
	EXPECT_EQ(kernel::__kfifo_in(&fifo, src.data(), 200), 64u);
	EXPECT_EQ(kernel::__kfifo_in(&fifo, src.data(), 1), 0u);
}

TEST_F(KfifoTest, ElementsWrapAroundTheBufferEnd)
{
	kernel::u32 buffer[8];
	kernel::kfifo fifo;
	// The size is given in bytes: 32 bytes of 4-byte elements make 8, while the later calls count
	// elements.
	ASSERT_EQ(kernel::__kfifo_init(&fifo, buffer, sizeof(buffer), 4), 0);
	kernel::u32 in[8], out[8];
	std::iota(in, in + 8, 100u);
	// Writing and reading six leaves the FIFO empty with both counters at 6, so the next five
	// elements use slots 6, 7, 0, 1 and 2.
	EXPECT_EQ(kernel::__kfifo_in(&fifo, in, 6), 6u);
	EXPECT_EQ(kernel::__kfifo_out(&fifo, out, 6), 6u);
	EXPECT_EQ(std::memcmp(in, out, 6 * 4), 0);
	EXPECT_EQ(kernel::__kfifo_in(&fifo, in, 5), 5u);
	EXPECT_EQ(kernel::kfifo_used(&fifo), 5u);
	// Two at the end of the buffer, three at its start.
	EXPECT_EQ(buffer[6], 100u);
	EXPECT_EQ(buffer[7], 101u);
	EXPECT_EQ(buffer[0], 102u);
	EXPECT_EQ(buffer[2], 104u);
	// Peeking does not move the read counter, so the same five elements are still there
	// afterwards.
	EXPECT_EQ(kernel::__kfifo_out_peek(&fifo, out, 8), 5u);
	EXPECT_EQ(std::memcmp(in, out, 5 * 4), 0);
	EXPECT_EQ(kernel::kfifo_used(&fifo), 5u);
	// 8 - 5 = 3 slots are free, so three of the eight offered go in.
	EXPECT_EQ(kernel::__kfifo_in(&fifo, in, 8), 3u);
	EXPECT_EQ(kernel::__kfifo_in(&fifo, in, 1), 0u);	// full
	EXPECT_EQ(kernel::__kfifo_out(&fifo, out, 8), 8u);
	EXPECT_EQ(kernel::__kfifo_out(&fifo, out, 8), 0u);	// empty
}

TEST_F(KfifoTest, CountersWrapPastTheTopOfTheirRange)
{
	kernel::u8 buffer[16];
	kernel::kfifo fifo;
	ASSERT_EQ(kernel::__kfifo_init(&fifo, buffer, sizeof(buffer), 1), 0);
	// The counters start six short of 2^32 and are only masked when the buffer is indexed:
	// 0xfffffffa & 15 = 10 is the first slot. Equal counters mean empty, whatever their value.
	fifo.in = fifo.out = 0xfffffffau;
	kernel::u8 in[16], out[16];
	std::iota(in, in + 16, 1);
	unsigned moved = 0;
	// Many rounds of uneven writes and reads carry both counters through zero.
	for (int round = 0; round < 40; round++) {
		// The FIFO is empty at the start of each round and at most 13 bytes are asked for, so
		// every write fits into 16.
		unsigned n = kernel::__kfifo_in(&fifo, in, 1 + round % 13);
		EXPECT_LE(kernel::kfifo_used(&fifo), 16u);
		unsigned got = kernel::__kfifo_out(&fifo, out, n);
		ASSERT_EQ(got, n);
		EXPECT_EQ(std::memcmp(in, out, n), 0) << round;
		moved += n;
	}
	EXPECT_LT(fifo.in, 0xfffffffau);
	EXPECT_EQ(fifo.in, fifo.out);
	// The 40 rounds move 3 * 91 + 1 = 274 bytes, which takes the counters through zero to 274 - 6
	// = 268. Unsigned arithmetic makes the sum on the right wrap in the same way.
	EXPECT_EQ(fifo.in, 0xfffffffau + moved);
}

TEST_F(KfifoTest, RecordsWithOneBytePrefix)
{
	kernel::u8 buffer[16];
	kernel::kfifo fifo;
	ASSERT_EQ(kernel::__kfifo_init(&fifo, buffer, sizeof(buffer), 1), 0);
	// The last argument is the width of the length prefix in bytes. It takes space in the FIFO, so
	// three bytes use four, but it is not part of the returned length.
	EXPECT_EQ(kernel::__kfifo_in_r(&fifo, "abc", 3, 1), 3u);
	EXPECT_EQ(kernel::kfifo_used(&fifo), 4u);
	EXPECT_EQ(buffer[0], 3);
	EXPECT_EQ(std::memcmp(buffer + 1, "abc", 3), 0);
	EXPECT_EQ(kernel::__kfifo_len_r(&fifo, 1), 3u);
	EXPECT_EQ(kernel::__kfifo_in_r(&fifo, "hello", 5, 1), 5u);
	char out[8] = {};
	EXPECT_EQ(kernel::__kfifo_out_peek_r(&fifo, out, 8, 1), 3u);
	EXPECT_EQ(kernel::kfifo_used(&fifo), 10u);
	EXPECT_EQ(kernel::__kfifo_out_r(&fifo, out, 2, 1), 2u);	// short buffer: rest dropped
	// The whole record of 4 bytes is consumed though only 2 were delivered: 10 - 4 = 6. Otherwise
	// the next read would take the leftover 'c' for a length.
	EXPECT_EQ(kernel::kfifo_used(&fifo), 6u);
	EXPECT_EQ(kernel::__kfifo_out_r(&fifo, out, 8, 1), 5u);
	EXPECT_EQ(std::memcmp(out, "hello", 5), 0);
	EXPECT_EQ(kernel::__kfifo_out_r(&fifo, out, 8, 1), 0u);

	// A record that does not fit leaves everything as it was.
	EXPECT_EQ(kernel::__kfifo_in_r(&fifo, "0123456789", 10, 1), 10u);
	kernel::kfifo before = fifo;
	// 11 of the 16 bytes are in use. The 5 left would hold the data but not its prefix, and a
	// record goes in whole or not at all.
	EXPECT_EQ(kernel::__kfifo_in_r(&fifo, "xyzxyz", 5, 1), 0u);
	EXPECT_EQ(std::memcmp(&before, &fifo, sizeof(fifo)), 0);
	kernel::__kfifo_skip_r(&fifo, 1);
	EXPECT_EQ(kernel::kfifo_used(&fifo), 0u);
}

TEST_F(KfifoTest, RecordsWithTwoBytePrefixAcrossTheEnd)
{
	std::vector<kernel::u8> buffer(512);
	kernel::kfifo fifo;
	ASSERT_EQ(kernel::__kfifo_init(&fifo, buffer.data(), 512, 1), 0);
	fifo.in = fifo.out = 511;	// the prefix straddles the buffer end
	std::vector<kernel::u8> record(300);
	std::iota(record.begin(), record.end(), 0);
	EXPECT_EQ(kernel::__kfifo_in_r(&fifo, record.data(), 300, 2), 300u);
	// The prefix is little-endian: 300 is 0x12c, so 0x2c goes into the last byte of the buffer and
	// 0x01 into the first.
	EXPECT_EQ(buffer[511], 300 & 0xff);
	EXPECT_EQ(buffer[0], 300 >> 8);
	EXPECT_EQ(kernel::__kfifo_len_r(&fifo, 2), 300u);
	std::vector<kernel::u8> out(400);
	EXPECT_EQ(kernel::__kfifo_out_r(&fifo, out.data(), 400, 2), 300u);
	EXPECT_TRUE(std::equal(record.begin(), record.end(), out.begin()));

	// Lengths beyond the prefix are cut to what it holds, so later records stay in step.
	fifo.in = fifo.out = 0;
	EXPECT_EQ(kernel::__kfifo_max_r(300, 1), 255u);
	EXPECT_EQ(kernel::__kfifo_max_r(70000, 2), 65535u);
	// Storing 300 bytes behind a prefix of 300 & 0xff = 44 would make the next read start in the
	// middle of the data; cutting both to 255 avoids that.
	EXPECT_EQ(kernel::__kfifo_in_r(&fifo, record.data(), 300, 1), 255u);
	EXPECT_EQ(kernel::__kfifo_in_r(&fifo, "z", 1, 1), 1u);
	EXPECT_EQ(kernel::__kfifo_out_r(&fifo, out.data(), 400, 1), 255u);
	EXPECT_EQ(kernel::__kfifo_out_r(&fifo, out.data(), 400, 1), 1u);
	EXPECT_EQ(out[0], 'z');
}

TEST_F(KfifoTest, CopiesFromUserMemory)
{
	kernel::u32 buffer[8];
	kernel::kfifo fifo;
	ASSERT_EQ(kernel::__kfifo_init(&fifo, buffer, sizeof(buffer), 4), 0);
	kernel::u32 src[10];
	std::iota(src, src + 10, 1u);
	unsigned copied = 99;
	// 14 bytes are three whole elements.
	EXPECT_EQ(kernel::__kfifo_from_user(&fifo, user(src), 14, &copied), 0);
	// The copied count is in bytes, while the counters of the FIFO are in elements.
	EXPECT_EQ(copied, 12u);
	EXPECT_EQ(kernel::kfifo_used(&fifo), 3u);
	// Only the free space is taken.
	EXPECT_EQ(kernel::__kfifo_from_user(&fifo, user(src), 40, &copied), 0);
	// Five slots were free, so 5 * 4 = 20 of the 40 bytes go in, and the short copy is not an
	// error.
	EXPECT_EQ(copied, 20u);
	EXPECT_EQ(kernel::kfifo_used(&fifo), 8u);

	// A fault in the middle of the third element keeps the two before it.
	fifo.in = fifo.out = 6;
	host_double::copy_fault_address = reinterpret_cast<kernel::uintptr_t>(src) + 10;
	EXPECT_EQ(kernel::__kfifo_from_user(&fifo, user(src), 20, &copied), -kEFAULT);
	// Bytes 8 and 9 did arrive, but they are only part of an element, so the count rounds down to
	// the two whole ones.
	EXPECT_EQ(copied, 8u);
	EXPECT_EQ(kernel::kfifo_used(&fifo), 2u);
	// A fault in the part after the wrap likewise.
	fifo.in = fifo.out = 6;
	host_double::copy_fault_address = reinterpret_cast<kernel::uintptr_t>(src) + 12;
	EXPECT_EQ(kernel::__kfifo_from_user(&fifo, user(src), 20, &copied), -kEFAULT);
	// The fault now lies exactly on an element border, so the third element is complete and
	// counts.
	EXPECT_EQ(copied, 12u);
	EXPECT_EQ(kernel::kfifo_used(&fifo), 3u);
	kernel::u32 out[3];
	EXPECT_EQ(kernel::__kfifo_out(&fifo, out, 3), 3u);
	EXPECT_EQ(out[2], 3u);
}

TEST_F(KfifoTest, RecordsFromUserMemory)
{
	std::vector<kernel::u8> buffer(512);
	kernel::kfifo fifo;
	ASSERT_EQ(kernel::__kfifo_init(&fifo, buffer.data(), 512, 1), 0);
	std::vector<kernel::u8> src(300, 'q');
	unsigned copied = 0;
	EXPECT_EQ(kernel::__kfifo_from_user_r(&fifo, user(src.data()), 300, &copied, 1), 0);
	// The one-byte prefix cuts the record to 255 bytes, which use 256 with the prefix; a second
	// one then fills the 512 exactly.
	EXPECT_EQ(copied, 255u);
	EXPECT_EQ(kernel::kfifo_used(&fifo), 256u);
	EXPECT_EQ(kernel::__kfifo_len_r(&fifo, 1), 255u);

	// No room: nothing, and no error.
	EXPECT_EQ(kernel::__kfifo_from_user_r(&fifo, user(src.data()), 300, &copied, 1), 0);
	EXPECT_EQ(kernel::kfifo_used(&fifo), 512u);
	// A return of 0 does not mean that the record was stored: the caller has to look at the copied
	// count.
	EXPECT_EQ(kernel::__kfifo_from_user_r(&fifo, user(src.data()), 10, &copied, 1), 0);
	EXPECT_EQ(copied, 0u);

	// A fault commits nothing.
	fifo.in = fifo.out = 0;
	host_double::copy_fault_address = reinterpret_cast<kernel::uintptr_t>(src.data()) + 5;
	EXPECT_EQ(kernel::__kfifo_from_user_r(&fifo, user(src.data()), 10, &copied, 2), -kEFAULT);
	// Unlike the element copies above, a record is not kept in part: the bytes before the fault
	// are not counted and the write counter stays put.
	EXPECT_EQ(copied, 0u);
	EXPECT_EQ(kernel::kfifo_used(&fifo), 0u);
}

kernel::user_ptr<void>
user_out(void *p)
{
	// The counterpart of user() for destinations, which the copy writes to and which therefore
	// cannot be const.
	return kernel::user_ptr<void>(reinterpret_cast<kernel::uintptr_t>(p));
}

TEST_F(KfifoTest, CopiesToUserMemory)
{
	kernel::u32 buffer[8];
	kernel::kfifo fifo;
	ASSERT_EQ(kernel::__kfifo_init(&fifo, buffer, sizeof(buffer), 4), 0);
	fifo.in = fifo.out = 6;	// the five elements wrap at the buffer end
	const kernel::u32 src[5] = {1, 2, 3, 4, 5};
	ASSERT_EQ(kernel::__kfifo_in(&fifo, src, 5), 5u);
	kernel::u32 dst[8] = {};
	unsigned copied = 99;
	// 10 bytes are two whole elements.
	EXPECT_EQ(kernel::__kfifo_to_user(&fifo, user_out(dst), 10, &copied), 0);
	EXPECT_EQ(copied, 8u);
	EXPECT_EQ(dst[1], 2u);
	EXPECT_EQ(kernel::kfifo_used(&fifo), 3u);
	// A fault in the second element delivers and consumes the first only.
	host_double::copy_fault_address = reinterpret_cast<kernel::uintptr_t>(dst) + 6;
	// The fault at byte 6 falls inside the second element, so 4 bytes count. dst[0] is 3 because
	// the first call already consumed 1 and 2.
	EXPECT_EQ(kernel::__kfifo_to_user(&fifo, user_out(dst), 32, &copied), -kEFAULT);
	EXPECT_EQ(copied, 4u);
	EXPECT_EQ(dst[0], 3u);
	EXPECT_EQ(kernel::kfifo_used(&fifo), 2u);
	host_double::copy_fault_address = 0;
	// The element the fault interrupted was not consumed, so this retry delivers 4 and 5.
	EXPECT_EQ(kernel::__kfifo_to_user(&fifo, user_out(dst), 32, &copied), 0);
	EXPECT_EQ(copied, 8u);
	EXPECT_EQ(dst[1], 5u);
	EXPECT_EQ(kernel::__kfifo_to_user(&fifo, user_out(dst), 32, &copied), 0);
	EXPECT_EQ(copied, 0u);
}

TEST_F(KfifoTest, RecordsToUserMemory)
{
	kernel::u8 buffer[16];
	kernel::kfifo fifo;
	ASSERT_EQ(kernel::__kfifo_init(&fifo, buffer, sizeof(buffer), 1), 0);
	char dst[8] = {};
	unsigned copied = 99;
	EXPECT_EQ(kernel::__kfifo_to_user_r(&fifo, user_out(dst), 8, &copied, 1), 0);
	EXPECT_EQ(copied, 0u);
	// With two-byte prefixes the records use 5 + 2 and 1 + 2 bytes, the 10 checked below.
	ASSERT_EQ(kernel::__kfifo_in_r(&fifo, "hello", 5, 2), 5u);
	ASSERT_EQ(kernel::__kfifo_in_r(&fifo, "x", 1, 2), 1u);
	// A fault consumes nothing; a short buffer takes part and consumes the whole record.
	host_double::copy_fault_address = reinterpret_cast<kernel::uintptr_t>(dst) + 2;
	EXPECT_EQ(kernel::__kfifo_to_user_r(&fifo, user_out(dst), 8, &copied, 2), -kEFAULT);
	EXPECT_EQ(copied, 0u);
	EXPECT_EQ(kernel::kfifo_used(&fifo), 10u);
	host_double::copy_fault_address = 0;
	EXPECT_EQ(kernel::__kfifo_to_user_r(&fifo, user_out(dst), 3, &copied, 2), 0);
	EXPECT_EQ(copied, 3u);
	EXPECT_EQ(std::memcmp(dst, "hel", 3), 0);
	// 10 - 7 = 3: the two undelivered letters are dropped with their record, and the next read
	// starts at the prefix of "x".
	EXPECT_EQ(kernel::kfifo_used(&fifo), 3u);
	EXPECT_EQ(kernel::__kfifo_to_user_r(&fifo, user_out(dst), 8, &copied, 2), 0);
	EXPECT_EQ(copied, 1u);
	EXPECT_EQ(dst[0], 'x');
}

TEST_F(KfifoTest, DmaFinishCommitsAndConsumesRecords)
{
	kernel::u8 buffer[16];
	kernel::kfifo fifo;
	ASSERT_EQ(kernel::__kfifo_init(&fifo, buffer, sizeof(buffer), 1), 0);
	// Byte 0 is left free for the prefix, which is written only when the transfer is finished and
	// its length is known.
	std::memcpy(buffer + 1, "dma", 3);	// as a device would have written it
	// Finishing stores the length 3 in front of the data and moves the write counter by 4; until
	// then readers see an empty FIFO.
	kernel::__kfifo_dma_in_finish_r(&fifo, 3, 1);
	char out[4] = {};
	EXPECT_EQ(kernel::__kfifo_out_peek_r(&fifo, out, 4, 1), 3u);
	// The record is not terminated; the zeroed fourth byte of the array ends the string.
	EXPECT_STREQ(out, "dma");
	kernel::__kfifo_dma_out_finish_r(&fifo, 1);
	EXPECT_EQ(kernel::kfifo_used(&fifo), 0u);
}

} // namespace
