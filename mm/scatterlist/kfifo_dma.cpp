// A kfifo's free or used span as scatter-list entries, for a device that transfers into or
// out of the ring itself: one entry per run of physically consecutive pages, split at the
// buffer end. The caller owns the ring's counters, as for any other kfifo call.
#include <kernel/mm/kfifo_dma.h>

#include <kernel/mm/page.h>
#include <kernel/mm/scatterlist.h>

namespace kernel {

namespace {

inline unsigned int min_u(unsigned int a, unsigned int b) { return a < b ? a : b; }

// Entries for len bytes at buf, one per run of physically consecutive pages, from *sg on;
// at most nents. *sg is left at the last entry filled. The entries filled.
unsigned int
sgl_fill_part(scatterlist **sg, unsigned int nents, const u8 *buf, size_t len)
{
	if (!nents || !len || !*sg)
		return 0;
	const u8 *end = buf + len;
	const u8 *run = buf;
	unsigned int filled = 0;
	// At each page boundary inside the part, a break in physical memory ends the run.
	for (const u8 *next = buf + (PAGE_SIZE - uintptr_t(buf) % PAGE_SIZE); next < end;
	     next += PAGE_SIZE) {
		if (page_to_pfn(virt_to_page(next)) == page_to_pfn(virt_to_page(next - 1)) + 1)
			continue;
		sg_set_buf(*sg, run, u32(next - run));
		if (++filled == nents)
			return filled;
		scatterlist *following = sg_next(*sg);
		if (!following)
			return filled;
		*sg = following;
		run = next;
	}
	sg_set_buf(*sg, run, u32(end - run));
	return filled + 1;
}

// Entries for len elements at count off: the part up to the buffer end, then the rest from
// its start.
unsigned int
sgl_fill(kfifo *fifo, scatterlist *sgl, int nents, unsigned int len, unsigned int off)
{
	if (nents <= 0)
		return 0;
	kfifo_span s = kfifo_span_of(fifo, len, off);
	const u8 *data = static_cast<const u8 *>(fifo->data);
	scatterlist *sg = sgl;
	unsigned int n = sgl_fill_part(&sg, unsigned(nents), data + s.offset, s.first);
	if (n && n < unsigned(nents) && s.second) {
		sg = sg_next(sg);
		n += sgl_fill_part(&sg, unsigned(nents) - n, data, s.second);
	}
	return n;
}

// Entries for a record of len bytes at count at, after its prefix, when len and the prefix
// fit in the available count.
unsigned int
record_sgl_fill(kfifo *fifo, scatterlist *sgl, int nents, unsigned int len, size_t recsize,
		unsigned int available, unsigned int at)
{
	if (!nents)
		panic("kfifo: a record transfer needs a scatter-list entry");
	len = __kfifo_max_r(len, recsize);
	if (len + recsize > available)
		return 0;
	return sgl_fill(fifo, sgl, nents, len, at + static_cast<unsigned int>(recsize));
}

} // namespace

unsigned int
__kfifo_dma_in_prepare(kfifo *fifo, scatterlist *sgl, int nents, unsigned int len)
{
	return sgl_fill(fifo, sgl, nents, min_u(len, kfifo_unused(fifo)), fifo->in);
}

unsigned int
__kfifo_dma_out_prepare(kfifo *fifo, scatterlist *sgl, int nents, unsigned int len)
{
	return sgl_fill(fifo, sgl, nents, min_u(len, kfifo_used(fifo)), fifo->out);
}

unsigned int
__kfifo_dma_in_prepare_r(kfifo *fifo, scatterlist *sgl, int nents, unsigned int len,
			 size_t recsize)
{
	return record_sgl_fill(fifo, sgl, nents, len, recsize, kfifo_unused(fifo), fifo->in);
}

unsigned int
__kfifo_dma_out_prepare_r(kfifo *fifo, scatterlist *sgl, int nents, unsigned int len,
			  size_t recsize)
{
	return record_sgl_fill(fifo, sgl, nents, len, recsize, kfifo_used(fifo), fifo->out);
}

} // namespace kernel
