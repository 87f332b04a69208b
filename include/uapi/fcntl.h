// Open flags, seek origins and the directory-descriptor marker as MIPS user space passes them.
#pragma once

#include <kernel/types.h>

namespace kernel {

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
constexpr u32 O_SYNC = O_SYNC_BIT | O_DSYNC;
constexpr u32 O_DIRECT = 0x8000;
constexpr u32 O_DIRECTORY = 0x10000;
constexpr u32 O_NOFOLLOW = 0x20000;
constexpr u32 O_NOATIME = 0x40000;
constexpr u32 O_CLOEXEC = 0x80000;
constexpr u32 O_PATH = 0x200000;
constexpr u32 O_TMPFILE_BIT = 0x400000;
constexpr u32 O_TMPFILE = O_TMPFILE_BIT | O_DIRECTORY;

constexpr int SEEK_SET = 0;
constexpr int SEEK_CUR = 1;
constexpr int SEEK_END = 2;
constexpr int SEEK_DATA = 3;
constexpr int SEEK_HOLE = 4;
constexpr int SEEK_MAX = SEEK_HOLE;


} // namespace kernel
