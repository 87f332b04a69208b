// In-kernel cases of scatter lists over caller-supplied entries: marks, walks across a
// chain, tables over a first chunk and their release, and page counting. None needs an
// allocator or page descriptors that exist. (The over-limit warning is a host case: a
// warning on the console fails the test image's run.)
#include <uapi/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/scatterlist.h>

namespace kernel {

namespace {

// Descriptor addresses are only stored, never followed, by these cases.
page *
fake_page(uintptr_t n)
{
	return reinterpret_cast<page *>(0x1000 + 64 * n);
}

void
chain_to(scatterlist *slot, scatterlist *next)
{
	slot->page_link = reinterpret_cast<uintptr_t>(next) | SG_CHAIN_MARK;
}

unsigned chunks_freed;
unsigned slots_freed;

void
count_free(scatterlist *, unsigned slots)
{
	chunks_freed++;
	slots_freed += slots;
}

} // namespace

KTEST(scatterlist, table_marks_and_chain_walk)
{
	scatterlist first[4], second[3];
	sg_init_table(first, 4);
	KTEST_EXPECT(sg_next(&first[3]) == nullptr);
	KTEST_EXPECT_EQ(sg_nents(first), 4);
	KTEST_EXPECT(sg_last(first, 4) == &first[3]);

	sg_set_page(&first[3], fake_page(1), 10, 20);
	KTEST_EXPECT(sg_is_last(&first[3]));
	KTEST_EXPECT(sg_page(&first[3]) == fake_page(1));

	// Three data entries, then a link to a second array of three.
	sg_unmark_end(&first[3]);
	chain_to(&first[3], second);
	sg_init_table(second, 3);
	KTEST_EXPECT(sg_next(&first[2]) == &second[0]);
	KTEST_EXPECT_EQ(sg_nents(first), 6);
	KTEST_EXPECT_EQ(sg_nents(nullptr), 0);
}

KTEST(scatterlist, table_over_first_chunk)
{
	scatterlist chunk[8];
	sg_table table;
	KTEST_EXPECT_EQ(__sg_alloc_table(&table, 0, 8, chunk, GFP_KERNEL, nullptr), -EINVAL);
	KTEST_EXPECT_EQ(__sg_alloc_table(&table, 5, 8, chunk, GFP_KERNEL, nullptr), 0);
	KTEST_EXPECT(table.sgl == chunk);
	KTEST_EXPECT_EQ(table.orig_nents, 5u);
	KTEST_EXPECT_EQ(sg_nents(table.sgl), 5);

	// An owner-chained table of 4 + 4 + 2 slots holds 8 entries; skipping the first chunk.
	scatterlist a[4], b[4], c[2];
	chain_to(&a[3], b);
	chain_to(&b[3], c);
	sg_table chained = {a, 8, 8};
	chunks_freed = slots_freed = 0;
	__sg_free_table(&chained, 4, true, count_free);
	KTEST_EXPECT_EQ(chunks_freed, 2u);
	KTEST_EXPECT_EQ(slots_freed, 6u);
	KTEST_EXPECT(chained.sgl == nullptr);
	KTEST_EXPECT_EQ(chained.orig_nents, 0u);
}

KTEST(scatterlist, page_iterator_counts_touched_pages)
{
	scatterlist sgl[3];
	sg_init_table(sgl, 3);
	sg_set_page(&sgl[0], fake_page(0), 200, 4000);	// two pages
	sg_set_page(&sgl[1], fake_page(2), 0, 0);	// none
	sg_set_page(&sgl[2], fake_page(3), 4096, 0);	// one

	sg_page_iter piter;
	__sg_page_iter_start(&piter, sgl, 3, 0);
	unsigned steps = 0;
	while (__sg_page_iter_next(&piter))
		steps++;
	KTEST_EXPECT_EQ(steps, 3u);
}

KTEST(scatterlist, allocation_fails_without_memory)
{
	sg_table table;
	int ret = sg_alloc_table(&table, 255, GFP_KERNEL);
	if (ret == 0)
		sg_free_table(&table);	// an allocator exists: then it must have served
	else
		KTEST_EXPECT_EQ(ret, -ENOMEM);
	KTEST_EXPECT_EQ(sg_alloc_table(&table, 0, GFP_KERNEL), -EINVAL);
	KTEST_EXPECT(table.sgl == nullptr);
}

} // namespace kernel
