// Module memory, REL relocations and jump trampolines.
//
// A module's code is placed in kseg0 pages when the page allocator has a block for it, so
// that its j and jal instructions (26-bit targets within one 256 MB region) reach the kernel;
// otherwise vmalloc places it in the mapped area and calls out go through 16-byte trampolines
// (lui/addiu/jr t9). The trampoline tables are sized before layout from the R_MIPS_26 count;
// the near table (kmalloc) serves code in kseg0, the far one (vmalloc) code mapped elsewhere.
//
// The bus-error table list is changed and searched with interrupts off: the bus-error
// exception may search it at any time. The rest runs under the loader's module_mutex.
#include <kernel/errno.h>
#include <kernel/extable.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/module/module_arch.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>

namespace kernel {

namespace {

constexpr unsigned long PAGE_BYTES = 4096;
constexpr unsigned long KSEG1_START = 0xa0000000;
constexpr unsigned long KSEG0_START = 0x80000000;
constexpr unsigned TRAMPOLINE_BYTES = 16;
constexpr u32 JUMP_FIELD = 0x3ffffff;

list_link dbe_list = {&dbe_list, &dbe_list};

bool
in_kseg0(const void *p)
{
	auto a = reinterpret_cast<unsigned long>(p);
	return a >= KSEG0_START && a < KSEG1_START;
}

unsigned long
page_round(unsigned long size)
{
	return (size + PAGE_BYTES - 1) & ~(PAGE_BYTES - 1);
}

// Relocations, one handler per type; the others are refused by the caller.
int
reloc_mips_none(module *, u32 *, unsigned long)
{
	return 0;
}

int
reloc_mips_32(module *, u32 *location, unsigned long value)
{
	*location += value;
	return 0;
}

// A trampoline to target in the table that serves the location, or 0 without one.
u32 *
trampoline_make(module *mod, u32 *location, unsigned long target)
{
	module_arch_state &a = mod->arch;
	const bool near = reinterpret_cast<unsigned long>(location) < KSEG1_START;
	void *table = near ? a.phys_plt_tbl : a.virt_plt_tbl;
	unsigned long &offset = near ? a.phys_plt_offset : a.virt_plt_offset;
	if (!table)
		return nullptr;
	auto *t = reinterpret_cast<u32 *>(static_cast<char *>(table) + offset);
	offset += TRAMPOLINE_BYTES;
	// addiu sign-extends its half: a set bit 15 borrows one from the upper half.
	const u32 high = ((target >> 16) + ((target >> 15) & 1)) & 0xffff;
	t[0] = 0x3c190000 | high;		// lui t9, high
	t[1] = 0x27390000 | (target & 0xffff);	// addiu t9, t9, low
	t[2] = 0x03200008;			// jr t9
	t[3] = 0;				// nop
	return t;
}

int
reloc_mips_26(module *mod, u32 *location, unsigned long value)
{
	if (value & 3) {
		printk(KERN_ERR "module %s: dangerous R_MIPS_26 REL relocation\n", mod->name);
		return -ENOEXEC;
	}
	const unsigned long next = reinterpret_cast<unsigned long>(location) + 4;
	if ((value & 0xf0000000) == (next & 0xf0000000)) {
		*location = (*location & ~JUMP_FIELD) | ((*location + (value >> 2)) & JUMP_FIELD);
		return 0;
	}
	const unsigned long target = value + ((*location & JUMP_FIELD) << 2);
	u32 *t = trampoline_make(mod, location, target);
	if (!t) {
		printk(KERN_ERR "module %s: relocation overflow\n", mod->name);
		return -ENOEXEC;
	}
	*location = (*location & ~JUMP_FIELD) | ((reinterpret_cast<unsigned long>(t) >> 2) & JUMP_FIELD);
	return 0;
}

int
reloc_mips_hi16(module *mod, u32 *location, unsigned long value)
{
	auto *n = static_cast<mips_hi16 *>(kmalloc(sizeof(mips_hi16), GFP_KERNEL));
	if (!n)
		return -ENOMEM;
	n->addr = location;
	n->value = value;
	n->next = mod->arch.r_mips_hi16_list;
	mod->arch.r_mips_hi16_list = n;
	return 0;
}

void
hi16_list_free(mips_hi16 *l)
{
	while (l) {
		mips_hi16 *next = l->next;
		kfree(l);
		l = next;
	}
}

int
reloc_mips_lo16(module *mod, u32 *location, unsigned long value)
{
	const unsigned long addend = static_cast<unsigned long>(static_cast<s16>(*location & 0xffff));
	mips_hi16 *l = mod->arch.r_mips_hi16_list;
	mod->arch.r_mips_hi16_list = nullptr;
	while (l) {
		mips_hi16 *next = l->next;
		if (l->value != value) {
			hi16_list_free(l);
			printk(KERN_ERR "module %s: dangerous R_MIPS_LO16 REL relocation\n", mod->name);
			return -ENOEXEC;
		}
		const unsigned long v = ((*l->addr & 0xffff) << 16) + addend + value;
		const u32 high = ((v >> 16) + ((v >> 15) & 1)) & 0xffff;
		*l->addr = (*l->addr & 0xffff0000) | high;
		kfree(l);
		l = next;
	}
	*location = (*location & 0xffff0000) | ((value + addend) & 0xffff);
	return 0;
}

using reloc_handler = int (*)(module *, u32 *, unsigned long);

// Indexed by type; null entries have no handler.
constexpr reloc_handler reloc_handlers[] = {
	reloc_mips_none, nullptr, reloc_mips_32, nullptr,
	reloc_mips_26, reloc_mips_hi16, reloc_mips_lo16, nullptr,
};

// R_MIPS_26 relocations of the REL or RELA sections whose allocated target is (init) or is
// not (core) an ".init" section; the core count takes only those against undefined symbols.
unsigned
module_trampoline_count(const elf32_header *hdr, const elf32_shdr *sechdrs,
			const char *secstrings, bool init)
{
	const elf32_shdr *symsec = nullptr;
	for (unsigned i = 1; i < hdr->shnum; i++)
		if (sechdrs[i].type == SHT_SYMTAB) {
			symsec = &sechdrs[i];
			break;
		}
	if (!symsec)
		return 0;
	const auto *syms = reinterpret_cast<const elf32_sym *>(symsec->addr);
	const unsigned nsyms = symsec->size / sizeof(elf32_sym);
	unsigned count = 0;
	for (unsigned i = 1; i < hdr->shnum; i++) {
		const elf32_shdr &s = sechdrs[i];
		if ((s.type != SHT_REL && s.type != SHT_RELA) || s.info >= hdr->shnum)
			continue;
		const elf32_shdr &target = sechdrs[s.info];
		if (!(target.flags & SHF_ALLOC))
			continue;
		if ((strncmp(secstrings + target.name, ".init", 5) == 0) != init)
			continue;
		const unsigned entsize = s.type == SHT_REL ? 8 : 12;
		const auto *base = reinterpret_cast<const u8 *>(s.addr);
		for (unsigned off = 0; off + entsize <= s.size; off += entsize) {
			const auto *r = reinterpret_cast<const elf32_rel *>(base + off);
			if (elf32_r_type(r->info) != R_MIPS_26)
				continue;
			const u32 sym = elf32_r_sym(r->info);
			if (init || (sym < nsyms && syms[sym].shndx == SHN_UNDEF))
				count++;
		}
	}
	return count;
}

void
table_free_if_unused(void *&table, unsigned long offset, bool far)
{
	if (!table || offset)
		return;
	if (far)
		vfree(table);
	else
		kfree(table);
	table = nullptr;
}

} // namespace

void *
module_arch_alloc(unsigned long size)
{
	if (!size)
		return nullptr;
	void *p = alloc_pages_exact(page_round(size), GFP_KERNEL | __GFP_THISNODE | __GFP_NORETRY |
						      __GFP_NOWARN);
	if (p)
		return p;
	return vmalloc(size);
}

void
module_arch_free(module *mod, void *region)
{
	if (!region)
		return;
	if (!in_kseg0(region)) {
		vfree(region);
		return;
	}
	unsigned long size;
	if (region == mod->module_core)
		size = mod->core_size;
	else if (region == mod->module_init)
		size = mod->init_size;
	else
		__builtin_trap();	// not a module area: a broken caller, stop here
	free_pages_exact(region, page_round(size));
}

int
module_arch_alloc_trampolines(const elf32_header *hdr, const elf32_shdr *sechdrs,
			      const char *secstrings, module *mod)
{
	module_arch_state &a = mod->arch;
	a.phys_plt_tbl = a.virt_plt_tbl = nullptr;
	a.phys_plt_offset = a.virt_plt_offset = 0;
	const unsigned long size = (module_trampoline_count(hdr, sechdrs, secstrings, false) +
				    module_trampoline_count(hdr, sechdrs, secstrings, true)) *
				   TRAMPOLINE_BYTES;
	if (!size)
		return 0;
	a.phys_plt_tbl = __kmalloc(size, GFP_KERNEL);
	a.virt_plt_tbl = vmalloc(size);
	if (!a.phys_plt_tbl || !a.virt_plt_tbl) {
		module_arch_free_trampolines(mod);
		return -ENOMEM;
	}
	return 0;
}

void
module_arch_free_trampolines(module *mod)
{
	module_arch_state &a = mod->arch;
	kfree(a.phys_plt_tbl);
	vfree(a.virt_plt_tbl);
	a.phys_plt_tbl = a.virt_plt_tbl = nullptr;
}

int
module_arch_relocate(module *mod, u32 type, u32 *location, unsigned long value)
{
	if (type >= sizeof(reloc_handlers) / sizeof(reloc_handlers[0]) || !reloc_handlers[type]) {
		printk(KERN_ERR "module %s: unsupported relocation type %u\n", mod->name, type);
		return -ENOEXEC;
	}
	return reloc_handlers[type](mod, location, value);
}

int
module_arch_apply_rel(const elf32_shdr *sechdrs, const char *strtab, unsigned symindex,
		      unsigned relsec, module *mod)
{
	const elf32_shdr &rs = sechdrs[relsec];
	const elf32_shdr &target = sechdrs[rs.info];
	const auto *syms = reinterpret_cast<const elf32_sym *>(sechdrs[symindex].addr);
	const unsigned nsyms = sechdrs[symindex].size / sizeof(elf32_sym);
	const auto *rel = reinterpret_cast<const elf32_rel *>(rs.addr);
	const unsigned count = rs.size / sizeof(elf32_rel);
	mod->arch.r_mips_hi16_list = nullptr;
	for (unsigned i = 0; i < count; i++) {
		const u32 symbol = elf32_r_sym(rel[i].info);
		// The word must lie inside the section: the loader writes nowhere else.
		if (symbol >= nsyms || rel[i].offset > target.size || target.size - rel[i].offset < 4 ||
		    (rel[i].offset & 3)) {
			printk(KERN_ERR "module %s: bad relocation %u in section %u\n", mod->name, i,
			       relsec);
			hi16_list_free(mod->arch.r_mips_hi16_list);
			mod->arch.r_mips_hi16_list = nullptr;
			return -ENOEXEC;
		}
		const elf32_sym &sym = syms[symbol];
		auto *location = reinterpret_cast<u32 *>(target.addr + rel[i].offset);
		if (sym.value >= 0xfffff001u) {
			if (elf32_st_bind(sym.info) == STB_WEAK)
				continue;
			printk(KERN_WARNING "%s: Unknown symbol %s\n", mod->name, strtab + sym.name);
			hi16_list_free(mod->arch.r_mips_hi16_list);
			mod->arch.r_mips_hi16_list = nullptr;
			return -ENOENT;
		}
		const int error = module_arch_relocate(mod, elf32_r_type(rel[i].info), location,
						       sym.value);
		if (error) {
			hi16_list_free(mod->arch.r_mips_hi16_list);
			mod->arch.r_mips_hi16_list = nullptr;
			return error;
		}
	}
	if (mod->arch.r_mips_hi16_list) {
		hi16_list_free(mod->arch.r_mips_hi16_list);
		mod->arch.r_mips_hi16_list = nullptr;
		printk(KERN_ERR "module %s: R_MIPS_HI16 without R_MIPS_LO16\n", mod->name);
		return -ENOEXEC;
	}
	return 0;
}

int
module_arch_finalize(const elf32_header *hdr, const elf32_shdr *sechdrs, const char *secstrings,
		     module *mod)
{
	module_arch_state &a = mod->arch;
	list_init(&a.dbe_list);
	for (unsigned i = 1; i < hdr->shnum; i++) {
		if (strcmp(secstrings + sechdrs[i].name, "__dbe_table") != 0)
			continue;
		a.dbe_start = reinterpret_cast<const extable_entry *>(sechdrs[i].addr);
		a.dbe_end = a.dbe_start + sechdrs[i].size / sizeof(extable_entry);
		irq_guard irqs;
		list_add(&a.dbe_list, &dbe_list);
		break;
	}
	table_free_if_unused(a.phys_plt_tbl, a.phys_plt_offset, false);
	table_free_if_unused(a.virt_plt_tbl, a.virt_plt_offset, true);
	return 0;
}

void
module_arch_cleanup(module *mod)
{
	irq_guard irqs;
	if (mod->arch.dbe_list.next && !list_empty(&mod->arch.dbe_list))
		list_del_init(&mod->arch.dbe_list);
}

const extable_entry *
module_dbe_search(unsigned long addr)
{
	irq_guard irqs;
	for (list_link *l = dbe_list.next; l != &dbe_list; l = l->next) {
		module *mod = container_of(l, module, arch.dbe_list);
		const extable_entry *e = extable_search(mod->arch.dbe_start, mod->arch.dbe_end - 1,
							addr);
		if (e)
			return e;
	}
	return nullptr;
}

} // namespace kernel
