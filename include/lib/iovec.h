// Copies between kernel buffers and user I/O vectors: arrays of (user address, length)
// entries that a read or write scatters over. The vector must hold at least the bytes asked
// for. The copies are not locked (the caller serialises) and may sleep on user faults.
#pragma once

#include <lib/types.h>
#include <lib/user_ptr.h>

namespace kernel {

struct iovec {
	user_ptr<void> iov_base;
	size_t iov_len;
};

// Copy len bytes over the entries in order; each entry used is advanced past what it took.
// 0, or -EFAULT when user memory faults.
int memcpy_toiovec(iovec *iov, const void *kdata, size_t len);
// The same from the vector; on a fault the kernel bytes of the failed step are zeroed.
int memcpy_fromiovec(void *kdata, iovec *iov, size_t len);
// Copy len bytes starting offset bytes into the vector, which is left unchanged.
int memcpy_toiovecend(const iovec *iov, const void *kdata, size_t offset, size_t len);
int memcpy_fromiovecend(void *kdata, const iovec *iov, size_t offset, size_t len);

} // namespace kernel
