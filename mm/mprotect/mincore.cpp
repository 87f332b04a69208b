// mincore: one byte per page of a range, 1 when the page is resident. A present entry is
// resident; a file entry or an empty entry of a file area asks the page cache; a swap entry
// asks the swap cache. The bytes are gathered in a page of the kernel, at most 4096 per
// mmap_sem hold, and copied out with the semaphore released.
#include <kernel/errno.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_protect.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/pgtable_range.h>
#include <kernel/mm/pte.h>
#include <kernel/mm/shmem_fs.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/sched/sched.h>
#include <kernel/uaccess/uaccess.h>

namespace kernel {

namespace {

constexpr u32 PAGES_PER_ROUND = 4096;
// A page-cache entry with this bit is a shared-memory page's swap slot, shifted up by two.
constexpr uintptr_t CACHE_ENTRY_SWAP_MARKER = 0x2;
constexpr unsigned CACHE_ENTRY_SWAP_SHIFT = 2;

u8
page_uptodate_put(page *pg)
{
	if (!pg)
		return 0;
	const u8 uptodate = page_flag_test(pg, PG_uptodate) ? 1 : 0;
	put_page(pg);
	return uptodate;
}

u8
swap_cache_state(u32 swap_value)
{
	return page_uptodate_put(swap_cache_lookup(swap_value));
}

// Whether the page at index of a file's page cache is there and up to date.
u8
mincore_cache_page(file *f, u32 index)
{
	address_space *mapping = file_page_mapping(f);
	if (!mapping)
		return 0;
	void *entry = page_cache_find_entry(mapping, index);
	const uintptr_t value = uintptr_t(entry);
	if (value & CACHE_ENTRY_SWAP_MARKER) {
		if (shmem_is_mapping(mapping))
			return swap_cache_state(u32(value >> CACHE_ENTRY_SWAP_SHIFT));
		return 0;
	}
	return page_uptodate_put(static_cast<page *>(entry));
}

// Pages without an entry: a file area's page cache at the linear offset, else absent.
void
mincore_unmapped_range(vm_area_struct *area, u32 address, u32 end, u8 *vec)
{
	for (; address < end; address += 4096)
		*vec++ = area->vm_file
			? mincore_cache_page(area->vm_file, area->page_offset +
							     ((address - area->start) >> 12))
			: 0;
}

u8
entry_state(vm_area_struct *area, pte_t entry)
{
	if (pte_present(entry))
		return 1;
	if (pte_file(entry))
		return area->vm_file ? mincore_cache_page(area->vm_file, pte_to_file_offset(entry)) : 0;
	return swap_cache_state(pte_to_swap_value(entry));
}

void
mincore_page_range(vm_area_struct *area, u32 address, u32 end, u8 *vec)
{
	mm_struct *mm = area->mm;
	while (address < end) {
		const u32 slot_end = (address & ~(PGDIR_SIZE - 1)) + PGDIR_SIZE;
		const u32 stop = slot_end - 1 < end - 1 ? slot_end : end;
		pgd_t *slot = &mm->page_dir[pgd_index(address)];
		if (page_dir_entry_bad(*slot))
			page_dir_entry_reset_bad(slot);
		if (pgd_none(*slot)) {
			mincore_unmapped_range(area, address, stop, vec);
			vec += (stop - address) >> 12;
			address = stop;
			continue;
		}
		const pte_t *ptep = pte_offset(mm->page_dir, address);
		for (; address < stop; address += 4096, ptep++, vec++) {
			if (pte_none(*ptep))
				mincore_unmapped_range(area, address, address + 4096, vec);
			else
				*vec = entry_state(area, *ptep);
		}
	}
}

// Fills vec for up to pages pages from start, stopping at the end of its area: the number
// filled or -ENOMEM when start is not mapped. mmap_sem held for reading.
long
mincore_area(mm_struct *mm, u32 start, u32 pages, u8 *vec)
{
	vm_area_struct *area = find_vma(mm, start);
	if (!area || start < area->start)
		return -ENOMEM;
	const u32 limit = area->end - start;
	const u32 end = start + (u64(pages) << 12 < limit ? pages << 12 : limit);
	mincore_page_range(area, start, end, vec);
	return long((end - start) >> 12);
}

} // namespace

long
mincore_system_call(u32 start, u32 length, user_ptr<u8> vector)
{
	if (start & 0xfff)
		return -EINVAL;
	if (start > TASK_SIZE || length > TASK_SIZE - start)
		return -ENOMEM;
	u32 pages = u32((u64(length) + 4095) >> 12);
	if (!access_ok(vector.unsafe_address(), pages))
		return -EFAULT;
	task_struct *task = get_current();
	mm_struct *mm = task ? task->mm : nullptr;
	if (!mm)
		return -ENOMEM;
	auto *buffer = reinterpret_cast<u8 *>(__get_free_pages(GFP_KERNEL, 0));
	if (!buffer)
		return -EAGAIN;

	long result = 0;
	uintptr_t out = vector.unsafe_address();
	while (pages) {
		down_read(&mm->mmap_sem);
		result = mincore_area(mm, start, pages < PAGES_PER_ROUND ? pages : PAGES_PER_ROUND,
				      buffer);
		up_read(&mm->mmap_sem);
		if (result <= 0)
			break;
		if (copy_to_user(user_ptr<void>(out), buffer, size_t(result))) {
			result = -EFAULT;
			break;
		}
		pages -= u32(result);
		out += uintptr_t(result);
		start += u32(result) << 12;
		result = 0;
	}
	free_page(uintptr_t(buffer));
	return result;
}

} // namespace kernel
