// What user space sees of the random devices: the ioctl requests of /dev/random and
// /dev/urandom (MIPS encoding: direction in bits 29-31 with none 1, read 2, write 4), the
// record the entropy-adding request reads, and the flags of getrandom(2).
#pragma once

#include <kernel/types.h>

namespace kernel {

constexpr u32
random_ioctl_number(u32 direction, u32 nr, u32 size)
{
	return direction << 29 | size << 16 | u32('R') << 8 | nr;
}

constexpr u32 RNDGETENTCNT = 0x40045200;	// int out: the input pool's count in bits
constexpr u32 RNDADDTOENTCNT = 0x80045201;	// int in: credit (negative debits)
constexpr u32 RNDADDENTROPY = 0x80085203;	// rand_pool_info in: mix and credit
constexpr u32 RNDZAPENTCNT = 0x20005204;	// no argument: every pool's count to 0
constexpr u32 RNDCLEARPOOL = 0x20005206;	// the same
static_assert(RNDGETENTCNT == random_ioctl_number(2, 0, 4));
static_assert(RNDADDTOENTCNT == random_ioctl_number(4, 1, 4));
static_assert(RNDADDENTROPY == random_ioctl_number(4, 3, 8));
static_assert(RNDZAPENTCNT == random_ioctl_number(1, 4, 0));
static_assert(RNDCLEARPOOL == random_ioctl_number(1, 6, 0));

// RNDADDENTROPY's argument: buf_size bytes of data follow the two counts.
struct rand_pool_info {
	s32 entropy_count;	// bits to credit
	s32 buf_size;		// bytes that follow
};
static_assert(sizeof(rand_pool_info) == 8);

constexpr u32 GRND_NONBLOCK = 0x0001;
constexpr u32 GRND_RANDOM = 0x0002;

} // namespace kernel
