// The boot allocator: host memory, or nothing when the test says so.
#include "host_doubles.h"

#include <cstdlib>

#include <kernel/mm/bootmem.h>

namespace kernel {

void *
bootmem_alloc_try(size_t size, size_t align, uintptr_t)
{
	if (host_double::bootmem_fails)
		return nullptr;
	return std::aligned_alloc(align, size);
}

} // namespace kernel
