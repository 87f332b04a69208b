// What the ELF loader's files share: the MIPS flags and the limits it applies to the
// layouts of <kernel/elf.h>.
#pragma once

#include <kernel/elf.h>
#include <kernel/fs/binfmts.h>
#include <kernel/types.h>
#include <uapi/auxvec.h>

namespace kernel {

// MIPS e_flags the o32 loader refuses: the n32 ABI, an ABI field other than none or o32,
// 64-bit floating-point registers.
constexpr u32 EF_MIPS_ABI2 = 0x20;
constexpr u32 EF_MIPS_ABI_MASK = 0xf000;
constexpr u32 EF_MIPS_ABI_O32 = 0x1000;
constexpr u32 EF_MIPS_FP64 = 0x200;

constexpr u32 ELF_MAX_PHNUM = 2048;
constexpr u32 ELF_INTERP_TABLE_MAX = 4096;
constexpr u32 ELF_INTERP_PATH_MAX = 4096;
constexpr u32 ELF_STACK_TOP = 0x7ffff000;
constexpr u32 ELF_ET_DYN_BASE = 0x55555554;
constexpr u32 ELF_MIN_CORE_SIZE = 4096;

constexpr unsigned AUXV_WORDS = 42;	// the address space's saved copy

// The header checks shared by program and interpreter: identification, class, data
// encoding, version, machine and MIPS flags.
[[nodiscard]] bool elf_header_sound(const elf32_header *h);
// Maps [first page of vaddr, + filesz) of the file; with total_size the whole span is
// reserved first and its tail given back. The mapped address, or a bad address (an error
// value at or above the top of user space).
[[nodiscard]] long elf_segment_map(file *f, u32 address, const elf32_phdr *ph, u32 prot,
				   u32 flags, u32 total_size);
[[nodiscard]] u32 elf_load_span(const elf32_phdr *table, unsigned count);
[[nodiscard]] int elf_brk_set(u32 start, u32 end);
[[nodiscard]] int elf_zero_page_tail(u32 address);
[[nodiscard]] inline bool elf_bad_address(long address) { return u32(address) >= EXEC_STACK_TOP; }
// Loads the interpreter (placement hint for a position-independent one): its load address
// or an error value.
[[nodiscard]] long elf_interp_load(const elf32_header *h, file *f, u32 hint);
// Builds argc, argv, envp and the auxiliary vector below string_top: 0 or -EFAULT/-EINVAL.
[[nodiscard]] int elf_tables_create(binprm *request, const elf32_header *h, u32 load_addr,
				    u32 interp_load_addr, u32 entry);

} // namespace kernel
