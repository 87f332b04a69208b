// The generic ioctl commands every file takes (MIPS encoding: direction bits 29-31 with none
// 1, read 2, write 4; the argument size in bits 16-28), and the records of the extent map
// and of space reservations.
#pragma once

#include <kernel/types.h>

namespace kernel {

constexpr unsigned FIOCLEX = 0x6601;
constexpr unsigned FIONCLEX = 0x6602;
constexpr unsigned FIOASYNC = 0x667d;
constexpr unsigned FIONBIO = 0x667e;
constexpr unsigned FIOQSIZE = 0x667f;
constexpr unsigned FIONREAD = 0x467f;
constexpr unsigned FIFREEZE = 0xc0045877;
constexpr unsigned FITHAW = 0xc0045878;
constexpr unsigned FIBMAP = 0x20000001;
constexpr unsigned FIGETBSZ = 0x20000002;
constexpr unsigned FS_IOC_FIEMAP = 0xc020660b;
constexpr unsigned FS_IOC_RESVSP = 0x80305828;
constexpr unsigned FS_IOC_RESVSP64 = 0x8030582a;

// The extent map: this header, then extent_count records.
struct fiemap {
	u64 fm_start;
	u64 fm_length;
	u32 fm_flags;		// in: request flags; out: the ones not understood
	u32 fm_mapped_extents;
	u32 fm_extent_count;	// 0: count the extents only
	u32 fm_reserved;
};
static_assert(sizeof(fiemap) == 32);

struct fiemap_extent {
	u64 fe_logical;
	u64 fe_physical;
	u64 fe_length;
	u64 fe_reserved64[2];
	u32 fe_flags;
	u32 fe_reserved[3];
};
static_assert(sizeof(fiemap_extent) == 56 && __builtin_offsetof(fiemap_extent, fe_flags) == 40);

constexpr u32 FIEMAP_FLAG_SYNC = 0x1;
constexpr u32 FIEMAP_FLAG_XATTR = 0x2;
constexpr u32 FIEMAP_FLAGS_COMPAT = FIEMAP_FLAG_SYNC | FIEMAP_FLAG_XATTR;
constexpr u32 FIEMAP_MAX_EXTENTS = 0xffffffffu / sizeof(fiemap_extent);

constexpr u32 FIEMAP_EXTENT_LAST = 0x1;
constexpr u32 FIEMAP_EXTENT_UNKNOWN = 0x2;
constexpr u32 FIEMAP_EXTENT_DELALLOC = 0x4;
constexpr u32 FIEMAP_EXTENT_ENCODED = 0x8;
constexpr u32 FIEMAP_EXTENT_DATA_ENCRYPTED = 0x80;
constexpr u32 FIEMAP_EXTENT_NOT_ALIGNED = 0x100;
constexpr u32 FIEMAP_EXTENT_DATA_INLINE = 0x200;
constexpr u32 FIEMAP_EXTENT_DATA_TAIL = 0x400;
constexpr u32 FIEMAP_EXTENT_UNWRITTEN = 0x800;
constexpr u32 FIEMAP_EXTENT_MERGED = 0x1000;

// FS_IOC_RESVSP: the range to reserve, relative to whence (0 start, 1 position, 2 end).
struct space_reservation {
	s16 l_type;
	s16 l_whence;
	s64 l_start;
	s64 l_len;
	s32 l_sysid;
	u32 l_pid;
	s32 l_pad[4];
};
static_assert(sizeof(space_reservation) == 48 &&
	      __builtin_offsetof(space_reservation, l_start) == 8 &&
	      __builtin_offsetof(space_reservation, l_sysid) == 24);

} // namespace kernel
