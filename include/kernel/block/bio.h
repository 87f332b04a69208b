// Bios: the unit of block I/O. A bio names a block device, a start sector (512-byte units),
// a direction with command bits and a list of memory segments (bvecs). Its iterator
// (sector, size, vec_index, vec_done) says what is still to transfer; completion moves it
// forward. Bios come from a bio_set, whose mempools and rescuer guarantee progress under
// memory pressure, or, without a set, from the general allocator.
#pragma once

#include <kernel/locking/mutex.h>
#include <kernel/locking/spinlock.h>
#include <kernel/mm/gfp.h>
#include <kernel/types.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/atomic.h>
#include <uapi/fs/uio.h>

namespace kernel {

struct bdev;
struct block_queue;
struct kmem_cache;
struct mempool;
struct page;
struct bio;
struct bio_set;

// One segment: len bytes at offset within page.
struct bvec {
	struct page *page;
	u32 len;
	u32 offset;
};

using bio_end_io_t = void (*)(bio *bio, int error);

// Command bits of rw_flags, shared with a request's command_flags (bits 0-13).
constexpr u32 READ = 0;
constexpr u32 WRITE = 1;
constexpr u32 CMD_WRITE = 0x1;
constexpr u32 CMD_FAILFAST_DEV = 0x2;
constexpr u32 CMD_FAILFAST_TRANSPORT = 0x4;
constexpr u32 CMD_FAILFAST_DRIVER = 0x8;
constexpr u32 CMD_FAILFAST_MASK = 0xe;
constexpr u32 CMD_SYNC = 0x10;
constexpr u32 CMD_DISCARD = 0x80;
constexpr u32 CMD_SECURE = 0x100;
constexpr u32 CMD_WRITE_SAME = 0x200;
constexpr u32 CMD_NOIDLE = 0x400;		// a synchronous writer sends nothing more soon
constexpr u32 CMD_FUA = 0x1000;
constexpr u32 CMD_FLUSH = 0x2000;
constexpr u32 CMD_RAHEAD = 0x4000;
constexpr u32 CMD_COMMON_MASK = 0x3fff;		// what a request copies from its first bio
constexpr u32 CMD_NO_ADVANCE = CMD_DISCARD | CMD_WRITE_SAME;	// payload not walked by size
constexpr u32 CMD_SYNC_WRITE = CMD_WRITE | CMD_SYNC;
constexpr unsigned BIO_PRIO_SHIFT = 16;		// bits 16-31 of rw_flags: I/O priority

// Status bits of status_flags.
constexpr u32 BIO_UPTODATE = 0x1;
constexpr u32 BIO_EOF = 0x4;			// an access beyond the end was attempted
constexpr u32 BIO_SEG_VALID = 0x8;		// phys_segments is valid
constexpr u32 BIO_CLONED = 0x10;		// shares another bio's vectors
constexpr u32 BIO_USER_MAPPED = 0x40;
constexpr u32 BIO_NULL_MAPPED = 0x100;
constexpr u32 BIO_QUIET = 0x200;
constexpr u32 BIO_OWNS_VEC = 0x2000;		// vecs came from a vector pool
constexpr u32 BIO_RESET_KEEP = 0xffffe000;	// bits 13-31 survive bio_reset
constexpr unsigned BIO_POOL_SHIFT = 28;		// bits 28-31: vector-pool index
constexpr u32 BIO_POOL_NONE = 15;
constexpr unsigned BIO_MAX_PAGES = 256;
constexpr unsigned BIO_INLINE_VECS = 4;

struct bio {
	bio *queue_next;	// next bio of a request's chain or of a bio_list
	struct bdev *bdev;
	u32 status_flags;
	u32 rw_flags;
	u64 sector;		// iterator: current start sector
	u32 size;		// iterator: bytes left
	u32 vec_index;		// iterator: current bvec
	u32 vec_done;		// iterator: bytes done within it
	u32 phys_segments;
	u32 first_seg_size;
	u32 last_seg_size;
	atomic_t pending_ends;	// ends still awaited (chained children add one each)
	bio_end_io_t end_io;
	void *private_data;
	u16 vec_count;		// last field of the reset area
	u16 vec_capacity;
	atomic_t refcount;
	bvec *vecs;
	bio_set *owner_set;	// null for a general allocation
	bvec inline_vecs[];
};

// A singly linked list of bios through queue_next.
struct bio_list {
	bio *head;
	bio *tail;
};

struct bio_set {
	kmem_cache *bio_cache;	// front pad + bio + 4 inline vectors
	unsigned front_pad;
	mempool *bio_pool;
	mempool *bvec_pool;	// 256-vector arrays; null for a set without one
	spinlock rescue_lock;
	bio_list rescue_list;
	work_struct rescue_work;
	workqueue_struct *rescue_workqueue;
};

// Pool size 2, no front pad, with a vector pool; made at start-up.
extern bio_set *default_bio_set;

// Allocation and life. With set null: one general allocation of up to 1024 vectors.
[[nodiscard]] bio *bio_alloc_bioset(gfp_t gfp, unsigned nr_vecs, bio_set *set);
[[nodiscard]] inline bio *bio_alloc(gfp_t gfp, unsigned nr_vecs)
{
	return bio_alloc_bioset(gfp, nr_vecs, default_bio_set);
}
[[nodiscard]] inline bio *bio_kmalloc(gfp_t gfp, unsigned nr_vecs)
{
	return bio_alloc_bioset(gfp, nr_vecs, nullptr);
}
void bio_init(bio *bio);
void bio_reset(bio *bio);
void bio_get(bio *bio);
void bio_put(bio *bio);
[[nodiscard]] bio_set *bioset_create(unsigned pool_size, unsigned front_pad);
[[nodiscard]] bio_set *bioset_create_nobvec(unsigned pool_size, unsigned front_pad);
void bioset_free(bio_set *set);

// Building. Both return the bytes added (len) or 0 when the bio cannot take them.
[[nodiscard]] unsigned bio_get_nr_vecs(bdev *bdev);
unsigned bio_phys_segments(block_queue *queue, bio *bio);
[[nodiscard]] int bio_add_page(bio *bio, page *page, unsigned len, unsigned offset);
[[nodiscard]] int bio_add_pc_page(block_queue *queue, bio *bio, page *page, unsigned len,
				  unsigned offset);

// Cloning, splitting and chaining. The clones and the front part are null without memory.
void __bio_clone_fast(bio *dst, bio *src);
[[nodiscard]] bio *bio_clone_fast(bio *src, gfp_t gfp, bio_set *set);
[[nodiscard]] bio *bio_clone_bioset(bio *src, gfp_t gfp, bio_set *set);
[[nodiscard]] bio *bio_split(bio *bio, unsigned sectors, gfp_t gfp, bio_set *set);
void bio_chain(bio *child, bio *parent);

// Completion: ends the bio (and, through chains, its parents) once every pending end came.
void bio_endio(bio *bio, int error);
void bio_endio_nodec(bio *bio, int error);
void bio_advance(bio *bio, unsigned bytes);
void bio_trim(bio *bio, unsigned offset_sectors, unsigned size_sectors);
// Submits with the synchronous bit and sleeps until the bio ended: its error.
[[nodiscard]] int submit_bio_wait(u32 rw, bio *bio);

// Data helpers.
[[nodiscard]] int bio_alloc_pages(bio *bio, gfp_t gfp);
void bio_copy_data(bio *dst, bio *src);
void zero_fill_bio(bio *bio);
void bio_flush_dcache_pages(bio *bio);

// Pages a caller brings for a copied buffer, and where in them the next piece goes.
struct rq_map_data {
	page **pages;
	int page_order;		// 0: single pages
	int nr_entries;
	unsigned long offset;	// bytes; advanced as pieces are mapped
	bool null_mapped;	// no user data behind the pages
	bool from_user;		// fill the pages from the buffer even for a read
};

// Buffers of requests the kernel builds itself. A mapped bio pins the buffer's pages and
// carries BIO_USER_MAPPED and an extra reference; a copied bio owns its pages (or uses the
// map's). to_memory: data goes from the device into the buffer. Error pointers: -EINVAL
// (no pages, a wrapping element, an address off the queue's DMA alignment), -ENOMEM,
// -EFAULT (pages that cannot be pinned, a failed copy).
[[nodiscard]] bio *bio_map_user_iov(block_queue *queue, const user_iovec *elements,
				    int count, bool to_memory, gfp_t gfp);
[[nodiscard]] bio *bio_map_user(block_queue *queue, bdev *bd, uintptr_t address,
				unsigned len, bool to_memory, gfp_t gfp);
// User pages mapped bios hold now.
[[nodiscard]] int bio_user_pages_pinned();
// Releases a mapped bio's pages (dirtied after a read) and both references.
void bio_unmap_user(bio *bio);
[[nodiscard]] bio *bio_copy_user_iov(block_queue *queue, const rq_map_data *map,
				     const user_iovec *elements, int count, bool to_memory,
				     gfp_t gfp);
[[nodiscard]] bio *bio_copy_user(block_queue *queue, const rq_map_data *map,
				 uintptr_t address, unsigned len, bool to_memory, gfp_t gfp);
// Copies read data back (unless null-mapped or the task has no address space), frees the
// pages and the bio: 0 or -EFAULT.
[[nodiscard]] int bio_uncopy_user(bio *bio);
// A bio over kmalloc'd kernel memory (freed by its completion), or -EINVAL, -ENOMEM.
[[nodiscard]] bio *bio_map_kern(block_queue *queue, void *data, unsigned len, gfp_t gfp);
// A copy of kernel memory whose completion copies read data back and frees it.
[[nodiscard]] bio *bio_copy_kern(block_queue *queue, void *data, unsigned len, gfp_t gfp,
				 bool reading);

// Submission (the road to the driver): submit_bio ORs rw into the bio's command first.
void submit_bio(u32 rw, bio *bio);
void generic_make_request(bio *bio);

// Iterator views.
inline unsigned bio_sectors(const bio *bio) { return bio->size >> 9; }
inline u64 bio_end_sector(const bio *bio) { return bio->sector + bio_sectors(bio); }
inline bool bio_data_dir_write(const bio *bio) { return bio->rw_flags & CMD_WRITE; }
inline bool bio_has_data(const bio *bio)
{
	return bio && bio->size && !(bio->rw_flags & CMD_DISCARD);
}
inline bool bio_flagged(const bio *bio, u32 bits) { return bio->status_flags & bits; }
inline bool bio_is_sync(u32 rw_flags) { return !(rw_flags & CMD_WRITE) || (rw_flags & CMD_SYNC); }

// A segment iteration position: (index, done) within the vectors and the bytes left.
struct bio_iter {
	u64 sector;
	u32 size;
	u32 vec_index;
	u32 vec_done;
};

inline bio_iter bio_iter_of(const bio *bio)
{
	return {bio->sector, bio->size, bio->vec_index, bio->vec_done};
}
// The current segment of an iteration (clipped to what is left).
bvec bio_iter_bvec(const bio *bio, const bio_iter &iter);
// Moves an iteration on by bytes, warning once when asked past its end.
void bio_iter_advance(const bio *bio, bio_iter *iter, unsigned bytes);
// The current segment of the bio itself and the kernel address of its data.
inline bvec bio_current_bvec(const bio *bio) { return bio_iter_bvec(bio, bio_iter_of(bio)); }
void *bio_data(const bio *bio);

// Calls fn(segment) for every segment still to transfer (none for a bio without vectors,
// such as a discard).
template <typename Fn>
inline void
bio_for_each_segment(const bio *bio, Fn fn)
{
	if (!bio->vecs)
		return;
	for (bio_iter it = bio_iter_of(bio); it.size;) {
		bvec segment = bio_iter_bvec(bio, it);
		fn(segment);
		bio_iter_advance(bio, &it, segment.len);
	}
}

} // namespace kernel
