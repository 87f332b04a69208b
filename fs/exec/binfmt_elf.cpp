// The ELF format: checks a 32-bit little-endian MIPS o32 program, maps its loadable
// segments from the file into the fresh address space (position-independent programs at the
// fixed base or a random one), sets up the break, loads the program interpreter a PT_INTERP
// segment names, and starts the thread at the entry with the initial stack built by
// binfmt_elf_stack.cpp.
//
// Up to flush_old_exec every failure returns to the caller with its program intact; after
// it, the exec core turns any failure into SIGSEGV.
#include <asm/exception_frame.h>
#include <asm/mm/page.h>
#include <asm/signal.h>
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/fs/binfmts.h>
#include <kernel/fs/coredump.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_init.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/sched/process_arch.h>
#include <kernel/sched/sched.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/string.h>

#include "binfmt_elf.h"
#include "exec_internal.h"

namespace kernel {

namespace {

constexpr u32 PAGE_MASK_LOW = 0xfff;
constexpr u32 STACK_RANDOM_PAGES = 0x7ff;
constexpr u32 BRK_RANDOM_MASK = 0x7fffff;	// whole pages below 8 MiB

int elf_load_binary(binprm *request);

binfmt elf_format = {
	.link = {},
	.owner = nullptr,
	.load_binary = elf_load_binary,
	.load_shlib = nullptr,
	.core_dump = elf_core_write,
	.min_core_size = ELF_MIN_CORE_SIZE,
};

// The loader's working state for one call.
struct elf_load {
	const elf32_header *header;
	elf32_phdr *table;
	char *interp_path;
	file *interp_file;
	elf32_header interp_header;
	int stack_mode;
	u32 load_bias, load_addr;
	bool load_addr_set;
	u32 code_start, code_end, data_start, data_end, bss, brk;
};

u32
prot_of(u32 segment_flags)
{
	return ((segment_flags & PF_R) ? PROT_READ : 0) | ((segment_flags & PF_W) ? PROT_WRITE : 0) |
	       ((segment_flags & PF_X) ? PROT_EXEC : 0);
}

bool
program_header_sound(const elf32_header *h, file *f)
{
	return elf_header_sound(h) && (h->type == ET_EXEC || h->type == ET_DYN) && f->ops &&
	       f->ops->mmap && h->phentsize == sizeof(elf32_phdr) && h->phnum >= 1 &&
	       h->phnum <= ELF_MAX_PHNUM;
}

// The program-header table of the file: 0 or -ENOMEM, -EIO, a read error.
int
table_read(file *f, const elf32_header *h, elf32_phdr **out)
{
	const u32 size = u32(h->phnum) * sizeof(elf32_phdr);
	auto *table = static_cast<elf32_phdr *>(kmalloc(size, GFP_KERNEL));
	if (!table)
		return -ENOMEM;
	const long got = kernel_read(f, h->phoff, table, size);
	if (got != long(size)) {
		kfree(table);
		return got < 0 ? int(got) : -EIO;
	}
	*out = table;
	return 0;
}

// The first PT_INTERP segment: its path opened and its header read into the request.
int
interp_find(binprm *request, elf_load *load)
{
	const elf32_phdr *ph = nullptr;
	for (unsigned i = 0; i < load->header->phnum && !ph; i++)
		if (load->table[i].type == PT_INTERP)
			ph = &load->table[i];
	if (!ph)
		return 0;
	if (ph->filesz < 2 || ph->filesz > ELF_INTERP_PATH_MAX)
		return -ENOEXEC;
	load->interp_path = static_cast<char *>(kmalloc(ph->filesz, GFP_KERNEL));
	if (!load->interp_path)
		return -ENOMEM;
	const long got = kernel_read(request->file, ph->offset, load->interp_path, ph->filesz);
	if (got != long(ph->filesz))
		return got < 0 ? int(got) : -EIO;
	if (load->interp_path[ph->filesz - 1])
		return -ENOEXEC;
	file *f = open_exec(load->interp_path);
	if (IS_ERR(f))
		return int(PTR_ERR(f));
	load->interp_file = f;
	would_dump(request, f);
	const long header = kernel_read(f, 0, request->header, BINPRM_BUF_SIZE);
	if (header != long(BINPRM_BUF_SIZE))
		return header < 0 ? int(header) : -EIO;
	memcpy(&load->interp_header, request->header, sizeof(elf32_header));
	return 0;
}

int
stack_mode_of(const elf_load *load)
{
	for (unsigned i = 0; i < load->header->phnum; i++)
		if (load->table[i].type == PT_GNU_STACK)
			return (load->table[i].flags & PF_X) ? EXSTACK_ENABLE_X : EXSTACK_DISABLE_X;
	return EXSTACK_DEFAULT;
}

void
personality_for_elf(task_struct *task)
{
	// o32 programs use the FPU with 32-bit registers, the only mode it is granted in.
	if (task == get_current())
		current_thread_info()->flags |= thread_flag::fpu_32bit_registers;
	if (task->personality & 0xff)
		task->personality = 0;
	if (!(task->personality & ADDR_NO_RANDOMIZE) && randomize_va_space)
		task->task_flags |= TF_RANDOMIZE;
}

// Covers the gap a previous segment left between its file data and its memory end.
int
gap_cover(elf_load *load)
{
	if (load->brk <= load->bss)
		return 0;
	if (const int err = elf_brk_set(load->bss + load->load_bias, load->brk + load->load_bias))
		return err;
	const u32 tail = (load->bss + load->load_bias) & PAGE_MASK_LOW;
	if (tail) {
		u32 n = 4096 - tail;
		if (n > load->brk - load->bss)
			n = load->brk - load->bss;
		(void)clear_user(user_ptr<void>(load->bss + load->load_bias), n);
	}
	return 0;
}

bool
segment_bounds_sound(const elf32_phdr *ph, u32 address)
{
	return !elf_bad_address(long(address)) && ph->filesz <= ph->memsz &&
	       ph->memsz <= EXEC_STACK_TOP && EXEC_STACK_TOP - ph->memsz >= address;
}

void
bounds_update(elf_load *load, const elf32_phdr *ph)
{
	const u32 k = ph->vaddr;
	if (k < load->code_start)
		load->code_start = k;
	if (k > load->data_start)
		load->data_start = k;
	if (k + ph->filesz > load->bss)
		load->bss = k + ph->filesz;
	if ((ph->flags & PF_X) && k + ph->filesz > load->code_end)
		load->code_end = k + ph->filesz;
	if (k + ph->filesz > load->data_end)
		load->data_end = k + ph->filesz;
	if (k + ph->memsz > load->brk)
		load->brk = k + ph->memsz;
}

int
segments_map(binprm *request, elf_load *load)
{
	const elf32_header *h = load->header;
	const u32 span = elf_load_span(load->table, h->phnum);
	for (unsigned i = 0; i < h->phnum; i++) {
		const elf32_phdr *ph = &load->table[i];
		if (ph->type != PT_LOAD)
			continue;
		if (const int err = gap_cover(load))
			return err;
		u32 flags = MAP_PRIVATE | MAP_DENYWRITE | MAP_EXECUTABLE;
		u32 total = 0;
		if (h->type == ET_EXEC || load->load_addr_set) {
			flags |= MAP_FIXED;
		} else {
			load->load_bias = (get_current()->task_flags & TF_RANDOMIZE)
						  ? 0
						  : (ELF_ET_DYN_BASE - ph->vaddr) & ~PAGE_MASK_LOW;
			if (!span)
				return -EINVAL;
			total = span;
		}
		const long mapped = elf_segment_map(request->file, load->load_bias + ph->vaddr, ph,
						    prot_of(ph->flags), flags, total);
		if (elf_bad_address(mapped))
			return mapped < 0 ? int(mapped) : -EINVAL;
		if (!load->load_addr_set) {
			load->load_addr_set = true;
			load->load_addr = ph->vaddr - ph->offset;
			if (h->type == ET_DYN) {
				// The bias moves by however far the mapper moved the request.
				load->load_bias += u32(mapped) - ((load->load_bias + ph->vaddr) & ~PAGE_MASK_LOW);
				load->load_addr += load->load_bias;
			}
		}
		if (!segment_bounds_sound(ph, ph->vaddr))
			return -EINVAL;
		bounds_update(load, ph);
	}
	return 0;
}

// Past the point of no return: the new image, its break and interpreter, the stack, and
// the registers the thread starts with.
int
program_load(binprm *request, elf_load *load)
{
	task_struct *task = get_current();
	personality_for_elf(task);
	setup_new_exec(request);

	u32 stack_top = ELF_STACK_TOP;
	if (task->task_flags & TF_RANDOMIZE)
		stack_top -= (exec_random_u32() & STACK_RANDOM_PAGES) << 12;
	if (const int err = setup_arg_pages(request, stack_top, load->stack_mode))
		return err;
	task->mm->stack_start = u32(request->string_top);

	load->code_start = ~0u;
	if (const int err = segments_map(request, load))
		return err;

	const u32 bias = load->load_bias;
	u32 entry = load->header->entry + bias;
	load->bss += bias;
	load->brk += bias;
	if (const int err = elf_brk_set(load->bss, load->brk))
		return err;
	if (load->bss != load->brk && elf_zero_page_tail(load->bss))
		return -EFAULT;

	u32 interp_base = 0;
	if (load->interp_file) {
		const long base = elf_interp_load(&load->interp_header, load->interp_file, bias);
		if (elf_bad_address(base))
			return base < 0 ? int(base) : -EINVAL;
		interp_base = u32(base);
		entry = interp_base + load->interp_header.entry;
		exec_file_release(load->interp_file);
		load->interp_file = nullptr;
	}
	if (elf_bad_address(long(entry)))
		return -EINVAL;

	set_binfmt(&elf_format);
	if (const int err = vdso_map_into_process())
		return err;
	install_exec_creds(request);
	if (const int err = elf_tables_create(request, load->header, load->load_addr, interp_base,
					      load->header->entry + bias))
		return err;

	mm_struct *mm = task->mm;
	mm->code_start = load->code_start + bias;
	mm->code_end = load->code_end + bias;
	mm->data_start = load->data_start + bias;
	mm->data_end = load->data_end + bias;
	mm->stack_start = u32(request->string_top);
	if ((task->task_flags & TF_RANDOMIZE) && randomize_va_space > 1) {
		const u32 moved =
			page_align_up(mm->brk_end + ((exec_random_u32() << 12) & BRK_RANDOM_MASK));
		if (moved >= mm->brk_end)
			mm->brk_start = mm->brk_end = moved;
	}
	if (task->personality & MMAP_PAGE_ZERO)
		(void)vm_map_locked_populate(nullptr, 0, 4096, PROT_READ | PROT_EXEC,
					     MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, 0);

	exception_frame *frame = task_user_frame(task);
	for (int r = 1; r <= 31; r++)
		if (r != 29)
			frame->regs[r] = 0;
	thread_start_user(frame, entry, u32(request->string_top));
	return 0;
}

void
load_state_free(elf_load *load)
{
	if (load->interp_file)
		exec_file_release(load->interp_file);
	kfree(load->interp_path);
	kfree(load->table);
}

int
elf_load_binary(binprm *request)
{
	elf_load load = {};
	elf32_header header;
	memcpy(&header, request->header, sizeof header);
	load.header = &header;
	if (!program_header_sound(&header, request->file))
		return -ENOEXEC;
	int err = table_read(request->file, &header, &load.table);
	if (!err)
		err = interp_find(request, &load);
	if (!err) {
		load.stack_mode = stack_mode_of(&load);
		if (load.interp_file && !elf_header_sound(&load.interp_header))
			err = -ELIBBAD;
	}
	if (!err)
		err = flush_old_exec(request);
	if (!err)
		err = program_load(request, &load);
	load_state_free(&load);
	return err;
}

} // namespace

bool
elf_header_sound(const elf32_header *h)
{
	static const u8 magic[4] = {0x7f, 'E', 'L', 'F'};
	if (memcmp(h->ident, magic, sizeof magic) || h->ident[EI_CLASS] != ELFCLASS32)
		return false;
	// A big-endian or unknown-version file would be read with the wrong layout.
	if (h->ident[EI_DATA] != ELFDATA2LSB || h->ident[EI_VERSION] != EV_CURRENT ||
	    h->version != EV_CURRENT)
		return false;
	if (h->machine != EM_MIPS || (h->flags & (EF_MIPS_ABI2 | EF_MIPS_FP64)))
		return false;
	const u32 abi = h->flags & EF_MIPS_ABI_MASK;
	return abi == 0 || abi == EF_MIPS_ABI_O32;
}

u32
elf_load_span(const elf32_phdr *table, unsigned count)
{
	const elf32_phdr *first = nullptr, *last = nullptr;
	for (unsigned i = 0; i < count; i++) {
		if (table[i].type != PT_LOAD)
			continue;
		if (!first)
			first = &table[i];
		last = &table[i];
	}
	if (!first)
		return 0;
	return last->vaddr + last->memsz - (first->vaddr & ~PAGE_MASK_LOW);
}

long
elf_segment_map(file *f, u32 address, const elf32_phdr *ph, u32 prot, u32 flags, u32 total_size)
{
	const u32 in_page = ph->vaddr & PAGE_MASK_LOW;
	const u32 size = page_align_up(ph->filesz + in_page);
	const u32 offset = ph->offset - in_page;
	address &= ~PAGE_MASK_LOW;
	if (!size)
		return address;
	if (offset & PAGE_MASK_LOW)
		return -EINVAL;
	if (!total_size)
		return vm_map_locked_populate(f, address, size, prot, flags, offset >> 12);
	const u32 total = page_align_up(total_size);
	const long mapped = vm_map_locked_populate(f, address, total, prot, flags, offset >> 12);
	if (!elf_bad_address(mapped) && total > size)
		(void)vm_munmap(u32(mapped) + size, total - size);
	return mapped;
}

int
elf_brk_set(u32 start, u32 end)
{
	start = page_align_up(start);
	end = page_align_up(end);
	if (end > start) {
		const long result = vm_brk(start, end - start);
		if (elf_bad_address(result))
			return result < 0 ? int(result) : -EINVAL;
	}
	mm_struct *mm = get_current()->mm;
	mm->brk_start = mm->brk_end = end;
	return 0;
}

int
elf_zero_page_tail(u32 address)
{
	const u32 in_page = address & PAGE_MASK_LOW;
	if (!in_page)
		return 0;
	return clear_user(user_ptr<void>(address), 4096 - in_page) ? -EFAULT : 0;
}

// At the tail, behind the "#!" format registered before it.
__init int
elf_format_register()
{
	register_binfmt(&elf_format);
	return 0;
}
core_initcall(elf_format_register);

} // namespace kernel
