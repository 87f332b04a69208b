// Areas that map pages the kernel owns (the signal-return page, driver buffers): their
// private_data is a null-terminated page array, served by the fault operation.
#include <kernel/errno.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_types.h>
#include <lib/err.h>

namespace kernel {

namespace {

void
kernel_pages_close(vm_area_struct *)
{
}

// The page array of an area: private_data itself for the plain table, else it points at
// a record of a name followed by the array.
page **
area_page_array(vm_area_struct *area);

int
kernel_pages_fault(vm_area_struct *area, vma_fault_request *request)
{
	u32 index = request->page_offset - area->page_offset;
	for (page **pages = area_page_array(area); ; pages++) {
		if (!*pages)
			return int(FAULT_RES_SIGBUS);
		if (!index--) {
			__atomic_add_fetch(&(*pages)->count, 1, __ATOMIC_SEQ_CST);
			request->page = *pages;
			return 0;
		}
	}
}

const vma_operations kernel_pages_ops = {
	.close = kernel_pages_close,
	.fault = kernel_pages_fault,
};

struct named_pages {
	const char *name;
	page *pages[];
};

page **
area_page_array(vm_area_struct *area)
{
	if (area->vm_ops == &kernel_pages_ops)
		return static_cast<page **>(area->private_data);
	return static_cast<named_pages *>(area->private_data)->pages;
}

} // namespace

vm_area_struct *
kernel_pages_map_ops(mm_struct *mm, u32 address, u32 length, u32 vm_flags, page **pages,
		     const vma_operations *ops)
{
	vm_area_struct *area = vma_alloc_zeroed();
	if (!area)
		return static_cast<vm_area_struct *>(ERR_PTR(-ENOMEM));
	area->mm = mm;
	area->start = address;
	area->end = address + length;
	area->vm_flags = vm_flags | mm->default_area_flags | VMA_DONTEXPAND;
	area->page_prot = vm_get_page_prot(area->vm_flags);
	area->vm_ops = ops;
	area->private_data = pages;
	if (int err = vma_insert_prepared(mm, area)) {
		vma_free(area);
		return static_cast<vm_area_struct *>(ERR_PTR(err));
	}
	mm->total_pages += length >> 12;
	return area;
}

int
vma_map_kernel_pages(mm_struct *mm, u32 address, u32 length, u32 vm_flags, page **pages)
{
	vm_area_struct *area = kernel_pages_map_ops(mm, address, length, vm_flags, pages,
						    &kernel_pages_ops);
	return IS_ERR(area) ? int(PTR_ERR(area)) : 0;
}

} // namespace kernel
