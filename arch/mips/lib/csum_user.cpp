// The checksumming user copies: the address-limit check in front of the copy routine of
// csum_partial.S, whose fix-ups handle what faults inside an allowed range. The check is
// in line, so that an allowed copy is a jump to the routine with no frame of its own.
#include <kernel/checksum.h>
#include <kernel/errno.h>
#include <kernel/uaccess/uaccess.h>

#include "user_range.h"

namespace kernel {

namespace {

// A refused source: nothing is read, and the destination holds no stale bytes.
[[gnu::noinline]] u32
refuse_source(void *dst, size_t len, u32 sum, int *err)
{
	__builtin_memset(dst, 0, len);
	*err = -EFAULT;
	return sum;
}

} // namespace

u32
csum_and_copy_from_user(user_ptr<const void> src, void *dst, size_t len, u32 sum, int *err)
{
	if (!user_range_allowed(src.unsafe_address(), len)) [[unlikely]]
		return refuse_source(dst, len, sum, err);
	return __csum_partial_copy_from_user(reinterpret_cast<const void *>(src.unsafe_address()),
					     dst, len, sum, err);
}

u32
csum_and_copy_to_user(const void *src, user_ptr<void> dst, size_t len, u32 sum, int *err)
{
	if (!user_range_allowed(dst.unsafe_address(), len)) {
		*err = -EFAULT;
		return u32(-1);
	}
	return __csum_partial_copy_to_user(src, reinterpret_cast<void *>(dst.unsafe_address()),
					   len, sum, err);
}

} // namespace kernel
