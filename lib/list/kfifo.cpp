// The kfifo ring: copies split at the end of the buffer, counters advanced only after the
// data is in place, record prefixes stored a byte at a time at the counters. (The scatter
// lists a device transfers through are memory management's.) One producer and one
// consumer need no lock between them; the compiler barrier before each counter
// store keeps the data copy ahead of it (the processor does not reorder its own stores).
#include <lib/list/kfifo.h>

#include <uapi/errno.h>
#include <lib/env.h>
#include <lib/string.h>

namespace kernel {

namespace {

inline void data_before_counter() { __atomic_signal_fence(__ATOMIC_SEQ_CST); }

inline unsigned int min_u(unsigned int a, unsigned int b) { return a < b ? a : b; }

constexpr bool
is_power_of_2(unsigned long n)
{
	return n && !(n & (n - 1));
}

unsigned long
rounddown_pow_of_two(unsigned long n)
{
	unsigned long p = 1;
	while (p <= n / 2)
		p <<= 1;
	return p;
}

void
copy_in(kfifo *fifo, const void *src, unsigned int len, unsigned int off)
{
	kfifo_span s = kfifo_span_of(fifo, len, off);
	u8 *data = static_cast<u8 *>(fifo->data);
	memcpy(data + s.offset, src, s.first);
	memcpy(data, static_cast<const u8 *>(src) + s.first, s.second);
	data_before_counter();
}

void
copy_out(const kfifo *fifo, void *dst, unsigned int len, unsigned int off)
{
	kfifo_span s = kfifo_span_of(fifo, len, off);
	const u8 *data = static_cast<const u8 *>(fifo->data);
	memcpy(dst, data + s.offset, s.first);
	memcpy(static_cast<u8 *>(dst) + s.first, data, s.second);
	data_before_counter();
}

// Copies len elements from user memory to count off. Returns the elements not copied,
// counting a faulting tail in whole elements, and stores the bytes kept in *copied.
unsigned int
copy_from_user_at(kfifo *fifo, user_ptr<const void> from, unsigned int len, unsigned int off,
		  unsigned int *copied)
{
	kfifo_span s = kfifo_span_of(fifo, len, off);
	u8 *data = static_cast<u8 *>(fifo->data);
	size_t esize = fifo->esize;
	size_t missing = copy_from_user(data + s.offset, from, s.first);
	if (missing) {
		missing = (missing + s.second + esize - 1) / esize;
	} else {
		user_ptr<const void> rest(from.unsafe_address() + s.first);
		missing = copy_from_user(data, rest, s.second);
		missing = (missing + esize - 1) / esize;
	}
	data_before_counter();
	*copied = static_cast<unsigned int>(size_t(len) * esize - missing * esize);
	return static_cast<unsigned int>(missing);
}

// Copies len elements at count off to user memory; the counterpart of copy_from_user_at.
unsigned int
copy_to_user_at(const kfifo *fifo, user_ptr<void> to, unsigned int len, unsigned int off,
		unsigned int *copied)
{
	kfifo_span s = kfifo_span_of(fifo, len, off);
	const u8 *data = static_cast<const u8 *>(fifo->data);
	size_t esize = fifo->esize;
	size_t missing = copy_to_user(to, data + s.offset, s.first);
	if (missing) {
		missing = (missing + s.second + esize - 1) / esize;
	} else {
		user_ptr<void> rest(to.unsafe_address() + s.first);
		missing = copy_to_user(rest, data, s.second);
		missing = (missing + esize - 1) / esize;
	}
	data_before_counter();
	*copied = static_cast<unsigned int>(size_t(len) * esize - missing * esize);
	return static_cast<unsigned int>(missing);
}

// The length prefix of a record at count at: low byte first, each byte in its own slot.
void
poke_prefix(kfifo *fifo, unsigned int at, unsigned int n, size_t recsize)
{
	u8 *data = static_cast<u8 *>(fifo->data);
	data[size_t(at & fifo->mask) * fifo->esize] = static_cast<u8>(n);
	if (recsize > 1)
		data[size_t((at + 1) & fifo->mask) * fifo->esize] = static_cast<u8>(n >> 8);
}

unsigned int
peek_prefix(const kfifo *fifo, unsigned int at, size_t recsize)
{
	const u8 *data = static_cast<const u8 *>(fifo->data);
	unsigned int n = data[size_t(at & fifo->mask) * fifo->esize];
	if (recsize > 1)
		n |= unsigned(data[size_t((at + 1) & fifo->mask) * fifo->esize]) << 8;
	return n;
}

} // namespace

int
__kfifo_alloc(kfifo *fifo, unsigned int size, size_t esize, gfp_t gfp)
{
	fifo->in = 0;
	fifo->out = 0;
	fifo->esize = static_cast<u32>(esize);
	fifo->data = nullptr;
	fifo->mask = 0;
	if (size < 2 || !esize || size > 0x80000000u)
		return -EINVAL;
	unsigned long capacity = is_power_of_2(size) ? size : rounddown_pow_of_two(size) * 2;
	// The byte count must not wrap into a small buffer.
	if (capacity > ~size_t(0) / esize)
		return -ENOMEM;
	fifo->data = __kmalloc(capacity * esize, gfp);
	if (!fifo->data)
		return -ENOMEM;
	fifo->mask = static_cast<u32>(capacity - 1);
	return 0;
}

int
__kfifo_init(kfifo *fifo, void *buffer, unsigned int size, size_t esize)
{
	fifo->in = 0;
	fifo->out = 0;
	fifo->esize = static_cast<u32>(esize);
	fifo->data = buffer;
	unsigned long elements = esize ? size / esize : 0;
	if (elements < 2) {
		fifo->mask = 0;
		return -EINVAL;
	}
	// Only a power of two of elements that fits the buffer is used.
	fifo->mask = static_cast<u32>(rounddown_pow_of_two(elements) - 1);
	return 0;
}

void
__kfifo_free(kfifo *fifo)
{
	kfree(fifo->data);
	fifo->in = 0;
	fifo->out = 0;
	fifo->esize = 0;
	fifo->data = nullptr;
	fifo->mask = 0;
}

unsigned int
__kfifo_in(kfifo *fifo, const void *buf, unsigned int len)
{
	len = min_u(len, kfifo_unused(fifo));
	copy_in(fifo, buf, len, fifo->in);
	fifo->in += len;
	return len;
}

unsigned int
__kfifo_out_peek(kfifo *fifo, void *buf, unsigned int len)
{
	len = min_u(len, kfifo_used(fifo));
	copy_out(fifo, buf, len, fifo->out);
	return len;
}

unsigned int
__kfifo_out(kfifo *fifo, void *buf, unsigned int len)
{
	len = __kfifo_out_peek(fifo, buf, len);
	fifo->out += len;
	return len;
}

int
__kfifo_from_user(kfifo *fifo, user_ptr<const void> from, unsigned long len, unsigned int *copied)
{
	unsigned long elements = fifo->esize ? len / fifo->esize : 0;
	unsigned int n = static_cast<unsigned int>(elements < kfifo_unused(fifo) ? elements : kfifo_unused(fifo));
	unsigned int missing = copy_from_user_at(fifo, from, n, fifo->in, copied);
	fifo->in += n - missing;
	return missing ? -EFAULT : 0;
}

int
__kfifo_to_user(kfifo *fifo, user_ptr<void> to, unsigned long len, unsigned int *copied)
{
	unsigned long elements = fifo->esize ? len / fifo->esize : 0;
	unsigned int n = static_cast<unsigned int>(elements < kfifo_used(fifo) ? elements : kfifo_used(fifo));
	unsigned int missing = copy_to_user_at(fifo, to, n, fifo->out, copied);
	fifo->out += n - missing;
	return missing ? -EFAULT : 0;
}

unsigned int
__kfifo_max_r(unsigned int len, size_t recsize)
{
	unsigned int max = (1u << (recsize << 3)) - 1;
	return len > max ? max : len;
}

unsigned int
__kfifo_in_r(kfifo *fifo, const void *buf, unsigned int len, size_t recsize)
{
	// A length the prefix cannot hold would desynchronise every later record.
	len = __kfifo_max_r(len, recsize);
	if (len + recsize > kfifo_unused(fifo))
		return 0;
	poke_prefix(fifo, fifo->in, len, recsize);
	copy_in(fifo, buf, len, fifo->in + static_cast<unsigned int>(recsize));
	fifo->in += len + static_cast<unsigned int>(recsize);
	return len;
}

unsigned int
__kfifo_len_r(kfifo *fifo, size_t recsize)
{
	return peek_prefix(fifo, fifo->out, recsize);
}

unsigned int
__kfifo_out_peek_r(kfifo *fifo, void *buf, unsigned int len, size_t recsize)
{
	if (fifo->in == fifo->out)
		return 0;
	len = min_u(len, peek_prefix(fifo, fifo->out, recsize));
	copy_out(fifo, buf, len, fifo->out + static_cast<unsigned int>(recsize));
	return len;
}

unsigned int
__kfifo_out_r(kfifo *fifo, void *buf, unsigned int len, size_t recsize)
{
	if (fifo->in == fifo->out)
		return 0;
	unsigned int record = peek_prefix(fifo, fifo->out, recsize);
	len = min_u(len, record);
	copy_out(fifo, buf, len, fifo->out + static_cast<unsigned int>(recsize));
	fifo->out += record + static_cast<unsigned int>(recsize);
	return len;
}

void
__kfifo_skip_r(kfifo *fifo, size_t recsize)
{
	fifo->out += peek_prefix(fifo, fifo->out, recsize) + static_cast<unsigned int>(recsize);
}

int
__kfifo_from_user_r(kfifo *fifo, user_ptr<const void> from, unsigned long len,
		    unsigned int *copied, size_t recsize)
{
	unsigned int n = __kfifo_max_r(len > 0xffffu ? 0xffffu : static_cast<unsigned int>(len), recsize);
	if (n + recsize > kfifo_unused(fifo)) {
		*copied = 0;
		return 0;
	}
	poke_prefix(fifo, fifo->in, n, recsize);
	if (copy_from_user_at(fifo, from, n, fifo->in + static_cast<unsigned int>(recsize), copied)) {
		*copied = 0;
		return -EFAULT;
	}
	fifo->in += n + static_cast<unsigned int>(recsize);
	return 0;
}

int
__kfifo_to_user_r(kfifo *fifo, user_ptr<void> to, unsigned long len, unsigned int *copied,
		  size_t recsize)
{
	*copied = 0;
	if (fifo->in == fifo->out)
		return 0;
	unsigned int record = peek_prefix(fifo, fifo->out, recsize);
	unsigned int n = len < record ? static_cast<unsigned int>(len) : record;
	if (copy_to_user_at(fifo, to, n, fifo->out + static_cast<unsigned int>(recsize), copied)) {
		*copied = 0;
		return -EFAULT;
	}
	fifo->out += record + static_cast<unsigned int>(recsize);
	return 0;
}

void
__kfifo_dma_in_finish_r(kfifo *fifo, unsigned int len, size_t recsize)
{
	len = __kfifo_max_r(len, recsize);
	poke_prefix(fifo, fifo->in, len, recsize);
	fifo->in += len + static_cast<unsigned int>(recsize);
}

void
__kfifo_dma_out_finish_r(kfifo *fifo, size_t recsize)
{
	__kfifo_skip_r(fifo, recsize);
}

} // namespace kernel
