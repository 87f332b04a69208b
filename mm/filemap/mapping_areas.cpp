// The user areas that map a file: the mapping's interval tree of linear areas and its list
// of nonlinear ones, both under i_mmap_mutex, the services the reverse map reads them
// through, and the zapping of a byte range of a file out of every area that maps it
// (truncation, hole punching, invalidation).
#include <kernel/fs/fs.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/pgtable_range.h>
#include <kernel/pagecache/address_space.h>
#include <kernel/pagecache/pagemap.h>

namespace kernel {

void mapping_areas_lock(address_space *mapping) { mutex_lock(&mapping->i_mmap_mutex); }
void mapping_areas_unlock(address_space *mapping) { mutex_unlock(&mapping->i_mmap_mutex); }
rb_root *mapping_area_tree(address_space *mapping) { return &mapping->i_mmap; }
list_link *mapping_nonlinear_areas(address_space *mapping) { return &mapping->i_mmap_nonlinear; }
address_space *file_mapping(file *f) { return f ? f->mapping : nullptr; }
address_space *file_page_mapping(file *f) { return f ? f->mapping : nullptr; }

void
vma_file_make_nonlinear(vm_area_struct *area)
{
	address_space *mapping = area->vm_file ? area->vm_file->mapping : nullptr;
	if (!mapping) {
		area->vm_flags |= VMA_NONLINEAR;
		return;
	}
	mapping_areas_lock(mapping);
	vma_file_tree_remove(area, &mapping->i_mmap);
	list_add_tail(&area->file_link.nonlinear, &mapping->i_mmap_nonlinear);
	area->vm_flags |= VMA_NONLINEAR;
	mapping_areas_unlock(mapping);
}

namespace {

// Zaps the pages with indices [first, last] out of one linear area.
void
area_zap_indices(vm_area_struct *area, u32 first, u32 last, zap_filter *filter)
{
	const u32 area_first = area->page_offset;
	const u32 area_last = area_first + vma_pages(area) - 1;
	if (first < area_first)
		first = area_first;
	if (last > area_last)
		last = area_last;
	const u32 start = area->start + ((first - area_first) << 12);
	const u32 size = (last - first + 1) << 12;
	area_zap_range_single(area, start, size, filter);
}

} // namespace

void
unmap_mapping_range(address_space *mapping, s64 start, s64 length, int even_cows)
{
	const u64 first64 = u64(start) >> 12;
	u64 pages = (u64(length) + 4095) >> 12;
	if (first64 > 0xffffffffull)
		return;
	const u32 first = u32(first64);
	u32 last = 0xffffffffu;
	if (length > 0 && first64 + pages - 1 < 0xffffffffull)
		last = u32(first64 + pages - 1);

	zap_filter filter = {.nonlinear_area = nullptr,
			     .check_mapping = even_cows ? nullptr : mapping,
			     .first_index = first,
			     .last_index = last};
	mapping_areas_lock(mapping);
	for (vm_area_struct *area = vma_file_tree_first(&mapping->i_mmap, first, last); area;
	     area = vma_file_tree_next(area, first, last))
		area_zap_indices(area, first, last, &filter);
	for (list_link *l = mapping->i_mmap_nonlinear.next; l != &mapping->i_mmap_nonlinear;
	     l = l->next) {
		vm_area_struct *area = container_of(l, vm_area_struct, file_link.nonlinear);
		zap_filter nonlinear = filter;
		nonlinear.nonlinear_area = area;
		area_zap_range_single(area, area->start, area->end - area->start, &nonlinear);
	}
	mapping_areas_unlock(mapping);
}

} // namespace kernel
