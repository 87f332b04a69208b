// The ELF format's core writer. The file is: the ELF header, one note header and one
// loadable header per mapped area, the notes, then (from the next page boundary) each
// area's dumped pages in address order, absent pages as holes; with 65535 areas or more a
// section header at the end carries the real count.
//
// The areas are not locked: every other user of the address space is stopped in its exit
// path while the dump runs. The pages are got one at a time with mmap_sem held for reading.
#include <kernel/elf.h>
#include <kernel/fs/coredump.h>
#include <kernel/fs/inode.h>
#include <kernel/file/file.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/gup.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/page.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/regset.h>
#include <kernel/sched/sched.h>
#include <kernel/uaccess/uaccess.h>
#include <asm/vdso.h>
#include <lib/string.h>

#include "elf_core.h"

namespace kernel {

namespace {

constexpr u32 CORE_PAGE = 4096;
constexpr u32 ELF_MAGIC_WORD = 0x464c457f;

// The address space's dump filter bits (bits 2-8 of its flags).
bool
filter_has(const coredump_params *params, unsigned bit)
{
	return params->mm_flags & (1ul << (bit + 2));
}

// How much of an area the filter asks for.
u32
area_dump_size(vm_area_struct *area, const coredump_params *params)
{
	const u32 whole = area->end - area->start;
	if ((area->vm_ops && area->vm_ops->name && area->vm_ops->name(area)) ||
	    vma_arch_name(area))
		return whole;
	if (area->vm_flags & VMA_DONTDUMP)
		return 0;
	if (area->vm_flags & VMA_HUGETLB) {
		const bool shared = area->vm_flags & VMA_SHARED;
		return filter_has(params, shared ? 6 : 5) ? whole : 0;
	}
	if (area->vm_flags & (VMA_IO | VMA_PFNMAP))
		return 0;
	if (area->vm_flags & VMA_SHARED) {
		const bool unlinked = area->vm_file && area->vm_file->inode->nlink == 0;
		return filter_has(params, unlinked ? 1 : 3) ? whole : 0;
	}
	if (area->anon_vma && filter_has(params, 0))
		return whole;
	if (!area->vm_file)
		return 0;
	if (filter_has(params, 2))
		return whole;
	// The first page of a mapped ELF file, so that a debugger can identify the object.
	if (filter_has(params, 4) && area->page_offset == 0 && (area->vm_flags & VMA_READ)) {
		u32 word = 0;
		if (copy_from_user(&word, user_ptr<const void>(area->start), 4))
			word = 0;
		if (word == ELF_MAGIC_WORD)
			return CORE_PAGE;
	}
	return 0;
}

u32
segment_flags(const vm_area_struct *area)
{
	return ((area->vm_flags & VMA_READ) ? PF_R : 0) | ((area->vm_flags & VMA_WRITE) ? PF_W : 0) |
	       ((area->vm_flags & VMA_EXEC) ? PF_X : 0);
}

void
header_fill(elf32_header *h, const user_regset_view *view, u32 segments)
{
	memset(h, 0, sizeof *h);
	h->ident[0] = 0x7f;
	h->ident[1] = 'E';
	h->ident[2] = 'L';
	h->ident[3] = 'F';
	h->ident[EI_CLASS] = ELFCLASS32;
	h->ident[EI_DATA] = ELFDATA2LSB;
	h->ident[EI_VERSION] = EV_CURRENT;
	h->type = ET_CORE;
	h->machine = view->e_machine;
	h->version = EV_CURRENT;
	h->phoff = sizeof(elf32_header);
	h->flags = view->flags;
	h->ehsize = sizeof(elf32_header);
	h->phentsize = sizeof(elf32_phdr);
	h->phnum = segments > PN_XNUM ? PN_XNUM : u16(segments);
	if (h->phnum == PN_XNUM) {
		h->shentsize = sizeof(elf32_shdr);
		h->shnum = 1;
	}
}

bool
program_headers_write(coredump_params *params, mm_struct *mm, const u32 *sizes,
		      u32 notes_offset, u32 notes_size, u32 data_offset)
{
	const elf32_phdr note = {PT_NOTE, notes_offset, 0, 0, notes_size, 0, 0, 0};
	if (!dump_emit(params, &note, sizeof note))
		return false;
	u32 offset = data_offset, i = 0;
	for (vm_area_struct *a = mm->area_list; a; a = a->next, i++) {
		const elf32_phdr load = {PT_LOAD, offset, a->start, 0, sizes[i], a->end - a->start,
					 segment_flags(a), CORE_PAGE};
		if (!dump_emit(params, &load, sizeof load))
			return false;
		offset += sizes[i];
	}
	return true;
}

// The pages of one area: present ones whole, the rest as holes.
bool
area_pages_write(coredump_params *params, mm_struct *mm, u32 start, u32 size)
{
	for (u32 address = start; address < start + size; address += CORE_PAGE) {
		page *pg;
		{
			rwsem_read_guard guard(&mm->mmap_sem);
			pg = coredump_page_get(address);
		}
		bool ok;
		if (pg) {
			ok = dump_emit(params, page_address(pg), CORE_PAGE);
			put_page(pg);
		} else {
			ok = dump_skip(params, CORE_PAGE);
		}
		if (!ok)
			return false;
	}
	return true;
}

// Everything after the notes were gathered; stops at the first refused write.
void
core_file_write(coredump_params *params, mm_struct *mm, const core_notes *notes,
		const user_regset_view *view, const u32 *sizes, u32 areas)
{
	const u32 segments = areas + 1;
	elf32_header header;
	header_fill(&header, view, segments);
	const u32 notes_offset = u32(sizeof(elf32_header) + segments * sizeof(elf32_phdr));
	const u32 data_offset = (notes_offset + notes->size + CORE_PAGE - 1) & ~(CORE_PAGE - 1);
	u32 data_size = 0;
	for (u32 i = 0; i < areas; i++)
		data_size += sizes[i];
	if (header.phnum == PN_XNUM)
		header.shoff = data_offset + data_size;

	if (!dump_emit(params, &header, sizeof header) ||
	    !program_headers_write(params, mm, sizes, notes_offset, notes->size, data_offset) ||
	    !core_notes_write(notes, params) ||
	    !dump_skip(params, data_offset - u32(params->written)))
		return;
	u32 i = 0;
	for (vm_area_struct *a = mm->area_list; a; a = a->next, i++)
		if (!area_pages_write(params, mm, a->start, sizes[i]))
			return;
	if (header.phnum == PN_XNUM) {
		const elf32_shdr count = {0, 0, 0, 0, 0, 1, 0, segments, 0, 0};
		(void)dump_emit(params, &count, sizeof count);
	}
}

} // namespace

int
elf_core_write(coredump_params *params)
{
	task_struct *task = get_current();
	mm_struct *mm = task->mm;
	const user_regset_view *view = task_user_regset_view(task);
	core_notes notes;
	if (core_notes_gather(&notes, params, view) != 0) {
		core_notes_free(&notes);
		return 0;
	}
	u32 areas = 0;
	for (vm_area_struct *a = mm->area_list; a; a = a->next)
		areas++;
	u32 *sizes = static_cast<u32 *>(kmalloc((areas ? areas : 1) * sizeof(u32), GFP_KERNEL));
	if (sizes) {
		u32 i = 0;
		for (vm_area_struct *a = mm->area_list; a; a = a->next)
			sizes[i++] = area_dump_size(a, params);
		core_file_write(params, mm, &notes, view, sizes, areas);
		kfree(sizes);
	}
	core_notes_free(&notes);
	return 1;
}

} // namespace kernel
