// The I/O vector iterator: the data of one read or write as an array of user segments
// (address, length) or of page segments (page, length, offset), consumed from the front.
// Copies into or out of user memory never fail with an error: a fault ends the copy
// short and the result says how far it got. Pages are always in kernel space here (no
// high memory), so a page segment is copied through its kernel address.
#pragma once

#include <kernel/types.h>
#include <lib/iovec.h>

namespace kernel {

struct page;

// A page segment.
struct bio_vec {
	page *bv_page;
	unsigned bv_len;
	unsigned bv_offset;
};

// Bits of iov_iter::type.
constexpr unsigned ITER_WRITE = 1;	// the iterator is a source (else a destination)
constexpr unsigned ITER_KERNEL = 2;	// set up under the kernel's address limit
constexpr unsigned ITER_BVEC = 4;	// page segments

struct iov_iter {
	unsigned type;
	size_t iov_offset;		// consumed of the current segment
	size_t count;			// left in the whole iterator
	union {
		const iovec *iov;
		const bio_vec *bvec;
	};
	unsigned long nr_segs;		// left, the current one included
};

// User segments; direction ITER_WRITE for a source. ITER_KERNEL is added when the
// address limit is the kernel's.
void iov_iter_init(iov_iter *i, unsigned direction, const iovec *iov, unsigned long nr_segs,
		   size_t count);
void iov_iter_bvec(iov_iter *i, unsigned direction, const bio_vec *bvec, unsigned long nr_segs,
		   size_t count);

inline size_t iov_iter_count(const iov_iter *i) { return i->count; }
inline bool iov_iter_is_bvec(const iov_iter *i) { return i->type & ITER_BVEC; }
// Cuts the iterator to count bytes (never lengthens it).
inline void
iov_iter_truncate(iov_iter *i, size_t count)
{
	if (i->count > count)
		i->count = count;
}

// Copies between a page (or kernel buffer) and the iterator; bytes is cut to count. The
// bytes copied; the iterator advances by them. May sleep on user faults.
size_t copy_page_to_iter(page *pg, size_t offset, size_t bytes, iov_iter *i);
size_t copy_page_from_iter(page *pg, size_t offset, size_t bytes, iov_iter *i);
size_t copy_to_iter(const void *buf, size_t bytes, iov_iter *i);
size_t copy_from_iter(void *buf, size_t bytes, iov_iter *i);
size_t iov_iter_zero(size_t bytes, iov_iter *i);
// Copies from the iterator into the page with page faults disabled, without advancing:
// the bytes copied, perhaps fewer. Never sleeps.
size_t iov_iter_copy_from_user_atomic(page *pg, iov_iter *i, size_t offset, size_t bytes);
void iov_iter_advance(iov_iter *i, size_t bytes);
// 0 when the first byte (and the last, when in another page) of the next chunk of at most
// bytes are readable, else -EFAULT. Page segments are always readable.
[[nodiscard]] int iov_iter_fault_in_readable(iov_iter *i, size_t bytes);
size_t iov_iter_single_seg_count(const iov_iter *i);
// The OR of the addresses and lengths of the remaining pieces; 0 when count is 0.
unsigned long iov_iter_alignment(const iov_iter *i);
int iov_iter_npages(const iov_iter *i, int maxpages);
// Pins the pages of the first piece: the bytes covered after *start, or an error.
[[nodiscard]] ssize_t iov_iter_get_pages(iov_iter *i, page **pages, size_t maxsize,
					 unsigned maxpages, size_t *start);
[[nodiscard]] ssize_t iov_iter_get_pages_alloc(iov_iter *i, page ***pages, size_t maxsize,
					       size_t *start);

} // namespace kernel
