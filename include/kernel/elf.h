// The ELF32 layouts of the published format as this kernel reads them: the file header, the
// program header, and the identification, type, machine and segment numbers it checks.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct elf32_header {
	u8 ident[16];
	u16 type;
	u16 machine;
	u32 version;
	u32 entry;
	u32 phoff;
	u32 shoff;
	u32 flags;
	u16 ehsize;
	u16 phentsize;
	u16 phnum;
	u16 shentsize;
	u16 shnum;
	u16 shstrndx;
};
static_assert(sizeof(elf32_header) == 52);
static_assert(offsetof(elf32_header, entry) == 24 && offsetof(elf32_header, flags) == 36);
static_assert(offsetof(elf32_header, phentsize) == 42 && offsetof(elf32_header, phnum) == 44);

struct elf32_phdr {
	u32 type;
	u32 offset;
	u32 vaddr;
	u32 paddr;
	u32 filesz;
	u32 memsz;
	u32 flags;
	u32 align;
};
static_assert(sizeof(elf32_phdr) == 32);

constexpr unsigned EI_CLASS = 4, EI_DATA = 5, EI_VERSION = 6;
constexpr u8 ELFCLASS32 = 1, ELFDATA2LSB = 1, EV_CURRENT = 1;
constexpr u16 ET_EXEC = 2, ET_DYN = 3;
constexpr u16 EM_MIPS = 8;
constexpr u32 PT_LOAD = 1, PT_INTERP = 3, PT_GNU_STACK = 0x6474e551;
constexpr u32 PF_X = 1, PF_W = 2, PF_R = 4;

} // namespace kernel
