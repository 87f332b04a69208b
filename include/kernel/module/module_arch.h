// The architecture's hooks of the module loader: module memory, jump trampolines, the
// relocation sections and the bus-error fix-up tables. All run in the loader's process
// context under module_mutex unless a comment says otherwise.
#pragma once

#include <kernel/elf.h>
#include <kernel/module/module.h>

namespace kernel {

// Module memory for size bytes (kseg0 pages, else vmalloc), or null; null for size 0.
[[nodiscard]] void *module_arch_alloc(unsigned long size);
// Frees region, the module's core or init area as returned by module_arch_alloc.
void module_arch_free(module *mod, void *region);

// Counts the module's R_MIPS_26 relocations and makes its trampoline tables (before layout,
// with the image's headers and section-name table). 0 or -ENOMEM.
[[nodiscard]] int module_arch_alloc_trampolines(const elf32_header *hdr, const elf32_shdr *sechdrs,
						const char *secstrings, module *mod);
void module_arch_free_trampolines(module *mod);

// Applies the REL section relsec (its target's and the symbol table's addresses already the
// module's) with the symbol table symindex and its strings strtab. 0 or a negative error.
[[nodiscard]] int module_arch_apply_rel(const elf32_shdr *sechdrs, const char *strtab,
					unsigned symindex, unsigned relsec, module *mod);

// Registers the module's "__dbe_table" and frees unused trampoline tables. Always 0.
[[nodiscard]] int module_arch_finalize(const elf32_header *hdr, const elf32_shdr *sechdrs,
				       const char *secstrings, module *mod);
// Unregisters the module's bus-error table (unload and failed loads).
void module_arch_cleanup(module *mod);

// The relocation handlers by type (R_MIPS_NONE .. R_MIPS_GPREL16); exposed for the tests.
[[nodiscard]] int module_arch_relocate(module *mod, u32 type, u32 *location, unsigned long value);

} // namespace kernel
