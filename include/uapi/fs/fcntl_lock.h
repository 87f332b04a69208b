// The lock descriptions of fcntl's record-lock commands and the flock commands, as MIPS o32
// user space lays them out.
#pragma once

#include <stddef.h>

#include <kernel/types.h>

namespace kernel {

// Lock types.
constexpr s16 F_RDLCK = 0;
constexpr s16 F_WRLCK = 1;
constexpr s16 F_UNLCK = 2;

// The command a file's lock operation receives to cancel a waiting request.
constexpr int F_CANCELLK = 1029;

// The 32-bit description (F_GETLK, F_SETLK, F_SETLKW).
struct flock {
	s16 l_type;
	s16 l_whence;
	s32 l_start;
	s32 l_len;
	s32 l_sysid;
	s32 l_pid;
	s32 pad[4];
};
static_assert(sizeof(flock) == 36);
static_assert(offsetof(flock, l_start) == 4 && offsetof(flock, l_pid) == 16);

// The 64-bit description (F_GETLK64 and the open-file-description commands of fcntl64).
struct flock64 {
	s16 l_type;
	s16 l_whence;
	s32 pad0;
	s64 l_start;
	s64 l_len;
	s32 l_pid;
	s32 pad1;
};
static_assert(sizeof(flock64) == 32);
static_assert(offsetof(flock64, l_start) == 8 && offsetof(flock64, l_pid) == 24);

// flock commands.
constexpr unsigned LOCK_SH = 1;
constexpr unsigned LOCK_EX = 2;
constexpr unsigned LOCK_NB = 4;
constexpr unsigned LOCK_UN = 8;
constexpr unsigned LOCK_MAND = 0x20;
constexpr unsigned LOCK_READ = 0x40;
constexpr unsigned LOCK_WRITE = 0x80;
constexpr unsigned LOCK_RW = 0xc0;

} // namespace kernel
