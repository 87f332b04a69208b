// Copies between kernel buffers and user I/O vectors. The user-copy primitives check every
// address against the current address limit and turn faults into short copies; a short
// copy here ends the whole copy with -EFAULT. No locks: the caller serialises.
#include <lib/iovec.h>

#include <uapi/errno.h>
#include <lib/env.h>
#include <lib/string.h>

namespace kernel {

namespace {

user_ptr<void>
advanced(user_ptr<void> base, size_t n)
{
	return user_ptr<void>(base.unsafe_address() + n);
}

size_t
smaller(size_t a, size_t b)
{
	return a < b ? a : b;
}

bool
copy_out(user_ptr<void> to, const u8 *from, size_t n)
{
	return copy_to_user(to, from, n) == 0;
}

// A fault leaves the bytes it did not reach zeroed, so no stale kernel data is passed on.
bool
copy_in(u8 *to, user_ptr<const void> from, size_t n)
{
	size_t missing = copy_from_user(to, from, n);
	if (missing)
		memset(to + n - missing, 0, missing);
	return missing == 0;
}

} // namespace

int
memcpy_toiovec(iovec *iov, const void *kdata, size_t len)
{
	auto *from = static_cast<const u8 *>(kdata);
	for (; len; iov++) {
		if (!iov->iov_len)
			continue;
		size_t n = smaller(iov->iov_len, len);
		if (!copy_out(iov->iov_base, from, n))
			return -EFAULT;
		from += n;
		len -= n;
		iov->iov_base = advanced(iov->iov_base, n);
		iov->iov_len -= n;
	}
	return 0;
}

int
memcpy_fromiovec(void *kdata, iovec *iov, size_t len)
{
	auto *to = static_cast<u8 *>(kdata);
	for (; len; iov++) {
		if (!iov->iov_len)
			continue;
		size_t n = smaller(iov->iov_len, len);
		if (!copy_in(to, iov->iov_base, n))
			return -EFAULT;
		to += n;
		len -= n;
		iov->iov_base = advanced(iov->iov_base, n);
		iov->iov_len -= n;
	}
	return 0;
}

int
memcpy_toiovecend(const iovec *iov, const void *kdata, size_t offset, size_t len)
{
	auto *from = static_cast<const u8 *>(kdata);
	for (; len; iov++) {
		if (offset >= iov->iov_len) {
			offset -= iov->iov_len;
			continue;
		}
		size_t n = smaller(iov->iov_len - offset, len);
		if (!copy_out(advanced(iov->iov_base, offset), from, n))
			return -EFAULT;
		offset = 0;
		from += n;
		len -= n;
	}
	return 0;
}

int
memcpy_fromiovecend(void *kdata, const iovec *iov, size_t offset, size_t len)
{
	auto *to = static_cast<u8 *>(kdata);
	for (; len; iov++) {
		if (offset >= iov->iov_len) {
			offset -= iov->iov_len;
			continue;
		}
		size_t n = smaller(iov->iov_len - offset, len);
		if (!copy_in(to, advanced(iov->iov_base, offset), n))
			return -EFAULT;
		offset = 0;
		to += n;
		len -= n;
	}
	return 0;
}

} // namespace kernel
