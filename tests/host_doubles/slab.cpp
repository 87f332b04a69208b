// The object allocator's state; its caches are the environment's (host_env/kmem_cache.cpp).
#include "host_doubles.h"

#include <kernel/mm/slab/slab_state.h>

namespace kernel {

bool
slab_allocator_ready()
{
	return host_double::slab_ready;
}

} // namespace kernel
