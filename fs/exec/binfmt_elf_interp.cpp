// The program interpreter a PT_INTERP segment names: checked like a program (a failure is
// ELIBBAD), its loadable segments mapped from its file (a position-independent one where
// the mapper places it), and its zero-filled tail extended anonymously.
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/fs/binfmts.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/slab/slab.h>

#include "binfmt_elf.h"

namespace kernel {

namespace {

constexpr u32 PAGE_MASK_LOW = 0xfff;

bool
interp_header_sound(const elf32_header *h, file *f)
{
	return (h->type == ET_EXEC || h->type == ET_DYN) && elf_header_sound(h) && f->ops &&
	       f->ops->mmap && h->phentsize == sizeof(elf32_phdr) && h->phnum >= 1 &&
	       h->phnum <= ELF_MAX_PHNUM && u32(h->phnum) * sizeof(elf32_phdr) <= ELF_INTERP_TABLE_MAX;
}

u32
prot_of(u32 segment_flags)
{
	return ((segment_flags & PF_R) ? PROT_READ : 0) | ((segment_flags & PF_W) ? PROT_WRITE : 0) |
	       ((segment_flags & PF_X) ? PROT_EXEC : 0);
}

struct interp_bounds {
	u32 load_addr;
	bool placed;
	u32 file_end;	// highest end of file data
	u32 memory_end;	// highest end of memory
};

long
segments_map(const elf32_header *h, file *f, const elf32_phdr *table, u32 hint, interp_bounds *b)
{
	const u32 span = elf_load_span(table, h->phnum);
	if (!span)
		return -EINVAL;
	u32 total = span;
	for (unsigned i = 0; i < h->phnum; i++) {
		const elf32_phdr *ph = &table[i];
		if (ph->type != PT_LOAD)
			continue;
		u32 flags = MAP_PRIVATE | MAP_DENYWRITE;
		if (h->type == ET_EXEC || b->placed)
			flags |= MAP_FIXED;
		else if (hint && h->type == ET_DYN)
			b->load_addr = 0u - ph->vaddr;	// the mapper chooses the place
		const long mapped = elf_segment_map(f, b->load_addr + ph->vaddr, ph, prot_of(ph->flags),
						    flags, total);
		total = 0;
		if (elf_bad_address(mapped))
			return mapped;
		if (!b->placed && h->type == ET_DYN)
			b->load_addr = u32(mapped) - (ph->vaddr & ~PAGE_MASK_LOW);
		b->placed = true;
		const u32 k = b->load_addr + ph->vaddr;
		if (elf_bad_address(long(k)) || ph->filesz > ph->memsz || ph->memsz > EXEC_STACK_TOP ||
		    EXEC_STACK_TOP - ph->memsz < k)
			return -ENOMEM;
		if (k + ph->filesz > b->file_end)
			b->file_end = k + ph->filesz;
		if (k + ph->memsz > b->memory_end)
			b->memory_end = k + ph->memsz;
	}
	return 0;
}

} // namespace

long
elf_interp_load(const elf32_header *h, file *f, u32 hint)
{
	if (!interp_header_sound(h, f))
		return -ELIBBAD;
	const u32 size = u32(h->phnum) * sizeof(elf32_phdr);
	auto *table = static_cast<elf32_phdr *>(kmalloc(size, GFP_KERNEL));
	if (!table)
		return -ENOMEM;
	long result = kernel_read(f, h->phoff, table, size);
	if (result != long(size)) {
		kfree(table);
		return result < 0 ? result : -EIO;
	}
	interp_bounds b = {};
	result = segments_map(h, f, table, hint, &b);
	kfree(table);
	if (result < 0)
		return result;
	if (b.memory_end > b.file_end) {
		if (elf_zero_page_tail(b.file_end))
			return -EFAULT;
		const u32 start = page_align_up(b.file_end);
		const u32 end = page_align_up(b.memory_end);
		if (end > start) {
			const long grown = vm_brk(start, end - start);
			if (elf_bad_address(grown))
				return grown < 0 ? grown : -ENOMEM;
		}
	}
	return long(b.load_addr);
}

} // namespace kernel
