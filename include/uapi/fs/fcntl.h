// Open flags, seek origins, the directory-descriptor marker and the flags of the *at calls as
// MIPS user space passes them.
#pragma once

#include <kernel/types.h>

namespace kernel {

// The access mode is a two-bit number, not a set of flags: O_RDONLY is 0, so it can only be
// recognised by masking and comparing. For example, flags 0x102 & O_ACCMODE gives 2, which is
// O_RDWR.
constexpr u32 O_ACCMODE = 0x3;
constexpr u32 O_RDONLY = 0x0;
constexpr u32 O_WRONLY = 0x1;
constexpr u32 O_RDWR = 0x2;
constexpr u32 O_APPEND = 0x8;
constexpr u32 O_DSYNC = 0x10;
constexpr u32 O_NONBLOCK = 0x80;
constexpr u32 O_CREAT = 0x100;
constexpr u32 O_TRUNC = 0x200;
constexpr u32 O_EXCL = 0x400;
constexpr u32 O_NOCTTY = 0x800;
constexpr u32 FASYNC = 0x1000;
constexpr u32 O_LARGEFILE = 0x2000;
constexpr u32 O_SYNC_BIT = 0x4000;
// O_SYNC is 0x4010 and contains O_DSYNC, so a nonzero test against it also succeeds for O_DSYNC
// alone; full sync needs (flags & O_SYNC) == O_SYNC.
constexpr u32 O_SYNC = O_SYNC_BIT | O_DSYNC;
constexpr u32 O_DIRECT = 0x8000;
constexpr u32 O_DIRECTORY = 0x10000;
constexpr u32 O_NOFOLLOW = 0x20000;
constexpr u32 O_NOATIME = 0x40000;
constexpr u32 O_CLOEXEC = 0x80000;
constexpr u32 O_PATH = 0x200000;
constexpr u32 O_TMPFILE_BIT = 0x400000;
// The same holds here: a plain O_DIRECTORY open shares a bit with this value.
constexpr u32 O_TMPFILE = O_TMPFILE_BIT | O_DIRECTORY;

constexpr int SEEK_SET = 0;
constexpr int SEEK_CUR = 1;
constexpr int SEEK_END = 2;
constexpr int SEEK_DATA = 3;
constexpr int SEEK_HOLE = 4;
// The bound is inclusive and must move if an origin is added.
constexpr int SEEK_MAX = SEEK_HOLE;

// The directory-descriptor marker and the flags of the *at calls.
constexpr int AT_FDCWD = -100;
constexpr int AT_SYMLINK_NOFOLLOW = 0x100;
constexpr int AT_REMOVEDIR = 0x200;
constexpr int AT_SYMLINK_FOLLOW = 0x400;
constexpr int AT_NO_AUTOMOUNT = 0x800;
constexpr int AT_EMPTY_PATH = 0x1000;

// renameat2's flags.
constexpr unsigned RENAME_NOREPLACE = 0x1;
constexpr unsigned RENAME_EXCHANGE = 0x2;
constexpr unsigned RENAME_WHITEOUT = 0x4;

// fcntl commands (MIPS numbers).
constexpr unsigned F_DUPFD = 0;
constexpr unsigned F_GETFD = 1;
constexpr unsigned F_SETFD = 2;
constexpr unsigned F_GETFL = 3;
constexpr unsigned F_SETFL = 4;
// MIPS breaks the sequence here: 14, not 5, so the neighbouring commands can't be derived by
// counting.
constexpr unsigned F_GETLK = 14;
constexpr unsigned F_SETLK = 6;
constexpr unsigned F_SETLKW = 7;
constexpr unsigned F_SETSIG = 10;
constexpr unsigned F_GETSIG = 11;
constexpr unsigned F_SETOWN_EX = 15;
constexpr unsigned F_GETOWN_EX = 16;
constexpr unsigned F_GETOWN = 23;
constexpr unsigned F_SETOWN = 24;
constexpr unsigned F_GETLK64 = 33;
constexpr unsigned F_SETLK64 = 34;
constexpr unsigned F_SETLKW64 = 35;
// These locks belong to the open file description rather than the process, so descriptors
// duplicated from one open share them.
constexpr unsigned F_OFD_GETLK = 36;
constexpr unsigned F_OFD_SETLK = 37;
constexpr unsigned F_OFD_SETLKW = 38;
constexpr unsigned F_SETLEASE = 1024;
constexpr unsigned F_GETLEASE = 1025;
constexpr unsigned F_DUPFD_CLOEXEC = 1030;
constexpr unsigned F_SETPIPE_SZ = 1031;
constexpr unsigned F_GETPIPE_SZ = 1032;
// 1033-1034 (seals) are memfd.h's.

// Owner kinds of F_SETOWN_EX / F_GETOWN_EX, and its record.
constexpr int F_OWNER_TID = 0;
constexpr int F_OWNER_PID = 1;
constexpr int F_OWNER_PGRP = 2;

// The type decides whether pid names a thread, a process or a process group.
struct f_owner_ex {
	s32 type;
	s32 pid;
};
static_assert(sizeof(f_owner_ex) == 8);

} // namespace kernel
