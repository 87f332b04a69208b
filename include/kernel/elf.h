// The ELF32 layouts of the published format as this kernel reads them: the file header, the
// program header, the section header, symbol and REL entry of relocatable objects, and the
// identification, type, machine, section and segment numbers it checks.
#pragma once

#include <kernel/types.h>
#include <uapi/elfcore.h>	// elf32_shdr, which core files write too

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

struct elf32_sym {
	u32 name;
	u32 value;
	u32 size;
	u8 info;
	u8 other;
	u16 shndx;
};
static_assert(sizeof(elf32_sym) == 16);

struct elf32_rel {
	u32 offset;
	u32 info;
};
static_assert(sizeof(elf32_rel) == 8);

constexpr u32 elf32_r_sym(u32 info) { return info >> 8; }
constexpr u32 elf32_r_type(u32 info) { return info & 0xff; }
constexpr u8 elf32_st_bind(u8 info) { return info >> 4; }

constexpr unsigned EI_CLASS = 4, EI_DATA = 5, EI_VERSION = 6;
constexpr u8 ELFCLASS32 = 1, ELFDATA2LSB = 1, EV_CURRENT = 1;
constexpr u16 ET_REL = 1, ET_EXEC = 2, ET_DYN = 3;
constexpr u16 EM_MIPS = 8;
constexpr u32 PT_LOAD = 1, PT_INTERP = 3, PT_GNU_STACK = 0x6474e551;
constexpr u32 PF_X = 1, PF_W = 2, PF_R = 4;
constexpr u32 SHT_PROGBITS = 1, SHT_SYMTAB = 2, SHT_STRTAB = 3, SHT_RELA = 4, SHT_NOBITS = 8,
	SHT_REL = 9;
constexpr u32 SHF_WRITE = 1, SHF_ALLOC = 2, SHF_EXECINSTR = 4;
constexpr u16 SHN_UNDEF = 0, SHN_LORESERVE = 0xff00, SHN_ABS = 0xfff1, SHN_COMMON = 0xfff2;
constexpr u8 STB_LOCAL = 0, STB_GLOBAL = 1, STB_WEAK = 2;
constexpr u32 R_MIPS_NONE = 0, R_MIPS_16 = 1, R_MIPS_32 = 2, R_MIPS_REL32 = 3, R_MIPS_26 = 4,
	R_MIPS_HI16 = 5, R_MIPS_LO16 = 6, R_MIPS_GPREL16 = 7;

} // namespace kernel
