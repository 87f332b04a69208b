// The checksumming user copies: the address-limit check in front of the copy routine of
// csum_partial.S, whose fix-ups handle what faults inside an allowed range.
#include <kernel/checksum.h>
#include <kernel/errno.h>
#include <kernel/uaccess.h>

namespace kernel {

u32
csum_and_copy_from_user(user_ptr<const void> src, void *dst, size_t len, u32 sum, int *err)
{
	if (!access_ok(src.unsafe_address(), len)) {
		__builtin_memset(dst, 0, len);
		*err = -EFAULT;
		return sum;
	}
	return __csum_partial_copy_from_user(reinterpret_cast<const void *>(src.unsafe_address()),
					     dst, len, sum, err);
}

u32
csum_and_copy_to_user(const void *src, user_ptr<void> dst, size_t len, u32 sum, int *err)
{
	if (!access_ok(dst.unsafe_address(), len)) {
		*err = -EFAULT;
		return u32(-1);
	}
	return __csum_partial_copy_to_user(src, reinterpret_cast<void *>(dst.unsafe_address()),
					   len, sum, err);
}

} // namespace kernel
