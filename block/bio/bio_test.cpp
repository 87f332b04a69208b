// Bios on their own: chained completion, building against a queue's limits, splitting,
// sets without a vector pool and the vector count a device suggests.
#include <kernel/init/init.h>
#include <kernel/ktest.h>
#include <lib/string.h>

#include "../core/blk_queue_test_fixture.h"

namespace kernel {

namespace {

struct end_record {
	int calls;
	int error;
};

void
record_end(bio *b, int error)
{
	auto *record = static_cast<end_record *>(b->private_data);
	record->calls++;
	record->error = error;
}

} // namespace

KTEST(bio, a_parent_ends_after_its_chained_children)
{
	const struct {
		int child_errors[2];
		int parent_error;
		int reported;
	} cases[] = {
		{{0, 0}, 0, 0},
		{{0, -EIO}, 0, -EIO},
		{{-ENOSPC, 0}, 0, -EIO},	// the last end reports no error of its own
		{{0, 0}, -EIO, -EIO},
	};
	for (const auto &c : cases) {
		end_record record = {};
		bio *parent = bio_kmalloc(GFP_KERNEL, 0);
		parent->end_io = record_end;
		parent->private_data = &record;
		bio *children[2];
		for (bio *&child : children) {
			child = bio_kmalloc(GFP_KERNEL, 0);
			bio_chain(child, parent);
		}
		KTEST_EXPECT_EQ(atomic_read(&parent->pending_ends), 3);
		bio_endio(children[0], c.child_errors[0]);
		bio_endio(parent, c.parent_error);
		KTEST_EXPECT_EQ(record.calls, 0);
		bio_endio(children[1], c.child_errors[1]);
		KTEST_EXPECT_EQ(record.calls, 1);
		KTEST_EXPECT_EQ(record.error, c.reported);
		KTEST_EXPECT_EQ(bool(parent->status_flags & BIO_UPTODATE), c.reported == 0);
		bio_put(parent);
	}
	// A bio that lost its up-to-date state ends with -EIO even when told 0.
	end_record record = {};
	bio *b = bio_kmalloc(GFP_KERNEL, 0);
	b->end_io = record_end;
	b->private_data = &record;
	b->status_flags &= ~BIO_UPTODATE;
	bio_endio(b, 0);
	KTEST_EXPECT_EQ(record.error, -EIO);
	bio_put(b);
}

KTEST(bio, pages_join_a_bio_within_the_queue_limits)
{
	ram_queue_fixture *fix = ram_queue_create();
	page *pg = kernel_pages_alloc(GFP_KERNEL, 0);

	// A piece right behind the last one grows that vector.
	bio *b = bio_alloc(GFP_KERNEL, 4);
	b->bdev = &fix->bd;
	KTEST_EXPECT_EQ(bio_add_page(b, pg, 512, 0), 512);
	KTEST_EXPECT_EQ(bio_add_page(b, pg, 512, 512), 512);
	KTEST_EXPECT_EQ(b->vec_count, 1u);
	KTEST_EXPECT_EQ(b->size, 1024u);
	bio_put(b);

	// Four sectors before a chunk boundary a first page is admitted, a later one not.
	blk_queue_chunk_sectors(fix->queue, 8);
	b = bio_alloc(GFP_KERNEL, 4);
	b->bdev = &fix->bd;
	b->sector = 4;
	KTEST_EXPECT_EQ(bio_add_page(b, pg, 4096, 0), 4096);
	bio_put(b);
	b = bio_alloc(GFP_KERNEL, 4);
	b->bdev = &fix->bd;
	b->sector = 4;
	KTEST_EXPECT_EQ(bio_add_page(b, pg, 512, 0), 512);
	KTEST_EXPECT_EQ(bio_add_page(b, pg, 4096, 0), 0);
	bio_put(b);

	// No room beyond the vectors the bio was made with.
	b = bio_alloc(GFP_KERNEL, 1);
	b->bdev = &fix->bd;
	fix->queue->limits.chunk_sectors = 0;
	KTEST_EXPECT_EQ(bio_add_page(b, pg, 512, 0), 512);
	KTEST_EXPECT_EQ(bio_add_page(b, pg, 512, 2048), 0);
	bio_put(b);

	// max_sectors 255 and 128 segments: pages of 8 sectors, 32 of them.
	KTEST_EXPECT_EQ(bio_get_nr_vecs(&fix->bd), 32u);
	__free_page(pg);
	ram_queue_destroy(fix);
}

KTEST(bio, a_split_takes_the_front_and_advances_the_rest)
{
	page *pages = kernel_pages_alloc(GFP_KERNEL, 1);
	bio *b = bio_alloc(GFP_KERNEL, 2);
	b->vecs[0] = {pages, 4096, 0};
	b->vecs[1] = {pages + 1, 4096, 0};
	b->vec_count = 2;
	b->size = 8192;
	b->sector = 100;
	bio *front = bio_split(b, 1, GFP_KERNEL, default_bio_set);
	KTEST_EXPECT(front);
	KTEST_EXPECT_EQ(front->sector, 100u);
	KTEST_EXPECT_EQ(front->size, 512u);
	KTEST_EXPECT(front->status_flags & BIO_CLONED);
	KTEST_EXPECT_EQ(b->sector, 101u);
	KTEST_EXPECT_EQ(b->size, 8192u - 512);
	KTEST_EXPECT_EQ(b->vec_index, 0u);
	KTEST_EXPECT_EQ(b->vec_done, 512u);
	// Advancing across a vector's end moves to the next one.
	bio_advance(b, 4096);
	KTEST_EXPECT_EQ(b->vec_index, 1u);
	KTEST_EXPECT_EQ(b->vec_done, 512u);
	KTEST_EXPECT_EQ(bio_sectors(b), 7u);
	bio_put(front);
	bio_put(b);
	__free_pages(pages, 1);
}

KTEST(bio, sets_hand_out_bios_by_their_vector_needs)
{
	// Inline vectors up to four, a pool array above, the largest class at 256.
	const struct {
		unsigned nr_vecs;
		bool inline_vecs;
		u32 pool_index;
	} cases[] = {{4, true, BIO_POOL_NONE}, {5, false, 2}, {100, false, 4}, {256, false, 5}};
	for (const auto &c : cases) {
		bio *v = bio_alloc(GFP_KERNEL, c.nr_vecs);
		KTEST_EXPECT(v);
		KTEST_EXPECT_EQ(v->vecs == v->inline_vecs, c.inline_vecs);
		KTEST_EXPECT_EQ(v->status_flags >> BIO_POOL_SHIFT, c.pool_index);
		bio_put(v);
	}
	KTEST_EXPECT(!bio_alloc(GFP_KERNEL, 257));
}

// The misuse suite warns, which "ktest=all" counts as a failure: it runs only when named.
KTEST(bio_misuse, a_set_without_vector_pool_refuses_vectors_with_a_warning)
{
	if (!ktest_named_alone("bio_misuse"))
		return;
	bio_set *plain = bioset_create_nobvec(2, 0);
	KTEST_EXPECT(plain);
	KTEST_EXPECT(!bio_alloc_bioset(GFP_KERNEL, 1, plain));
	bio *b = bio_alloc_bioset(GFP_KERNEL, 0, plain);
	KTEST_EXPECT(b && !b->vecs);
	bio_put(b);
	bioset_free(plain);
}

} // namespace kernel
