// User copies: a user address is host memory; the fault knobs cut copies short, and a
// short read zeroes the rest of the destination as the kernel's does.
#include "host_env.h"

#include <cstring>

namespace {

// The bytes from start that lie below the fault address.
kernel::size_t
reachable(kernel::uintptr_t start, kernel::size_t n)
{
	if (host_double::copy_faults)
		return 0;
	kernel::uintptr_t limit = host_double::copy_fault_address;
	if (limit && start + n > limit)
		return start < limit ? limit - start : 0;
	return n;
}

} // namespace

namespace kernel {

size_t
copy_from_user(void *to, user_ptr<const void> from, size_t n)
{
	host_double::last_copy_size = n;
	uintptr_t start = from.unsafe_address();
	size_t readable = reachable(start, n);
	std::memcpy(to, reinterpret_cast<const void *>(start), readable);
	std::memset(static_cast<char *>(to) + readable, 0, n - readable);
	return n - readable;
}

size_t
copy_to_user(user_ptr<void> to, const void *from, size_t n)
{
	uintptr_t start = to.unsafe_address();
	size_t writable = reachable(start, n);
	std::memcpy(reinterpret_cast<void *>(start), from, writable);
	return n - writable;
}

} // namespace kernel
