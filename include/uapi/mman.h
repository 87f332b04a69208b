// The mapping arguments of mmap, mprotect, mremap, msync and mlockall as o32 user space
// passes them.
#pragma once

#include <kernel/types.h>

namespace kernel {

// Protections. PROT_SEM is accepted and ignored; PROT_GROWSDOWN extends an mprotect to the
// start of a grows-down area; no area grows up, so PROT_GROWSUP is always refused.
constexpr u32 PROT_READ = 0x1, PROT_WRITE = 0x2, PROT_EXEC = 0x4;
constexpr u32 PROT_SEM = 0x10;
constexpr u32 PROT_GROWSDOWN = 0x01000000;
constexpr u32 PROT_GROWSUP = 0x02000000;

// mmap flags (the MIPS numbering).
constexpr u32 MAP_SHARED = 0x1, MAP_PRIVATE = 0x2, MAP_TYPE = 0xf, MAP_FIXED = 0x10;
constexpr u32 MAP_NORESERVE = 0x400, MAP_ANONYMOUS = 0x800, MAP_GROWSDOWN = 0x1000;
constexpr u32 MAP_DENYWRITE = 0x2000, MAP_EXECUTABLE = 0x4000, MAP_LOCKED = 0x8000;
constexpr u32 MAP_POPULATE = 0x10000, MAP_NONBLOCK = 0x20000, MAP_HUGETLB = 0x80000;

// mremap flags.
constexpr u32 MREMAP_MAYMOVE = 0x1;
constexpr u32 MREMAP_FIXED = 0x2;

// msync flags.
constexpr u32 MS_ASYNC = 0x1;
constexpr u32 MS_INVALIDATE = 0x2;
constexpr u32 MS_SYNC = 0x4;

// mlockall flags: the mappings there now, and the mappings to come.
constexpr u32 MCL_CURRENT = 0x1;
constexpr u32 MCL_FUTURE = 0x2;

} // namespace kernel
