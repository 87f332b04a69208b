// The counter updates out of line, for the kernel code compiled for size (lib/atomic.h):
// each is its ll/sc loop and a return.
#include <lib/atomic.h>

namespace kernel {

int
atomic_add_return_call(int i, atomic_t *v)
{
	return atomic_add_return_sequence(i, v);
}

int
atomic_sub_return_call(int i, atomic_t *v)
{
	return atomic_sub_return_sequence(i, v);
}

} // namespace kernel
