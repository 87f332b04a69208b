// Scatter-list entries and tables: the end and chain marks, walking across chained arrays,
// and the table allocator. A table is one chunk: a whole page when it has the page's worth
// of entries, a kmalloc block otherwise. The release walks chains all the same, so tables
// chained by their owners free correctly. No locks; the caller owns the list.
#include <kernel/mm/scatterlist.h>

#include <uapi/errno.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <lib/env.h>
#include <lib/string.h>

namespace kernel {

namespace {

const char scatterlist_source[] = "lib/scatterlist";

// Pages for a full chunk: one on the board, where 256 entries fill a page exactly.
unsigned
full_chunk_order()
{
	unsigned order = 0;
	while ((PAGE_SIZE << order) < SG_MAX_SINGLE_ALLOC * sizeof(scatterlist))
		order++;
	return order;
}

scatterlist *
sg_chunk_alloc(unsigned nents, gfp_t gfp)
{
	if (nents == SG_MAX_SINGLE_ALLOC)
		return reinterpret_cast<scatterlist *>(__get_free_pages(gfp, full_chunk_order()));
	return static_cast<scatterlist *>(__kmalloc(nents * sizeof(scatterlist), gfp));
}

void
sg_chunk_free(scatterlist *chunk, unsigned slots)
{
	if (slots == SG_MAX_SINGLE_ALLOC)
		free_pages(reinterpret_cast<unsigned long>(chunk), full_chunk_order());
	else
		kfree(chunk);
}

} // namespace

void
sg_assign_page(scatterlist *sg, page *pg)
{
	auto address = reinterpret_cast<uintptr_t>(pg);
	if (address & SG_MARKS)
		panic("scatterlist: page descriptor %p is not 4-byte aligned\n", pg);
	sg->page_link = (sg->page_link & SG_MARKS) | address;
}

void
sg_set_buf(scatterlist *sg, const void *buf, u32 buflen)
{
	sg_set_page(sg, virt_to_page(buf), buflen, u32(reinterpret_cast<uintptr_t>(buf) % PAGE_SIZE));
}

void
sg_init_table(scatterlist *sgl, unsigned nents)
{
	memset(sgl, 0, sizeof(*sgl) * nents);
	sg_mark_end(&sgl[nents - 1]);
}

void
sg_init_one(scatterlist *sg, const void *buf, u32 buflen)
{
	sg_init_table(sg, 1);
	sg_set_buf(sg, buf, buflen);
}

scatterlist *
sg_next(scatterlist *sg)
{
	if (sg_is_last(sg))
		return nullptr;
	sg++;
	if (sg_is_chain(sg))
		sg = sg_chain_ptr(sg);
	return sg;
}

int
sg_nents(scatterlist *sg)
{
	int nents = 0;
	for (; sg; sg = sg_next(sg))
		nents++;
	return nents;
}

scatterlist *
sg_last(scatterlist *sgl, unsigned nents)
{
	return &sgl[nents - 1];
}

int
__sg_alloc_table(sg_table *table, unsigned nents, unsigned max_ents, scatterlist *first_chunk,
		 gfp_t gfp, sg_alloc_fn alloc_fn)
{
	static bool warned_too_many;

	memset(table, 0, sizeof(*table));
	if (nents == 0)
		return -EINVAL;
	if (nents > max_ents) {
		if (!warned_too_many) {
			warned_too_many = true;
			warn_slowpath_null(scatterlist_source, __LINE__);
		}
		return -EINVAL;
	}

	scatterlist *sg = first_chunk ? first_chunk : alloc_fn(nents, gfp);
	if (!sg)
		return -ENOMEM;
	sg_init_table(sg, nents);
	table->sgl = sg;
	table->nents = table->orig_nents = nents;
	return 0;
}

int
sg_alloc_table(sg_table *table, unsigned nents, gfp_t gfp)
{
	int ret = __sg_alloc_table(table, nents, SG_MAX_SINGLE_ALLOC, nullptr, gfp,
				   sg_chunk_alloc);
	if (ret)
		__sg_free_table(table, SG_MAX_SINGLE_ALLOC, false, sg_chunk_free);
	return ret;
}

// A remainder above max_ents is a full chunk whose last slot links on to the next chunk.
void
__sg_free_table(sg_table *table, unsigned max_ents, bool skip_first_chunk, sg_free_fn free_fn)
{
	scatterlist *chunk = table->sgl;

	if (!chunk)
		return;
	while (table->orig_nents) {
		unsigned slots = table->orig_nents;
		unsigned entries = slots;
		scatterlist *next = nullptr;

		if (slots > max_ents) {
			next = sg_chain_ptr(&chunk[max_ents - 1]);
			slots = max_ents;
			entries = max_ents - 1;
		}
		table->orig_nents -= entries;
		if (skip_first_chunk)
			skip_first_chunk = false;
		else
			free_fn(chunk, slots);
		chunk = next;
	}
	table->sgl = nullptr;
}

void
sg_free_table(sg_table *table)
{
	__sg_free_table(table, SG_MAX_SINGLE_ALLOC, false, sg_chunk_free);
}

namespace {

// Pages from first on that continue first's frames without a gap.
unsigned
run_length(page **pages, unsigned first, unsigned n_pages)
{
	unsigned end = first + 1;
	while (end < n_pages && page_to_pfn(pages[end]) == page_to_pfn(pages[end - 1]) + 1)
		end++;
	return end - first;
}

} // namespace

int
sg_alloc_table_from_pages(sg_table *table, page **pages, unsigned n_pages, unsigned long offset,
			  unsigned long size, gfp_t gfp)
{
	unsigned runs = 0;
	for (unsigned i = 0; i < n_pages; i += run_length(pages, i, n_pages))
		runs++;

	int ret = sg_alloc_table(table, runs, gfp);
	if (ret)
		return ret;

	scatterlist *sg = table->sgl;
	for (unsigned i = 0; i < n_pages; sg = sg_next(sg)) {
		unsigned run = run_length(pages, i, n_pages);
		unsigned long run_bytes = (unsigned long)run * PAGE_SIZE - offset;
		unsigned long len = size < run_bytes ? size : run_bytes;

		sg_set_page(sg, pages[i], u32(len), u32(offset));
		// By what this entry holds: the size may end before the pages do.
		size -= len;
		offset = 0;
		i += run;
	}
	return 0;
}

} // namespace kernel
