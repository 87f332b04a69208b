// What the in-kernel tests of the request path share when they drive a disk with bios: an
// outcome a bio's end writes down, bios of filled pages at a sector, and a test disk's
// request trace written as words.
#pragma once

#include <kernel/block/bio.h>
#include <kernel/block/blkdev.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

namespace kernel {

// What a test bio reports when it ends.
struct bio_outcome {
	int calls;
	int error;
};

// Frees the bio's pages.
inline void
bio_free_pages_of(bio *b)
{
	for (unsigned i = 0; i < b->vec_count; i++)
		__free_page(b->vecs[i].page);
}

// Records the outcome, then frees the bio with its pages.
inline void
bio_outcome_endio(bio *b, int error)
{
	auto *o = static_cast<bio_outcome *>(b->private_data);
	o->calls++;
	o->error = error;
	bio_free_pages_of(b);
	bio_put(b);
}

// A bio for bd of pages fresh pages filled with fill at sector (no pages: an empty flush),
// whose end records o.
inline bio *
bio_test_filled(bdev *bd, u64 sector, unsigned pages, bio_outcome *o, u8 fill)
{
	bio *b = bio_alloc(GFP_KERNEL, pages);
	b->bdev = bd;
	b->sector = sector;
	for (unsigned i = 0; i < pages; i++) {
		page *pg = kernel_pages_alloc(GFP_KERNEL, 0);
		memset(page_address(pg), fill, 4096);
		(void)bio_add_page(b, pg, 4096, 0);
	}
	b->end_io = bio_outcome_endio;
	b->private_data = o;
	return b;
}

// The same, submitted.
inline void
bio_test_send(bdev *bd, u32 rw, u64 sector, unsigned pages, bio_outcome *o, u8 fill = 0x5a)
{
	submit_bio(rw, bio_test_filled(bd, sector, pages, o, fill));
}

// count trace entries (at(i) the i-th, with op, start and flags) as words in text: "F" a
// flush (flush_op), "W" (write_op) or "R" and the start for data, "u" after one that kept
// FUA. The text.
template <typename At>
const char *
bio_test_trace_words(char *text, size_t size, unsigned count, At at, unsigned flush_op,
		     unsigned write_op)
{
	size_t n = 0;
	text[0] = '\0';
	for (unsigned i = 0; i < count && n + 16 < size; i++) {
		const auto e = at(i);
		const char *op = e.op == flush_op ? "F" : e.op == write_op ? "W" : "R";
		n += size_t(snprintf(text + n, size - n, "%s%s", n ? " " : "", op));
		if (e.op != flush_op)
			n += size_t(snprintf(text + n, size - n, "%llu%s", (unsigned long long)e.start,
					     (e.flags & CMD_FUA) ? "u" : ""));
	}
	return text;
}

} // namespace kernel
