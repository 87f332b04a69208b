// Merging on a holding RAM driver: adjacent bios join a queued request within the queue's
// limits and not beyond, a bio that fills a gap joins the requests on both sides, and
// segments are counted and mapped by physical contiguity, size and boundary.
#include <kernel/ktest.h>
#include <kernel/mm/scatterlist.h>

#include "../core/blk_queue_test_fixture.h"

namespace kernel {

namespace {

// A bio over len bytes at offset of pg.
bio *
piece_bio(ram_queue_fixture *fix, u64 sector, page *pg, unsigned len, unsigned offset,
	  bio_outcome *outcome)
{
	bio *b = bio_alloc(GFP_KERNEL, 1);
	b->bdev = &fix->bd;
	b->sector = sector;
	(void)bio_add_page(b, pg, len, offset);
	b->end_io = [](bio *done, int error) {
		auto *o = static_cast<bio_outcome *>(done->private_data);
		o->calls++;
		o->error = error;
		bio_put(done);
	};
	b->private_data = outcome;
	return b;
}

unsigned
queued_requests(ram_queue_fixture *fix)
{
	return unsigned(fix->queue->root_list.class_count[0] + fix->queue->root_list.class_count[1]);
}

} // namespace

KTEST(blk_merge, adjacent_bios_merge_within_the_limits)
{
	page *pages = kernel_pages_alloc(GFP_KERNEL, 1);
	struct piece {
		u64 sector;
		unsigned page_index, len, offset;
	};
	const struct {
		const char *name;
		unsigned max_hw_sectors, max_segments;
		piece first, second;
		unsigned requests;
	} cases[] = {
		{"back merge", 255, 128, {0, 0, 4096, 0}, {8, 1, 4096, 0}, 1},
		{"front merge", 255, 128, {8, 1, 4096, 0}, {0, 0, 4096, 0}, 1},
		{"max sectors", 8, 128, {0, 0, 4096, 0}, {8, 1, 4096, 0}, 2},
		// A bio adds its segments to the request's, contiguous or not.
		{"segment limit", 255, 1, {0, 0, 4096, 0}, {8, 1, 4096, 0}, 2},
		{"within the segment limit", 255, 2, {0, 0, 2048, 2048}, {4, 0, 2048, 0}, 1},
	};
	for (const auto &c : cases) {
		ram_queue_fixture *fix = ram_queue_create();
		blk_queue_max_hw_sectors(fix->queue, c.max_hw_sectors);
		blk_queue_max_segments(fix->queue, u16(c.max_segments));
		fix->hold = true;
		bio_outcome outcome = {};
		const piece both[] = {c.first, c.second};
		for (const piece &p : both)
			submit_bio(READ, piece_bio(fix, p.sector, pages + p.page_index, p.len,
						   p.offset, &outcome));
		if (queued_requests(fix) != c.requests)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %u requests", c.name,
				   queued_requests(fix));
		ram_queue_release(fix);
		KTEST_EXPECT_EQ(outcome.calls, 2);
		KTEST_EXPECT_EQ(fix->logged, c.requests);
		if (c.requests == 1) {
			KTEST_EXPECT_EQ(fix->log[0].sector, 0u);
			KTEST_EXPECT_EQ(fix->log[0].bios, 2u);
		}
		ram_queue_destroy(fix);
	}
	__free_pages(pages, 1);
}

KTEST(blk_merge, a_bio_filling_a_gap_joins_both_neighbours)
{
	// Three pages in a row: the requests on both sides of the gap join when the segments
	// that meet can become one, or when there is room for both.
	page *pages = kernel_pages_alloc(GFP_KERNEL, 2);
	const struct {
		const char *name;
		unsigned max_segments, max_segment_size;
		unsigned long boundary;
		unsigned requests;
	} cases[] = {
		{"room for all segments", 128, 65536, 0xffffffff, 1},
		{"segments meeting become one", 2, 65536, 0xffffffff, 1},
		{"a boundary keeps them apart", 2, 65536, 4095, 2},
		{"the segment size keeps them apart", 2, 4096, 0xffffffff, 2},
	};
	for (const auto &c : cases) {
		ram_queue_fixture *fix = ram_queue_create();
		blk_queue_max_segments(fix->queue, u16(c.max_segments));
		blk_queue_max_segment_size(fix->queue, c.max_segment_size);
		blk_queue_segment_boundary(fix->queue, c.boundary);
		fix->hold = true;
		bio_outcome outcome = {};
		submit_bio(WRITE, piece_bio(fix, 0, pages, 4096, 0, &outcome));
		submit_bio(WRITE, piece_bio(fix, 16, pages + 2, 4096, 0, &outcome));
		KTEST_EXPECT_EQ(queued_requests(fix), 2u);
		submit_bio(WRITE, piece_bio(fix, 8, pages + 1, 4096, 0, &outcome));
		if (queued_requests(fix) != c.requests)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %u requests", c.name,
				   queued_requests(fix));
		ram_queue_release(fix);
		KTEST_EXPECT_EQ(outcome.calls, 3);
		KTEST_EXPECT_EQ(fix->logged, c.requests);
		KTEST_EXPECT_EQ(fix->log[0].sector, 0u);
		KTEST_EXPECT_EQ(fix->log[0].sectors, c.requests == 1 ? 24u : 16u);
		ram_queue_destroy(fix);
	}
	__free_pages(pages, 2);
}

KTEST(blk_merge, segments_follow_contiguity_size_and_boundary)
{
	page *pages = kernel_pages_alloc(GFP_KERNEL, 1);
	const struct {
		const char *name;
		u8 cluster;
		u32 boundary;
		bool bounce_first;
		unsigned segments, entries;
	} cases[] = {
		{"contiguous", 1, 0xffffffff, false, 1, 1},
		{"no clustering", 0, 0xffffffff, false, 2, 2},
		{"boundary", 1, 4095, false, 2, 2},
		// The bounce limit splits segments but not scatter entries.
		{"above the bounce limit", 1, 0xffffffff, true, 2, 1},
	};
	ram_queue_fixture *fix = ram_queue_create();
	for (const auto &c : cases) {
		block_limits saved = fix->queue->limits;
		fix->queue->limits.cluster = c.cluster;
		fix->queue->limits.segment_boundary_mask = c.boundary;
		if (c.bounce_first)
			fix->queue->limits.bounce_limit = u32(page_to_pfn(pages)) - 1;
		bio *b = bio_alloc(GFP_KERNEL, 2);
		b->bdev = &fix->bd;
		b->vecs[0] = {pages, 4096, 0};
		b->vecs[1] = {pages + 1, 4096, 0};
		b->vec_count = 2;
		b->size = 8192;
		blk_recount_segments(fix->queue, b);
		scatterlist sg[4];
		sg_init_table(sg, 4);
		int entries = blk_bio_map_sg(fix->queue, b, sg);
		if (b->phys_segments != c.segments || unsigned(entries) != c.entries)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %u segments, %d entries",
				   c.name, b->phys_segments, entries);
		KTEST_EXPECT(sg_is_last(&sg[entries - 1]));
		bio_put(b);
		fix->queue->limits = saved;
	}
	// A discard counts one segment whatever its size.
	bio *discard = bio_alloc(GFP_KERNEL, 0);
	discard->rw_flags = CMD_DISCARD | CMD_WRITE;
	discard->size = 1 << 20;
	blk_recount_segments(fix->queue, discard);
	KTEST_EXPECT_EQ(discard->phys_segments, 1u);
	bio_put(discard);
	ram_queue_destroy(fix);
	__free_pages(pages, 1);
}

} // namespace kernel
