// Whether the object allocator is up: code that runs both before and after its start-up asks
// before calling kmalloc.
#pragma once

namespace kernel {

// True once kmalloc works.
[[nodiscard]] bool slab_allocator_ready();

} // namespace kernel
