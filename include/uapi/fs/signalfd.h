// signalfd's creation flags and the 128-byte record a read returns per signal, as MIPS user
// space lays it out (little-endian, zero where a field does not apply).
#pragma once

#include <stddef.h>

#include <kernel/types.h>

namespace kernel {

constexpr u32 SFD_NONBLOCK = 0x80;	// O_NONBLOCK
constexpr u32 SFD_CLOEXEC = 0x80000;	// O_CLOEXEC

struct signalfd_siginfo {
	u32 ssi_signo;
	s32 ssi_errno;
	s32 ssi_code;
	u32 ssi_pid;
	u32 ssi_uid;
	s32 ssi_fd;
	u32 ssi_tid;
	u32 ssi_band;
	u32 ssi_overrun;
	u32 ssi_trapno;
	s32 ssi_status;
	s32 ssi_int;
	u64 ssi_ptr;
	u64 ssi_utime;
	u64 ssi_stime;
	u64 ssi_addr;
	u16 ssi_addr_lsb;
	u8 pad[46];
};
static_assert(sizeof(signalfd_siginfo) == 128);
static_assert(offsetof(signalfd_siginfo, ssi_errno) == 4);
static_assert(offsetof(signalfd_siginfo, ssi_code) == 8);
static_assert(offsetof(signalfd_siginfo, ssi_trapno) == 36);
static_assert(offsetof(signalfd_siginfo, ssi_int) == 44);
static_assert(offsetof(signalfd_siginfo, ssi_ptr) == 48);
static_assert(offsetof(signalfd_siginfo, ssi_addr) == 72);
static_assert(offsetof(signalfd_siginfo, ssi_addr_lsb) == 80);

} // namespace kernel
