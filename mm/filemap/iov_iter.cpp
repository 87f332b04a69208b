// The I/O vector iterator. One walker does every copy: it hands the next piece (a user
// range or a kernel range inside a page) to a step function that moves what it can and
// says how much; the walker stops at the first short step and advances the iterator by
// what was moved. User copies go through the exception-fixed primitives, so a fault is a
// short copy, never an error.
#include <asm/thread_info.h>
#include <kernel/errno.h>
#include <kernel/uaccess/iov_iter.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/gup.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/pagefault.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/sched/sched.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/string.h>

namespace kernel {

namespace {

constexpr size_t PAGE_BYTES = 4096;

// A step moves up to len bytes between the piece and the caller's buffer at done bytes in;
// it returns the bytes it moved.
struct user_step {
	size_t (*move)(user_ptr<void> user, size_t len, size_t done, void *ctx);
};
struct kernel_step {
	void (*move)(char *kaddr, size_t len, size_t done, void *ctx);
};

size_t
seg_rest(const iov_iter *i)
{
	if (!i->nr_segs)
		return 0;
	const size_t seg = iov_iter_is_bvec(i) ? i->bvec->bv_len : i->iov->iov_len;
	return seg - i->iov_offset;
}

// Walks min(bytes, count) bytes of the iterator from its position without moving it;
// returns how far the steps got.
size_t
walk(const iov_iter *i, size_t bytes, user_step ustep, kernel_step kstep, void *ctx)
{
	if (bytes > i->count)
		bytes = i->count;
	size_t done = 0, skip = i->iov_offset;
	if (iov_iter_is_bvec(i)) {
		for (const bio_vec *v = i->bvec; done < bytes; v++, skip = 0) {
			size_t len = v->bv_len - skip;
			if (len > bytes - done)
				len = bytes - done;
			if (!len)
				continue;
			char *base = static_cast<char *>(page_address(v->bv_page)) + v->bv_offset + skip;
			kstep.move(base, len, done, ctx);
			done += len;
		}
		return done;
	}
	for (const iovec *v = i->iov; done < bytes; v++, skip = 0) {
		size_t len = v->iov_len - skip;
		if (len > bytes - done)
			len = bytes - done;
		if (!len)
			continue;
		user_ptr<void> at(v->iov_base.unsafe_address() + skip);
		const size_t moved = ustep.move(at, len, done, ctx);
		done += moved;
		if (moved < len)
			break;
	}
	return done;
}

struct copy_ctx {
	char *kbuf;
	bool atomic;
};

size_t
user_to_kernel(user_ptr<void> user, size_t len, size_t done, void *ctx)
{
	auto *c = static_cast<copy_ctx *>(ctx);
	user_ptr<const void> from(user.unsafe_address());
	const size_t left = c->atomic ? copy_from_user_inatomic(c->kbuf + done, from, len)
				      : copy_from_user(c->kbuf + done, from, len);
	return len - left;
}

size_t
kernel_to_user(user_ptr<void> user, size_t len, size_t done, void *ctx)
{
	auto *c = static_cast<copy_ctx *>(ctx);
	return len - copy_to_user(user, c->kbuf + done, len);
}

size_t
zero_user(user_ptr<void> user, size_t len, size_t, void *)
{
	return len - clear_user(user, len);
}

void
bvec_to_kernel(char *kaddr, size_t len, size_t done, void *ctx)
{
	memcpy(static_cast<copy_ctx *>(ctx)->kbuf + done, kaddr, len);
}

void
kernel_to_bvec(char *kaddr, size_t len, size_t done, void *ctx)
{
	memcpy(kaddr, static_cast<copy_ctx *>(ctx)->kbuf + done, len);
}

void
zero_bvec(char *kaddr, size_t len, size_t, void *)
{
	memset(kaddr, 0, len);
}

// The user address of the iterator's position when its current segment holds all of the
// next bytes (the common read or write of one buffer), else 0: such a copy needs no walk.
uintptr_t
one_user_piece(const iov_iter *i, size_t bytes)
{
	if (iov_iter_is_bvec(i) || !i->nr_segs || bytes > i->count ||
	    bytes > i->iov->iov_len - i->iov_offset)
		return 0;
	return i->iov->iov_base.unsafe_address() + i->iov_offset;
}

size_t
copy_out(const void *buf, size_t bytes, iov_iter *i)
{
	if (const uintptr_t at = bytes ? one_user_piece(i, bytes) : 0) {
		const size_t done = bytes - copy_to_user(user_ptr<void>(at), buf, bytes);
		iov_iter_advance(i, done);
		return done;
	}
	copy_ctx c = {const_cast<char *>(static_cast<const char *>(buf)), false};
	const size_t done = walk(i, bytes, {kernel_to_user}, {kernel_to_bvec}, &c);
	iov_iter_advance(i, done);
	return done;
}

size_t
copy_in(void *buf, size_t bytes, iov_iter *i, bool atomic)
{
	if (const uintptr_t at = bytes ? one_user_piece(i, bytes) : 0) {
		const user_ptr<const void> from(at);
		return bytes - (atomic ? copy_from_user_inatomic(buf, from, bytes)
				       : copy_from_user(buf, from, bytes));
	}
	copy_ctx c = {static_cast<char *>(buf), atomic};
	return walk(i, bytes, {user_to_kernel}, {bvec_to_kernel}, &c);
}

bool
address_readable(u32 address)
{
	char byte;
	return copy_from_user(&byte, user_ptr<const void>(address), 1) == 0;
}

} // namespace

void
iov_iter_init(iov_iter *i, unsigned direction, const iovec *iov, unsigned long nr_segs,
	      size_t count)
{
	i->type = direction & ITER_WRITE;
	if (gp_thread_info()->addr_limit == 0)
		i->type |= ITER_KERNEL;
	i->iov_offset = 0;
	i->count = count;
	i->iov = iov;
	i->nr_segs = nr_segs;
}

void
iov_iter_bvec(iov_iter *i, unsigned direction, const bio_vec *bvec, unsigned long nr_segs,
	      size_t count)
{
	i->type = (direction & ITER_WRITE) | ITER_BVEC;
	i->iov_offset = 0;
	i->count = count;
	i->bvec = bvec;
	i->nr_segs = nr_segs;
}

void
iov_iter_advance(iov_iter *i, size_t bytes)
{
	if (bytes > i->count)
		bytes = i->count;
	i->count -= bytes;
	size_t offset = i->iov_offset + bytes;
	// A segment consumed to its end moves the iterator on, past empty segments too, so that
	// the next copy starts at a real byte.
	while (i->nr_segs) {
		const size_t seg = iov_iter_is_bvec(i) ? i->bvec->bv_len : i->iov->iov_len;
		if (offset < seg)
			break;
		offset -= seg;
		if (iov_iter_is_bvec(i))
			i->bvec++;
		else
			i->iov++;
		i->nr_segs--;
	}
	i->iov_offset = offset;
}

size_t
copy_page_to_iter(page *pg, size_t offset, size_t bytes, iov_iter *i)
{
	return copy_out(static_cast<char *>(page_address(pg)) + offset, bytes, i);
}

size_t
copy_page_from_iter(page *pg, size_t offset, size_t bytes, iov_iter *i)
{
	const size_t done = copy_in(static_cast<char *>(page_address(pg)) + offset, bytes, i, false);
	iov_iter_advance(i, done);
	return done;
}

size_t
copy_to_iter(const void *buf, size_t bytes, iov_iter *i)
{
	return copy_out(buf, bytes, i);
}

size_t
copy_from_iter(void *buf, size_t bytes, iov_iter *i)
{
	const size_t done = copy_in(buf, bytes, i, false);
	iov_iter_advance(i, done);
	return done;
}

size_t
iov_iter_zero(size_t bytes, iov_iter *i)
{
	const size_t done = walk(i, bytes, {zero_user}, {zero_bvec}, nullptr);
	iov_iter_advance(i, done);
	return done;
}

size_t
iov_iter_copy_from_user_atomic(page *pg, iov_iter *i, size_t offset, size_t bytes)
{
	char *to = static_cast<char *>(page_address(pg)) + offset;
	pagefault_disable();
	const size_t done = copy_in(to, bytes, i, true);
	pagefault_enable();
	return done;
}

int
iov_iter_fault_in_readable(iov_iter *i, size_t bytes)
{
	if (iov_iter_is_bvec(i) || !i->nr_segs || !bytes)
		return 0;
	const size_t rest = seg_rest(i);
	if (bytes > rest)
		bytes = rest;
	if (!bytes)
		return 0;
	const u32 first = u32(i->iov->iov_base.unsafe_address() + i->iov_offset);
	const u32 last = first + u32(bytes) - 1;
	if (!address_readable(first))
		return -EFAULT;
	if ((first >> 12) != (last >> 12) && !address_readable(last))
		return -EFAULT;
	return 0;
}

size_t
iov_iter_single_seg_count(const iov_iter *i)
{
	if (i->nr_segs == 1)
		return i->count;
	const size_t rest = seg_rest(i);
	return rest < i->count ? rest : i->count;
}

unsigned long
iov_iter_alignment(const iov_iter *i)
{
	unsigned long result = 0;
	size_t left = i->count, skip = i->iov_offset;
	for (unsigned long n = 0; left && n < i->nr_segs; n++, skip = 0) {
		unsigned long address, len;
		if (iov_iter_is_bvec(i)) {
			address = i->bvec[n].bv_offset + skip;
			len = i->bvec[n].bv_len - skip;
		} else {
			address = i->iov[n].iov_base.unsafe_address() + skip;
			len = i->iov[n].iov_len - skip;
		}
		if (len > left)
			len = left;
		if (!len)
			continue;
		result |= address | len;
		left -= len;
	}
	return result;
}

int
iov_iter_npages(const iov_iter *i, int maxpages)
{
	int npages = 0;
	size_t left = i->count, skip = i->iov_offset;
	for (unsigned long n = 0; left && n < i->nr_segs && npages < maxpages; n++, skip = 0) {
		unsigned long address;
		size_t len;
		if (iov_iter_is_bvec(i)) {
			address = i->bvec[n].bv_offset + skip;
			len = i->bvec[n].bv_len - skip;
		} else {
			address = i->iov[n].iov_base.unsafe_address() + skip;
			len = i->iov[n].iov_len - skip;
		}
		if (len > left)
			len = left;
		if (!len)
			continue;
		npages += int(((address + len + PAGE_BYTES - 1) >> 12) - (address >> 12));
		left -= len;
	}
	return npages < maxpages ? npages : maxpages;
}

ssize_t
iov_iter_get_pages(iov_iter *i, page **pages, size_t maxsize, unsigned maxpages, size_t *start)
{
	size_t len = seg_rest(i);
	if (len > i->count)
		len = i->count;
	if (len > maxsize)
		len = maxsize;
	if (iov_iter_is_bvec(i)) {
		page_ref_get(i->bvec->bv_page);
		pages[0] = i->bvec->bv_page;
		*start = i->bvec->bv_offset + i->iov_offset;
		return ssize_t(len);
	}
	const u32 address = u32(i->iov->iov_base.unsafe_address() + i->iov_offset);
	*start = address & (PAGE_BYTES - 1);
	if (len + *start > size_t(maxpages) * PAGE_BYTES)
		len = size_t(maxpages) * PAGE_BYTES - *start;
	const unsigned long n = (len + *start + PAGE_BYTES - 1) / PAGE_BYTES;
	mm_struct *mm = get_current()->mm;
	down_read(&mm->mmap_sem);
	const long got = get_user_pages(get_current(), mm, address & ~u32(PAGE_BYTES - 1), n,
					!(i->type & ITER_WRITE), 0, pages, nullptr);
	up_read(&mm->mmap_sem);
	if (got < 0)
		return got;
	return size_t(got) == n ? ssize_t(len) : ssize_t(size_t(got) * PAGE_BYTES - *start);
}

ssize_t
iov_iter_get_pages_alloc(iov_iter *i, page ***pages, size_t maxsize, size_t *start)
{
	size_t len = seg_rest(i);
	if (len > i->count)
		len = i->count;
	if (len > maxsize)
		len = maxsize;
	size_t first = iov_iter_is_bvec(i) ? 0 : (i->iov->iov_base.unsafe_address() + i->iov_offset) & (PAGE_BYTES - 1);
	const unsigned n = iov_iter_is_bvec(i) ? 1 : unsigned((first + len + PAGE_BYTES - 1) / PAGE_BYTES);
	const size_t size = n * sizeof(page *);
	auto **array = static_cast<page **>(kmalloc(size, GFP_KERNEL | __GFP_NOWARN));
	if (!array)
		array = static_cast<page **>(vmalloc(size));
	if (!array)
		return -ENOMEM;
	const ssize_t ret = iov_iter_get_pages(i, array, maxsize, n, start);
	if (ret < 0) {
		kvfree(array);
		return ret;
	}
	*pages = array;
	return ret;
}

} // namespace kernel
