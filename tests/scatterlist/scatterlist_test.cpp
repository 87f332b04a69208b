// Scatter lists on the host: table allocation and its limits, tables from page arrays,
// mapping walks within and across pages and chained arrays, and the buffer copies, over
// the test doubles' real page frames.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include <kernel/mm/gfp.h>
#include <kernel/mm/page.h>
#include <kernel/mm/scatterlist.h>

#include "host_doubles.h"
#include "kernel_errno.h"

namespace {

using kernel::scatterlist;
using kernel::sg_table;

// Exercises scatter lists on page frames backed by host memory, so tests can compare the lists'
// contents with the bytes in a frame. Table tests build lists through the allocators, while walk
// and copy tests lay out entries by hand over chosen frame numbers, some through a chained second
// array. The base fixture clears the doubles and frames first and afterwards checks that nothing
// is still allocated and that preemption is balanced. A test therefore has to free its tables and
// end its atomic walks.
kernel::page *
frame(unsigned long pfn)
{
	return kernel::pfn_to_page(pfn);
}

void
chain_to(scatterlist *slot, scatterlist *next)
{
	// Overwrites the whole link word, so the slot stops describing a page. The mark fits into the
	// pointer's low bits, which are zero because entries are aligned.
	slot->page_link = reinterpret_cast<kernel::uintptr_t>(next) | kernel::SG_CHAIN_MARK;
}

class ScatterlistTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_double::reset();
		host_double::live_page_allocations = 0;
		// The frames are shared by all tests, so bytes copied by an earlier test must not satisfy
		// a later check.
		for (unsigned long pfn = 0; pfn < host_double::page_frames; pfn++)
			std::memset(host_double::frame_memory(pfn), 0, 4096);
	}
	void TearDown() override
	{
		// These checks run after each test: a table left unfreed or an atomic mapping left open
		// fails the test that caused it.
		EXPECT_EQ(host_double::live_allocations, 0);
		EXPECT_EQ(host_double::live_page_allocations, 0);
		EXPECT_EQ(host_double::preempt_count_value, 0u);
	}
};

#if UINTPTR_MAX == 0xffffffff
static_assert(sizeof(scatterlist) == 16, "four words; 256 fill a page");
#endif

TEST_F(ScatterlistTest, TableAllocationUsesOneChunkOfAtMost256Entries)
{
	sg_table table;
	ASSERT_EQ(kernel::sg_alloc_table(&table, 256, kernel::GFP_KERNEL), 0);
	// A full table of 256 entries comes from the page allocator and a smaller one, such as the 255
	// below, from the general allocator; each counter shows which was used.
	EXPECT_EQ(host_double::live_page_allocations, 1);
	EXPECT_EQ(host_double::live_allocations, 0);
	EXPECT_EQ(kernel::sg_nents(table.sgl), 256);
	EXPECT_TRUE(kernel::sg_is_last(&table.sgl[255]));
	kernel::sg_free_table(&table);
	EXPECT_EQ(table.sgl, nullptr);
	EXPECT_EQ(table.orig_nents, 0u);

	ASSERT_EQ(kernel::sg_alloc_table(&table, 255, kernel::GFP_KERNEL), 0);
	EXPECT_EQ(host_double::live_page_allocations, 0);
	EXPECT_EQ(host_double::last_alloc_size, 255 * sizeof(scatterlist));
	EXPECT_EQ(table.nents, 255u);
	EXPECT_EQ(table.orig_nents, 255u);
	EXPECT_EQ(kernel::sg_nents(table.sgl), 255);
	kernel::sg_free_table(&table);

	// Above the limit: refused with a warning, once per boot.
	EXPECT_EQ(kernel::sg_alloc_table(&table, 257, kernel::GFP_KERNEL), -kEINVAL);
	EXPECT_EQ(kernel::sg_alloc_table(&table, 1000, kernel::GFP_KERNEL), -kEINVAL);
	// Two refusals but one warning.
	ASSERT_EQ(host_double::warnings.size(), 1u);
	EXPECT_EQ(host_double::warnings[0], "lib/scatterlist");
	EXPECT_EQ(kernel::sg_alloc_table(&table, 0, kernel::GFP_KERNEL), -kEINVAL);

	// One size for each allocator, so both failure paths are covered. The failure is armed anew in
	// each pass, and sgl must end up null so that no stale pointer is left to free.
	for (unsigned n : {1u, 256u}) {
		host_double::fail_alloc_after = 0;
		EXPECT_EQ(kernel::sg_alloc_table(&table, n, kernel::GFP_KERNEL), -kENOMEM);
		EXPECT_EQ(table.sgl, nullptr);
	}
}

TEST_F(ScatterlistTest, TableFromPagesHasOneEntryPerRunOfFrames)
{
	// Adjacent frames merge into one entry, and only the first entry carries the offset. In the
	// first case frames 10 and 11 hold 2 * 4096 - 100 = 8092 bytes, which leaves 10000 - 8092 =
	// 1908 for frame 13.
	struct {
		std::vector<unsigned long> frames;
		unsigned long offset, size;
		std::vector<std::vector<unsigned long>> entries;	// frame, offset, length
	} cases[] = {
		{{10, 11, 13}, 100, 10000, {{10, 100, 8092}, {13, 0, 1908}}},
		{{3}, 0, 4096, {{3, 0, 4096}}},
		{{5, 6, 7, 8}, 0, 16384, {{5, 0, 16384}}},
		// Fewer bytes than the pages hold: later runs get nothing, not whole pages.
		{{1, 2, 4, 6}, 10, 5000, {{1, 10, 5000}, {4, 0, 0}, {6, 0, 0}}},
	};
	for (auto &c : cases) {
		std::vector<kernel::page *> pages;
		for (unsigned long pfn : c.frames)
			pages.push_back(frame(pfn));
		sg_table table;
		ASSERT_EQ(kernel::sg_alloc_table_from_pages(&table, pages.data(), pages.size(),
							    c.offset, c.size, kernel::GFP_KERNEL), 0);
		ASSERT_EQ(table.nents, c.entries.size());
		scatterlist *sg = table.sgl;
		for (auto &e : c.entries) {
			EXPECT_EQ(kernel::page_to_pfn(kernel::sg_page(sg)), e[0]);
			EXPECT_EQ(sg->offset, e[1]);
			EXPECT_EQ(sg->length, e[2]);
			sg = kernel::sg_next(sg);
		}
		// The list must end right after the expected entries, so the end mark sits on the last
		// one.
		EXPECT_EQ(sg, nullptr);
		kernel::sg_free_table(&table);
	}

	host_double::fail_alloc_after = 0;
	sg_table table;
	kernel::page *one = frame(1);
	EXPECT_EQ(kernel::sg_alloc_table_from_pages(&table, &one, 1, 0, 10, kernel::GFP_KERNEL),
		  -kENOMEM);
}

TEST_F(ScatterlistTest, MappingWalkSplitsPiecesAtPageBoundaries)
{
	scatterlist sg[2];
	kernel::sg_init_table(sg, 2);
	kernel::sg_set_page(&sg[0], frame(5), 200, 4000);	// 96 bytes in frame 5, 104 in 6
	kernel::sg_set_page(&sg[1], frame(9), 50, 7);

	kernel::sg_mapping_iter miter;
	kernel::sg_miter_start(&miter, sg, 2, kernel::SG_MITER_ATOMIC | kernel::SG_MITER_FROM_SG);
	struct piece {
		unsigned char *addr;
		size_t length;
	};
	std::vector<piece> expected = {
		{host_double::frame_memory(5) + 4000, 96},
		{host_double::frame_memory(6), 104},
		{host_double::frame_memory(9) + 7, 50},
	};
	for (auto &want : expected) {
		ASSERT_TRUE(kernel::sg_miter_next(&miter));
		EXPECT_EQ(miter.addr, want.addr);
		EXPECT_EQ(miter.length, want.length);
		EXPECT_EQ(host_double::preempt_count_value, 1u);	// faults off during the step
	}
	// The call that finds no more data also releases the last mapping, so the count is back to 0
	// before the explicit stop, which then changes nothing and raises no warning.
	EXPECT_FALSE(kernel::sg_miter_next(&miter));
	EXPECT_EQ(host_double::preempt_count_value, 0u);
	kernel::sg_miter_stop(&miter);
	EXPECT_TRUE(host_double::warnings.empty());
}

TEST_F(ScatterlistTest, MappingWalkOffersUnconsumedRestAgainAndClampsOverclaims)
{
	scatterlist sg;
	kernel::sg_init_one(&sg, host_double::frame_memory(2) + 100, 5000);	// 3996 + 1004

	kernel::sg_mapping_iter miter;
	kernel::sg_miter_start(&miter, &sg, 1, kernel::SG_MITER_TO_SG);
	ASSERT_TRUE(kernel::sg_miter_next(&miter));
	EXPECT_EQ(miter.length, 3996u);
	// Consuming 1000 of the 3996 bytes makes the next step start at offset 100 + 1000 = 1100 with
	// 2996 left.
	miter.consumed = 1000;
	ASSERT_TRUE(kernel::sg_miter_next(&miter));
	EXPECT_EQ(miter.addr, host_double::frame_memory(2) + 1100);
	EXPECT_EQ(miter.length, 2996u);

	// The excess is dropped with a warning: the walk resumes at the start of frame 3, not 50 bytes
	// into it.
	miter.consumed = miter.length + 50;	// claims more than it was offered
	ASSERT_TRUE(kernel::sg_miter_next(&miter));
	EXPECT_EQ(host_double::warnings.size(), 1u);
	EXPECT_EQ(miter.addr, host_double::frame_memory(3));
	EXPECT_EQ(miter.length, 1004u);
	// consumed was not touched after the last step, so the whole piece counts as used and the walk
	// ends.
	EXPECT_FALSE(kernel::sg_miter_next(&miter));

	// No direction: warned, walked all the same.
	kernel::sg_miter_start(&miter, &sg, 1, 0);
	EXPECT_EQ(host_double::warnings.size(), 2u);
	// Skipping 4000 bytes uses up the 3996 in frame 2 and 4 more in frame 3, leaving 1004 - 4 =
	// 1000.
	EXPECT_TRUE(kernel::sg_miter_skip(&miter, 4000));
	ASSERT_TRUE(kernel::sg_miter_next(&miter));
	EXPECT_EQ(miter.addr, host_double::frame_memory(3) + 4);
	EXPECT_EQ(miter.length, 1000u);
	kernel::sg_miter_stop(&miter);
	// At most 1000 bytes were left, so a skip of 1001 runs off the list and returns false.
	EXPECT_FALSE(kernel::sg_miter_skip(&miter, 1001));
}

// Three entries in a first array, its last slot chained to two more in a second.
class ChainedListTest : public ScatterlistTest {
protected:
	void SetUp() override
	{
		ScatterlistTest::SetUp();
		kernel::sg_init_table(first, 4);
		kernel::sg_set_page(&first[0], frame(1), 3000, 2096);	// 2000 bytes, then 1000 in frame 2
		kernel::sg_set_page(&first[1], frame(4), 10, 0);
		kernel::sg_set_page(&first[2], frame(7), 4096, 0);
		// sg_init_table put the end mark on the fourth slot. A chained slot must not carry it, or
		// walks would stop before reaching the second array.
		kernel::sg_unmark_end(&first[3]);
		chain_to(&first[3], second);
		kernel::sg_init_table(second, 2);
		// An entry of length 0 counts as an entry but contributes no bytes and no page, which the
		// walks below have to cope with.
		kernel::sg_set_page(&second[0], frame(8), 0, 0);
		kernel::sg_set_page(&second[1], frame(9), 900, 3000);
	}
	// The sum is 8006 bytes. Entries start at byte 0, 3000, 3010, 7106 and 7106 of the data, and
	// the tests' skips are chosen around these borders.
	size_t total() const { return 3000 + 10 + 4096 + 0 + 900; }

	scatterlist first[4], second[2];
};

TEST_F(ChainedListTest, WalksFollowTheChain)
{
	// The chain slot is not counted, the empty entry is: three in the first array and two in the
	// second.
	EXPECT_EQ(kernel::sg_nents(first), 5);
	EXPECT_EQ(kernel::sg_next(&first[2]), &second[0]);

	kernel::sg_page_iter piter;
	kernel::__sg_page_iter_start(&piter, first, 5, 0);
	std::vector<unsigned long> frames;
	while (kernel::__sg_page_iter_next(&piter))
		frames.push_back(kernel::page_to_pfn(kernel::sg_page_iter_page(&piter)));
	// Frame 2 appears because the first entry runs over into it; frame 8 is absent because its
	// entry is empty.
	EXPECT_EQ(frames, (std::vector<unsigned long>{1, 2, 4, 7, 9}));

	// Starting two pages in, and stopping after the entry count.
	kernel::__sg_page_iter_start(&piter, first, 3, 2);
	frames.clear();
	while (kernel::__sg_page_iter_next(&piter))
		frames.push_back(kernel::page_to_pfn(kernel::sg_page_iter_page(&piter)));
	EXPECT_EQ(frames, (std::vector<unsigned long>{4, 7}));
}

TEST_F(ChainedListTest, CopiesRoundTripWithSkips)
{
	std::vector<unsigned char> data(total());
	// The values wrap at 256, so byte i of the data is i modulo 256.
	std::iota(data.begin(), data.end(), 0);
	EXPECT_EQ(kernel::sg_copy_from_buffer(first, 5, data.data(), data.size()), total());
	EXPECT_EQ(host_double::frame_memory(1)[2096], data[0]);
	EXPECT_EQ(host_double::frame_memory(2)[0], data[2000]);
	EXPECT_EQ(host_double::frame_memory(9)[3000 + 899], data[total() - 1]);

	// The buffer is 10 bytes longer than the list, and the filler shows that the copy stops at the
	// list's end.
	std::vector<unsigned char> back(total() + 10, 0xee);
	EXPECT_EQ(kernel::sg_copy_to_buffer(first, 5, back.data(), back.size()), total());
	EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
	EXPECT_EQ(back[total()], 0xee);

	// With a skip of 2995, the 20 bytes are made up of 5 from the first entry, 10 from the second
	// and 5 from the third. With 3010, only 8006 - 3010 = 4996 of the 5000 requested exist.
	struct {
		size_t skip, buflen, copied;
	} cases[] = {
		{0, 100, 100},
		{2995, 20, 20},			// across the first and second entries
		{3010, 5000, total() - 3010},	// short: the list ends first
		{total(), 10, 0},
		{total() + 1, 10, 0},		// skip beyond the list
	};
	for (auto c : cases) {
		std::vector<unsigned char> part(c.buflen, 0);
		EXPECT_EQ(kernel::sg_pcopy_to_buffer(first, 5, part.data(), c.buflen, c.skip),
			  c.copied) << "skip " << c.skip;
		// Limiting the skip to the data size keeps the iterator valid for the case that skips past
		// the end.
		EXPECT_TRUE(std::equal(part.begin(), part.begin() + c.copied,
				       data.begin() + std::min(c.skip, data.size())));
	}

	const unsigned char patch[3] = {0xa1, 0xa2, 0xa3};
	// Byte 3009 is the last of the ten in frame 4, so the other two bytes land at the start of
	// frame 7.
	EXPECT_EQ(kernel::sg_pcopy_from_buffer(first, 5, patch, 3, 3009), 3u);
	EXPECT_EQ(host_double::frame_memory(4)[9], 0xa1);
	EXPECT_EQ(host_double::frame_memory(7)[0], 0xa2);
	EXPECT_EQ(host_double::frame_memory(7)[1], 0xa3);
	EXPECT_TRUE(host_double::warnings.empty());
}

TEST_F(ScatterlistTest, MisalignedPageDescriptorIsFatal)
{
	scatterlist sg;
	kernel::sg_init_table(&sg, 1);
	// Two bytes off a valid descriptor breaks the 4-byte alignment that keeps the link word's low
	// bits free for marks. EXPECT_DEATH runs the call in a child process, so the abort does not
	// end the test run.
	auto *odd = reinterpret_cast<kernel::page *>(
		reinterpret_cast<char *>(frame(1)) + 2);
	EXPECT_DEATH(kernel::sg_assign_page(&sg, odd), "not 4-byte aligned");
}

} // namespace
