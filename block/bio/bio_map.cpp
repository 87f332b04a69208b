// User and kernel buffers as bios, for requests the kernel builds itself. A buffer the
// queue can reach in place is mapped: its pages are pinned and become the bio's vectors.
// Any other is copied: the bio gets pages of its own (or the caller's), filled from the
// buffer for a write and copied back after a read.
#include "../blk.h"

#include <asm/mm/gup_fast.h>
#include <kernel/block/bio.h>
#include <kernel/errno.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/sched/sched.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/err.h>
#include <lib/string.h>

namespace kernel {

atomic_t bio_pinned_pages;

namespace {

constexpr unsigned PAGE = 4096;
constexpr int MAX_COPY_ELEMENTS = 1024;

// What a copied bio remembers of the buffer it stands for (its private_data).
struct bio_map_record {
	bool own_pages;
	bool kernel;		// the elements are kernel addresses
	int count;
	user_iovec elements[];
};

u32
dma_alignment_of(const block_queue *queue)
{
	return queue ? queue->dma_alignment : 511;
}

void
unpin(page *pg)
{
	atomic_sub_return(1, &bio_pinned_pages);
	put_page(pg);
}

// Copies between the bio's pages and the buffer's elements, in either direction.
int
copy_elements(bio *b, const bio_map_record *r, bool to_bio)
{
	int element = 0;
	u32 done = 0;	// bytes of the current element done
	for (unsigned i = 0; i < b->vec_count; i++) {
		const bvec &v = b->vecs[i];
		u8 *mem = static_cast<u8 *>(page_address(v.page)) + v.offset;
		u32 left = v.len;
		while (left && element < r->count) {
			const user_iovec &e = r->elements[element];
			u32 n = e.len - done < left ? e.len - done : left;
			const uintptr_t at = uintptr_t(e.base) + done;
			if (r->kernel) {
				if (to_bio)
					memcpy(mem, reinterpret_cast<const void *>(at), n);
				else
					memcpy(reinterpret_cast<void *>(at), mem, n);
			} else if (to_bio ? copy_from_user(mem, user_ptr<const void>(at), n)
					  : copy_to_user(user_ptr<void>(at), mem, n)) {
				return -EFAULT;
			}
			mem += n;
			left -= n;
			done += n;
			if (done == e.len) {
				element++;
				done = 0;
			}
		}
	}
	return 0;
}

void
free_own_pages(bio *b)
{
	for (unsigned i = 0; i < b->vec_count; i++)
		__free_page(b->vecs[i].page);
}

// The copying bio of the elements, without its data yet.
bio *
copy_bio_alloc(block_queue *queue, const rq_map_data *map, const user_iovec *elements,
	       int count, bool kernel, bool to_memory, gfp_t gfp)
{
	if (count > MAX_COPY_ELEMENTS)
		return ERR_PTR<bio>(-ENOMEM);
	u32 len = 0;
	for (int i = 0; i < count; i++)
		len += elements[i].len;
	auto *r = static_cast<bio_map_record *>(
		kmalloc(sizeof(bio_map_record) + sizeof(user_iovec) * unsigned(count), gfp));
	if (!r)
		return ERR_PTR<bio>(-ENOMEM);
	memcpy(r->elements, elements, sizeof(user_iovec) * unsigned(count));
	r->count = count;
	r->kernel = kernel;
	r->own_pages = !map;
	unsigned offset = map ? unsigned(map->offset % PAGE) : 0;
	const unsigned nr_pages = (offset + len + PAGE - 1) / PAGE;
	bio *b = bio_kmalloc(gfp, nr_pages ? nr_pages : 1);
	if (!b) {
		kfree(r);
		return ERR_PTR<bio>(-ENOMEM);
	}
	if (!to_memory)
		b->rw_flags |= CMD_WRITE;
	int err = 0;
	unsigned next_map_page = map ? unsigned(map->offset / PAGE) : 0;
	while (len) {
		const unsigned bytes = PAGE - offset < len ? PAGE - offset : len;
		page *pg;
		if (map) {
			if (next_map_page >= unsigned(map->nr_entries)) {
				err = -ENOMEM;
				break;
			}
			pg = map->pages[next_map_page++];
		} else {
			// Zeroed: bytes the device does not return must not show old memory.
			pg = kernel_pages_alloc(queue->bounce_gfp | gfp | __GFP_ZERO, 0);
			if (!pg) {
				err = -ENOMEM;
				break;
			}
		}
		if (unsigned(bio_add_pc_page(queue, b, pg, bytes, offset)) < bytes) {
			if (!map)
				__free_page(pg);
			break;
		}
		len -= bytes;
		offset = 0;
	}
	b->private_data = r;
	if (err) {
		if (!map)
			free_own_pages(b);
		bio_put(b);
		kfree(r);
		return ERR_PTR<bio>(err);
	}
	return b;
}

void
copy_bio_free(bio *b)
{
	auto *r = static_cast<bio_map_record *>(b->private_data);
	if (r->own_pages)
		free_own_pages(b);
	kfree(r);
	bio_put(b);
}

void
map_kern_end(bio *b, int)
{
	bio_put(b);
}

void
copy_kern_end(bio *b, int error)
{
	auto *r = static_cast<bio_map_record *>(b->private_data);
	if (!error && !bio_data_dir_write(b))
		(void)copy_elements(b, r, false);
	copy_bio_free(b);
}

} // namespace

int
bio_user_pages_pinned()
{
	return atomic_read(&bio_pinned_pages);
}

bio *
bio_map_user_iov(block_queue *queue, const user_iovec *elements, int count, bool to_memory,
		 gfp_t gfp)
{
	unsigned nr_pages = 0;
	for (int i = 0; i < count; i++) {
		const uintptr_t start = elements[i].base / PAGE;
		const uintptr_t end = (uintptr_t(elements[i].base) + elements[i].len + PAGE - 1) / PAGE;
		if (end < start || uintptr_t(elements[i].base) + elements[i].len < elements[i].base)
			return ERR_PTR<bio>(-EINVAL);
		nr_pages += unsigned(end - start);
		if (elements[i].base & dma_alignment_of(queue))
			return ERR_PTR<bio>(-EINVAL);
	}
	if (!nr_pages)
		return ERR_PTR<bio>(-EINVAL);
	bio *b = bio_kmalloc(gfp, nr_pages);
	if (!b)
		return ERR_PTR<bio>(-ENOMEM);
	auto **pages = static_cast<page **>(kzalloc(sizeof(page *) * nr_pages, gfp));
	if (!pages) {
		bio_put(b);
		return ERR_PTR<bio>(-ENOMEM);
	}
	unsigned cur = 0;
	for (int i = 0; i < count; i++) {
		u32 addr = elements[i].base, len = elements[i].len;
		const unsigned local = (addr % PAGE + len + PAGE - 1) / PAGE;
		const int got = get_user_pages_fast(addr, int(local), to_memory, pages + cur);
		if (got > 0)
			atomic_add_return(got, &bio_pinned_pages);
		if (got < int(local)) {
			for (unsigned j = 0; j < nr_pages; j++)
				if (pages[j])
					unpin(pages[j]);
			kfree(pages);
			bio_put(b);
			return ERR_PTR<bio>(-EFAULT);
		}
		unsigned offset = addr % PAGE, j = 0;
		for (; j < local && len; j++) {
			const unsigned bytes = PAGE - offset < len ? PAGE - offset : len;
			if (unsigned(bio_add_pc_page(queue, b, pages[cur + j], bytes, offset)) < bytes)
				break;
			len -= bytes;
			offset = 0;
		}
		// Pages the bio refused go back at once.
		for (unsigned k = j; k < local; k++) {
			unpin(pages[cur + k]);
			pages[cur + k] = nullptr;
		}
		cur += local;
	}
	kfree(pages);
	if (!to_memory)
		b->rw_flags |= CMD_WRITE;
	b->status_flags |= BIO_USER_MAPPED;
	// The bio outlives its completion until it is unmapped.
	bio_get(b);
	return b;
}

bio *
bio_map_user(block_queue *queue, bdev *bd, uintptr_t address, unsigned len, bool to_memory,
	     gfp_t gfp)
{
	const user_iovec element = {u32(address), len};
	bio *b = bio_map_user_iov(queue, &element, 1, to_memory, gfp);
	if (!IS_ERR(b))
		b->bdev = bd;
	return b;
}

void
bio_unmap_user(bio *b)
{
	const bool read = !bio_data_dir_write(b);
	for (unsigned i = 0; i < b->vec_count; i++) {
		if (read)
			(void)set_page_dirty_lock(b->vecs[i].page);
		unpin(b->vecs[i].page);
	}
	bio_put(b);
	bio_put(b);
}

bio *
bio_copy_user_iov(block_queue *queue, const rq_map_data *map, const user_iovec *elements,
		  int count, bool to_memory, gfp_t gfp)
{
	bio *b = copy_bio_alloc(queue, map, elements, count, false, to_memory, gfp);
	if (IS_ERR(b))
		return b;
	const bool fill = (!to_memory && (!map || !map->null_mapped)) || (map && map->from_user);
	if (fill && copy_elements(b, static_cast<bio_map_record *>(b->private_data), true)) {
		if (!map)
			free_own_pages(b);
		kfree(b->private_data);
		bio_put(b);
		return ERR_PTR<bio>(-EFAULT);
	}
	return b;
}

bio *
bio_copy_user(block_queue *queue, const rq_map_data *map, uintptr_t address, unsigned len,
	      bool to_memory, gfp_t gfp)
{
	const user_iovec element = {u32(address), len};
	return bio_copy_user_iov(queue, map, &element, 1, to_memory, gfp);
}

int
bio_uncopy_user(bio *b)
{
	auto *r = static_cast<bio_map_record *>(b->private_data);
	int ret = 0;
	if (!bio_flagged(b, BIO_NULL_MAPPED) && !bio_data_dir_write(b) && get_current()->mm)
		ret = copy_elements(b, r, false);
	copy_bio_free(b);
	return ret;
}

bio *
bio_map_kern(block_queue *queue, void *data, unsigned len, gfp_t gfp)
{
	const uintptr_t addr = reinterpret_cast<uintptr_t>(data);
	const unsigned nr_pages = unsigned((addr + len + PAGE - 1) / PAGE - addr / PAGE);
	bio *b = bio_kmalloc(gfp, nr_pages);
	if (!b)
		return ERR_PTR<bio>(-ENOMEM);
	unsigned offset = unsigned(addr % PAGE);
	u8 *at = static_cast<u8 *>(data);
	while (len) {
		const unsigned bytes = PAGE - offset < len ? PAGE - offset : len;
		if (unsigned(bio_add_pc_page(queue, b, virt_to_page(at), bytes, offset)) < bytes) {
			bio_put(b);
			return ERR_PTR<bio>(-EINVAL);
		}
		at += bytes;
		len -= bytes;
		offset = 0;
	}
	b->end_io = map_kern_end;
	return b;
}

bio *
bio_copy_kern(block_queue *queue, void *data, unsigned len, gfp_t gfp, bool reading)
{
	const user_iovec element = {u32(reinterpret_cast<uintptr_t>(data)), len};
	bio *b = copy_bio_alloc(queue, nullptr, &element, 1, true, true, gfp);
	if (IS_ERR(b))
		return b;
	if (!reading)
		(void)copy_elements(b, static_cast<bio_map_record *>(b->private_data), true);
	b->end_io = copy_kern_end;
	return b;
}

} // namespace kernel
