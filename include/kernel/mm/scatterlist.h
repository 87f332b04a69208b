// Scatter lists: a buffer scattered over pages, one entry per contiguous piece, for DMA
// engines and for code that walks the pieces. Entries sit in arrays; an array's last used
// entry carries the end mark, and an entry with the chain mark in an array's last slot
// points to the next array. The table code here follows chains but never builds them: an
// allocated table is one chunk of at most 256 entries. No locks: the caller owns the list.
#pragma once

#include <kernel/dma_addr.h>
#include <kernel/mm/page.h>
#include <lib/env.h>
#include <lib/types.h>

namespace kernel {

struct scatterlist {
	uintptr_t page_link;	// page descriptor | chain mark (bit 0) | end mark (bit 1)
	u32 offset;		// of the data in the page
	u32 length;
	dma_addr_t dma_address;	// the DMA mapping layer's
};

constexpr uintptr_t SG_CHAIN_MARK = 0x1;
constexpr uintptr_t SG_END_MARK = 0x2;
constexpr uintptr_t SG_MARKS = SG_CHAIN_MARK | SG_END_MARK;

// Entries in one allocated chunk: a page's worth on the board (4096 / 16).
constexpr unsigned SG_MAX_SINGLE_ALLOC = 256;

inline bool sg_is_chain(const scatterlist *sg) { return sg->page_link & SG_CHAIN_MARK; }
inline bool sg_is_last(const scatterlist *sg) { return sg->page_link & SG_END_MARK; }

inline scatterlist *
sg_chain_ptr(const scatterlist *sg)
{
	return reinterpret_cast<scatterlist *>(sg->page_link & ~SG_MARKS);
}

inline page *
sg_page(const scatterlist *sg)
{
	return reinterpret_cast<page *>(sg->page_link & ~SG_MARKS);
}

// Keeps both marks. The descriptor must be 4-byte aligned (fatal otherwise).
void sg_assign_page(scatterlist *sg, page *pg);

inline void
sg_set_page(scatterlist *sg, page *pg, u32 len, u32 offset)
{
	sg_assign_page(sg, pg);
	sg->offset = offset;
	sg->length = len;
}

// The piece buf .. buf + buflen of permanently mapped kernel memory.
void sg_set_buf(scatterlist *sg, const void *buf, u32 buflen);

inline void
sg_mark_end(scatterlist *sg)
{
	sg->page_link = (sg->page_link | SG_END_MARK) & ~SG_CHAIN_MARK;
}

inline void
sg_unmark_end(scatterlist *sg)
{
	sg->page_link &= ~SG_END_MARK;
}

void sg_init_table(scatterlist *sgl, unsigned nents);
void sg_init_one(scatterlist *sg, const void *buf, u32 buflen);
[[nodiscard]] scatterlist *sg_next(scatterlist *sg);
[[nodiscard]] int sg_nents(scatterlist *sg);
// Entry nents − 1 of the array sgl, without following chains.
[[nodiscard]] scatterlist *sg_last(scatterlist *sgl, unsigned nents);

struct sg_table {
	scatterlist *sgl;	// first entry
	unsigned nents;		// mapped entries
	unsigned orig_nents;	// allocated data entries
};

using sg_alloc_fn = scatterlist *(*)(unsigned nents, gfp_t gfp);
using sg_free_fn = void (*)(scatterlist *chunk, unsigned slots);

// 0, -EINVAL (nents 0, or above max_ents: warns once) or -ENOMEM. first_chunk, when not
// null, serves in place of an allocation.
[[nodiscard]] int __sg_alloc_table(sg_table *table, unsigned nents, unsigned max_ents,
				   scatterlist *first_chunk, gfp_t gfp, sg_alloc_fn alloc_fn);
[[nodiscard]] int sg_alloc_table(sg_table *table, unsigned nents, gfp_t gfp);
void __sg_free_table(sg_table *table, unsigned max_ents, bool skip_first_chunk,
		     sg_free_fn free_fn);
void sg_free_table(sg_table *table);
// One entry per run of physically consecutive pages; size bytes from offset in pages[0].
[[nodiscard]] int sg_alloc_table_from_pages(sg_table *table, page **pages, unsigned n_pages,
					    unsigned long offset, unsigned long size, gfp_t gfp);

// Walks the pages a list touches.
struct sg_page_iter {
	scatterlist *sg;	// current entry
	unsigned sg_pgoffset;	// page index inside the entry
	unsigned nents;		// entries left
	unsigned pg_advance;	// applied at the next step: 0 before the first, then 1
};

void __sg_page_iter_start(sg_page_iter *piter, scatterlist *sgl, unsigned nents,
			  unsigned long pgoffset);
[[nodiscard]] bool __sg_page_iter_next(sg_page_iter *piter);
[[nodiscard]] page *sg_page_iter_page(const sg_page_iter *piter);

enum : unsigned {
	SG_MITER_ATOMIC = 1,	// steps run with page faults disabled
	SG_MITER_TO_SG = 2,	// data flows into the list
	SG_MITER_FROM_SG = 4,	// data flows out of the list
};

// Maps a list piece by piece, each piece within one page. A user may lower consumed
// before the next step; the rest of the piece is then offered again.
struct sg_mapping_iter {
	page *pg;
	void *addr;
	size_t length;
	size_t consumed;
	sg_page_iter piter;
	unsigned offset;	// of the walk in the current page
	unsigned remaining;	// bytes of the current page not yet consumed
	unsigned flags;
};

void sg_miter_start(sg_mapping_iter *miter, scatterlist *sgl, unsigned nents, unsigned flags);
[[nodiscard]] bool sg_miter_next(sg_mapping_iter *miter);
[[nodiscard]] bool sg_miter_skip(sg_mapping_iter *miter, size_t offset);
void sg_miter_stop(sg_mapping_iter *miter);

// Byte counts copied between a list (after skip bytes) and a linear buffer; any context.
size_t sg_copy_from_buffer(scatterlist *sgl, unsigned nents, const void *buf, size_t buflen);
size_t sg_copy_to_buffer(scatterlist *sgl, unsigned nents, void *buf, size_t buflen);
size_t sg_pcopy_from_buffer(scatterlist *sgl, unsigned nents, const void *buf, size_t buflen,
			    size_t skip);
size_t sg_pcopy_to_buffer(scatterlist *sgl, unsigned nents, void *buf, size_t buflen,
			  size_t skip);

} // namespace kernel
