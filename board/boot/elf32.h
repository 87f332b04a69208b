// The fixed layouts of ELF32 files (System V ABI), shared by the loader and the profiler's
// symbol reader. The host is little-endian like the board, so headers are copied out as they
// are.
#pragma once

#include <cstddef>
#include <cstdint>

namespace board::elf32 {

struct ehdr {
	uint8_t ident[16];
	uint16_t type, machine;
	uint32_t version, entry, phoff, shoff, flags;
	uint16_t ehsize, phentsize, phnum, shentsize, shnum, shstrndx;
};
static_assert(sizeof(ehdr) == 52);
static_assert(offsetof(ehdr, entry) == 24);
static_assert(offsetof(ehdr, phoff) == 28);
static_assert(offsetof(ehdr, shoff) == 32);
static_assert(offsetof(ehdr, phentsize) == 42);
static_assert(offsetof(ehdr, phnum) == 44);
static_assert(offsetof(ehdr, shentsize) == 46);
static_assert(offsetof(ehdr, shnum) == 48);

struct phdr {
	uint32_t type, offset, vaddr, paddr, filesz, memsz, flags, align;
};
static_assert(sizeof(phdr) == 32);

struct shdr {
	uint32_t name, type, flags, addr, offset, size, link, info, addralign, entsize;
};
static_assert(sizeof(shdr) == 40);

struct sym {
	uint32_t name, value, size;
	uint8_t info, other;
	uint16_t shndx;
};
static_assert(sizeof(sym) == 16);
static_assert(offsetof(sym, info) == 12);
static_assert(offsetof(sym, shndx) == 14);

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);

} // namespace board::elf32
