// The status and file-system statistics records of the o32 interface, as user space lays
// them out. Reserved and padding words are always written as 0.
#pragma once

#include <kernel/types.h>

namespace kernel {

// stat, lstat, fstat: 32-bit fields, devices in the old (major << 8 | minor) encoding.
struct user_stat {
	// Major 8, minor 1 gives 0x801; a minor above 255 would run into the major's bits.
	u32 dev;
	u32 reserved0[3];
	u32 ino;
	u32 mode;
	u32 nlink;
	u32 uid;
	u32 gid;
	u32 rdev;
	u32 reserved1[2];
	// Signed 32 bits end at 0x7fffffff, one byte short of 2 GiB; larger sizes need user_stat64.
	s32 size;
	u32 reserved2;
	u32 atime_sec;
	u32 atime_nsec;
	u32 mtime_sec;
	u32 mtime_nsec;
	u32 ctime_sec;
	u32 ctime_nsec;
	u32 blksize;
	// Counted in 512-byte units, whatever blksize says.
	u32 blocks;
	u32 reserved3[14];
};
// 36 words of 4 bytes. These checks stop the build when an edit moves a field that user space
// finds by offset.
static_assert(sizeof(user_stat) == 144);
static_assert(__builtin_offsetof(user_stat, ino) == 16);
static_assert(__builtin_offsetof(user_stat, rdev) == 36);
static_assert(__builtin_offsetof(user_stat, size) == 48);
static_assert(__builtin_offsetof(user_stat, atime_sec) == 56);
static_assert(__builtin_offsetof(user_stat, blksize) == 80);
static_assert(__builtin_offsetof(user_stat, blocks) == 84);

// stat64, lstat64, fstat64, fstatat64: 64-bit number, size and blocks, devices in the new
// encoding.
struct user_stat64 {
	u32 dev;
	u32 reserved0[3];
	u64 ino;
	u32 mode;
	u32 nlink;
	u32 uid;
	u32 gid;
	u32 rdev;
	// rdev ends at 44; three words bring size to 56, a multiple of 8, so the compiler inserts no
	// hidden gap that a field-by-field clear would miss.
	u32 reserved1[3];
	s64 size;
	u32 atime_sec;
	u32 atime_nsec;
	u32 mtime_sec;
	u32 mtime_nsec;
	u32 ctime_sec;
	u32 ctime_nsec;
	u32 blksize;
	// Fills 92 to 95 so that the 64-bit blocks starts at 96.
	u32 reserved2;
	u64 blocks;
};
static_assert(sizeof(user_stat64) == 104);
static_assert(__builtin_offsetof(user_stat64, ino) == 16);
static_assert(__builtin_offsetof(user_stat64, mode) == 24);
static_assert(__builtin_offsetof(user_stat64, rdev) == 40);
static_assert(__builtin_offsetof(user_stat64, size) == 56);
static_assert(__builtin_offsetof(user_stat64, atime_sec) == 64);
static_assert(__builtin_offsetof(user_stat64, ctime_sec) == 80);
static_assert(__builtin_offsetof(user_stat64, blksize) == 88);
static_assert(__builtin_offsetof(user_stat64, blocks) == 96);

// statfs, fstatfs: every field 32 bits.
struct user_statfs {
	u32 type;
	u32 bsize;
	u32 frsize;
	u32 blocks;
	u32 bfree;
	u32 files;
	u32 ffree;
	// MIPS places bavail after the inode counts, not beside bfree as the generic layout does, so
	// fill these records by field name.
	u32 bavail;
	u32 fsid[2];
	u32 namelen;
	u32 flags;
	u32 spare[5];
};
static_assert(sizeof(user_statfs) == 68);
static_assert(__builtin_offsetof(user_statfs, bavail) == 28);
static_assert(__builtin_offsetof(user_statfs, fsid) == 32);
static_assert(__builtin_offsetof(user_statfs, flags) == 44);

// statfs64, fstatfs64.
struct user_statfs64 {
	u32 type;
	u32 bsize;
	u32 frsize;
	// Three words end at 12; this one aligns blocks to 16.
	u32 padding0;
	u64 blocks;
	u64 bfree;
	u64 files;
	u64 ffree;
	u64 bavail;
	u32 fsid[2];
	u32 namelen;
	u32 flags;
	u32 spare[5];
	// spare ends at 92, and the 8-byte alignment rounds the record up to 96; naming the tail lets
	// it be zeroed like any field.
	u32 padding1;
};
static_assert(sizeof(user_statfs64) == 96);
static_assert(__builtin_offsetof(user_statfs64, blocks) == 16);
static_assert(__builtin_offsetof(user_statfs64, bavail) == 48);
static_assert(__builtin_offsetof(user_statfs64, fsid) == 56);
static_assert(__builtin_offsetof(user_statfs64, flags) == 68);
static_assert(__builtin_offsetof(user_statfs64, spare) == 72);

// ustat.
struct user_ustat {
	u32 free_blocks;
	u32 free_inodes;
	char fs_name[6];
	char pack_name[6];
};
// 4 + 4 + 6 + 6 is already a multiple of 4, so no tail padding follows the names.
static_assert(sizeof(user_ustat) == 20);
static_assert(__builtin_offsetof(user_ustat, pack_name) == 14);

// File types and permission bits of a mode.
constexpr u16 S_IFMT = 0xf000;
// Types are values of a four-bit field, not separate bits: S_IFBLK (0x6000) equals S_IFDIR |
// S_IFCHR.
constexpr u16 S_IFIFO = 0x1000;
constexpr u16 S_IFCHR = 0x2000;
constexpr u16 S_IFDIR = 0x4000;
constexpr u16 S_IFBLK = 0x6000;
constexpr u16 S_IFREG = 0x8000;
constexpr u16 S_IFLNK = 0xa000;
constexpr u16 S_IFSOCK = 0xc000;
constexpr u16 S_ISUID = 0x800;
constexpr u16 S_ISGID = 0x400;
constexpr u16 S_ISVTX = 0x200;
constexpr u16 S_IXGRP = 0x008;

// Masking first and comparing the whole field keeps types apart: a block device's mode 0x61b0
// masks to 0x6000, so this returns false although the S_IFDIR bit is set. Permission bits drop out
// in the mask.
constexpr bool S_ISDIR(unsigned m) { return (m & S_IFMT) == S_IFDIR; }
constexpr bool S_ISREG(unsigned m) { return (m & S_IFMT) == S_IFREG; }
constexpr bool S_ISLNK(unsigned m) { return (m & S_IFMT) == S_IFLNK; }
constexpr bool S_ISCHR(unsigned m) { return (m & S_IFMT) == S_IFCHR; }
constexpr bool S_ISBLK(unsigned m) { return (m & S_IFMT) == S_IFBLK; }
constexpr bool S_ISFIFO(unsigned m) { return (m & S_IFMT) == S_IFIFO; }
constexpr bool S_ISSOCK(unsigned m) { return (m & S_IFMT) == S_IFSOCK; }

// Flags of the statfs records.
constexpr u32 ST_RDONLY = 0x1;
constexpr u32 ST_NOSUID = 0x2;
constexpr u32 ST_NODEV = 0x4;
constexpr u32 ST_NOEXEC = 0x8;
constexpr u32 ST_SYNCHRONOUS = 0x10;
// Tells user space that the flags word was filled in. The same bit means MOUNT_REMOUNT in mount
// flags, so the two sets are not interchangeable.
constexpr u32 ST_VALID = 0x20;
constexpr u32 ST_MANDLOCK = 0x40;
constexpr u32 ST_NOATIME = 0x400;
constexpr u32 ST_NODIRATIME = 0x800;
// Unlike the access-time bits above, this differs from its mount flag: MOUNT_RELATIME is 0x200000,
// while 0x1000 there is MOUNT_BIND. It has to be translated, not copied.
constexpr u32 ST_RELATIME = 0x1000;

} // namespace kernel
