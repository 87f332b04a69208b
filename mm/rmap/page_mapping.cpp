// Recording each mapping and unmapping of a page: its map count (stored as mappings - 1),
// the anonymous owner and index of an anonymous page, and the zone statistics of mapped
// anonymous and file pages. Also where a page sits in an area and which entry maps it.
//
// The owner of an anonymous page is set by its first mapping and survives its last one:
// the page may still sit in the swap cache, and its owner is cleared when it is freed.
#include <kernel/errno.h>
#include <kernel/mm/mlock.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/pte.h>
#include <kernel/mm/rmap.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/printk/panic.h>

namespace kernel {

namespace {

u32
linear_page_index(const vm_area_struct *area, u32 address)
{
	return area->page_offset + ((address - area->start) >> PAGE_SHIFT);
}

// True when this was the page's first mapping.
bool
mapcount_inc_first(page *pg)
{
	return __atomic_add_fetch(&pg->mapcount, 1, __ATOMIC_SEQ_CST) == 0;
}

// Makes the area's anon_vma the page's owner (its root when the page may be shared with
// other members of the family), unless the page has an owner already.
void
anon_owner_set(page *pg, vm_area_struct *area, u32 address, bool exclusive)
{
	anon_vma *av = area->anon_vma;
	if (!av)
		panic("anonymous mapping of page %p in an area without an anon_vma", pg);
	if (page_is_anon(pg))
		return;
	if (!exclusive)
		av = av->root;
	pg->mapping = reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(av) + PAGE_MAPPING_ANON);
	pg->index = linear_page_index(area, address);
}

} // namespace

void
page_add_new_anon_mapping(page *pg, vm_area_struct *area, u32 address)
{
	page_flag_set(pg, PG_swapbacked);
	pg->mapcount = 0;
	inc_zone_page_state(pg, NR_ANON_PAGES);
	pg->mapping = nullptr;
	anon_owner_set(pg, area, address, true);
}

void
page_add_anon_mapping(page *pg, vm_area_struct *area, u32 address, bool exclusive)
{
	bool first = mapcount_inc_first(pg);
	if (!area->anon_vma)
		panic("anonymous mapping of page %p in an area without an anon_vma", pg);
	if (!first)
		return;
	inc_zone_page_state(pg, NR_ANON_PAGES);
	anon_owner_set(pg, area, address, exclusive);
}

void
page_add_anon_mapping_shared(page *pg, vm_area_struct *area, u32 address)
{
	page_add_anon_mapping(pg, area, address, false);
}

void
page_add_file_mapping(page *pg)
{
	if (mapcount_inc_first(pg))
		inc_zone_page_state(pg, NR_FILE_MAPPED);
}

void
page_remove_mapping(page *pg)
{
	if (__atomic_sub_fetch(&pg->mapcount, 1, __ATOMIC_SEQ_CST) >= 0)
		return;
	dec_zone_page_state(pg, page_is_anon(pg) ? NR_ANON_PAGES : NR_FILE_MAPPED);
	if (page_flag_test(pg, PG_mlocked))
		page_clear_mlock(pg);
}

void
page_move_anon_owner(page *pg, vm_area_struct *area)
{
	pg->mapping = reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(area->anon_vma) +
					       PAGE_MAPPING_ANON);
}

long
page_address_in_area(page *pg, vm_area_struct *area)
{
	if (page_is_anon(pg)) {
		anon_vma *owner = page_anon_vma(pg);
		if (!area->anon_vma || !owner || owner->root != area->anon_vma->root)
			return -EFAULT;
	} else {
		if (!pg->mapping || (area->vm_flags & VMA_NONLINEAR) ||
		    file_mapping(area->vm_file) != pg->mapping)
			return -EFAULT;
	}
	// Compared in pages, so that a far index cannot wrap into the area.
	u32 index = u32(pg->index);
	if (index < area->page_offset || index - area->page_offset >= vma_pages(area))
		return -EFAULT;
	return long(area->start + ((index - area->page_offset) << PAGE_SHIFT));
}

pte_t *
page_entry_find_mapped(page *pg, mm_struct *mm, u32 address, bool sync)
{
	pgd_t dir = mm->page_dir[pgd_index(address)];
	if (pgd_none(dir) || (dir & 0xfff))
		return nullptr;
	pte_t *ptep = pgd_table(dir) + pte_index(address);
	if (!sync && !pte_present(*ptep))
		return nullptr;
	if (pte_present(*ptep) && pte_pfn(*ptep) == page_to_pfn(pg))
		return ptep;
	return nullptr;
}

} // namespace kernel
