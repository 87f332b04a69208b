// The directory-entry records of readdir, getdents and getdents64 in the o32 layouts. Each
// name is NUL-terminated; a getdents record keeps its entry type in its last byte.
#pragma once

#include <kernel/types.h>

namespace kernel {

// Entry types (the file type of the mode, shifted down by 12).
constexpr unsigned DT_UNKNOWN = 0;
constexpr unsigned DT_FIFO = 1;
constexpr unsigned DT_CHR = 2;
constexpr unsigned DT_DIR = 4;
constexpr unsigned DT_BLK = 6;
constexpr unsigned DT_REG = 8;
constexpr unsigned DT_LNK = 10;
constexpr unsigned DT_SOCK = 12;

// readdir(2): one entry per call.
struct old_linux_dirent {
	u32 d_ino;
	u32 d_offset;
	u16 d_namlen;
	char d_name[1];
};
static_assert(__builtin_offsetof(old_linux_dirent, d_name) == 10);

// getdents(2): records of (name length + 15) rounded down to 4 bytes.
struct linux_dirent {
	u32 d_ino;
	u32 d_off;		// position of the next entry
	u16 d_reclen;
	char d_name[1];
};
static_assert(__builtin_offsetof(linux_dirent, d_off) == 4);
static_assert(__builtin_offsetof(linux_dirent, d_reclen) == 8);
static_assert(__builtin_offsetof(linux_dirent, d_name) == 10);

constexpr u32
linux_dirent_reclen(u32 name_len)
{
	return (name_len + 15) & ~3u;
}

// getdents64(2): records of (name length + 27) rounded down to 8 bytes.
struct linux_dirent64 {
	u64 d_ino;
	s64 d_off;		// position of the next entry
	u16 d_reclen;
	u8 d_type;
	char d_name[1];
};
static_assert(__builtin_offsetof(linux_dirent64, d_off) == 8);
static_assert(__builtin_offsetof(linux_dirent64, d_reclen) == 16);
static_assert(__builtin_offsetof(linux_dirent64, d_type) == 18);
static_assert(__builtin_offsetof(linux_dirent64, d_name) == 19);

constexpr u32
linux_dirent64_reclen(u32 name_len)
{
	return (name_len + 27) & ~7u;
}

static_assert(linux_dirent_reclen(1) == 16 && linux_dirent64_reclen(1) == 24);

} // namespace kernel
