// Copies from user memory. No process has an address space yet, so there is no user memory
// to copy from: every byte is reported as not copied, as for an unmapped user address.
#include <kernel/uaccess.h>

namespace kernel {

size_t
copy_from_user(void *, user_ptr<const void>, size_t n)
{
	return n;
}

} // namespace kernel
