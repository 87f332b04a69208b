// Loading a module: the ELF checks, the layout of the allocated sections into a core and an
// init area, the copy, the symbol resolution and the relocations, the export check, the
// parameters, sysfs and init. Each step that fails undoes those before it, so a failed load
// leaves nothing in the list, in sysfs or in memory.
//
// The image is untrusted: every table index, offset, size and name offset is checked before
// it is used, and a load that would read or write outside the image or the module's areas is
// refused with -ENOEXEC.
#include <asm/mm/cacheflush.h>
#include <kernel/errno.h>
#include <kernel/extable.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/module_arch.h>
#include <uapi/module.h>
#include <kernel/module/module_ref.h>
#include <kernel/module/moduleparam.h>
#include <kernel/workqueue/async.h>
#include <lib/err.h>
#include <kernel/irq/irqflags.h>
#include <kernel/init/initcall.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_state.h>
#include <kernel/time/jiffies.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/string.h>

#include "module_internal.h"

namespace kernel {

// Turns a relocatable ELF image into a running module and holds the state the loader shares.
// module_load drives the steps in order: it checks the image, plans and fills the core and init
// areas, then resolves, relocates, parses arguments and runs init. Until sections_move the module
// record is the one in the image; afterwards it is the copy in the core area, so freeing the core
// frees the record too. module_load_generation and its wait queue let a load wait for others to
// end. Failures before init unwind through module_load's labels, a failing init through
// module_free.
mutex module_mutex = MUTEX_INITIALIZER(module_mutex);
list_link modules = {&modules, &modules};
wait_queue_head module_load_waitq = {{&module_load_waitq.task_list, &module_load_waitq.task_list}};
unsigned module_load_generation;
blocking_notifier_head module_notifier_chain = BLOCKING_NOTIFIER_INIT(module_notifier_chain);
unsigned long module_addr_min = 0xffffffff, module_addr_max = 0;
char last_unloaded_module[MODULE_NAME_LEN + 1];

namespace {

constexpr unsigned long INIT_OFFSET_MASK = 0x80000000;
constexpr u32 UNPLACED = ~0u;
constexpr long RESOLVE_WAIT_TICKS = 3000;
constexpr u32 EF_MIPS_ABI2 = 0x20, EF_MIPS_FP64 = 0x200, EF_MIPS_ABI_MASK = 0xf000,
	EF_MIPS_ABI_O32 = 0x1000;

void
module_load_wake()
{
	module_load_generation++;
	wake_up_all(&module_load_waitq);
}

bool
fits(unsigned long offset, unsigned long size, unsigned long len)
{
	// Subtracting from len instead of adding offset and size keeps a huge value from wrapping into
	// range. With len 100, offset 90 and size 20, 20 <= 10 fails; offset 0xfffffff0 is already
	// refused by the first test.
	return offset <= len && size <= len - offset;
}

const char *
section_name(const load_info *info, unsigned i)
{
	return info->secstrings + info->sechdrs[i].name;
}

unsigned
find_section(const load_info *info, const char *name)
{
	// Sees allocated sections only, so one whose SHF_ALLOC flag sections_check cleared is not
	// found here. Index 0 is the reserved null section in ELF, which frees 0 to mean absent.
	for (unsigned i = 1; i < info->hdr->shnum; i++)
		if ((info->sechdrs[i].flags & SHF_ALLOC) && strcmp(section_name(info, i), name) == 0)
			return i;
	return 0;
}

// Step 1: the header of a 32-bit little-endian o32 MIPS relocatable object.
int
elf_header_check(const load_info *info)
{
	const elf32_header *h = info->hdr;
	if (info->len < sizeof(elf32_header) || memcmp(h->ident, "\177ELF", 4) != 0 ||
	    h->type != ET_REL || h->ident[EI_CLASS] != ELFCLASS32 ||
	    h->ident[EI_DATA] != ELFDATA2LSB || h->ident[EI_VERSION] != EV_CURRENT ||
	    h->version != EV_CURRENT || h->machine != EM_MIPS)
		return -ENOEXEC;
	const u32 abi = h->flags & EF_MIPS_ABI_MASK;
	if ((h->flags & (EF_MIPS_ABI2 | EF_MIPS_FP64)) || (abi != 0 && abi != EF_MIPS_ABI_O32))
		return -ENOEXEC;
	if (h->shentsize != sizeof(elf32_shdr) || h->shoff >= info->len ||
	    !fits(h->shoff, static_cast<unsigned long>(h->shnum) * sizeof(elf32_shdr), info->len))
		return -ENOEXEC;
	if (h->shnum == 0 || h->shstrndx == 0 || h->shstrndx >= h->shnum)
		return -ENOEXEC;
	return 0;
}

// Step 2: every section's data inside the image, names inside the name table, sane
// alignments; the section addresses become places in the image.
int
sections_check(load_info *info, int flags)
{
	const unsigned n = info->hdr->shnum;
	for (unsigned i = 1; i < n; i++) {
		elf32_shdr &s = info->sechdrs[i];
		if (s.type != SHT_NOBITS && !fits(s.offset, s.size, info->len)) {
			printk(KERN_ERR "Module len %lu truncated\n", info->len);
			return -ENOEXEC;
		}
		// Zero and powers of two pass: 8 & 7 is 0, while 6 & 5 is 4 and is refused. The rounding
		// mask in section_place works only for powers of two.
		if (s.addralign & (s.addralign - 1)) {
			printk(KERN_ERR "module: section %u has alignment %u\n", i, s.addralign);
			return -ENOEXEC;
		}
		// From here addr is a place in the image. sections_move later replaces it for allocated
		// sections, so the steps after that use addr without asking where a section lies.
		s.addr = reinterpret_cast<u32>(info->hdr) + s.offset;
	}
	const elf32_shdr &names = info->sechdrs[info->hdr->shstrndx];
	// A final NUL in the table makes string calls on a name that starts inside it also stop inside
	// it; the loop below checks that each name does start inside.
	if (names.type == SHT_NOBITS || names.size == 0 ||
	    reinterpret_cast<const char *>(names.addr)[names.size - 1] != '\0') {
		printk(KERN_ERR "module: bad section name table\n");
		return -ENOEXEC;
	}
	info->secstrings = reinterpret_cast<char *>(names.addr);
	for (unsigned i = 1; i < n; i++) {
		elf32_shdr &s = info->sechdrs[i];
		if (s.name >= names.size) {
			printk(KERN_ERR "module: section %u has a name past the name table\n", i);
			return -ENOEXEC;
		}
		const char *name = section_name(info, i);
		if ((strcmp(name, "__versions") == 0 && !(flags & MODULE_INIT_IGNORE_MODVERSIONS)) ||
		    strcmp(name, ".modinfo") == 0)
			s.flags &= ~SHF_ALLOC;
		// A .modinfo without data in the image would be read from outside it.
		if (strcmp(name, ".modinfo") == 0 && s.type != SHT_NOBITS)
			info->infoindex = i;
	}
	return 0;
}

// Step 3: the symbol table with its string table, and the module record.
int
tables_find(load_info *info)
{
	const unsigned n = info->hdr->shnum;
	for (unsigned i = 1; i < n; i++)
		if (info->sechdrs[i].type == SHT_SYMTAB) {
			info->symindex = i;
			break;
		}
	info->modindex = 0;
	for (unsigned i = 1; i < n; i++)
		if (strcmp(section_name(info, i), ".gnu.linkonce.this_module") == 0) {
			info->modindex = i;
			break;
		}
	if (!info->modindex) {
		printk(KERN_WARNING "No module found in object\n");
		return -ENOEXEC;
	}
	const elf32_shdr &ms = info->sechdrs[info->modindex];
	auto *mod = reinterpret_cast<module *>(ms.addr);
	// The record is copied and used as a module just as it stands, so its size must match exactly,
	// and its name must be non-empty with a NUL within MODULE_NAME_LEN bytes.
	if (ms.type == SHT_NOBITS || ms.size != sizeof(module) || !(ms.flags & SHF_ALLOC) ||
	    strnlen(mod->name, MODULE_NAME_LEN) == MODULE_NAME_LEN || !mod->name[0]) {
		printk(KERN_WARNING "module: bad .gnu.linkonce.this_module\n");
		return -ENOEXEC;
	}
	if (!info->symindex) {
		printk(KERN_WARNING "%s: module has no symbols (stripped?)\n", mod->name);
		return -ENOEXEC;
	}
	const elf32_shdr &symsec = info->sechdrs[info->symindex];
	info->strindex = symsec.link;
	if (info->strindex == 0 || info->strindex >= n ||
	    info->sechdrs[info->strindex].type != SHT_STRTAB ||
	    info->sechdrs[info->strindex].size == 0 || symsec.entsize != sizeof(elf32_sym) ||
	    symsec.size % sizeof(elf32_sym)) {
		printk(KERN_WARNING "%s: bad symbol table\n", mod->name);
		return -ENOEXEC;
	}
	const elf32_shdr &strsec = info->sechdrs[info->strindex];
	info->strtab = reinterpret_cast<char *>(strsec.addr);
	info->strtab_size = strsec.size;
	if (info->strtab[strsec.size - 1] != '\0') {
		printk(KERN_WARNING "%s: bad string table\n", mod->name);
		return -ENOEXEC;
	}
	const auto *syms = reinterpret_cast<const elf32_sym *>(symsec.addr);
	// With each name offset below the table size and a NUL at the table's end, symbols_simplify
	// can form names without further tests. Section numbers from SHN_LORESERVE up are special
	// values and not indexes, so they pass.
	for (unsigned i = 1; i < symsec.size / sizeof(elf32_sym); i++)
		if (syms[i].name >= strsec.size ||
		    (syms[i].shndx >= n && syms[i].shndx < SHN_LORESERVE)) {
			printk(KERN_WARNING "%s: bad symbol %u\n", mod->name, i);
			return -ENOEXEC;
		}
	// Relocation sections must name the symbol table and a section of the image.
	for (unsigned i = 1; i < n; i++) {
		const elf32_shdr &s = info->sechdrs[i];
		if ((s.type == SHT_REL || s.type == SHT_RELA) && (s.info >= n || s.link != info->symindex)) {
			printk(KERN_WARNING "%s: bad relocation section %u\n", mod->name, i);
			return -ENOEXEC;
		}
	}
	return 0;
}

// The area offset of s, or -ENOEXEC when the sum wraps.
long
section_place(unsigned *size, const elf32_shdr &s)
{
	const u32 align = s.addralign ? s.addralign : 1;
	// Rounds the running size up to the alignment: size 10 and alignment 4 give start 12, and a
	// 6-byte section then makes the size 18.
	const unsigned long start = (static_cast<unsigned long>(*size) + align - 1) & ~(static_cast<unsigned long>(align) - 1);
	// Staying below 0x80000000 leaves bit 31 free for the init mark and keeps a valid offset from
	// looking like a negative error.
	if (start < *size || start + s.size < start || start + s.size >= INIT_OFFSET_MASK)
		return -ENOEXEC;
	*size = unsigned(start + s.size);
	return long(start);
}

} // namespace

// Plans places without moving anything: each pass takes the sections that have all flags of its
// first mask, none of its second, and no place yet. Code goes first, then read-only data, then
// writable data, so a section that is both executable and writable is placed with the code.
int
module_layout_sections(module *mod, elf32_shdr *sechdrs, unsigned shnum, const char *secstrings)
{
	static constexpr u32 masks[4][2] = {
		{SHF_EXECINSTR | SHF_ALLOC, 0},
		{SHF_ALLOC, SHF_WRITE},
		{SHF_WRITE | SHF_ALLOC, 0},
		{SHF_ALLOC, 0},
	};
	for (unsigned i = 0; i < shnum; i++)
		sechdrs[i].entsize = UNPLACED;
	mod->core_size = mod->init_size = 0;
	for (unsigned pass = 0; pass < 4; pass++) {
		for (unsigned i = 1; i < shnum; i++) {
			elf32_shdr &s = sechdrs[i];
			if ((s.flags & masks[pass][0]) != masks[pass][0] || (s.flags & masks[pass][1]) ||
			    s.entsize != UNPLACED)
				continue;
			const bool init = strncmp(secstrings + s.name, ".init", 5) == 0;
			const long at = section_place(init ? &mod->init_size : &mod->core_size, s);
			if (at < 0)
				return -ENOEXEC;
			s.entsize = u32(at) | (init ? INIT_OFFSET_MASK : 0);
		}
		// The sizes are running totals, so each boundary marks a prefix of its area. With 100
		// bytes of code and 50 of read-only data aligned to 4, core_text_size is 100 and
		// core_ro_size is 150.
		if (pass == 0) {
			mod->core_text_size = mod->core_size;
			mod->init_text_size = mod->init_size;
		} else if (pass == 1) {
			mod->core_ro_size = mod->core_size;
			mod->init_ro_size = mod->init_size;
		}
	}
	return 0;
}

namespace {

void
module_memory_free(module *mod, void *core, void *init)
{
	// The record lies in the core area: free the init area first, with the sizes the
	// architecture needs, then the core.
	module tmp = *mod;
	tmp.module_core = core;
	tmp.module_init = init;
	module_arch_free(&tmp, init);
	module_arch_free(&tmp, core);
}

// Step 6: the two areas, zeroed, and the copies of the allocated sections. info's module
// record moves to the core area; the first is the image's copy with the sizes.
int
sections_move(load_info *info, module **modp)
{
	module *layout = *modp;
	void *core = module_arch_alloc(layout->core_size);
	if (!core)
		return -ENOMEM;
	memset(core, 0, layout->core_size);
	void *init = nullptr;
	if (layout->init_size) {
		init = module_arch_alloc(layout->init_size);
		if (!init) {
			// module_load frees only the trampolines when this step fails, so the core area has to
			// be given back here.
			layout->module_core = core;
			module_arch_free(layout, core);
			layout->module_core = nullptr;
			return -ENOMEM;
		}
		memset(init, 0, layout->init_size);
	}
	// Set in the image's record before the copy loop, so that the copy in the core area already
	// carries both addresses.
	layout->module_core = core;
	layout->module_init = init;
	for (unsigned i = 1; i < info->hdr->shnum; i++) {
		elf32_shdr &s = info->sechdrs[i];
		if (!(s.flags & SHF_ALLOC))
			continue;
		// An entsize of 0x80000010 means offset 0x10 in the init area, while 0x10 means the same
		// offset in the core area.
		char *dest = (s.entsize & INIT_OFFSET_MASK)
				     ? static_cast<char *>(init) + (s.entsize & ~INIT_OFFSET_MASK)
				     : static_cast<char *>(core) + s.entsize;
		if (s.type != SHT_NOBITS)
			memcpy(dest, reinterpret_cast<void *>(s.addr), s.size);
		s.addr = reinterpret_cast<u32>(dest);
	}
	*modp = reinterpret_cast<module *>(info->sechdrs[info->modindex].addr);
	mutex_guard guard(&module_mutex);
	// The bounds only grow here. They are a quick filter for __module_address, which still tests
	// each module's areas, so a span wider than needed costs time but gives no wrong answer.
	auto widen = [](void *p, unsigned size) {
		if (!p)
			return;
		auto a = reinterpret_cast<unsigned long>(p);
		if (a < module_addr_min)
			module_addr_min = a;
		if (a + size > module_addr_max)
			module_addr_max = a + size;
	};
	widen(core, (*modp)->core_size);
	widen(init, (*modp)->init_size);
	return 0;
}

// Step 7: into the list as unformed, after any load of the same name has settled.
int
module_add_unformed(module *mod)
{
	mod->state = MODULE_STATE_UNFORMED;
	// Each round searches again after the sleep, since the earlier load may have failed and left
	// the name free, or gone live, which gives -EEXIST. The search and the insertion share one
	// hold of the mutex, so two loads of one name cannot both get in.
	for (;;) {
		mutex_lock(&module_mutex);
		module *old = nullptr;
		for (list_link *l = modules.next; l != &modules; l = l->next) {
			module *m = container_of(l, module, list);
			if (strcmp(m->name, mod->name) == 0) {
				old = m;
				break;
			}
		}
		if (!old) {
			list_add(&mod->list, &modules);
			mutex_unlock(&module_mutex);
			return 0;
		}
		if (old->state == MODULE_STATE_LIVE || old->state == MODULE_STATE_GOING) {
			mutex_unlock(&module_mutex);
			return -EEXIST;
		}
		// Read before the mutex is dropped: a load that ends between the unlock and the sleep has
		// then moved the generation on, and the wait returns at once.
		const unsigned seen = module_load_generation;
		mutex_unlock(&module_mutex);
		int error = wait_event_interruptible(&module_load_waitq,
						     [&] { return module_load_generation != seen; });
		if (error)
			return error;
	}
}

void
module_unlink(module *mod)
{
	{
		mutex_guard guard(&module_mutex);
		list_del(&mod->list);
	}
	module_load_wake();
}

template <typename T>
T *
section_table(const load_info *info, const char *name, unsigned *count)
{
	unsigned i = find_section(info, name);
	*count = i ? info->sechdrs[i].size / sizeof(T) : 0;
	return i ? reinterpret_cast<T *>(info->sechdrs[i].addr) : nullptr;
}

const char *
modinfo_get(const load_info *info, const char *tag)
{
	if (!info->infoindex)
		return nullptr;
	const elf32_shdr &s = info->sechdrs[info->infoindex];
	const char *p = reinterpret_cast<const char *>(s.addr);
	const char *end = p + s.size;
	const size_t len = strlen(tag);
	// Entries are "tag=value" strings ended by a NUL. For tag "version" and entry "version=1.2",
	// len is 7 and n is 11, p[7] is '=' and the result points at "1.2". The p + n < end test
	// refuses a last entry without a NUL, so callers can use the result as a string.
	while (p < end) {
		const size_t n = strnlen(p, size_t(end - p));
		if (n > len && strncmp(p, tag, len) == 0 && p[len] == '=' && p + n < end)
			return p + len + 1;
		p += n + 1;
	}
	return nullptr;
}

// Step 9: the module's tables and its version texts.
int
sections_locate(const load_info *info, module *mod)
{
	mod->kp = section_table<const kernel_param>(info, "__param", &mod->num_kp);
	static const char *const tables[] = {"__ksymtab", "__ksymtab_gpl", "__ksymtab_gpl_future"};
	static const char *const crcs[] = {"__kcrctab", "__kcrctab_gpl", "__kcrctab_gpl_future"};
	for (unsigned i = 0; i < MODULE_EXPORT_TABLES; i++) {
		unsigned ignored;
		mod->syms[i].syms = section_table<const export_entry>(info, tables[i], &mod->syms[i].num);
		mod->syms[i].crcs = section_table<const unsigned long>(info, crcs[i], &ignored);
	}
	mod->extable = section_table<extable_entry>(info, "__ex_table", &mod->num_exentries);
	if (find_section(info, "__obsparm"))
		printk(KERN_WARNING "%s: Ignoring obsolete parameters\n", mod->name);
	// The export tables are searched by halves: an unsorted one would hide symbols.
	for (unsigned i = 0; i < MODULE_EXPORT_TABLES; i++)
		for (unsigned j = 1; j < mod->syms[i].num; j++)
			if (strcmp(mod->syms[i].syms[j - 1].name, mod->syms[i].syms[j].name) >= 0) {
				printk(KERN_ERR "%s: export table %s is not sorted\n", mod->name,
				       tables[i]);
				return -ENOEXEC;
			}
	mod->version = mod->srcversion = nullptr;
	if (const char *v = modinfo_get(info, "version"))
		if (!(mod->version = kstrdup(v, GFP_KERNEL)))
			return -ENOMEM;
	if (const char *v = modinfo_get(info, "srcversion"))
		if (!(mod->srcversion = kstrdup(v, GFP_KERNEL)))
			return -ENOMEM;
	return 0;
}

void
versions_free(module *mod)
{
	kfree(mod->version);
	kfree(mod->srcversion);
	mod->version = mod->srcversion = nullptr;
}

// The export of name, waiting while its owner is still in its init (30 seconds at most).
// Every load that ends wakes the queue and moves the generation on.
const export_entry *
symbol_resolve_wait(module *mod, const char *name, int *error)
{
	char owner[MODULE_NAME_LEN];
	const unsigned long deadline = jiffies + RESOLVE_WAIT_TICKS;
	for (;;) {
		// Read before the lookup, so that a load ending between the lookup and the wait counts as
		// a change and is not slept through.
		const unsigned seen = module_load_generation;
		const export_entry *e = module_resolve_symbol(mod, name, owner, error);
		if (*error != -EBUSY)
			return e;
		const long left = long(deadline - jiffies);
		if (left <= 0) {
			printk(KERN_WARNING "%s: gave up waiting for init of module %s.\n", mod->name,
			       owner);
			return e;
		}
		const long r = wait_event_interruptible_timeout(
			&module_load_waitq, [&] { return module_load_generation != seen; }, left);
		if (r < 0) {
			*error = int(r);
			return nullptr;
		}
	}
}

// Step 10: every symbol gets its final value.
int
symbols_simplify(const load_info *info, module *mod)
{
	const elf32_shdr &symsec = info->sechdrs[info->symindex];
	auto *syms = reinterpret_cast<elf32_sym *>(symsec.addr);
	// An error is remembered and the loop goes on, so one attempt logs the module's other bad
	// symbols too; the last error is the one returned.
	int result = 0;
	for (unsigned i = 1; i < symsec.size / sizeof(elf32_sym); i++) {
		elf32_sym &sym = syms[i];
		const char *name = info->strtab + sym.name;
		switch (sym.shndx) {
		case SHN_COMMON:
			if (strncmp(name, "__gnu_lto", 9) == 0)
				break;
			printk(KERN_WARNING "%s: please compile with -fno-common\n", mod->name);
			result = -ENOEXEC;
			break;
		case SHN_ABS:
			break;
		case SHN_UNDEF: {
			int error = 0;
			const export_entry *e = symbol_resolve_wait(mod, name, &error);
			if (e) {
				sym.value = e->value;
				break;
			}
			// A weak symbol may stay unresolved and keep its own value, but only when it was not
			// found. An owner still in its init at the deadline, or an interrupted wait, fails the
			// load even for a weak symbol.
			if (elf32_st_bind(sym.info) == STB_WEAK && (error == 0 || error == -ENOENT))
				break;
			printk(KERN_WARNING "%s: Unknown symbol %s (err %li)\n", mod->name, name,
			       long(error));
			result = error ? error : -ENOENT;
			break;
		}
		default:
			if (sym.shndx >= SHN_LORESERVE)
				break;
			// In a relocatable object the value is an offset into its section. Adding addr, which
			// sections_move has updated, makes it an address in the core or init area when the
			// section is allocated.
			sym.value += info->sechdrs[sym.shndx].addr;
			break;
		}
	}
	return result;
}

// Step 11.
int
relocations_apply(const load_info *info, module *mod)
{
	for (unsigned i = 1; i < info->hdr->shnum; i++) {
		const elf32_shdr &s = info->sechdrs[i];
		if (s.type != SHT_REL && s.type != SHT_RELA)
			continue;
		// Relocations for sections that were not copied to the areas, such as debug data, are
		// passed over, even when they are of the RELA kind refused below.
		if (s.info >= info->hdr->shnum || !(info->sechdrs[s.info].flags & SHF_ALLOC))
			continue;
		if (s.type == SHT_RELA) {
			printk(KERN_ERR "module %s: REL relocation unsupported\n", mod->name);
			return -ENOEXEC;
		}
		int error = module_arch_apply_rel(info->sechdrs, info->strtab, info->symindex, i, mod);
		if (error < 0)
			return error;
	}
	return 0;
}

void
icache_flush(module *mod)
{
	// Instruction fetches on MIPS need not see code that was stored through the data cache, so
	// both areas are flushed once relocation and the architecture's last step are done, and before
	// init can run.
	if (mod->module_init)
		flush_icache_range(reinterpret_cast<u32>(mod->module_init),
				   reinterpret_cast<u32>(mod->module_init) + mod->init_size);
	flush_icache_range(reinterpret_cast<u32>(mod->module_core),
			   reinterpret_cast<u32>(mod->module_core) + mod->core_size);
}

// Step 13: a copy of the user's argument string (or of the kernel's, for in-kernel loads).
int
args_copy(module *mod, user_ptr<const char> uargs, const char *kargs)
{
	if (kargs) {
		mod->args = kstrdup(kargs, GFP_KERNEL);
		return mod->args ? 0 : -ENOMEM;
	}
	long len = strnlen_user(uargs, 0x7fffffff);
	if (len <= 0)
		return -EFAULT;
	mod->args = static_cast<char *>(kmalloc(size_t(len), GFP_KERNEL));
	if (!mod->args)
		return -ENOMEM;
	// User memory can change between the measuring and the copy, so the last byte is tested again
	// before the buffer is used as a string.
	if (copy_from_user(mod->args, uargs, size_t(len)) != 0 || mod->args[len - 1] != '\0') {
		kfree(mod->args);
		mod->args = nullptr;
		return -EFAULT;
	}
	return 0;
}

// Step 14: no export may be someone else's already; then the module is coming.
int
module_complete_formation(module *mod)
{
	// The duplicate test and the change to COMING share one hold of the mutex. Of two loads with
	// the same export, the second to get here finds the first already formed and is refused.
	mutex_lock(&module_mutex);
	module *owner = nullptr;
	if (const export_entry *e = module_duplicate_export(mod, &owner)) {
		printk(KERN_ERR "%s: exports duplicate symbol %s (owned by %s)\n", mod->name, e->name,
		       owner ? owner->name : "kernel");
		mutex_unlock(&module_mutex);
		return -ENOEXEC;
	}
	mod->state = MODULE_STATE_COMING;
	mutex_unlock(&module_mutex);
	(void)blocking_notifier_call_chain(&module_notifier_chain, MODULE_STATE_COMING, mod);
	return 0;
}

int
unknown_module_param(char *param, char *, const char *doing)
{
	if (strcmp(param, "dyndbg") == 0)
		printk(KERN_WARNING "dyndbg param is supported only in CONFIG_DYNAMIC_DEBUG builds\n");
	else
		printk(KERN_WARNING "%s: unknown parameter '%s' ignored\n", doing, param);
	return 0;
}

// Step 15.
int
module_args_parse(module *mod)
{
	char *after = params_parse_string(mod->name, mod->args, mod->kp, mod->num_kp, -32768, 32767,
					  unknown_module_param);
	if (IS_ERR(after))
		return int(PTR_ERR(after));
	if (after)
		printk(KERN_WARNING "%s: parameters '%s' after `--' ignored\n", mod->name, after);
	return 0;
}

// Step 17: init, then the init area goes.
int
module_run_init(module *mod)
{
	// Cleared before init, so that finding the flag set afterwards means work was started
	// asynchronously during init.
	get_current()->task_flags &= ~TF_USED_ASYNC;
	int ret = 0;
	if (mod->init)
		ret = initcall_run_one(mod->init);
	if (ret < 0) {
		mod->state = MODULE_STATE_GOING;
		synchronize_rcu();
		module_put(mod);
		(void)blocking_notifier_call_chain(&module_notifier_chain, MODULE_STATE_GOING, mod);
		// This releases the list entry, the areas and the record, so mod must not be touched
		// afterwards. The wake-up follows it so that waiting loads search a list without this
		// module.
		module_free(mod);
		module_load_wake();
		return ret;
	}
	if (ret > 0) {
		printk(KERN_WARNING "%s: '%s'->init suspiciously returned %d, it should follow 0/-E "
				    "convention\n%s: loading module anyway...\n",
		       "do_init_module", mod->name, ret, "do_init_module");
		dump_stack();
	}
	mod->state = MODULE_STATE_LIVE;
	(void)blocking_notifier_call_chain(&module_notifier_chain, MODULE_STATE_LIVE, mod);
	// Asynchronous work started by init may still run code or use data in the init area, so it has
	// to finish before that area is freed below.
	if (get_current()->task_flags & TF_USED_ASYNC)
		async_synchronize_full();
	{
		mutex_guard guard(&module_mutex);
		module_put(mod);
		if (mod->module_init && mod->num_exentries) {
			// The init area's fix-ups go with it.
			unsigned kept = 0;
			// Compacts the table in place and keeps the order, so it stays sorted for
			// extable_search. The dropped entries have insn inside the init area, whose addresses
			// may belong to something else later.
			for (unsigned i = 0; i < mod->num_exentries; i++) {
				auto insn = mod->extable[i].insn;
				auto base = reinterpret_cast<unsigned long>(mod->module_init);
				if (insn < base || insn - base >= mod->init_size)
					mod->extable[kept++] = mod->extable[i];
			}
			mod->num_exentries = kept;
		}
		module_arch_free(mod, mod->module_init);
		// With a null start and zero sizes, address lookups no longer match the old init area.
		mod->module_init = nullptr;
		mod->init_size = mod->init_ro_size = mod->init_text_size = 0;
	}
	module_load_wake();
	return 0;
}

} // namespace

void
module_free(module *mod)
{
	module_sysfs_teardown(mod);
	{
		mutex_guard guard(&module_mutex);
		// From here on address and exception lookups skip the module, while its place in the list
		// keeps the name taken until the parts below are released.
		mod->state = MODULE_STATE_UNFORMED;
	}
	module_arch_cleanup(mod);
	module_release_targets(mod);
	params_free_all(mod->kp, mod->num_kp);
	versions_free(mod);
	{
		mutex_guard guard(&module_mutex);
		// Exception handlers walk the list without the mutex, so interrupts are off while the
		// links change.
		irq_guard irqs;
		list_del(&mod->list);
	}
	module_arch_free_trampolines(mod);
	kfree(mod->args);
	mod->args = nullptr;
	void *core = mod->module_core, *init = mod->module_init;
	// The record itself lies in the core area, so this comes last and nothing may use mod
	// afterwards.
	module_memory_free(mod, core, init);
}

long
module_load(void *image, unsigned long len, user_ptr<const char> uargs, int flags,
	    const char *kargs)
{
	load_info info = {};
	info.hdr = static_cast<elf32_header *>(image);
	info.len = len;
	int error = elf_header_check(&info);
	if (error)
		return error;
	info.sechdrs = reinterpret_cast<elf32_shdr *>(static_cast<char *>(image) + info.hdr->shoff);
	if ((error = sections_check(&info, flags)) || (error = tables_find(&info)))
		return error;
	module *mod = reinterpret_cast<module *>(info.sechdrs[info.modindex].addr);
	error = module_arch_alloc_trampolines(info.hdr, info.sechdrs, info.secstrings, mod);
	if (error)
		return error;
	error = module_layout_sections(mod, info.sechdrs, info.hdr->shnum, info.secstrings);
	if (error) {
		printk(KERN_ERR "%s: sections do not fit\n", mod->name);
		goto free_trampolines;
	}
	error = sections_move(&info, &mod);
	if (error)
		goto free_trampolines;
	error = module_add_unformed(mod);
	if (error)
		goto free_memory;
	if (unsigned i = find_section(&info, ".data..percpu"); i && info.sechdrs[i].size) {
		error = -ENOMEM;
		// The usage lists are not set up yet, so this jump has to land past
		// module_release_targets.
		goto unlink;
	}
	mod->refptr = static_cast<module_ref *>(kzalloc(sizeof(module_ref), GFP_KERNEL));
	if (!mod->refptr) {
		error = -ENOMEM;
		goto unlink;
	}
	// The load's own reference, held through init and dropped by module_put in module_run_init.
	mod->refptr->gets = 1;
	list_init(&mod->source_list);
	list_init(&mod->target_list);
	if ((error = sections_locate(&info, mod)))
		goto free_versions;
	if ((error = symbols_simplify(&info, mod)) || (error = relocations_apply(&info, mod)))
		goto free_versions;
	// Sorted only now because the relocations give the entries their final addresses, and the
	// lookup in module_extable_search relies on the order.
	if (mod->num_exentries)
		extable_sort(mod->extable, mod->extable + mod->num_exentries);
	error = module_arch_finalize(info.hdr, info.sechdrs, info.secstrings, mod);
	if (error)
		goto arch_cleanup;
	icache_flush(mod);
	if ((error = args_copy(mod, uargs, kargs)))
		goto arch_cleanup;
	if ((error = module_complete_formation(mod)))
		goto free_args;
	if ((error = module_args_parse(mod)) || (error = module_sysfs_setup(mod)))
		goto coming_cleanup;
	// From here the labels below no longer apply: module_run_init cleans up after a failed init
	// through module_free.
	return module_run_init(mod);

coming_cleanup:
	(void)blocking_notifier_call_chain(&module_notifier_chain, MODULE_STATE_GOING, mod);
free_args:
	synchronize_rcu();
	kfree(mod->args);
	mod->args = nullptr;
arch_cleanup:
	module_arch_cleanup(mod);
free_versions:
	versions_free(mod);
	module_release_targets(mod);
unlink:
	module_unlink(mod);
free_memory:
	{
		// mod lies in the core area that is about to go, so the state needed to free the
		// trampolines is saved first and handed over in a temporary record.
		module_arch_state arch = mod->arch;
		void *core = mod->module_core, *init = mod->module_init;
		module_memory_free(mod, core, init);
		module tmp = {};
		tmp.arch = arch;
		module_arch_free_trampolines(&tmp);
	}
	return error;
// Reached only before the record has moved, so mod is still the one in the image and no area is
// left to free.
free_trampolines:
	module_arch_free_trampolines(mod);
	return error;
}

} // namespace kernel
