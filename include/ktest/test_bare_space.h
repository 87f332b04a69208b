// A bare address space built by hand: a directory sharing the kernel's half and one area,
// no mapping calls, so that a case drives the fault path and the range walkers on exactly
// the area it describes. The boot task becomes its user for the duration (test_mm_user),
// so a case may sleep; the one reference it holds keeps a lazy borrower from freeing it.
// The destructor switches back, zaps the area and frees the tables.
#pragma once

#include <asm/mm/tlbflush.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/pgtable_range.h>
#include <kernel/mm/pte.h>
#include <ktest/test_mm_user.h>

namespace kernel {

struct test_bare_space {
	mm_struct mm{};
	vm_area_struct area{};
	test_mm_user user;

	test_bare_space(u32 start, u32 pages, u32 flags) : user(built(start, pages, flags)) {}

	~test_bare_space()
	{
		user.leave();
		teardown_batch tb;
		teardown_batch_start(&tb, &mm, 0, 0xffffffff);
		area_zap_range(&tb, &area, area.start, area.end, nullptr);
		page_tables_free_range(&tb, area.start, area.end, 0, 0);
		teardown_batch_finish(&tb, 0, 0xffffffff);
		free_page(uintptr_t(mm.page_dir));
	}

	test_bare_space(const test_bare_space &) = delete;
	test_bare_space &operator=(const test_bare_space &) = delete;

private:
	// Fills in the space before the boot task takes it on.
	mm_struct *
	built(u32 start, u32 pages, u32 flags)
	{
		mm.page_dir = reinterpret_cast<pgd_t *>(__get_free_pages(GFP_KERNEL | __GFP_ZERO, 0));
		pgd_fill_invalid(mm.page_dir);
		for (unsigned i = USER_PTRS_PER_PGD; i < PTRS_PER_PGD; i++)
			mm.page_dir[i] = kernel_pgd[i];
		mm.context.pgd = mm.page_dir;
		atomic_set(&mm.mm_users, 1);
		atomic_set(&mm.mm_count, 1);
		list_init(&mm.swap_list_link);
		list_init(&area.chain_list);
		area.start = start;
		area.end = start + pages * 4096;
		area.mm = &mm;
		area.vm_flags = flags;
		area.page_prot = protection_map[flags & 0xf];
		area.page_offset = start >> 12;
		mm.area_list = &area;
		return &mm;
	}
};

} // namespace kernel
