// The address space of this folder's tests: a fresh one with the architecture's layout,
// made the boot task's and switched in (ASID, EntryHi and the refill handler's directory)
// for the duration, so that user copies fault pages in through the real fault path and
// reach them through the real TLB refill. The destructor puts the kernel's state back.
#pragma once

#include <asm/irqflags.h>
#include <asm/mm/mmap_layout.h>
#include <asm/mm/mmu_context.h>
#include <asm/mm/tlbex.h>
#include <asm/mm/tlbflush.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/pte.h>
#include <kernel/sched/sched.h>
#include <kernel/uaccess/uaccess.h>
#include <ktest/test_mm_user.h>

namespace kernel {

struct test_address_space {
	mm_struct *mm = mm_create();
	test_mm_user user{mm};

	test_address_space()
	{
		if (mm)
			mmap_layout_select(mm);
	}

	~test_address_space()
	{
		user.leave();
		if (mm)
			mmput(mm);
	}

	long
	map(u32 address, u32 length, u32 prot = PROT_READ | PROT_WRITE,
	    u32 flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED)
	{
		return mmap_by_page_offset(address, length, prot, flags, -1, 0);
	}

	vm_area_struct *at(u32 address) { return find_vma(mm, address); }
	pte_t entry(u32 address) { return *pte_offset(mm->page_dir, address); }

	// A word through the user-copy primitives: true when the access succeeded.
	bool
	write_word(u32 address, u32 value)
	{
		return !copy_to_user(user_ptr<void>(address), &value, sizeof value);
	}
	bool
	read_word(u32 address, u32 *value)
	{
		return !copy_from_user(value, user_ptr<const void>(address), sizeof *value);
	}
	// Stamps each page of a range with its address, and checks the stamps from a new place.
	bool
	stamp(u32 address, u32 pages)
	{
		for (u32 i = 0; i < pages; i++)
			if (!write_word(address + i * 4096, address + i * 4096))
				return false;
		return true;
	}
	bool
	stamps_moved(u32 from, u32 to, u32 pages)
	{
		for (u32 i = 0; i < pages; i++) {
			u32 value = 0;
			if (!read_word(to + i * 4096, &value) || value != from + i * 4096)
				return false;
		}
		return true;
	}
};

} // namespace kernel
