// The records of an ELF core file as debuggers read them on MIPS o32: the note header, the
// per-thread process status with the 45 general-register words, the process information,
// the note types, and the section header extended numbering needs.
#pragma once

#include <kernel/types.h>

namespace kernel {

constexpr u16 ET_CORE = 4;
constexpr u32 PT_NOTE = 4;
constexpr u16 PN_XNUM = 0xffff;		// program-header count kept in the section header

// Note types (all named "CORE").
constexpr u32 NT_PRPSINFO = 3;
constexpr u32 NT_AUXV = 6;
constexpr u32 NT_SIGINFO = 0x53494749;
constexpr u32 NT_FILE = 0x46494c45;

constexpr unsigned ELF_NGREG = 45;	// general-register words: 6 unused, r0-r31, lo, hi,
					// epc, badvaddr, status, cause, 1 unused

struct elf32_note {
	u32 namesz;
	u32 descsz;
	u32 type;
};
static_assert(sizeof(elf32_note) == 12);

struct elf32_shdr {
	u32 name, type, flags, addr, offset, size, link, info, addralign, entsize;
};
static_assert(sizeof(elf32_shdr) == 40);

struct core_timeval {
	s32 sec;
	s32 usec;
};

struct elf_prstatus {
	s32 info_signo;		// the killing signal; code and errno stay zero
	s32 info_code;
	s32 info_errno;
	s16 cursig;
	u16 pad;
	u32 sigpend;
	u32 sighold;
	s32 pid, ppid, pgrp, sid;
	core_timeval utime, stime, cutime, cstime;
	u32 reg[ELF_NGREG];
	s32 fpvalid;
};
static_assert(sizeof(elf_prstatus) == 256);
static_assert(offsetof(elf_prstatus, cursig) == 12 && offsetof(elf_prstatus, sigpend) == 16);
static_assert(offsetof(elf_prstatus, pid) == 24 && offsetof(elf_prstatus, utime) == 40);
static_assert(offsetof(elf_prstatus, cstime) == 64 && offsetof(elf_prstatus, reg) == 72);
static_assert(offsetof(elf_prstatus, fpvalid) == 252);

constexpr unsigned ELF_PRARGSZ = 80;

struct elf_prpsinfo {
	s8 state;
	char sname;
	s8 zomb;
	s8 nice;
	u32 flag;
	u32 uid, gid;
	s32 pid, ppid, pgrp, sid;
	char fname[16];
	char psargs[ELF_PRARGSZ];
};
static_assert(sizeof(elf_prpsinfo) == 128);
static_assert(offsetof(elf_prpsinfo, flag) == 4 && offsetof(elf_prpsinfo, uid) == 8);
static_assert(offsetof(elf_prpsinfo, pid) == 16 && offsetof(elf_prpsinfo, fname) == 32);
static_assert(offsetof(elf_prpsinfo, psargs) == 48);

} // namespace kernel
