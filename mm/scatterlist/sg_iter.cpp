// The page iterator and the mapping iterator over scatter lists. The page iterator counts
// the pages each entry touches; the mapping iterator hands out the entry's bytes one page
// at a time, remembering how far into the page the user consumed, so that an unconsumed
// rest is offered again. Every page is permanently mapped here, so "mapping" is only the
// page's address; atomic steps still run with page faults disabled, as callers rely on.
#include <kernel/mm/scatterlist.h>

#include <kernel/mm/page.h>
#include <kernel/mm/pagefault.h>
#include <lib/env.h>
#include <lib/string.h>

namespace kernel {

namespace {

const char scatterlist_source[] = "lib/scatterlist";

unsigned
sg_page_count(const scatterlist *sg)
{
	return unsigned((sg->offset + sg->length + PAGE_SIZE - 1) >> PAGE_SHIFT);
}

// Moves to the next page when the current one is used up.
bool
sg_miter_advance_page(sg_mapping_iter *miter)
{
	if (miter->remaining)
		return true;
	if (!__sg_page_iter_next(&miter->piter))
		return false;

	const scatterlist *sg = miter->piter.sg;
	unsigned page_start = miter->piter.sg_pgoffset << PAGE_SHIFT;
	miter->offset = miter->piter.sg_pgoffset ? 0 : sg->offset;
	unsigned in_entry = sg->offset + sg->length - page_start - miter->offset;
	unsigned in_page = unsigned(PAGE_SIZE) - miter->offset;
	miter->remaining = in_entry < in_page ? in_entry : in_page;
	return true;
}

} // namespace

void
__sg_page_iter_start(sg_page_iter *piter, scatterlist *sgl, unsigned nents,
		     unsigned long pgoffset)
{
	piter->sg = sgl;
	piter->sg_pgoffset = unsigned(pgoffset);
	piter->nents = nents;
	piter->pg_advance = 0;
}

bool
__sg_page_iter_next(sg_page_iter *piter)
{
	if (!piter->nents || !piter->sg)
		return false;

	piter->sg_pgoffset += piter->pg_advance;
	piter->pg_advance = 1;
	while (piter->sg_pgoffset >= sg_page_count(piter->sg)) {
		piter->sg_pgoffset -= sg_page_count(piter->sg);
		piter->sg = sg_next(piter->sg);
		if (!--piter->nents || !piter->sg)
			return false;
	}
	return true;
}

page *
sg_page_iter_page(const sg_page_iter *piter)
{
	return pfn_to_page(page_to_pfn(sg_page(piter->sg)) + piter->sg_pgoffset);
}

void
sg_miter_start(sg_mapping_iter *miter, scatterlist *sgl, unsigned nents, unsigned flags)
{
	memset(miter, 0, sizeof(*miter));
	__sg_page_iter_start(&miter->piter, sgl, nents, 0);
	if (!(flags & (SG_MITER_TO_SG | SG_MITER_FROM_SG)))
		warn_slowpath_null(scatterlist_source, __LINE__);
	miter->flags = flags;
}

bool
sg_miter_next(sg_mapping_iter *miter)
{
	sg_miter_stop(miter);
	if (!sg_miter_advance_page(miter))
		return false;

	page *pg = sg_page_iter_page(&miter->piter);
	// A page without an address ends the walk there.
	char *base = pg ? static_cast<char *>(page_address(pg)) : nullptr;
	if (!base)
		return false;
	miter->pg = pg;
	miter->length = miter->consumed = miter->remaining;
	if (miter->flags & SG_MITER_ATOMIC)
		pagefault_disable();
	miter->addr = base + miter->offset;
	return true;
}

bool
sg_miter_skip(sg_mapping_iter *miter, size_t offset)
{
	sg_miter_stop(miter);
	while (offset) {
		if (!sg_miter_advance_page(miter))
			return false;
		unsigned consumed = offset < miter->remaining ? unsigned(offset) : miter->remaining;
		miter->offset += consumed;
		miter->remaining -= consumed;
		offset -= consumed;
	}
	return true;
}

void
sg_miter_stop(sg_mapping_iter *miter)
{
	// A user claiming more than the step offered would push the walk past the page.
	if (miter->consumed > miter->length) {
		warn_slowpath_null(scatterlist_source, __LINE__);
		miter->consumed = miter->length;
	}
	if (miter->addr) {
		miter->offset += unsigned(miter->consumed);
		miter->remaining -= unsigned(miter->consumed);
		if (miter->flags & SG_MITER_ATOMIC)
			pagefault_enable();
		miter->pg = nullptr;
		miter->addr = nullptr;
		miter->length = 0;
		miter->consumed = 0;
	}
}

} // namespace kernel
