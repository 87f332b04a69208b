// Memory-management start-up: the steps the start routine takes after the architecture has
// handed boot memory to the page allocator (the object allocator, the per-CPU maps' move to
// it, vmalloc), the empty page-allocator hook, and the "norandmaps" option.
//
#include <lib/compiler.h>
#include <kernel/init/init_options.h>
#include <kernel/mm/mm_init.h>
#include <kernel/mm/percpu/percpu.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/mm/vmalloc.h>

namespace kernel {

// User stacks and mappings get random offsets unless "norandmaps" is given.
int randomize_va_space = 2;

// A place for the page allocator to act once the zone lists exist; nothing uses it.
__init void
page_alloc_boot_hook()
{
}

__init void
mm_core_init()
{
	slab_bootstrap();
	percpu_maps_to_slab();
	vmalloc_boot_setup();
}

namespace {

__init int
norandmaps_setup(char *)
{
	randomize_va_space = 0;
	return 1;
}

} // namespace

boot_option_register(norandmaps, "norandmaps", norandmaps_setup);

} // namespace kernel
