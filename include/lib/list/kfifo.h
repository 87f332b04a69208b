// A single-producer single-consumer ring of fixed-size elements. The capacity is a power of
// two, so the in and out counters run freely and wrap, and an element's slot is its count
// AND mask. Record FIFOs prefix each record with a 1- or 2-byte length.
//
// No locks: one producer (which alone moves in) and one consumer (which alone moves out) may
// run at once; several producers or several consumers lock around the calls.
#pragma once

#include <lib/env.h>
#include <lib/types.h>
#include <lib/user_ptr.h>

namespace kernel {

struct kfifo {
	u32 in;		// elements ever written
	u32 out;	// elements ever read
	u32 mask;	// capacity - 1; 0 when unusable
	u32 esize;	// element size in bytes
	void *data;	// capacity * esize bytes
};

static_assert(sizeof(void *) != 4 || sizeof(kfifo) == 20, "five 32-bit fields on the board");

inline unsigned int kfifo_size(const kfifo *fifo) { return fifo->mask + 1; }
inline unsigned int kfifo_used(const kfifo *fifo) { return fifo->in - fifo->out; }
inline unsigned int kfifo_unused(const kfifo *fifo) { return fifo->mask + 1 - (fifo->in - fifo->out); }

// Set-up: an allocated buffer of size elements rounded up to a power of two, or the
// caller's buffer of size bytes (of which the largest power of two of elements is used).
// -EINVAL for fewer than two elements, -ENOMEM when the buffer cannot be had.
[[nodiscard]] int __kfifo_alloc(kfifo *fifo, unsigned int size, size_t esize, gfp_t gfp);
[[nodiscard]] int __kfifo_init(kfifo *fifo, void *buffer, unsigned int size, size_t esize);
void __kfifo_free(kfifo *fifo);

// Element streams; lengths and results in elements.
unsigned int __kfifo_in(kfifo *fifo, const void *buf, unsigned int len);
unsigned int __kfifo_out_peek(kfifo *fifo, void *buf, unsigned int len);
unsigned int __kfifo_out(kfifo *fifo, void *buf, unsigned int len);
// len bytes from user memory; *copied gets the bytes stored. A fault keeps the elements
// copied before it and gives -EFAULT.
[[nodiscard]] int __kfifo_from_user(kfifo *fifo, user_ptr<const void> from, unsigned long len,
				    unsigned int *copied);
// Up to len bytes to user memory; the elements delivered before a fault are consumed.
[[nodiscard]] int __kfifo_to_user(kfifo *fifo, user_ptr<void> to, unsigned long len,
				  unsigned int *copied);

// Record FIFOs; lengths in payload bytes, recsize 1 or 2.
[[nodiscard]] unsigned int __kfifo_max_r(unsigned int len, size_t recsize);
unsigned int __kfifo_in_r(kfifo *fifo, const void *buf, unsigned int len, size_t recsize);
[[nodiscard]] unsigned int __kfifo_len_r(kfifo *fifo, size_t recsize);
unsigned int __kfifo_out_peek_r(kfifo *fifo, void *buf, unsigned int len, size_t recsize);
unsigned int __kfifo_out_r(kfifo *fifo, void *buf, unsigned int len, size_t recsize);
void __kfifo_skip_r(kfifo *fifo, size_t recsize);
[[nodiscard]] int __kfifo_from_user_r(kfifo *fifo, user_ptr<const void> from, unsigned long len,
				      unsigned int *copied, size_t recsize);
// The next record's payload (at most len bytes) to user memory; a fault consumes nothing.
[[nodiscard]] int __kfifo_to_user_r(kfifo *fifo, user_ptr<void> to, unsigned long len,
				    unsigned int *copied, size_t recsize);
// After a transfer into (out of) the buffer that the caller did itself: commits a record
// of len bytes at in (consumes the next record).
void __kfifo_dma_in_finish_r(kfifo *fifo, unsigned int len, size_t recsize);
void __kfifo_dma_out_finish_r(kfifo *fifo, size_t recsize);

// Byte position and size of a run of len elements at count off, split at the buffer end.
struct kfifo_span {
	size_t offset;	// bytes into data
	size_t first;	// bytes up to the buffer end
	size_t second;	// bytes from the buffer start
};

inline kfifo_span
kfifo_span_of(const kfifo *fifo, unsigned int len, unsigned int off)
{
	size_t size = size_t(fifo->mask + 1) * fifo->esize;
	size_t offset = size_t(off & fifo->mask) * fifo->esize;
	size_t bytes = size_t(len) * fifo->esize;
	size_t first = bytes < size - offset ? bytes : size - offset;
	return {offset, first, bytes - first};
}

} // namespace kernel
