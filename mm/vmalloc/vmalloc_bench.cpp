// The cost of the vmalloc range's common paths: a one-page vmalloc with its vfree (the
// free is lazy, so purges are part of the average), and a one-page vm_map_ram round trip.
#include <asm/mm/pgtable.h>
#include <kernel/kbench.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/vmalloc.h>

namespace kernel {

namespace {

constexpr u32 rounds = 1000;

KBENCH(vmalloc_vfree_one_page, "pair")
{
	u32 done = 0;
	for (u32 i = 0; i < rounds; i++) {
		void *p = vmalloc(4096);
		if (!p)
			break;
		vfree(p);
		done++;
	}
	vm_unmap_aliases();
	return done;
}

KBENCH(vm_map_ram_one_page, "pair")
{
	page *pg = kernel_pages_alloc(GFP_KERNEL, 0);
	if (!pg)
		return 0;
	u32 done = 0;
	for (u32 i = 0; i < rounds; i++) {
		void *p = vm_map_ram(&pg, 1, -1, pte_kernel_prot());
		if (!p)
			break;
		vm_unmap_ram(p, 1);
		done++;
	}
	vm_unmap_aliases();
	__free_pages(pg, 0);
	return done;
}

} // namespace

} // namespace kernel
